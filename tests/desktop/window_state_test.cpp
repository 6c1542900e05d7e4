// The window-state file: what is kept, and what a damaged file gives.
#include "desktop/window_state.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/case_names.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::desktop {
namespace {

// Checks the window-state file from both sides: states that were saved load back equal, while
// unreadable text, unusable entries and a missing file give no state. Each test works in a
// temporary folder of its own and compares whole WindowStates maps, so a single differing field
// fails it.
TEST(WindowStateTest, SavedStatesComeBackAsTheyWere) {
  test_support::TempDir dir;
  // Nothing here makes the "data" folder, so saving has to create it.
  const auto file = dir.path() / "data" / std::string(kWindowStateFile);
  const WindowStates states = {
      {"main", {.width = 1280, .height = 860, .x = 40, .y = 20, .maximized = true}},
      {"other", {.width = 300, .height = 200, .visible = false, .decorated = false, .fullscreen = true}},
  };
  // Stops the test on failure, as the load below would have nothing to read.
  ASSERT_TRUE(save_window_states(file, states));
  EXPECT_EQ(load_window_states(file), states);
}

// One damaged file: its text, and the states that must still come out of it.
struct FileCase {
  std::string name;
  std::string text;
  WindowStates states;
  TEST_CASE_PRINTS_NAME(FileCase)
};

class WindowStateFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(WindowStateFileTest, ADamagedEntryGivesNoStateForItsWindow) {
  test_support::TempDir dir;
  const auto file = dir.path() / "state.json";
  // The temporary stream closes at the semicolon, so the text is on disk before the load.
  std::ofstream(file) << GetParam().text;
  EXPECT_EQ(load_window_states(file), GetParam().states);
}

// 1e12 is a valid JSON number but exceeds 2147483647, the largest 32-bit int. In OnlySize the
// entry "bad" is dropped while "main" survives, its unnamed fields at their defaults.
INSTANTIATE_TEST_SUITE_P(Files, WindowStateFileTest,
                         ::testing::Values(FileCase{"NotJson", "{\"main\": {\"width\": 12", {}},
                                           FileCase{"NotAnObject", "[1, 2]", {}},
                                           FileCase{"ZeroSize", R"({"main": {"width": 0, "height": 800}})", {}},
                                           FileCase{"SizeAsText", R"({"main": {"width": "1200", "height": 800}})", {}},
                                           FileCase{"HugeSize", R"({"main": {"width": 1e12, "height": 800}})", {}},
                                           FileCase{"OnlySize",
                                                    R"({"main": {"width": 1100, "height": 800}, "bad": 3})",
                                                    {{"main", {.width = 1100, .height = 800}}}}),
                         test_support::CaseName{});

TEST(WindowStateTest, NoFileGivesNoStates) {
  test_support::TempDir dir;
  EXPECT_TRUE(load_window_states(dir.path() / "missing.json").empty());
}

}  // namespace
}  // namespace vexorant::desktop
