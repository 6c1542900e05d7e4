// Who the application is: the names and version that the window, the data folder, the log
// lines and the update check all use.
#pragma once

#include <string_view>

namespace vexorant::config {

inline constexpr std::string_view kProductName = "Vexorant";
inline constexpr std::string_view kInternalName = "vexorant";
inline constexpr std::string_view kVersion = "0.8.10";
// Reverse-domain identifier; it also names the application data folder.
inline constexpr std::string_view kIdentifier = "app.vexorant.desktop";
inline constexpr std::string_view kAuthors = "The Vexorant developers";
inline constexpr std::string_view kDescription = "A cross-platform AI subtitle workspace.";

// The build target as the start-up line reports it.
inline constexpr std::string_view kPlatform = "linux";
inline constexpr std::string_view kArch =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#else
    "unknown";
#endif

}  // namespace vexorant::config
