// The compiled command access list: which command keys the page in the main window may call.
#pragma once

#include <array>
#include <string_view>

#include "shell/access.hpp"

namespace vexorant::config {

// The application's own commands, every one granted to the window "main" from the
// application's own origin.
inline constexpr std::array<std::string_view, 36> kApplicationCommands = {
    "cancel_ai_task_group", "cancel_task", "check_environment", "check_latest_update",
    "clear_downloaded_update", "create_ai_task_group", "delete_ai_task_group", "delete_api_key",
    "download_latest_update", "generate_transcript", "get_ai_task_group", "get_api_key_status",
    "get_app_version_info", "get_settings", "get_system_info", "get_task_status",
    "get_updater_network_config", "greet", "install_downloaded_update", "list_ai_task_groups",
    "list_subtitle_burn_fonts", "load_subtitle_burn_cues", "log_frontend_event", "open_external_url",
    "open_file", "probe_media", "probe_updater_connectivity", "refine_subtitles",
    "retry_ai_subtask", "reveal_item_in_dir", "save_api_key", "start_ai_scheduler",
    "test_gemini_api_key", "test_groq_api_key", "test_openai_api_key", "update_settings",
};

shell::AccessList command_access_list();

}  // namespace vexorant::config
