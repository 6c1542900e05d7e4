// The map of manifests: the application's own manifest, the core default set and the
// permission catalogue of the shell's services.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "config/app_manifest.hpp"
#include "config/command_access.hpp"
#include "config/permissions.hpp"
#include "support/case_names.hpp"
#include "word_list.hpp"

namespace vexorant::config {
namespace {

// Pins the manifest map the application resolves its capabilities against: its keys, the
// application's own two permissions, the core default set, and the permissions of each service.
// The tests read one shared map through manifests() and compare it with expectations expanded from
// space-separated word lists. For services, ServiceCase rows list command names, and the
// parameterised test derives the allow- and deny- identifiers from them, so the naming rule is
// checked along with the data. keys_of() returns keys in iteration order, which makes comparisons
// of keys sensitive to order.
std::vector<std::string> keys_of(const auto& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  return keys;
}

// Built on the first call and then shared by all tests in the process, including each
// parameterised case. It is const, so no test can change what another one sees, and references
// into it stay valid between calls.
const ManifestMap& manifests() {
  static const ManifestMap map = application_manifests();
  return map;
}

TEST(ManifestMapTest, HoldsTheApplicationCoreAndServiceManifestsInByteOrder) {
  // Byte order puts "_" (0x5F) before the lower-case letters, so "__app-acl__" comes first, and
  // "core" precedes the "core:" names it is a prefix of. The list has 20 entries: the application,
  // core, nine core services and nine others.
  EXPECT_EQ(keys_of(manifests()),
            words("__app-acl__ core core:app core:event core:image core:menu core:path core:resources core:tray "
                  "core:webview core:window dialog opener os process shell sql stash updater window-state"));
  for (const auto& [name, manifest] : manifests()) {
    EXPECT_FALSE(manifest.global_scope_schema) << name;
    // Default sets are held in default_set, not in this map, so it stays empty even for services
    // that have a default.
    EXPECT_TRUE(manifest.permission_sets.empty()) << name;
  }
}

TEST(ManifestMapTest, ApplicationManifestHasItsTwoPermissionsAndNoSets) {
  const Manifest& app = manifests().at("__app-acl__");
  EXPECT_FALSE(app.default_set);
  // Fatal, because the lookups below use at(), which throws on a missing key and would hide the
  // clearer difference in names.
  ASSERT_EQ(keys_of(app.permissions), words("allow-log-frontend-event allow-main-window-commands"));
  EXPECT_EQ(app.permissions.at("allow-log-frontend-event").allowed_commands, words("log_frontend_event"));
  // Compared in stored order, which is not alphabetical. A command added to the permission has to
  // be inserted here at the same position.
  EXPECT_EQ(app.permissions.at("allow-main-window-commands").allowed_commands,
            words("greet save_api_key delete_api_key get_api_key_status test_groq_api_key test_openai_api_key "
                  "test_gemini_api_key open_external_url open_file reveal_item_in_dir probe_media get_task_status "
                  "cancel_task get_settings update_settings get_system_info get_updater_network_config "
                  "probe_updater_connectivity check_latest_update download_latest_update install_downloaded_update "
                  "clear_downloaded_update check_environment get_app_version_info refine_subtitles "
                  "list_subtitle_burn_fonts load_subtitle_burn_cues generate_transcript create_ai_task_group "
                  "list_ai_task_groups get_ai_task_group delete_ai_task_group cancel_ai_task_group retry_ai_subtask "
                  "start_ai_scheduler"));
  for (const auto& [id, permission] : app.permissions) {
    // The identifier is stored twice, as map key and inside the permission, and the two must
    // agree.
    EXPECT_EQ(permission.identifier, id);
    EXPECT_TRUE(permission.denied_commands.empty() && !permission.description && !permission.allowed_scope &&
                !permission.denied_scope && !permission.platforms && !permission.version)
        << id;
  }
  // The router's command list is the union of both, sorted.
  std::vector<std::string> both = app.permissions.at("allow-main-window-commands").allowed_commands;
  // The 35 main-window commands plus log_frontend_event make 36. Sorting a copy is needed because
  // the permission keeps its own order while kApplicationCommands is sorted. A command added to
  // only one side, or listed in both permissions, breaks the equality.
  both.push_back("log_frontend_event");
  std::ranges::sort(both);
  EXPECT_EQ(std::vector<std::string>(kApplicationCommands.begin(), kApplicationCommands.end()), both);
}

TEST(ManifestMapTest, CoreManifestIsOnlyTheDefaultSetOfTheNineCoreServices) {
  const Manifest& core = manifests().at("core");
  EXPECT_TRUE(core.permissions.empty());
  ASSERT_TRUE(core.default_set);
  EXPECT_EQ(core.default_set->identifier, "default");
  EXPECT_EQ(core.default_set->description, "");
  // Members are full references because they point into other manifests; a service's own default
  // set uses bare identifiers such as "allow-close". The order is the stored one, starting with
  // path and event, not the byte order of the map.
  EXPECT_EQ(core.default_set->members,
            words("core:path:default core:event:default core:window:default core:webview:default core:app:default "
                  "core:image:default core:resources:default core:menu:default core:tray:default"));
}

struct ServiceCase {
  std::string name;      // the manifest's key
  std::string commands;  // in permission order
  std::string defaults;  // the default set's members, by the command each allows, in stored order
  TEST_CASE_PRINTS_NAME(ServiceCase)
};

class ServiceManifestTest : public ::testing::TestWithParam<ServiceCase> {};

// Every command has exactly its allow- and deny- pair; the default set keeps its own order.
TEST_P(ServiceManifestTest, FollowsTheAllowDenyPairRule) {
  const ServiceCase& c = GetParam();
  const Manifest& manifest = manifests().at(c.name);
  const auto commands = words(c.commands);

  std::vector<std::string> expected_ids;
  for (const std::string& command : commands) {
    // Identifiers use hyphens where commands use underscores: set_size becomes "allow-set-size"
    // and "deny-set-size".
    expected_ids.push_back(permission_identifier("allow-", command));
    expected_ids.push_back(permission_identifier("deny-", command));
  }
  std::vector<std::string> expected_sorted = expected_ids;
  // The loop above yields allow and deny in turn, whereas the map lists its keys in byte order
  // with every allow- ahead of every deny-. For process that is allow-exit, allow-restart,
  // deny-exit, deny-restart.
  std::ranges::sort(expected_sorted);
  std::vector<std::string> ids = keys_of(manifest.permissions);
  if (c.name == "opener") {
    // The one permission outside the pair rule: it belongs to no command, so no row can generate
    // it. Requiring exactly one removal proves that it is present, and taking it out lets the
    // strict comparisons below hold for opener too.
    EXPECT_EQ(std::erase(ids, "allow-default-urls"), 1u);
  }
  EXPECT_EQ(ids, expected_sorted);
  // Commands in permission order are the allow- identifiers in byte order.
  std::vector<std::string> allow_order;
  for (const std::string& id : ids) {
    // Keeps the map's order, so the comparison below also checks the row itself: its commands must
    // be written in the order of their allow- identifiers, which the sorted comparison above would
    // not notice.
    if (id.starts_with("allow-")) allow_order.push_back(id);
  }
  std::vector<std::string> command_order;
  for (const std::string& command : commands) command_order.push_back(permission_identifier("allow-", command));
  EXPECT_EQ(allow_order, command_order);

  for (const std::string& command : commands) {
    const Permission& allow = manifest.permissions.at(permission_identifier("allow-", command));
    const Permission& deny = manifest.permissions.at(permission_identifier("deny-", command));
    // Exactly one command on the matching side and, in the next check, none on the other. An
    // allow- permission that also denied something, or a deny- permission naming a neighbouring
    // command, fails here.
    EXPECT_EQ(allow.allowed_commands, std::vector<std::string>{command});
    EXPECT_TRUE(allow.denied_commands.empty());
    EXPECT_EQ(deny.denied_commands, std::vector<std::string>{command});
    EXPECT_TRUE(deny.allowed_commands.empty());
    // Plain pairs carry no scope or platform limits. In this catalogue only opener's extra
    // permission has a scope, and it is not among the pairs visited here.
    for (const Permission* p : {&allow, &deny}) {
      EXPECT_TRUE(!p->description && !p->allowed_scope && !p->denied_scope && !p->platforms && !p->version)
          << p->identifier;
    }
  }

  ASSERT_TRUE(manifest.default_set);
  EXPECT_EQ(manifest.default_set->identifier, "default");
  EXPECT_EQ(manifest.default_set->description, "");
  std::vector<std::string> expected_members;
  // No sorting here, because the stored order of the members is part of the expectation:
  // core:event lists listen, unlisten, emit, emit_to although its permissions run emit, emit_to,
  // listen, unlisten.
  for (const std::string& command : words(c.defaults)) {
    expected_members.push_back(permission_identifier("allow-", command));
  }
  // The defaults column can name only commands, so the member that stands for a scope is added by
  // hand, and it must come last.
  if (c.name == "opener") expected_members.push_back("allow-default-urls");
  EXPECT_EQ(manifest.default_set->members, expected_members);
}

// A command missing from the third column has its permission pair but is not granted by the
// service's default set: hostname for os, open_path for opener, execute for sql, and everything
// except open for shell. When adding a command, put it in the second column at its sorted place,
// add it to the third only if the default set contains it, and raise the service's number in the
// count test below by two.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, ServiceManifestTest,
    ::testing::Values(
        ServiceCase{"core:app",
                    "app_hide app_show bundle_type default_window_icon fetch_data_store_identifiers identifier name "
                    "register_listener remove_data_store remove_listener set_app_theme set_dock_visibility "
                    "shell_version version",
                    "version name shell_version identifier bundle_type register_listener remove_listener"},
        ServiceCase{"core:event", "emit emit_to listen unlisten", "listen unlisten emit emit_to"},
        ServiceCase{"core:image", "from_bytes from_path new rgba size", "new from_bytes from_path rgba size"},
        ServiceCase{"core:menu",
                    "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
                    "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
                    "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text",
                    "new append prepend insert remove remove_at items get popup create_default set_as_app_menu "
                    "set_as_window_menu text set_text is_enabled set_enabled set_accelerator "
                    "set_as_windows_menu_for_nsapp set_as_help_menu_for_nsapp is_checked set_checked set_icon"},
        ServiceCase{"core:path", "basename dirname extname is_absolute join normalize resolve resolve_directory",
                    "resolve_directory resolve normalize join dirname extname basename is_absolute"},
        ServiceCase{"core:resources", "close", "close"},
        ServiceCase{"core:tray",
                    "get_by_id new remove_by_id set_icon set_icon_as_template set_menu set_show_menu_on_left_click "
                    "set_temp_dir_path set_title set_tooltip set_visible",
                    "new get_by_id remove_by_id set_icon set_menu set_tooltip set_title set_visible set_temp_dir_path "
                    "set_icon_as_template set_show_menu_on_left_click"},
        ServiceCase{"core:webview",
                    "clear_all_browsing_data create_webview create_webview_window get_all_webviews "
                    "internal_toggle_devtools print reparent set_webview_auto_resize set_webview_background_color "
                    "set_webview_focus set_webview_position set_webview_size set_webview_zoom webview_close "
                    "webview_hide webview_position webview_show webview_size",
                    "get_all_webviews webview_position webview_size internal_toggle_devtools"},
        ServiceCase{"core:window",
                    "available_monitors center close create current_monitor cursor_position destroy get_all_windows "
                    "hide inner_position inner_size internal_toggle_maximize is_always_on_top is_closable "
                    "is_decorated is_enabled is_focused is_fullscreen is_maximizable is_maximized is_minimizable "
                    "is_minimized is_resizable is_visible maximize minimize monitor_from_point outer_position "
                    "outer_size primary_monitor request_user_attention scale_factor set_always_on_bottom "
                    "set_always_on_top set_background_color set_badge_count set_badge_label set_closable "
                    "set_content_protected set_cursor_grab set_cursor_icon set_cursor_position set_cursor_visible "
                    "set_decorations set_effects set_enabled set_focus set_focusable set_fullscreen set_icon "
                    "set_ignore_cursor_events set_max_size set_maximizable set_min_size set_minimizable "
                    "set_overlay_icon set_position set_progress_bar set_resizable set_shadow set_simple_fullscreen "
                    "set_size set_size_constraints set_skip_taskbar set_theme set_title set_title_bar_style "
                    "set_visible_on_all_workspaces show start_dragging start_resize_dragging theme title "
                    "toggle_maximize unmaximize unminimize",
                    "get_all_windows scale_factor inner_position outer_position inner_size outer_size is_fullscreen "
                    "is_minimized is_maximized is_focused is_decorated is_resizable is_maximizable is_minimizable "
                    "is_closable is_visible is_enabled title current_monitor primary_monitor monitor_from_point "
                    "available_monitors cursor_position theme is_always_on_top internal_toggle_maximize"},
        ServiceCase{"dialog", "ask confirm message open save", "ask confirm message save open"},
        ServiceCase{"opener", "open_path open_url reveal_item_in_dir", "open_url reveal_item_in_dir"},
        ServiceCase{"os", "arch exe_extension family hostname locale os_type platform version",
                    "arch exe_extension family locale os_type platform version"},
        ServiceCase{"process", "exit restart", "exit restart"},
        ServiceCase{"shell", "execute kill open spawn stdin_write", "open"},
        ServiceCase{"sql", "close execute load select", "close load select"},
        ServiceCase{"stash",
                    "create_client destroy execute_procedure get_store_record initialize load_client remove_secret "
                    "remove_store_record save save_secret save_store_record",
                    "create_client execute_procedure get_store_record initialize load_client save save_secret "
                    "save_store_record"},
        ServiceCase{"updater", "check download download_and_install install",
                    "check download install download_and_install"},
        ServiceCase{"window-state", "filename restore_state save_window_state",
                    "filename restore_state save_window_state"}),
    test_support::CaseName{});

TEST(ManifestMapTest, CataloguePermissionCountsAndOrderingEdges) {
  // Two permissions per command: 14 commands give core:app 28, and 76 give core:window 152. Opener
  // has 3 x 2 + 1 = 7 because of its URL scope permission. These totals are written out separately
  // from the word lists, so a command dropped from both the catalogue and its row is still
  // noticed.
  const std::pair<std::string_view, std::size_t> counts[] = {
      {"core:app", 28},      {"core:event", 8}, {"core:image", 10},   {"core:menu", 44},    {"core:path", 16},
      {"core:resources", 2}, {"core:tray", 22}, {"core:webview", 36}, {"core:window", 152}, {"dialog", 10},
      {"opener", 7},         {"os", 16},        {"process", 4},       {"shell", 10},        {"sql", 8},
      {"stash", 22},         {"updater", 8},    {"window-state", 6}};
  for (const auto& [key, count] : counts) {
    EXPECT_EQ(manifests().at(std::string(key)).permissions.size(), count) << key;
  }
  const auto& window = manifests().at("core:window").permissions;
  // A shorter identifier precedes its extensions and is looked up as itself.
  EXPECT_EQ(window.at("allow-set-size").allowed_commands, words("set_size"));
  // The counterpart to the check above: set_size and set_size_constraints share a beginning, and
  // each identifier has to lead to its own command and not to the other's.
  EXPECT_EQ(window.at("allow-set-size-constraints").allowed_commands, words("set_size_constraints"));
  // Positions are counted from begin(), since iterators of an ordered map cannot be compared with
  // less-than. The shorter identifier must come first.
  EXPECT_LT(std::distance(window.begin(), window.find("allow-set-focus")),
            std::distance(window.begin(), window.find("allow-set-focusable")));
  EXPECT_EQ(window.at("deny-set-title-bar-style").denied_commands, words("set_title_bar_style"));
}

TEST(ManifestMapTest, OpenerCarriesTheDefaultUrlScope) {
  // A permission with a scope and no command. The access resolution tests show that such a scope,
  // once referenced, becomes global to the service and is not tied to one command's grant.
  const Permission& urls = manifests().at("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.allowed_commands.empty());
  EXPECT_TRUE(urls.denied_commands.empty());
  EXPECT_FALSE(urls.denied_scope);
  // Fatal, because the scope is dereferenced next. The dump then fixes the order of the four
  // patterns as well as their text.
  ASSERT_TRUE(urls.allowed_scope);
  EXPECT_EQ(nlohmann::json(*urls.allowed_scope).dump(),
            R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");
}

}  // namespace
}  // namespace vexorant::config
