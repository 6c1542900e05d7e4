// Asset scope resolution and matching.
#include "shell/asset_scope.hpp"

#include <cstdlib>

namespace vexorant::shell {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // The test for a leading slash also drops an empty value, whose first character is the
  // terminator.
  if (value == nullptr || *value != '/') {
    return std::nullopt;
  }
  return fs::path(value);
}

// The canonical form of a path that may not exist yet: links resolved as far as they go.
fs::path canonical_form(const fs::path& path) {
  std::error_code error;
  fs::path out = fs::weakly_canonical(fs::absolute(path, error), error);
  return error ? path.lexically_normal() : out;
}

// Compares whole components, not text, so /a/bc is not below /a/b. The folder itself does not
// count either: at least one component of the file must remain.
bool is_below(const fs::path& file, const fs::path& folder) {
  auto f = file.begin();
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
    if (d->empty()) {
      continue;  // a trailing separator
    }
    if (f == file.end() || *f != *d) {
      return false;
    }
  }
  return f != file.end();
}

}  // namespace

PathVariables system_path_variables() {
  PathVariables out;
  out.home = absolute_env("HOME");
  out.data = absolute_env("XDG_DATA_HOME");
  // With HOME as /home/u and no usable XDG_DATA_HOME, data becomes /home/u/.local/share and font
  // /home/u/.local/share/fonts.
  if (!out.data && out.home) {
    out.data = *out.home / ".local" / "share";
  }
  out.local_data = out.data;
  if (out.data) {
    out.font = *out.data / "fonts";
  }
  return out;
}

AssetScope::AssetScope(const std::vector<fs::path>& patterns, const PathVariables& variables) {
  for (const auto& pattern : patterns) {
    std::string text = pattern.generic_string();
    const std::pair<std::string_view, const std::optional<fs::path>*> kVariables[] = {
        {"$FONT", &variables.font},
        {"$HOME", &variables.home},
        {"$LOCALDATA", &variables.local_data},
        {"$DATA", &variables.data},
    };
    bool resolved = true;
    for (const auto& [name, folder] : kVariables) {
      // The name must end at a slash or at the end of the text. Otherwise "$DATABASE/x" would be
      // read as $DATA; as it is, it stays unexpanded and is dropped below for lacking a leading
      // slash.
      if (text.starts_with(name) && (text.size() == name.size() || text[name.size()] == '/')) {
        if (!*folder) {
          resolved = false;
        } else {
          text = (*folder)->generic_string() + text.substr(name.size());
        }
        break;
      }
    }
    if (!resolved || text.empty() || text.front() != '/') {
      continue;  // a variable with no folder here, or a pattern of another system's form
    }
    Rule rule;
    if (text.ends_with("/**")) {
      rule.recursive = true;
      text.resize(text.size() - 3);
    }
    rule.path = canonical_form(text);
    rules_.push_back(std::move(rule));
  }
}

bool AssetScope::allows(const fs::path& file) const { return resolve(file).has_value(); }

std::optional<fs::path> AssetScope::resolve(const fs::path& file) const {
  if (!file.is_absolute()) {
    return std::nullopt;
  }
  // Rules are stored in canonical form too, so both sides compare with links resolved. The caller
  // gets this resolved path back, the very one that was matched, and should open that instead of
  // its own argument.
  fs::path target = canonical_form(file);
  std::lock_guard lock(mutex_);
  for (const auto& rule : rules_) {
    if (rule.recursive ? is_below(target, rule.path) : target == rule.path) {
      return target;
    }
  }
  return std::nullopt;
}

void AssetScope::allow(const fs::path& file_or_folder) {
  std::error_code error;
  // A path that does not exist reads as not a folder and gets an exact rule, even if a folder
  // appears there later.
  const bool folder = fs::is_directory(file_or_folder, error);
  std::lock_guard lock(mutex_);
  rules_.push_back({canonical_form(file_or_folder), folder});
}

}  // namespace vexorant::shell
