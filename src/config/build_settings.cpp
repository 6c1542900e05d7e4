// The build and bundle sections.
#include "config/build_settings.hpp"

#include <string_view>

#include "http/url.hpp"

namespace vexorant::config {

namespace {

// Fills the build and bundle sections from fixed values. Only the build section can fail, because
// its development address is parsed into parts; the bundle section is returned directly.
constexpr std::string_view kDevServerUrl = "http://localhost:1520/";

}  // namespace

std::expected<BuildConfig, std::string> build_config() {
  const auto parts = http::parse_url(kDevServerUrl);
  if (!parts) return std::unexpected("development server address: " + parts.error());
  // The full address is stored beside its parts. The port is not copied into a field of its own
  // here, so the text must be kept in step with the parts.
  return BuildConfig{
      .dev_url = {.text = std::string(kDevServerUrl),
                  .scheme = parts->scheme,
                  .host = parts->host,
                  .path = parts->path},
      .frontend_dist = std::filesystem::path("../dist"),
      .additional_watch_folders = {},
      .remove_unused_commands = false,
  };
}

BundleConfig bundle_config() {
  return BundleConfig{
      .active = true,
      .icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"},
      .license_file = std::filesystem::path("legal/EULA.en.txt"),
      .external_bin = {std::filesystem::path("binaries/ffmpeg"), std::filesystem::path("binaries/ffprobe")},
      .use_local_tools_dir = false,
  };
}

}  // namespace vexorant::config
