// The folders and files the page may read through the asset protocol. Patterns are given
// with the shell's path variables ($FONT, $HOME, $DATA, $LOCALDATA) and "/**" for a whole
// folder; they are resolved once, and a pattern whose variable names no folder on this
// system is dropped while the others stay in force. The scope only grows: a file or folder
// that the user picks in a dialog joins it for the rest of the run.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexorant::shell {

// What the path variables name on the running system; an absent one names nothing.
struct PathVariables {
  std::optional<std::filesystem::path> font;
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> data;
  std::optional<std::filesystem::path> local_data;
};

// The variables as the environment gives them: $HOME, the XDG data folder, and the user's
// font folder under it.
PathVariables system_path_variables();

class AssetScope {
 public:
  AssetScope(const std::vector<std::filesystem::path>& patterns, const PathVariables& variables);

  // True when the file lies in the scope. The path is made absolute and canonical first,
  // so ".." and links cannot lead out of an allowed folder.
  bool allows(const std::filesystem::path& file) const;
  // The canonical path that was found in the scope, none when the file lies outside. A
  // reader must open that path without following links (see asset_file.hpp): a link put
  // in its place after the check would otherwise lead out again.
  std::optional<std::filesystem::path> resolve(const std::filesystem::path& file) const;

  // Admits one more file, or a folder with everything below it.
  void allow(const std::filesystem::path& file_or_folder);

 private:
  struct Rule {
    std::filesystem::path path;
    bool recursive = false;
  };
  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
};

}  // namespace vexorant::shell
