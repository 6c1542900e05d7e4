// Finding the file of a sidecar executable (ffmpeg, ffprobe): a fixed sequence of places,
// the first present copy that passes the integrity check wins. A copy in the source tree
// comes first when the program runs from a build folder.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexorant::utils {

// Where the lookup starts from; either may be unknown.
struct SidecarPlaces {
  std::optional<std::filesystem::path> executable_path;
  std::optional<std::filesystem::path> working_folder;
};

// The integrity check a present candidate must pass.
using SidecarCheck =
    std::function<std::expected<void, std::string>(std::string_view tool, const std::filesystem::path& candidate)>;

// The running program's places, checked against the process's signed manifest.
std::optional<std::filesystem::path> resolve_sidecar_binary(std::string_view tool);
std::optional<std::filesystem::path> resolve_sidecar_binary(std::string_view tool, const SidecarPlaces& places,
                                                            const SidecarCheck& check);

// The path as text, or "Bundled FFmpeg not found. Please reinstall the app." /
// "Bundled FFprobe not found. Please reinstall the app.".
std::expected<std::string, std::string> get_ffmpeg_path();
std::expected<std::string, std::string> get_ffprobe_path();

// Runs the check; a failure is logged at error level and answers false.
bool verify_sidecar_integrity(std::string_view tool, const std::filesystem::path& candidate, const SidecarCheck& check);

// Appends the path unless the list holds the same path (compared component by component,
// so a trailing separator makes no difference).
void push_unique_candidate(std::vector<std::filesystem::path>& list, const std::filesystem::path& path);

void log_binary_found(std::string_view message);

}  // namespace vexorant::utils
