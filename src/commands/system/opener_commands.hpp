// The page's commands that hand a local file or a link to the desktop through the opener
// service registered in the application: open a file with its default application, show
// it in the file manager, open an allowed link. Each answers with the envelope and no
// data; a failure carries FILE_NOT_FOUND, OPEN_FAILED or INVALID_EXTERNAL_URL. Log lines
// never hold the path or the link.
#pragma once

#include <expected>
#include <string_view>

#include "json/api_response.hpp"
#include "shell/app.hpp"

namespace vexorant::commands::system {

using NoDataReply = json::ApiResponse<json::NoData>;

// Passes when the path names any existing entry (symbolic links followed; a folder
// counts). A missing entry is FILE_NOT_FOUND "File does not exist"; any other failure to
// look (no access, a name the system refuses) is OPEN_FAILED with `failure_message`.
std::expected<void, NoDataReply> ensure_file_exists(std::string_view path, std::string_view failure_message);

NoDataReply open_file(const shell::App& app, std::string_view path);
NoDataReply reveal_item_in_dir(const shell::App& app, std::string_view path);
// Trims white space, checks the link against the allow-list and hands the trimmed text
// (not a re-serialised form) to the opener.
NoDataReply open_external_url(const shell::App& app, std::string_view url);

}  // namespace vexorant::commands::system
