// The application's own permission manifest, which names every command of the command
// router that may be granted to the page, and the shell core's manifest, whose default set
// gathers the default sets of the core services.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

#include "config/permissions.hpp"

namespace vexorant::config {

// Manifest names in the map of manifests.
inline constexpr std::string_view kAppManifestName = "__app-acl__";
inline constexpr std::string_view kCoreManifestName = "core";

// The front-end logging command stands alone in its own permission.
inline constexpr std::string_view kFrontendLogPermission = "allow-log-frontend-event";
inline constexpr std::array<std::string_view, 1> kFrontendLogCommands = {"log_frontend_event"};

inline constexpr std::string_view kMainWindowPermission = "allow-main-window-commands";
inline constexpr std::array<std::string_view, 35> kMainWindowCommands = {
    "greet",
    "save_api_key",
    "delete_api_key",
    "get_api_key_status",
    "test_groq_api_key",
    "test_openai_api_key",
    "test_gemini_api_key",
    "open_external_url",
    "open_file",
    "reveal_item_in_dir",
    "probe_media",
    "get_task_status",
    "cancel_task",
    "get_settings",
    "update_settings",
    "get_system_info",
    "get_updater_network_config",
    "probe_updater_connectivity",
    "check_latest_update",
    "download_latest_update",
    "install_downloaded_update",
    "clear_downloaded_update",
    "check_environment",
    "get_app_version_info",
    "refine_subtitles",
    "list_subtitle_burn_fonts",
    "load_subtitle_burn_cues",
    "generate_transcript",
    "create_ai_task_group",
    "list_ai_task_groups",
    "get_ai_task_group",
    "delete_ai_task_group",
    "cancel_ai_task_group",
    "retry_ai_subtask",
    "start_ai_scheduler",
};

// Every command of the two permissions, in byte-wise order: the application commands
// that the command router must handle.
inline constexpr std::array<std::string_view, kFrontendLogCommands.size() + kMainWindowCommands.size()>
    kApplicationCommands = [] {
      std::array<std::string_view, kFrontendLogCommands.size() + kMainWindowCommands.size()> all{};
      auto next = std::ranges::copy(kFrontendLogCommands, all.begin()).out;
      std::ranges::copy(kMainWindowCommands, next);
      std::ranges::sort(all);
      return all;
    }();

// The manifest "__app-acl__": the two permissions above, no sets, no default set.
Manifest app_manifest();

// The manifest "core": only a default set, naming the default set of each core service.
Manifest core_manifest();

}  // namespace vexorant::config
