// The program in its window on a virtual display, driven through its page: the harness
// program starts the desktop host with a probe script in the page and reports what the
// page saw. Run twice: the second start must come up at the size the first one left, and
// takes a file dragged onto it.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fakes/closed_port.hpp"
#include "fakes/scoped_env.hpp"
#include "fakes/update_fake.hpp"
#include "main/router.hpp"
#include "support/eventually.hpp"
#include "support/shell_word.hpp"
#include "support/temp_dir.hpp"
#include "utils/base64.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kEventNameRule =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
const fs::path kInsideFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// One run of the harness ends at the shared ceiling: only a hung one meets it.
const std::string kProbeLimit = "timeout " + std::to_string(vexorant::test_support::kLoadedCeiling.count()) + " ";

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string script_hash(const fs::path& file) {
  const std::string text = read(file);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return "'sha256-" + vexorant::utils::encode_base64(std::string_view(reinterpret_cast<char*>(digest), sizeof digest)) +
         "'";
}

// Runs the harness once and returns its report.
json run_probe(const fs::path& home, const std::string& mode, const fs::path& outside) {
  const fs::path report = home / ("report-" + mode + ".json");
  using vexorant::test_support::shell_word;
  const std::string command = kProbeLimit + shell_word(VEXORANT_WINDOW_PROBE) + " " + shell_word(report.string()) + " " +
                              mode + " " + shell_word(outside.string()) + " > " +
                              shell_word((home / ("probe-" + mode + ".log")).string()) + " 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << read(home / ("probe-" + mode + ".log"));
  return json::parse(read(report), nullptr, false);
}

const json* response_for(const json& report, std::string_view uri) {
  for (const auto& entry : report["responses"]) {
    if (entry["uri"] == uri) return &entry;
  }
  return nullptr;
}

json refusal(std::string_view text) { return {{"ok", false}, {"error", text}}; }

// The bytes of `file` from `first`, `count` of them.
std::string bytes_of(const fs::path& file, std::uintmax_t first, std::uintmax_t count) {
  return read(file).substr(static_cast<std::size_t>(first), static_cast<std::size_t>(count));
}

// The player played `clip` from the loopback media server, which the page's own address
// names, and seeked in it; every answer of the server said that ranges are served, under
// the page's policy, and the ranges the probe asked of the page's address for `clip`
// came back as exactly those bytes. `outside`, a file outside the scope, was refused.
// Whether the player itself asks for ranges is its own choice (it may read a small or
// quick file whole).
void expect_media_played(const json& report, const fs::path& clip, const fs::path& outside) {
  const json& page = report["messages"]["main"];
  EXPECT_EQ(page["media_base_is_loopback"], true);
  const json& video = page["media_video"];
  EXPECT_EQ(video.value("playing", false), true) << video.dump();
  EXPECT_GE(video.value("ready_state", 0), 2) << video.dump();
  EXPECT_NEAR(video.value("seeked_to", -1.0), 2.5, 0.3) << video.dump();
  EXPECT_NEAR(video.value("duration", 0.0), 4.0, 0.3) << video.dump();
  EXPECT_FALSE(video.contains("error")) << video.dump();
  const std::uintmax_t size = fs::file_size(clip);
  for (const json& entry : report["responses"]) {
    if (entry["uri"] != "media:" + clip.string()) continue;
    EXPECT_EQ(entry["headers"].value("Accept-Ranges", ""), "bytes");
    EXPECT_NE(entry["headers"].value("Content-Security-Policy", "").find("media-src 'self'"), std::string::npos)
        << entry.dump();
    if (entry["status"] == 206) {
      const std::string range = entry["headers"].value("Content-Range", "");
      EXPECT_TRUE(range.starts_with("bytes ") && range.ends_with("/" + std::to_string(size))) << entry.dump();
    }
  }
  // A closed range and an open-ended one near the end, as a seeking player asks them.
  const struct {
    std::uintmax_t first;
    std::uintmax_t last;
  } asked[] = {{1000, 1999}, {size - 700, size - 1}};
  const json& answers = page["range_answers"];
  ASSERT_EQ(answers.size(), std::size(asked)) << page.dump();
  for (std::size_t k = 0; k < std::size(asked); ++k) {
    const json& answer = answers[k];
    SCOPED_TRACE(answer.value("range", ""));
    EXPECT_EQ(answer["status"], 206) << answer.dump();
    const json& headers = answer["headers"];
    EXPECT_EQ(headers.value("Content-Range", ""), fmt::format("bytes {}-{}/{}", asked[k].first, asked[k].last, size));
    EXPECT_EQ(headers.value("Content-Length", ""), std::to_string(asked[k].last - asked[k].first + 1));
    EXPECT_EQ(headers.value("Accept-Ranges", ""), "bytes");
    const auto body = vexorant::utils::decode_base64(answer.value("body", ""));
    ASSERT_TRUE(body.has_value());
    EXPECT_TRUE(*body == bytes_of(clip, asked[k].first, asked[k].last - asked[k].first + 1))
        << "the bytes of " << answer.value("range", "") << " differ";
  }
  EXPECT_TRUE(page["media_outside"].contains("error")) << page["media_outside"].dump();
  const json* refused = response_for(report, "media:" + outside.string());
  ASSERT_NE(refused, nullptr) << report["responses"].dump(2);
  EXPECT_EQ((*refused)["status"], 403);
}

TEST(WindowHostE2eTest, ThePageTalksToTheBackEndAndTheWindowSizeSurvivesARestart) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  ASSERT_TRUE(fs::is_regular_file(kInsideFont));
  vexorant::test_support::TempDir home;
  setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // GTK and WebKit keep their singletons
  setenv("NO_COLOR", "1", 1);
  const fs::path outside = home.path() / "private" / "DejaVuSans.ttf";
  fs::create_directories(outside.parent_path());
  fs::copy_file(kInsideFont, outside);
  // The user's font folder, in the asset scope: a font the probe swaps for a link to the
  // private one once its check has passed, and a 4 s video of noise (some megabytes) with
  // its index at the end, so that playing it needs range requests.
  const fs::path fonts = home.path() / "fonts";
  fs::create_directories(fonts);
  fs::copy_file(kInsideFont, fonts / "race.ttf");
  const std::string make_clip =
      "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=320x240:rate=25,noise=alls=100:allf=t -t 4 -c:v libvpx-vp9 "
      "-deadline realtime -cpu-used 8 -b:v 20M -pix_fmt yuv420p -y " +
      vexorant::test_support::shell_word((fonts / "clip.mp4").string());
  ASSERT_EQ(std::system(make_clip.c_str()), 0);

  // A release the program does not trust: the download runs, reports on its channel, and
  // is refused at the signature.
  vexorant::fakes::UpdateFake releases;
  ASSERT_TRUE(releases.started()) << releases.start_error();
  const std::string package = "#!/bin/sh\nexit 0\n";
  releases.serve_package("app", package);
  releases.serve_manifest(
      {{"version", "0.9.0"},
       {"platforms", {{"linux-x86_64", {{"url", releases.package_url("app")}, {"signature", "unsigned"}}}}}});
  vexorant::fakes::ScopedEnv env;
  env.set("VEXORANT_UPDATE_ENDPOINT", releases.manifest_url());
  for (const char* proxy : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy"}) {
    env.unset(proxy);
  }

  const json first = run_probe(home.path(), "first", outside);
  ASSERT_TRUE(first.is_object());
  const json& page = first["messages"]["main"];
  ASSERT_TRUE(page.is_object()) << first.dump(2);

  // The page came from the page protocol, under the policy with the shipped scripts' hashes.
  const json* index = response_for(first, "vexorant://localhost/index.html");
  ASSERT_NE(index, nullptr) << first["responses"].dump(2);
  EXPECT_EQ((*index)["status"], 200);
  const std::string policy = (*index)["headers"].value("Content-Security-Policy", "");
  const std::string scripts = "script-src 'self' 'wasm-unsafe-eval' " + script_hash(VEXORANT_FRONTEND_DIR "/ipc.js") +
                              " " + script_hash(VEXORANT_FRONTEND_DIR "/main.js") + ";";
  EXPECT_TRUE(policy.starts_with("default-src 'self'; " + scripts)) << policy;
  EXPECT_NE(policy.find("frame-ancestors 'none';"), std::string::npos) << policy;
  // Every other answer of the page protocol carries the same policy: the scripts and a
  // page that is not there.
  EXPECT_EQ(page["missing_status"], 404);
  for (const std::string uri : {"vexorant://localhost/ipc.js", "vexorant://localhost/main.js",
                                "vexorant://localhost/nowhere.txt"}) {
    const json* answer = response_for(first, uri);
    ASSERT_NE(answer, nullptr) << uri;
    EXPECT_EQ((*answer)["headers"].value("Content-Security-Policy", ""), policy) << uri;
  }

  // A message nested a million levels deep is refused with its id; the window goes on.
  EXPECT_EQ(page["deep"]["ok"], false) << page["deep"].dump();
  EXPECT_TRUE(page["deep"].value("error", "").starts_with("invalid JSON message: ")) << page["deep"].dump();
  EXPECT_EQ(page["after_deep"], (json{{"ok", true}, {"value", vexorant::main::greeting("after deep")}}));
  EXPECT_EQ(page["greeting_text"], vexorant::main::greeting("Vexorant"));

  // Commands through the bridge, the access check and the router.
  EXPECT_EQ(page["greet"], (json{{"ok", true}, {"value", vexorant::main::greeting("probe")}}));
  EXPECT_EQ(page["groups"]["value"], (json{{"success", true}, {"data", json::array()}, {"error", nullptr}}))
      << page["groups"].dump();
  EXPECT_EQ(page["frontend_log"]["ok"], true) << page["frontend_log"].dump();
  EXPECT_NE(page["logs"].dump().find("page_ready"), std::string::npos) << page["logs"].dump();

  // An update download's progress reaches the page on its channel.
  EXPECT_EQ(page["download"], refusal("UPDATE_DOWNLOAD_FAILED"));
  EXPECT_EQ(page["download_messages"], (json{{{"event", "Started"}, {"data", {{"contentLength", package.size()}}}},
                                             {{"event", "Progress"}, {"data", {{"chunkLength", package.size()}}}},
                                             {{"event", "Finished"}}}));

  // Shell services as the access list grants them.
  EXPECT_EQ(page["bad_emit"], refusal(kEventNameRule));
  EXPECT_EQ(page["bad_listen"], refusal(kEventNameRule));
  EXPECT_EQ(page["good_emit"]["ok"], true);
  EXPECT_EQ(page["unicode_emit"]["ok"], true) << page["unicode_emit"].dump();
  EXPECT_EQ(page["unicode_seen"], (json{{{"u", 1}}}));
  EXPECT_EQ(page["emit_to_bad"], refusal(kEventNameRule));
  EXPECT_EQ(page["emit_to_nowhere"]["ok"], true);
  EXPECT_EQ(page["emit_to_main"]["ok"], true);
  EXPECT_EQ(page["targeted_seen"], (json{{{"to", "main"}}}));
  EXPECT_EQ(page["hostname"], refusal("Command plugin:os|hostname not allowed by ACL"));
  EXPECT_EQ(page["fullscreen"], refusal("Command plugin:window|set_fullscreen not allowed by ACL"));
  EXPECT_EQ(page["tray"], refusal("plugin:tray|new is not supported by this shell"));
  EXPECT_EQ(page["app_name"], (json{{"ok", true}, {"value", "Vexorant"}}));
  EXPECT_EQ(page["app_version"], (json{{"ok", true}, {"value", "0.8.10"}}));
  EXPECT_EQ(page["os_platform"], (json{{"ok", true}, {"value", "linux"}}));

  // Another window and another origin get nothing.
  EXPECT_EQ(first["messages"]["second"]["greet"], refusal("Command greet not allowed by ACL"));
  EXPECT_EQ(first["messages"]["second"]["listen"], refusal("Command plugin:event|listen not allowed by ACL"));
  EXPECT_EQ(first["messages"]["remote"],
            (json{{"kind", "remote"}, {"ok", false}, {"value", "Command greet not allowed by ACL"}}));

  // Local files only within the asset scope.
  EXPECT_EQ(page["asset_inside"], true);
  EXPECT_EQ(page["asset_outside"], false);
  const json* inside = response_for(first, "asset://localhost" + kInsideFont.string());
  const json* refused = response_for(first, "asset://localhost" + outside.string());
  ASSERT_NE(inside, nullptr) << first["responses"].dump(2);
  ASSERT_NE(refused, nullptr) << first["responses"].dump(2);
  EXPECT_EQ((*inside)["status"], 200);
  EXPECT_EQ((*refused)["status"], 403);
  // The font swapped for a link after its check is not served.
  EXPECT_EQ(page["asset_raced"], false);
  const json* raced = response_for(first, "asset://localhost" + (fonts / "race.ttf").string());
  ASSERT_NE(raced, nullptr) << first["responses"].dump(2);
  EXPECT_EQ((*raced)["status"], 404);

  // The page's video element reads the video in the scope by ranges: each answer says
  // that ranges are served, and the partial ones which bytes of the whole they hold.
  bool partial = false;
  for (const json& entry : first["responses"]) {
    if (entry["uri"] != "asset://localhost" + (fonts / "clip.mp4").string()) continue;
    EXPECT_EQ(entry["headers"].value("Accept-Ranges", ""), "bytes");
    if (entry["status"] == 206) {
      partial = true;
      const std::string range = entry["headers"].value("Content-Range", "");
      const std::string size = std::to_string(fs::file_size(fonts / "clip.mp4"));
      EXPECT_TRUE(range.starts_with("bytes ") && range.ends_with("/" + size)) << entry.dump();
    }
  }
  EXPECT_TRUE(partial) << first["responses"].dump(2);

  expect_media_played(first, fonts / "clip.mp4", outside);

  // The size the page set was saved on close and comes back on the next start.
  EXPECT_EQ(page["size"], (json{{"ok", true}, {"value", {{"width", 1280}, {"height", 860}}}}));
  EXPECT_EQ(first["exit_status"], 0);
  const json state = json::parse(read(home.path() / "app.vexorant.desktop" / ".window-state.json"), nullptr, false);
  EXPECT_EQ(state["main"]["width"], 1280) << state.dump();
  EXPECT_EQ(state["main"]["height"], 860) << state.dump();

  // The second start has a proxy in its environment, which must not take the player's
  // requests to the loopback media server.
  const vexorant::fakes::ClosedPort dead_proxy;
  env.set("http_proxy", dead_proxy.url());
  const json second = run_probe(home.path(), "restore", outside);
  expect_media_played(second, fonts / "clip.mp4", outside);
  const json& restored = second["messages"]["main"];
  EXPECT_EQ(restored["size"], (json{{"ok", true}, {"value", {{"width", 1280}, {"height", 860}}}})) << second.dump(2);
  EXPECT_TRUE(second["first_answer_ms"].is_number());

  // A file dragged in and out again, then dropped: the page hears the shell's drag events
  // with the file's path, stays where it is with its bridge answering, and may then read
  // the dropped file through the asset protocol.
  ASSERT_EQ(restored["dragged"], true) << second.dump(2);
  std::vector<std::string> sequence;
  for (const json& drag : restored["drags"]) {
    const std::string event = drag["event"];
    if (sequence.empty() || sequence.back() != event || event != "shell:drag-over") sequence.push_back(event);
    EXPECT_EQ(drag["payload"]["paths"], json::array({outside.string()})) << drag.dump();
    if (event != "shell:drag-leave") {
      EXPECT_TRUE(drag["payload"]["position"]["x"].is_number()) << drag.dump();
    }
  }
  EXPECT_EQ(sequence, (std::vector<std::string>{"shell:drag-enter", "shell:drag-over", "shell:drag-leave",
                                                "shell:drag-enter", "shell:drag-over", "shell:drag-drop"}))
      << restored["drags"].dump();
  EXPECT_EQ(restored["location_after_drop"], "vexorant://localhost/index.html");
  EXPECT_EQ(restored["greet_after_drop"], (json{{"ok", true}, {"value", vexorant::main::greeting("after drop")}}));
  EXPECT_EQ(restored["asset_outside"], false);
  EXPECT_EQ(restored["dropped_readable"], true);

  // Nor does the page leave its origin when it asks to.
  EXPECT_EQ(restored["location_after_navigation"], "vexorant://localhost/index.html");
  EXPECT_EQ(restored["greet_after_navigation"]["ok"], true);
  EXPECT_EQ(second["refused_navigations"],
            (json::array({{{"label", "main"}, {"uri", "https://remote.invalid/elsewhere"}}})));
}

TEST(WindowHostE2eTest, AFailedSetupNeverShowsTheWindowAndEndsWithItsError) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  vexorant::test_support::TempDir home;
  // A plain file where the data folder should be: the log folder cannot be made.
  std::ofstream(home.path() / "app.vexorant.desktop") << "in the way";
  setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  const fs::path report = home.path() / "report.json";
  const fs::path log = home.path() / "probe.log";
  using vexorant::test_support::shell_word;
  const std::string command = kProbeLimit + shell_word(VEXORANT_WINDOW_PROBE) + " " + shell_word(report.string()) +
                              " restore /nowhere > " + shell_word(log.string()) + " 2>&1";
  EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 101);
  const json result = json::parse(read(report), nullptr, false);
  EXPECT_EQ(result["exit_status"], 101);
  EXPECT_TRUE(result["messages"].empty()) << result.dump();
  EXPECT_FALSE(result.contains("first_answer_ms")) << result.dump();
  EXPECT_NE(read(log).find("error while running the application: "), std::string::npos) << read(log);
}

}  // namespace
