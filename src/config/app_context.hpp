// The application context: the configuration compiled into the program, built once at
// start-up from constant data alone and read-only afterwards.
#pragma once

#include <expected>
#include <string>

#include "config/semantic_version.hpp"
#include "shell/access.hpp"

namespace vexorant::config {

// The window that the shell creates at start-up.
struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  double width = 0;
  double height = 0;
  double min_width = 0;
  double min_height = 0;
  bool visible = false;
  bool decorations = true;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string internal_name;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig main_window;
  PackageInfo package;
  shell::AccessList command_access;
};

// Builds the context. Fails only when a built-in value does not parse.
std::expected<AppContext, std::string> generate_app_context();

struct ContextFailure {
  enum class Kind { thread_not_started, build_failed };
  Kind kind;
  std::string message;
};

// Runs `build` on a thread of its own with an 8 MiB stack and waits for it. A thread that
// cannot be started, and a build that fails or throws, come back as failures.
std::expected<AppContext, ContextFailure> build_on_context_thread(
    std::expected<AppContext, std::string> (*build)());

}  // namespace vexorant::config
