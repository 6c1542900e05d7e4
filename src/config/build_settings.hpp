// Where the page comes from while developing and where its built files lie, and what every
// package of the application carries: icons, the end-user agreement, the two media tools.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vexorant::config {

// A URL setting, kept as written together with the parts it parsed into.
struct ParsedUrl {
  std::string text;
  std::string scheme;
  std::string host;
  std::string path;
  bool operator==(const ParsedUrl&) const = default;
};

// Runner, pre-development, pre-build and pre-packaging commands and a feature list are
// not set.
struct BuildConfig {
  // Development builds load the page from here instead of from the embedded files.
  ParsedUrl dev_url;
  // The built front-end files, relative to the configuration's folder; they become the
  // embedded file table.
  std::filesystem::path frontend_dist;
  std::vector<std::filesystem::path> additional_watch_folders;
  bool remove_unused_commands = false;
  bool operator==(const BuildConfig&) const = default;
};

// Targets, publisher, home page, legal notice, category, licence name, descriptions, file
// associations and resources are not set; every platform subsection stays at the
// packager's defaults.
struct BundleConfig {
  bool active = true;
  std::vector<std::string> icons;
  std::filesystem::path license_file;
  // Programs shipped beside the executable, relative to the configuration's folder. The
  // source tree holds one copy per target, named "<entry>-<target triple><exe suffix>";
  // an installed application has "<last component><exe suffix>" next to its executable.
  std::vector<std::filesystem::path> external_bin;
  bool use_local_tools_dir = false;
  bool operator==(const BundleConfig&) const = default;
};

// Fails when the development server address does not parse as a URL.
std::expected<BuildConfig, std::string> build_config();

BundleConfig bundle_config();

}  // namespace vexorant::config
