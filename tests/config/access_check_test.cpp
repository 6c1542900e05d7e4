// Page calls through the shell's real access check against the application's access list.
#include <gtest/gtest.h>

#include "config/command_access.hpp"
#include "shell/access.hpp"
#include "support/case_names.hpp"

namespace vexorant::config {
namespace {

// Sends page calls through the shell's access check with the application's own access list, and
// expects either a set of grants or a refusal with a fixed message. Each case names a command, and
// the defaults make it a local call from the main window that is refused, so an entry states only
// what differs. The parameter table covers the list as it is, while the two tests after it alter a
// copy to reach rules that the list alone does not show.
struct CheckCase {
  std::string name;
  std::string command;
  std::string window = "main";
  shell::Origin origin = shell::Origin::local;
  std::size_t grants = 0;  // 0: refused
  TEST_CASE_PRINTS_NAME(CheckCase, command)
};

// Builds a full call around the few fields that a case sets. The window name serves as the webview
// label too, so both always agree, and only a remote call carries an origin URL. The responder
// does nothing, because the verdict is the return value of check_access.
std::expected<std::vector<shell::Grant>, std::string> check(const shell::AccessList& list, const CheckCase& c) {
  const shell::Invoke call{.command = c.command,
                           .payload = nlohmann::json::object(),
                           .window_label = c.window,
                           .webview_label = c.window,
                           .origin = c.origin,
                           .origin_url = c.origin == shell::Origin::remote ? "https://example.invalid/" : "",
                           .responder = shell::Responder([](shell::Answer) {})};
  return shell::check_access(list, call);
}

class AccessCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(AccessCheckTest, AdmitsExactlyTheGrantedCallsOfTheMainWindow) {
  // The list is built once, by the first case to run, and shared by the others. It is constant, so
  // no case can affect the next.
  static const shell::AccessList list = command_access_list();
  const CheckCase& c = GetParam();
  const auto granted = check(list, c);
  // Zero grants stands for a refusal, so a case that forgets its count expects one. The ASSERT
  // checks come before error() and the size are read, as each is valid in just one of the two
  // outcomes.
  if (c.grants == 0) {
    ASSERT_FALSE(granted);
    EXPECT_EQ(granted.error(), "Command " + c.command + " not allowed by ACL");
  } else {
    ASSERT_TRUE(granted) << granted.error();
    EXPECT_EQ(granted->size(), c.grants);
  }
}

// The grant count is the number of entries that admit the call, which is four for listening to
// events. "main2" shows that a window label must match in full and not just by its beginning. The
// remote cases repeat commands that a local page may use, or would be refused for another reason,
// to test the origin.
INSTANTIATE_TEST_SUITE_P(
    Calls, AccessCheckTest,
    ::testing::Values(
        CheckCase{.name = "AppCommand", .command = "create_ai_task_group", .grants = 1},
        CheckCase{.name = "FrontendLog", .command = "log_frontend_event", .grants = 1},
        CheckCase{.name = "WindowDrag", .command = "plugin:window|start_dragging", .grants = 1},
        CheckCase{.name = "ProcessRestart", .command = "plugin:process|restart", .grants = 1},
        CheckCase{.name = "OsPlatform", .command = "plugin:os|platform", .grants = 1},
        CheckCase{.name = "EventListen", .command = "plugin:event|listen", .grants = 4},
        CheckCase{.name = "WindowFullscreen", .command = "plugin:window|set_fullscreen"},
        CheckCase{.name = "OsHostname", .command = "plugin:os|hostname"},
        CheckCase{.name = "OpenerUrl", .command = "plugin:opener|open_url"},
        CheckCase{.name = "SqlSelect", .command = "plugin:sql|select"},
        CheckCase{.name = "ShellSpawn", .command = "plugin:shell|spawn"},
        CheckCase{.name = "UpdaterCheck", .command = "plugin:updater|check"},
        CheckCase{.name = "UnknownCommand", .command = "export_everything"},
        CheckCase{.name = "AppCommandOtherWindow", .command = "greet", .window = "settings"},
        CheckCase{.name = "FrontendLogOtherWindow", .command = "log_frontend_event", .window = "main2"},
        CheckCase{.name = "EventOtherWindow", .command = "plugin:event|listen", .window = "other"},
        CheckCase{.name = "AppCommandRemote", .command = "greet", .origin = shell::Origin::remote},
        CheckCase{.name = "PluginRemote", .command = "plugin:window|start_dragging", .origin = shell::Origin::remote}),
    test_support::CaseName{});

// With the flag off, an application command found in no manifest is admitted from any window, with
// an empty list of grants. Service commands, those named "plugin:", are still held to the list, so
// the same window is refused for dragging.
TEST(AccessCheckTest, WithoutAnAppManifestOnlyServiceCommandsAreChecked) {
  shell::AccessList list = command_access_list();
  list.has_app_manifest = false;
  const auto unlisted_app = check(list, {.name = "", .command = "not_in_any_manifest", .window = "other"});
  ASSERT_TRUE(unlisted_app);
  EXPECT_TRUE(unlisted_app->empty());
  const auto service = check(list, {.name = "", .command = "plugin:window|start_dragging", .window = "other"});
  ASSERT_FALSE(service);
  EXPECT_EQ(service.error(), "Command plugin:window|start_dragging not allowed by ACL");
}

// The allowed entry is copied under the same key into the denied ones, so both match the call and
// the denial must win. at() throws if "greet" is not allowed in the first place, which keeps the
// test from passing for the wrong reason.
TEST(AccessCheckTest, ADeniedKeyIsRefusedEvenWhenAlsoAllowed) {
  shell::AccessList list = command_access_list();
  list.denied.emplace("greet", list.allowed.at("greet"));
  const auto refused = check(list, {.name = "", .command = "greet"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Command greet not allowed by ACL");
}

}  // namespace
}  // namespace vexorant::config
