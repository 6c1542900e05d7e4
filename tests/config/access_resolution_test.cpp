// Resolving capabilities against manifests: the rules on small fixtures, and the
// application's own resolution against the command and event access lists it must give.
#include "config/access_resolution.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "config/command_access.hpp"
#include "support/case_names.hpp"
#include "word_list.hpp"

namespace vexorant::config {
namespace {

// Checks how capability references turn into grants, denials and scopes. The rule tests pass the
// small manifests of fixture() and hand-built capabilities to resolve_access(), then compare the
// grants per command key, the scope tables or the exact error text. The application tests take the
// real result from access_authority() or command_access_list() and compare it with a table of
// grant counts written out by hand. Scope entries are one-key JSON objects built by member() and
// compared as dumped text, so their order counts as well as their content.
nlohmann::json member(std::string_view name, nlohmann::json value) {
  nlohmann::json object = nlohmann::json::object();
  object[std::string(name)] = std::move(value);
  return object;
}

// ---- The rules, on a fixture: a service "svc" (commands a, b, c) and a core service
// "core:tool" (commands x, y), with sets between them.
ManifestMap fixture() {
  ManifestMap manifests;
  const std::string_view svc_commands[] = {"a", "b", "c"};
  // Only the first two commands enter the default set, so "svc:default" reaches a and b but not c.
  // Tests can therefore tell the default set from the whole service.
  manifests.emplace("svc", command_pair_manifest(svc_commands, allow_identifiers(std::span(svc_commands).first(2))));
  const std::string_view tool_commands[] = {"x", "y"};
  // The default set mixes a bare name from its own manifest with a full reference into another
  // one, so expanding "core:tool:default" has to cross from the tool to svc.
  Manifest tool = command_pair_manifest(tool_commands, std::vector<std::string>{"allow-y", "svc:default"});
  // A set whose one member is itself. The other tests resolve against this same fixture and
  // succeed, so the cycle is an error only once a capability reaches it.
  tool.permission_sets.emplace("loop", PermissionSet{.identifier = "loop", .description = {}, .members = {"loop"}});
  // Has a scope but no command, the case in which the scope has no grant to attach to.
  tool.permissions.emplace("allow-scoped-only", Permission{.identifier = "allow-scoped-only",
                                                           .allowed_scope = std::vector{member("path", "/a")}});
  manifests.emplace("core:tool", std::move(tool));
  manifests.emplace(
      "__app-acl__",
      Manifest{.permissions = {{"allow-go", Permission{.identifier = "allow-go", .allowed_commands = {"go"}}}}});
  return manifests;
}

// An explicit {} for windows gives an empty list, not the default "main". The NoWindow case
// depends on that difference.
Capability capability(std::vector<CapabilityPermission> permissions, std::vector<std::string> windows = {"main"}) {
  return {.identifier = "cap", .windows = std::move(windows), .webviews = {}, .permissions = std::move(permissions)};
}

CapabilityPermission ref(std::string reference) { return {.reference = std::move(reference), .allow = {}, .deny = {}}; }

// Reduces a map of grants to key and count, so one comparison covers missing keys, surplus keys
// and wrong repeat counts. A key with an empty list would still show up, with count 0.
std::map<std::string, std::size_t> grant_counts(const auto& map) {
  std::map<std::string, std::size_t> counts;
  for (const auto& [key, grants] : map) counts[key] = grants.size();
  return counts;
}

TEST(AccessResolutionTest, SetsExpandRecursivelyAndRepeatedReachesAddGrants) {
  // Traced by hand: core:tool:default gives y, then a and b through svc:default; svc:allow-a gives
  // a again; allow-go gives go; the second capability gives y again. That makes a 2, b 1, go 1 and
  // y 2. Reaching a command twice adds a second grant and does not merge with the first, because
  // each grant keeps the windows of its own capability.
  const std::vector<Capability> caps = {capability({ref("core:tool:default"), ref("svc:allow-a"), ref("allow-go")}),
                                        capability({ref("core:tool:allow-y")}, {"main", "side-*"})};
  const auto list = resolve_access(fixture(), caps);
  // The message is streamed only when the assertion fails, so error() is not called on a result
  // that holds a value.
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(
      grant_counts(list->allowed),
      (std::map<std::string, std::size_t>{{"go", 1}, {"plugin:svc|a", 2}, {"plugin:svc|b", 1}, {"plugin:tool|y", 2}}));
  EXPECT_TRUE(list->denied.empty());
  EXPECT_TRUE(list->command_scopes.empty());
  EXPECT_TRUE(list->has_app_manifest);
  // Grants follow the order of the capabilities, so the last one for y comes from the second
  // capability and must carry that capability's two window patterns, not just "main".
  const shell::Grant& second = list->allowed.at("plugin:tool|y").back();
  EXPECT_EQ(second.window_patterns, words("main side-*"));
  EXPECT_TRUE(second.webview_patterns.empty());
  EXPECT_EQ(second.origin, shell::Origin::local);
  EXPECT_FALSE(second.scope_id);
}

TEST(AccessResolutionTest, DenyPermissionsGoToTheDeniedMap) {
  // Denying and allowing the same command leaves an entry in both maps. Resolution does not cancel
  // one against the other, so whoever reads the list has to weigh them.
  const std::vector<Capability> caps = {capability({ref("svc:deny-c"), ref("svc:allow-c")})};
  const auto list = resolve_access(fixture(), caps);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(grant_counts(list->denied), (std::map<std::string, std::size_t>{{"plugin:svc|c", 1}}));
  EXPECT_EQ(grant_counts(list->allowed), (std::map<std::string, std::size_t>{{"plugin:svc|c", 1}}));
}

TEST(AccessResolutionTest, ScopedReachesGetNumberedScopesAndCommandlessScopesBecomeGlobal) {
  // Scope numbers start at 1 and go only to references that bring scope entries. The first allow-a
  // gets 1, the plain allow-a gets none, and allow-b gets 2 and not 3, since the plain reference
  // uses up no number.
  const std::vector<Capability> caps = {capability({
      {.reference = "svc:allow-a", .allow = {member("n", 1)}, .deny = {member("n", 2)}},
      ref("svc:allow-a"),
      {.reference = "svc:allow-b", .allow = {member("n", 3)}, .deny = {}},
      ref("core:tool:allow-scoped-only"),
  })};
  const auto list = resolve_access(fixture(), caps);
  ASSERT_TRUE(list) << list.error();
  const auto& a = list->allowed.at("plugin:svc|a");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].scope_id, 1u);
  EXPECT_FALSE(a[1].scope_id);
  EXPECT_EQ(list->allowed.at("plugin:svc|b").at(0).scope_id, 2u);
  ASSERT_EQ(list->command_scopes.size(), 2u);
  EXPECT_EQ(nlohmann::json(list->command_scopes.at(1).allow).dump(), R"([{"n":1}])");
  EXPECT_EQ(nlohmann::json(list->command_scopes.at(1).deny).dump(), R"([{"n":2}])");
  EXPECT_EQ(nlohmann::json(list->command_scopes.at(2).allow).dump(), R"([{"n":3}])");
  // A permission without commands must not produce a key derived from its own identifier. Its
  // scope goes to the global table instead, under "tool", the service name without the "core:"
  // prefix.
  EXPECT_FALSE(list->allowed.contains("plugin:tool|scoped_only"));
  ASSERT_EQ(list->global_scopes.size(), 1u);
  EXPECT_EQ(nlohmann::json(list->global_scopes.at("tool").allow).dump(), R"([{"path":"/a"}])");
}

struct FailureCase {
  std::string name;
  std::vector<Capability> capabilities;
  std::string error;
  TEST_CASE_PRINTS_NAME(FailureCase)
};

class AccessResolutionFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(AccessResolutionFailureTest, RefusesReferencesThatResolveToNothing) {
  const auto list = resolve_access(fixture(), GetParam().capabilities);
  // Has to stop the test here: error() may be read only when the result holds no value.
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), GetParam().error);
}

// Each case fails for one reason. "allow-a" exists in svc, but a reference without a service
// prefix is looked up in the application manifest, which has only allow-go. In NoWindow the
// reference itself is valid, so the error can come only from the empty window and web view lists.
// The texts are compared in full, so a change of wording in the resolver has to be repeated here.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccessResolutionFailureTest,
    ::testing::Values(FailureCase{"UnknownManifest",
                                  {capability({ref("nope:default")})},
                                  R"(capability "cap": permission "nope:default" names the unknown manifest "nope")"},
                      FailureCase{"UnknownPermission",
                                  {capability({ref("svc:allow-set-a")})},
                                  R"(capability "cap": unknown permission "svc:allow-set-a")"},
                      FailureCase{"BareNameOutsideTheAppManifest",
                                  {capability({ref("allow-a")})},
                                  R"(capability "cap": unknown permission "allow-a")"},
                      FailureCase{"SetContainingItself",
                                  {capability({ref("core:tool:loop")})},
                                  R"(capability "cap": permission set "core:tool:loop" contains itself)"},
                      FailureCase{"NoWindow",
                                  {capability({ref("svc:allow-a")}, {})},
                                  R"(capability "cap" names no window or web view)"}),
    test_support::CaseName{});

TEST(AccessResolutionTest, CommandKeys) {
  // Application commands keep their bare name. Services get "plugin:<service>|" with a leading
  // "core:" dropped, while a hyphen in the service name stays as it is.
  EXPECT_EQ(command_key("__app-acl__", "greet"), "greet");
  EXPECT_EQ(command_key("core:window", "start_dragging"), "plugin:window|start_dragging");
  EXPECT_EQ(command_key("dialog", "open"), "plugin:dialog|open");
  EXPECT_EQ(command_key("window-state", "filename"), "plugin:window-state|filename");
}

// ---- The application's resolution.

struct KeyGroup {
  std::string prefix;    // "" for application commands, "plugin:<service>|" otherwise
  std::string commands;  // command names
  std::size_t grants;
};

// The command access list the page in the main window must get: 151 keys.
std::map<std::string, std::size_t> expected_command_grants() {
  // A service is split over several groups where its commands differ in grant count: emit and
  // listen expect 4 grants, emit_to and unlisten 3. The groups hold 36 application commands and
  // 115 service commands, 151 in all.
  const KeyGroup groups[] = {
      {"",
       "cancel_ai_task_group cancel_task check_environment check_latest_update clear_downloaded_update "
       "create_ai_task_group delete_ai_task_group delete_api_key download_latest_update generate_transcript "
       "get_ai_task_group get_api_key_status get_app_version_info get_settings get_system_info get_task_status "
       "get_updater_network_config greet install_downloaded_update list_ai_task_groups list_subtitle_burn_fonts "
       "load_subtitle_burn_cues log_frontend_event open_external_url open_file probe_media probe_updater_connectivity "
       "refine_subtitles retry_ai_subtask reveal_item_in_dir save_api_key start_ai_scheduler test_gemini_api_key "
       "test_groq_api_key test_openai_api_key update_settings",
       1},
      {"plugin:app|", "bundle_type identifier name register_listener remove_listener shell_version version", 2},
      {"plugin:dialog|", "ask confirm message open save", 1},
      {"plugin:event|", "emit listen", 4},
      {"plugin:event|", "emit_to unlisten", 3},
      {"plugin:image|", "from_bytes from_path new rgba size", 2},
      {"plugin:menu|",
       "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
       "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu set_as_windows_menu_for_nsapp "
       "set_checked set_enabled set_icon set_text text",
       2},
      {"plugin:os|", "arch exe_extension family locale os_type platform version", 1},
      {"plugin:path|", "basename dirname extname is_absolute join normalize resolve resolve_directory", 2},
      {"plugin:process|", "exit restart", 1},
      {"plugin:resources|", "close", 2},
      {"plugin:tray|",
       "get_by_id new remove_by_id set_icon set_icon_as_template set_menu set_show_menu_on_left_click "
       "set_temp_dir_path set_title set_tooltip set_visible",
       2},
      {"plugin:webview|", "get_all_webviews internal_toggle_devtools webview_position webview_size", 3},
      {"plugin:window|",
       "inner_position inner_size is_focused is_maximized is_minimized is_visible outer_position outer_size "
       "scale_factor",
       4},
      {"plugin:window|",
       "available_monitors current_monitor cursor_position get_all_windows internal_toggle_maximize "
       "is_always_on_top is_closable is_decorated is_enabled is_fullscreen is_maximizable is_minimizable "
       "is_resizable monitor_from_point primary_monitor theme title",
       3},
      {"plugin:window|",
       "center close hide maximize minimize set_focus set_position set_size set_title show start_dragging "
       "unmaximize unminimize",
       1},
  };
  std::map<std::string, std::size_t> expected;
  for (const KeyGroup& group : groups) {
    for (const std::string& command : words(group.commands)) {
      // emplace() reports false for a key that is already there, so a command listed in two groups
      // of the same prefix fails by name instead of silently keeping the first count. A non-fatal
      // check is needed because gtest's ASSERT macros cannot be used in a function that returns a
      // value.
      EXPECT_TRUE(expected.emplace(group.prefix + command, group.grants).second) << command;
    }
  }
  return expected;
}

std::string event_values(std::string_view names) {
  // Starting from an explicit array makes an empty list of names dump as [] and not as null. The
  // names "a b" give [{"event":"a"},{"event":"b"}].
  nlohmann::json values = nlohmann::json::array();
  for (const std::string& name : words(names)) values.push_back(member("event", name));
  return values.dump();
}

// Shared by both scopes: emit may use exactly these events, listen these plus the four shell:drag-
// events. The order matters because the dumped text is compared.
constexpr std::string_view kEmitList =
    "ai-subtitles:group-created ai-subtitles:group-deleted ai-subtitles:subtask-updated "
    "ai-subtitles:subtask-completed ai-subtitles:subtask-failed ai-subtask:progress ai-subtask:check-next";

TEST(ApplicationAccessTest, CommandListIsTheOneThePageMustGet) {
  const auto authority = access_authority();
  ASSERT_TRUE(authority) << authority.error();
  const shell::AccessList& list = authority->access;
  const auto expected = expected_command_grants();
  // Checks the table itself before it is used, so a slip in the expected list is not mistaken for
  // a fault in the resolution.
  ASSERT_EQ(expected.size(), 151u);
  EXPECT_EQ(grant_counts(list.allowed), expected);
  EXPECT_TRUE(list.denied.empty());
  EXPECT_TRUE(list.global_scopes.empty());
  EXPECT_TRUE(list.has_app_manifest);
  for (const auto& [key, grants] : list.allowed) {
    for (std::size_t i = 0; i < grants.size(); ++i) {
      const shell::Grant& grant = grants[i];
      EXPECT_EQ(grant.window_patterns, words("main")) << key;
      EXPECT_TRUE(grant.webview_patterns.empty()) << key;
      EXPECT_EQ(grant.origin, shell::Origin::local) << key;
      EXPECT_TRUE(grant.remote_url_pattern.empty()) << key;
      // Of the four grants for listen, only index 0 may carry a scope, and the same holds for
      // emit. A scope on any later grant, or on any other command, fails here with its key and
      // index.
      const bool scoped_first = i == 0 && (key == "plugin:event|listen" || key == "plugin:event|emit");
      EXPECT_EQ(grant.scope_id.has_value(), scoped_first) << key << " grant " << i;
    }
  }
}

TEST(ApplicationAccessTest, EventListsRideOnTheFirstListenAndEmitGrants) {
  const shell::AccessList list = command_access_list();
  // The numbers follow the order in which scoped references are reached, so swapping the listen
  // and emit entries in the capability would swap 1 and 2 here and in the checks below.
  EXPECT_EQ(list.allowed.at("plugin:event|listen").front().scope_id, 1u);
  EXPECT_EQ(list.allowed.at("plugin:event|emit").front().scope_id, 2u);
  ASSERT_EQ(list.command_scopes.size(), 2u);
  EXPECT_EQ(
      nlohmann::json(list.command_scopes.at(1).allow).dump(),
      event_values(std::string(kEmitList) + " shell:drag-enter shell:drag-over shell:drag-drop shell:drag-leave"));
  EXPECT_EQ(nlohmann::json(list.command_scopes.at(2).allow).dump(), event_values(kEmitList));
  EXPECT_TRUE(list.command_scopes.at(1).deny.empty());
  EXPECT_TRUE(list.command_scopes.at(2).deny.empty());
}

}  // namespace
}  // namespace vexorant::config
