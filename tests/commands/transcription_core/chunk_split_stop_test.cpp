// A cancel that comes while ffmpeg copies a chunk ends the copy: the child is killed at
// once, however long it has been silent, and the split ends "Cancelled" with nothing
// left behind. The copy here reads a FIFO that nobody writes, so ffmpeg waits in its open
// and prints nothing, as a copy from a stalled network share would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "commands/transcription_core/chunk_split.hpp"
#include "fakes/scoped_env.hpp"
#include "support/child_processes.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::transcription_core {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(ChunkSplitStopTest, ACancelDuringASilentCopyKillsFfmpegAndLeavesNothing) {
  test_support::TempDir media;
  test_support::TempDir temp;
  fakes::ScopedEnv env;
  env.set("TMPDIR", temp.path().string());
  const fs::path fifo = media.path() / "stalled.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  std::stop_source stop;
  auto split = std::async(std::launch::async, [&] {
    return split_audio_chunks(fifo, {{0, 0.0, 1.0}}, stop.get_token());
  });
  std::optional<pid_t> copy;
  test_support::wait_until(
      [&] { return (copy = test_support::child_running(::getpid(), "vexorant_transcribe_chunk_0_")).has_value(); });
  ASSERT_TRUE(copy.has_value()) << "ffmpeg never started its copy";

  stop.request_stop();
  // The limit only keeps a copy that ignores the cancel from holding the suite; it then
  // gets the end of its input, so that the call returns and the test can fail.
  if (split.wait_for(test_support::kLoadedCeiling) != std::future_status::ready) {
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    ADD_FAILURE() << "the copy went on after the cancel";
  }
  const auto result = split.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Cancelled");
  EXPECT_TRUE(test_support::has_ended(*copy));
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

}  // namespace
}  // namespace vexorant::commands::transcription_core
