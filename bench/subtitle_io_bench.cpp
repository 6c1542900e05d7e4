// Cost of subtitle file I/O on a 100,000-cue SRT of about 8.8 MB: the general reader, the
// burn-in cue reader, writing the cues back as SRT (formatting and the file write), and the
// burn-in cue preview command from its arguments to its answer text, dispatched as the
// host dispatches a page call, and the same command seen from the caller of a running
// `vexorant --headless`: from its request line written to its answer line read.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/subtitle_burn/burn_cues.hpp"
#include "commands/subtitles/subtitle_readers.hpp"
#include "commands/subtitles/subtitle_writers.hpp"
#include "config/command_access.hpp"
#include "main/process_memory.hpp"
#include "main/router.hpp"
#include "shell/app.hpp"
#include "shell/invoke.hpp"

namespace {

namespace subtitles = vexorant::commands::subtitles;
namespace burn = vexorant::commands::subtitle_burn;
namespace shell = vexorant::shell;

constexpr int kCues = 100'000;

// The allocator kept as the program keeps it, before any thread starts: otherwise every
// read would first fault back in the pages the last one gave back to the system.
const bool memory_kept = [] {
  vexorant::main::keep_freed_memory_for_reuse();
  return true;
}();

// A private folder holding the generated SRT, removed when the process ends.
class BenchFolder {
 public:
  BenchFolder() {
    char pattern[] = "/tmp/vexorant-subtitle-io-bench-XXXXXX";
    if (const char* made = ::mkdtemp(pattern)) path_ = made;
  }
  ~BenchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

const BenchFolder& folder() {
  static const BenchFolder made;
  return made;
}

// Words of 2 to 9 letters put together into lines of 20 to 45 characters.
std::string text_line(std::mt19937& random) {
  static constexpr std::string_view kWords[] = {"we",    "never", "said",     "that",  "the",     "river",
                                                "would", "carry", "anything", "back",  "tonight", "our",
                                                "small", "boat",  "is",       "ready", "listen",  "closely"};
  std::uniform_int_distribution<std::size_t> word(0, std::size(kWords) - 1);
  const std::size_t target = std::uniform_int_distribution<std::size_t>(20, 45)(random);
  std::string line;
  while (line.size() < target) {
    if (!line.empty()) line += ' ';
    line += kWords[word(random)];
  }
  line.resize(target);
  if (line.back() == ' ') line.back() = '.';
  return line;
}

// About one cue in eight is in italics, one in three has two lines.
std::string srt_text() {
  std::mt19937 random(20240611);
  std::string text;
  text.reserve(9 * 1024 * 1024);
  double start = 1.0;
  for (int n = 1; n <= kCues; ++n) {
    const double duration = 0.8 + static_cast<double>(random() % 3000) / 1000.0;
    const auto stamp = [](double t) {
      const auto ms = static_cast<long long>(t * 1000.0 + 0.5);
      return fmt::format("{:02}:{:02}:{:02},{:03}", ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60, ms % 1000);
    };
    fmt::format_to(std::back_inserter(text), "{}\n{} --> {}\n", n, stamp(start), stamp(start + duration));
    const bool italic = random() % 8 == 0;
    const int lines = random() % 3 == 0 ? 2 : 1;
    for (int i = 0; i < lines; ++i) {
      text += italic ? fmt::format("<i>{}</i>", text_line(random)) : text_line(random);
      text += '\n';
    }
    text += '\n';
    start += duration + 0.2;
  }
  return text;
}

const std::string& srt() {
  static const std::string text = srt_text();
  return text;
}

const std::filesystem::path& srt_path() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path file = folder().path() / "talk.srt";
    if (std::FILE* out = std::fopen(file.c_str(), "wb")) {
      std::fwrite(srt().data(), 1, srt().size(), out);
      std::fclose(out);
    }
    return file;
  }();
  return path;
}

void BM_ReadSrtGeneral(benchmark::State& state) {
  srt();  // made before the clock runs
  for (auto _ : state) {
    auto cues = subtitles::parse_subtitle_text(srt(), "talk.srt");
    if (cues.size() != kCues) state.SkipWithError("wrong cue count");
    benchmark::DoNotOptimize(cues);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * srt().size()));
  state.counters["srt_bytes"] = static_cast<double>(srt().size());
}
BENCHMARK(BM_ReadSrtGeneral)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadSrtBurnIn(benchmark::State& state) {
  srt();
  for (auto _ : state) {
    auto cues = burn::read_srt_burn_cues(srt());
    if (cues.size() != kCues) state.SkipWithError("wrong cue count");
    benchmark::DoNotOptimize(cues);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * srt().size()));
}
BENCHMARK(BM_ReadSrtBurnIn)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cues as the pipeline holds them before it saves them: formatted and written to a
// file in one go.
void BM_WriteSrt(benchmark::State& state) {
  const auto cues = subtitles::parse_subtitle_text(srt(), "talk.srt");
  const std::filesystem::path file = folder().path() / "written.srt";
  std::size_t size = 0;
  for (auto _ : state) {
    const std::string text = subtitles::segments_to_srt(cues);
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr || std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
      state.SkipWithError("write failed");
    }
    if (out != nullptr) std::fclose(out);
    size = text.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteSrt)->Unit(benchmark::kMillisecond)->UseRealTime();

// From the call's arguments to the answer's JSON text, through the access check and the
// command router onto the worker pool and back.
void BM_LoadSubtitleBurnCues(benchmark::State& state) {
  static const shell::AccessList access = vexorant::config::command_access_list();
  static const auto app = std::make_shared<shell::App>("app.bench");
  const nlohmann::json args = {{"req", {{"subtitle_path", srt_path().string()}}}};
  const auto call = [&] {
    std::promise<shell::Answer> answered;
    auto answer = answered.get_future();
    vexorant::main::handle_page_call(app, access,
                                     shell::Invoke{.command = "load_subtitle_burn_cues",
                                                   .payload = args,
                                                   .responder = shell::Responder([&answered](shell::Answer a) {
                                                     answered.set_value(std::move(a));
                                                   })});
    return answer.get();
  };
  // One call before the clock runs starts the worker pool and brings the file into the
  // page cache, as for a file the page has just chosen.
  call();
  std::size_t size = 0;
  for (auto _ : state) {
    const shell::Answer got = call();
    if (!got || !got->text.starts_with(R"({"success":true)")) {
      state.SkipWithError("the command failed");
      break;
    }
    size = got->text.size();
  }
  state.counters["answer_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_LoadSubtitleBurnCues)->Unit(benchmark::kMillisecond)->UseRealTime();

// A running `vexorant --headless` with a fresh data folder, its standard input and output
// on pipes; standard error goes nowhere.
class HeadlessProcess {
 public:
  HeadlessProcess() {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    const std::string data = "XDG_DATA_HOME=" + (folder().path() / "data").string();
    std::vector<std::string> env_storage = {data};
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::string_view(*entry).starts_with("XDG_DATA_HOME=")) continue;
      env_storage.emplace_back(*entry);
    }
    std::vector<char*> envp;
    for (auto& entry : env_storage) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = VEXORANT_BINARY;
    std::string flag = "--headless";
    char* argv[] = {program.data(), flag.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~HeadlessProcess() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

  // Writes the call and returns its answer line; event lines before it are passed over.
  std::string call(int id, const std::string& command, const nlohmann::json& args) {
    const std::string line =
        nlohmann::json{{"id", id}, {"cmd", command}, {"args", args}}.dump() + "\n";
    if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
    const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    std::size_t searched = 0;  // no line feed before this, so a long line is scanned once
    for (;;) {
      const std::size_t end = pending_.find('\n', searched);
      if (end != std::string::npos) {
        std::string got = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        searched = 0;
        if (got.starts_with(prefix)) return got;
        continue;
      }
      searched = pending_.size();
      char buffer[1 << 16];
      const ssize_t n = ::read(from_, buffer, sizeof buffer);
      if (n <= 0) return {};
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string pending_;
};

void BM_LoadSubtitleBurnCuesFromTheCaller(benchmark::State& state) {
  srt_path();
  HeadlessProcess process;
  if (!process.started()) {
    state.SkipWithError("vexorant could not be started");
    return;
  }
  const nlohmann::json args = {{"req", {{"subtitle_path", srt_path().string()}}}};
  int id = 1;
  // With the argument 1, as in-process: one call first, which also brings the file into
  // the page cache. With 0 the timed call is the process's first, on a file just read by
  // the bench (a file the page has just chosen).
  if (state.range(0) == 0) {
    std::ifstream(srt_path(), std::ios::binary).ignore(std::numeric_limits<std::streamsize>::max());
  } else {
    process.call(id++, "load_subtitle_burn_cues", args);
  }
  std::size_t size = 0;
  for (auto _ : state) {
    const std::string answer = process.call(id++, "load_subtitle_burn_cues", args);
    if (answer.find(R"("ok":true,"value":{"success":true)") == std::string::npos) {
      state.SkipWithError("the command failed");
      break;
    }
    size = answer.size();
  }
  state.counters["answer_line_bytes"] = static_cast<double>(size);
}
// The median of ten processes, each timed on one call: its second, and its first.
BENCHMARK(BM_LoadSubtitleBurnCuesFromTheCaller)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

}  // namespace
