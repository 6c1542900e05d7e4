// The application context: the configuration compiled into the program, built once at
// start-up from constant data alone and read-only afterwards.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "config/build_settings.hpp"
#include "config/permissions.hpp"
#include "config/security_config.hpp"
#include "config/semantic_version.hpp"
#include "config/updater_settings.hpp"
#include "config/window_config.hpp"
#include "config/window_icon.hpp"
#include "shell/access.hpp"

namespace vexorant::config {

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string internal_name;
  bool operator==(const PackageInfo&) const = default;
};

// The application section beside its window list; there is no tray icon.
struct AppSection {
  SecurityConfig security;
  bool macos_private_api = false;
  // Whether the page gets a global object for the shell's services.
  bool with_global_api = false;
  bool enable_gtk_app_id = false;
  bool operator==(const AppSection&) const = default;
};

struct AppContext {
  // The configuration record.
  std::optional<std::string> schema;
  std::optional<std::string> product_name;
  std::optional<std::string> main_binary_name;
  std::optional<std::string> version;
  // Reverse-domain; it also names the application data folder.
  std::string identifier;
  // The window list holds exactly this one window.
  WindowConfig main_window;
  AppSection app;
  BuildConfig build;
  BundleConfig bundle;
  PluginConfig plugins;

  PackageInfo package;
  std::optional<std::vector<std::uint8_t>> app_icon;
  WindowIcon default_window_icon;
  // The access authority: the map of manifests and the access lists resolved from it.
  // Every page call is decided from the lists alone.
  ManifestMap manifests;
  shell::AccessList command_access;
  // Scripts that would give the page a global object for the shell's services; the page
  // reaches the shell only through its own client code.
  std::optional<std::vector<std::string>> global_scripts;

  bool operator==(const AppContext&) const = default;
};

// Builds the context. Fails only when a built-in value does not parse: the development
// server address, the version, the release manifest URL, or a permission that a
// capability names.
std::expected<AppContext, std::string> generate_app_context();

struct ContextFailure {
  enum class Kind { thread_not_started, build_failed };
  Kind kind;
  std::string message;
};

// Runs `build` on a thread of its own with an 8 MiB stack and waits for it. A thread that
// cannot be started, and a build that fails or throws, come back as failures.
std::expected<AppContext, ContextFailure> build_on_context_thread(std::expected<AppContext, std::string> (*build)());

}  // namespace vexorant::config
