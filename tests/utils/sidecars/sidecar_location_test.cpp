// The sidecar lookup over real folder layouts, each candidate checked against a manifest
// of real digests: a "good" copy passes, a "bad" one fails its digest.
#include "utils/sidecars/sidecar_location.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "runtime/process.hpp"
#include "security/binary_checksum.hpp"
#include "security/sidecar_names.hpp"
#include "support/case_names.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::utils {
namespace {

namespace fs = std::filesystem;
using test_support::LogCapture;

// Taken from the naming function the program itself uses, so the layouts below follow its result.
const std::string kSuffixed = security::suffixed_sidecar_name("ffmpeg");
// Only lines logged under this target are compared; what other parts log during a lookup does not
// count.
constexpr std::string_view kTarget = "vexorant_lib::utils";

// One folder tree and what the lookup has to make of it. The log is compared as a whole and in
// order, which also shows which place answered when two rules lead to the same file.
struct Layout {
  std::string name;
  std::string executable;               // relative to the root
  std::string working;                  // relative to the root
  std::map<std::string, bool> copies;   // relative path -> passes its check
  std::optional<std::string> expected;  // relative path of the result
  std::vector<std::string> log;         // lines of the lookup's own target
  TEST_CASE_PRINTS_NAME(Layout)
};

// Only the start of the real line, which goes on with the digests. It is built from kSuffixed and
// so has to be defined after it.
const std::string kFailed = "ERROR [System:Binary] Integrity check failed: Checksum mismatch for " + kSuffixed;

std::vector<Layout> layouts() {
  const std::string source = "src-shell/binaries/" + kSuffixed;
  // The first two rows end at the same source copy, and only the log line tells a dev run from the
  // later fallback. Where several copies are present, all of them pass, so the result shows the
  // order of the places and not the outcome of a check.
  return {
      {"DevRunPrefersTheSourceTree",
       "src-shell/target/debug/app",
       "work",
       {{source, true}, {"src-shell/target/debug/ffmpeg", true}},
       source,
       {"INFO [System:Binary] Found live dev binary in source binaries"}},
      {"OtherLetterCaseIsNoDevRun",
       "src-shell/Target/Debug/app",
       "work",
       {{source, true}},
       source,
       {"INFO [System:Binary] Found binary in development source binaries"}},
      {"ReleaseUnderATripleIsNoDevRun",
       "src-shell/target/x86_64-unknown-linux-gnu/release/app",
       "work",
       {{source, true}, {"src-shell/target/x86_64-unknown-linux-gnu/release/" + kSuffixed, true}},
       "src-shell/target/x86_64-unknown-linux-gnu/release/" + kSuffixed,
       {"INFO [System:Binary] Found binary next to exe"}},
      {"InstalledPlainNameFirst",
       "app/vexorant",
       "work",
       {{"app/ffmpeg", true}, {"app/" + kSuffixed, true}},
       "app/ffmpeg",
       {"INFO [System:Binary] Found bundled binary (renamed)"}},
      {"ResourcesBesideTheExecutableFolder",
       "bundle/MacOS/vexorant",
       "work",
       {{"bundle/Resources/" + kSuffixed, true}},
       "bundle/Resources/" + kSuffixed,
       {"INFO [System:Binary] Found binary in Resources"}},
      {"ARefusedCopyLetsTheNextPlacePass",
       "app/vexorant",
       "work",
       {{"app/" + kSuffixed, false}, {"app/binaries/" + kSuffixed, true}},
       "app/binaries/" + kSuffixed,
       {kFailed, "INFO [System:Binary] Found binary in binaries dir"}},
      {"AFailingSourceCopyIsCheckedAgainAtTheEnd",
       "src-shell/target/debug/app",
       "",  // the working folder is the root: two entries name the same file
       {{source, false}},
       std::nullopt,
       {kFailed, kFailed, "DEBUG [System:Binary] No binary found for: ffmpeg"}},
      {"WorkingFolderBinaries",
       "app/vexorant",
       "work",
       {{"work/binaries/" + kSuffixed, true}},
       "work/binaries/" + kSuffixed,
       {"INFO [System:Binary] Found binary in development source binaries"}},
      {"NothingPresent",
       "app/vexorant",
       "work",
       {},
       std::nullopt,
       {"DEBUG [System:Binary] No binary found for: ffmpeg"}},
  };
}

class SidecarLocationTest : public ::testing::TestWithParam<Layout> {};

TEST_P(SidecarLocationTest, FindsTheFirstPlaceThatPasses) {
  const Layout& layout = GetParam();
  test_support::TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories((root / layout.executable).parent_path());
  // The program is a placeholder that is never started. Each of these streams is a temporary,
  // closed at the end of its statement, so the bytes are on disk before a digest is taken.
  std::ofstream(root / layout.executable) << "program";
  fs::create_directories(root / "work");
  for (const auto& [relative, passes] : layout.copies) {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative) << (passes ? "good" : "bad");
  }
  // The sample lies in the root under a name no layout expects, and only supplies the digest of
  // "good".
  std::ofstream(root / "good.sample") << "good";
  // The manifest has a single entry, under the suffixed name. A copy with the plain name, such as
  // "app/ffmpeg", is checked against it as well, so the check goes by the tool's name and not by
  // the candidate's file name.
  const security::ChecksumManifest manifest{{{kSuffixed, *security::file_sha256_hex(root / "good.sample")}}};

  // Cleared right before the lookup, so that the list holds this lookup's lines alone.
  LogCapture::instance().clear();
  // The check is handed in, which lets the real digest comparison run against this test's own
  // manifest.
  const auto found = resolve_sidecar_binary("ffmpeg", SidecarPlaces{root / layout.executable, root / layout.working},
                                            [&](std::string_view tool, const fs::path& candidate) {
                                              return security::check_binary_against(manifest, tool, candidate);
                                            });
  if (layout.expected) {
    ASSERT_TRUE(found.has_value());
    // The temporary folder has a new name on each run, so the result is compared relative to the
    // root.
    EXPECT_EQ(fs::relative(*found, root), fs::path(*layout.expected));
  } else {
    EXPECT_FALSE(found.has_value()) << *found;
  }
  std::vector<std::string> lines = LogCapture::instance().lines(kTarget);
  for (std::string& line : lines) {
    if (line.starts_with(kFailed)) line = kFailed;  // the digests themselves are not the point
  }
  EXPECT_EQ(lines, layout.log);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SidecarLocationTest, ::testing::ValuesIn(layouts()), test_support::CaseName{});

TEST(SidecarLocation, UnknownPlacesFindNothingSilently) {
  LogCapture::instance().clear();
  // This check accepts any candidate, so an empty result can only come from the missing place and
  // not from a refusal. If either the program or the working folder is unknown, the lookup ends
  // without even the line that no binary was found.
  const auto never = [](std::string_view, const fs::path&) -> std::expected<void, std::string> { return {}; };
  EXPECT_FALSE(resolve_sidecar_binary("ffmpeg", SidecarPlaces{std::nullopt, fs::path("/tmp")}, never));
  EXPECT_FALSE(resolve_sidecar_binary("ffmpeg", SidecarPlaces{fs::path("/tmp/app"), std::nullopt}, never));
  EXPECT_TRUE(LogCapture::instance().lines(kTarget).empty());
}

TEST(SidecarLocation, CandidatesAreKeptOnceWhateverTheirTrailingSeparator) {
  // Comparing paths with == already ignores a doubled separator but not a trailing one, so
  // "/a/b/c/" is the spelling that needs care.
  std::vector<fs::path> list;
  push_unique_candidate(list, "/a/b/c");
  push_unique_candidate(list, "/a/b/c/");
  push_unique_candidate(list, "/a//b/c");
  push_unique_candidate(list, "/a/B/c");  // letter case counts
  EXPECT_EQ(list, (std::vector<fs::path>{"/a/b/c", "/a/B/c"}));
}

// The build ships the system's media tools beside the program with a manifest signed by
// the build's own key; the lookup from the program's folder finds a working ffmpeg.
TEST(SidecarLocation, TheBuildsOwnLayoutPassesAndRuns) {
  const fs::path program = VEXORANT_BINARY;
  auto sources = security::process_manifest_sources();
  sources.executable_folder = program.parent_path();
  // Without a working folder, a manifest lying where the tests are started cannot answer for the
  // one beside the program.
  sources.working_folder.reset();
  auto manifest = security::load_checksum_manifest(sources);
  ASSERT_TRUE(manifest.has_value()) << manifest.error();

  // Both places lead to the program's folder here, and the copy has to come from its "binaries"
  // subfolder under the suffixed name.
  for (std::string_view tool : {"ffmpeg", "ffprobe"}) {
    const auto found = resolve_sidecar_binary(tool, SidecarPlaces{program, program.parent_path()},
                                              [&](std::string_view name, const fs::path& candidate) {
                                                return security::check_binary_against(*manifest, name, candidate);
                                              });
    ASSERT_TRUE(found.has_value()) << tool;
    EXPECT_EQ(*found, program.parent_path() / "binaries" / security::suffixed_sidecar_name(tool));
    // A matching digest only shows that the file is the listed one; starting it shows that it runs
    // on this machine and is the tool asked for, as its output begins with its own name.
    auto run = runtime::run_process(runtime::ProcessCommand{*found, {"-version"}, std::nullopt});
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_TRUE(run->succeeded());
    EXPECT_TRUE(run->stdout_text.starts_with(std::string(tool) + " version")) << run->stdout_text;
  }
}

}  // namespace
}  // namespace vexorant::utils
