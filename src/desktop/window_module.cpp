// Opening the window host's module with the dynamic loader.
#include "desktop/window_module.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

namespace vexorant::desktop {

namespace {

bool set_and_not_empty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

std::filesystem::path beside_program() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path(kWindowHostModuleFile) : program.parent_path() / kWindowHostModuleFile;
}

}  // namespace

bool display_named() { return set_and_not_empty("DISPLAY") || set_and_not_empty("WAYLAND_DISPLAY"); }

std::expected<const WindowHostModule*, std::string> load_window_host_module(const std::filesystem::path& path) {
  const std::filesystem::path file = path.empty() ? beside_program() : path;
  // Every symbol is bound now, so that a module that does not fit this program fails here
  // and not in the middle of a window's life. The module finds the shell's code in the
  // program, which exports it.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return std::unexpected(fmt::format("{}: {}", file.string(), why ? why : "cannot be opened"));
  }
  using Entry = const WindowHostModule* (*)();
  auto entry = reinterpret_cast<Entry>(dlsym(handle, kWindowHostModuleEntry));
  const WindowHostModule* module = entry ? entry() : nullptr;
  if (module == nullptr || module->version != kWindowHostModuleVersion || module->open_display == nullptr ||
      module->run_window_host == nullptr) {
    dlclose(handle);
    return std::unexpected(fmt::format("{}: not a window host module of this build", file.string()));
  }
  return module;
}

}  // namespace vexorant::desktop
