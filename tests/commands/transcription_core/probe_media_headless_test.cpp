// The page's media probe through `vexorant --headless`, with the program's own checked
// ffprobe.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "support/headless_session.hpp"
#include "support/media_makers.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::transcription_core {
namespace {

// Makes three probe_media calls in one headless session: a real tone, a path with no file, and no
// path at all. The replies are checked only after finish() has returned 0, so a failed run shows
// its stderr first.
TEST(ProbeMediaHeadlessTest, DurationAndSizeOrNulls) {
  test_support::TempDir home;
  const auto tone = test_support::make_tone(home.path() / "tone.wav", 1.0, 16000);
  test_support::HeadlessSession app(VEXORANT_BINARY, home.path());
  ASSERT_TRUE(app.started());
  const nlohmann::json probed = app.call("probe_media", {{"path", tone.string()}});
  const nlohmann::json missing = app.call("probe_media", {{"path", (home.path() / "none.wav").string()}});
  const nlohmann::json no_path = app.call("probe_media");
  ASSERT_EQ(app.finish(), 0) << app.stderr_text();

  // The fallback is the failing value, here false and true for the last check, so a reply without
  // "ok" cannot pass.
  ASSERT_EQ(probed.value("ok", false), true) << probed.dump();
  EXPECT_NEAR(probed["value"]["data"]["duration"].get<double>(), 1.0, 0.01);
  EXPECT_EQ(probed["value"]["data"]["file_size"], std::filesystem::file_size(tone));
  // A missing file is still a successful call: both fields are null and so is the error.
  EXPECT_EQ(missing["value"],
            (nlohmann::json{
                {"success", true}, {"data", {{"duration", nullptr}, {"file_size", nullptr}}}, {"error", nullptr}}));
  EXPECT_EQ(no_path.value("ok", true), false);
}

}  // namespace
}  // namespace vexorant::commands::transcription_core
