// App, OS and path queries.
#include "desktop/info_services.hpp"

#include <glib.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <vector>

#include "config/identity.hpp"
#include "json/io.hpp"

namespace vexorant::desktop {

namespace fs = std::filesystem;

namespace {

// Answers the app, os and path queries from the caller's AppInfo, the environment and a few system
// calls. The entry point at the end picks a handler by service, and the handler compares the
// command name. Two kinds of "no" must stay apart: an empty optional means the command is not
// known here, while a failure is a real answer whose text goes back to the caller. No state is
// kept, so the environment is read again on each query that needs it.
shell::Answer value(const nlohmann::json& v) { return shell::JsonText{json::write_text(v)}; }
shell::Answer failure(std::string text) { return std::unexpected(std::move(text)); }

// The text member `name`, or nothing.
std::optional<std::string> text_arg(const nlohmann::json& args, const char* name) {
  if (!args.is_object()) return std::nullopt;
  const auto found = args.find(name);
  if (found == args.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<std::string> env_folder(const char* name) {
  // An unset, empty or relative value counts as absent, so callers fall back instead of building a
  // path that depends on the working folder.
  const char* v = std::getenv(name);
  return v != nullptr && *v == '/' ? std::optional<std::string>(v) : std::nullopt;
}

// The locale of the environment as a BCP-47 tag ("en-US"), or null for the C locale.
nlohmann::json locale_tag() {
  // The usual POSIX precedence: the first variable with a non-empty value decides, even when it
  // names the C locale.
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char* name : names) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') continue;
    std::string tag(v);
    // Drops the encoding and the modifier: "de_DE.UTF-8" becomes "de_DE" and then "de-DE", while
    // "C.UTF-8" becomes "C" and yields null. A value with neither is kept whole.
    tag = tag.substr(0, tag.find_first_of(".@"));
    if (tag == "C" || tag == "POSIX") return nullptr;
    for (char& c : tag) {
      if (c == '_') c = '-';
    }
    return tag;
  }
  return nullptr;
}

std::optional<fs::path> home_folder() {
  if (auto home = env_folder("HOME")) return fs::path(*home);
  return std::nullopt;
}

std::optional<fs::path> xdg(const char* variable, const char* fallback) {
  // An absolute value in the variable wins; otherwise the fallback is taken below the home folder,
  // and with no home folder there is no result.
  if (auto v = env_folder(variable)) return fs::path(*v);
  if (auto home = home_folder()) return *home / fallback;
  return std::nullopt;
}

std::optional<fs::path> special(GUserDirectory which) {
  // GLib owns the string and returns null for a folder the user has not set up; the path takes a
  // copy.
  const char* dir = g_get_user_special_dir(which);
  return dir ? std::optional<fs::path>(dir) : std::nullopt;
}

std::optional<fs::path> executable_folder() {
  std::error_code error;
  // The link names the running program itself, whatever the working folder or the command line
  // says. The error-code form turns a failed read into an empty result instead of an exception.
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  return error ? std::nullopt : std::optional<fs::path>(exe.parent_path());
}

// An unknown name and a known name without a folder on this system both give an empty result,
// which path_command reports as an unknown path.
std::optional<fs::path> base_directory(std::string_view name, const AppInfo& info) {
  const auto data = xdg("XDG_DATA_HOME", ".local/share");
  const auto config = xdg("XDG_CONFIG_HOME", ".config");
  const auto cache = xdg("XDG_CACHE_HOME", ".cache");
  // The application's own folder below a base: with the identifier "org.sample", appConfig is
  // normally ~/.config/org.sample.
  const auto under = [&info](const std::optional<fs::path>& base) {
    return base ? std::optional<fs::path>(*base / info.identifier) : std::nullopt;
  };
  if (name == "home") return home_folder();
  if (name == "data" || name == "localData") return data;
  if (name == "config") return config;
  if (name == "cache") return cache;
  // Taken from the caller rather than worked out from XDG_DATA_HOME, so it is the folder the
  // application really uses.
  if (name == "appData" || name == "appLocalData") return info.app_data_dir;
  if (name == "appConfig") return under(config);
  if (name == "appCache") return under(cache);
  if (name == "appLog") return info.app_data_dir / "logs";
  if (name == "font") return data ? std::optional<fs::path>(*data / "fonts") : std::nullopt;
  // The one name in this chain that always has a result, since /tmp stands in for a missing
  // TMPDIR.
  if (name == "temp") return fs::path(env_folder("TMPDIR").value_or("/tmp"));
  if (name == "resource" || name == "executable") return executable_folder();
  if (name == "runtime") {
    if (auto v = env_folder("XDG_RUNTIME_DIR")) return fs::path(*v);
    return std::nullopt;
  }
  static constexpr std::pair<std::string_view, GUserDirectory> kSpecial[] = {
      {"desktop", G_USER_DIRECTORY_DESKTOP},     {"document", G_USER_DIRECTORY_DOCUMENTS},
      {"download", G_USER_DIRECTORY_DOWNLOAD},   {"picture", G_USER_DIRECTORY_PICTURES},
      {"video", G_USER_DIRECTORY_VIDEOS},        {"audio", G_USER_DIRECTORY_MUSIC},
      {"public", G_USER_DIRECTORY_PUBLIC_SHARE}, {"template", G_USER_DIRECTORY_TEMPLATES},
  };
  for (const auto& [key, which] : kSpecial) {
    if (name == key) return special(which);
  }
  return std::nullopt;
}

// Entries that are not text are skipped without an error, and a missing or wrongly typed list
// counts as empty.
std::vector<std::string> paths_arg(const nlohmann::json& args) {
  std::vector<std::string> out;
  if (!args.is_object()) return out;
  const auto found = args.find("paths");
  if (found == args.end() || !found->is_array()) return out;
  for (const auto& item : *found) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<shell::Answer> app_command(std::string_view command, const AppInfo& info) {
  if (command == "name") return value(info.name);
  if (command == "version") return value(info.version);
  if (command == "identifier") return value(info.identifier);
  if (command == "shell_version") return value(info.shell_version);
  // Not installed from a package this layer knows.
  if (command == "bundle_type") return value(nullptr);
  // The application emits no application-level events of its own on this system.
  if (command == "register_listener" || command == "remove_listener") return value(nullptr);
  return std::nullopt;
}

std::optional<shell::Answer> os_command(std::string_view command) {
  if (command == "platform" || command == "os_type") return value(std::string(config::kPlatform));
  if (command == "arch") return value(std::string(config::kArch));
  if (command == "family") return value("unix");
  if (command == "exe_extension") return value("");
  if (command == "locale") return value(locale_tag());
  if (command == "version") {
    utsname name{};
    if (uname(&name) != 0) return failure("could not read the operating-system version");
    // The release field is the kernel's release, not the version of the distribution.
    return value(std::string(name.release));
  }
  // The host name is never told; the access list refuses it before it gets here.
  return std::nullopt;
}

std::optional<shell::Answer> path_command(std::string_view command, const nlohmann::json& args, const AppInfo& info) {
  if (command == "resolve_directory") {
    const auto directory = text_arg(args, "directory");
    if (!directory) return failure("missing text argument \"directory\"");
    auto base = base_directory(*directory, info);
    if (!base) return failure("unknown path: " + *directory);
    if (const auto sub = text_arg(args, "path"); sub && !sub->empty()) {
      *base /= *sub;
    }
    // Normalising works on the text alone: ".." is folded without looking at the disk, so symbolic
    // links are not followed and the path need not exist.
    return value(base->lexically_normal().string());
  }
  if (command == "join" || command == "resolve") {
    // Only the starting point differs. With the parts "a" and "../b" in the working folder /w,
    // resolve gives "/w/b" and join gives "b".
    fs::path out = command == "resolve" ? fs::current_path() : fs::path();
    for (const auto& part : paths_arg(args)) out /= part;
    return value(out.lexically_normal().string());
  }
  // The commands from here on all work on one path.
  const auto path = text_arg(args, "path");
  if (!path) return failure("missing text argument \"path\"");
  const fs::path p(*path);
  if (command == "normalize") return value(p.lexically_normal().string());
  if (command == "is_absolute") return value(p.is_absolute());
  if (command == "dirname") return value(p.parent_path().string());
  if (command == "extname") {
    // The extension comes with its dot, which is cut off below: "a.tar.gz" gives "gz". A name such
    // as ".profile" has no extension and is answered with a failure.
    const std::string ext = p.extension().string();
    if (ext.empty()) return failure("path has no extension");
    return value(ext.substr(1));
  }
  if (command == "basename") {
    std::string name = p.filename().string();
    // The ending is removed only when the name really has it: "photo.png" with ".png" is cut from
    // 9 to 5 characters, "photo". An empty ending removes nothing.
    if (const auto ext = text_arg(args, "ext"); ext && name.ends_with(*ext)) name.resize(name.size() - ext->size());
    return value(name);
  }
  return std::nullopt;
}

}  // namespace

// An empty result lets the caller treat the command as not handled; services are matched by exact
// name.
std::optional<shell::Answer> answer_info_command(std::string_view service, std::string_view command,
                                                 const nlohmann::json& args, const AppInfo& info) {
  if (service == "app") return app_command(command, info);
  if (service == "os") return os_command(command);
  if (service == "path") return path_command(command, args, info);
  return std::nullopt;
}

}  // namespace vexorant::desktop
