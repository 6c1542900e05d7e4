// Files the burn-in tests make: subtitle texts written byte for byte, and the burn-in log
// lines. Their videos come from "support/media_makers.hpp".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vexorant::commands::subtitle_burn::testing {

std::filesystem::path write_file(const std::filesystem::path& path, std::string_view content);

// The burn-in log records since the last clear, as "LEVEL message".
std::vector<std::string> burn_log();
void clear_burn_log();

}  // namespace vexorant::commands::subtitle_burn::testing
