// The opener service of a freedesktop.org desktop: files and links go to `xdg-open`
// (`gio open` where xdg-open is missing), and revealing asks the file manager over D-Bus
// (org.freedesktop.FileManager1.ShowItems through `gdbus` or `dbus-send`), falling back to
// opening the folder that holds the entry.
//
// Helpers run as child processes with their arguments as separate words, never through a
// shell. Files are handed over as percent-encoded file:// URIs of their absolute paths, so
// that no character of a name can read as an option or change how a helper script splits
// its argument.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/opener.hpp"

namespace vexorant::shell {

class DesktopOpener final : public Opener {
 public:
  // Looks for the helpers in the folders of PATH.
  DesktopOpener();
  // Looks for the helpers in these folders only, in order.
  explicit DesktopOpener(std::vector<std::filesystem::path> search_path);

  OpenerResult open_path(const std::filesystem::path& path) override;
  OpenerResult open_url(std::string_view url) override;
  OpenerResult reveal_item_in_dir(const std::filesystem::path& path) override;

 private:
  std::optional<std::filesystem::path> find_program(std::string_view name) const;
  OpenerResult open_with_desktop(const std::string& target) const;
  OpenerResult show_in_file_manager(const std::string& file_uri) const;

  std::vector<std::filesystem::path> search_path_;
};

// "file://" and the absolute path with every byte other than A-Z a-z 0-9 - . _ ~ and "/"
// percent-encoded.
std::string file_uri(const std::filesystem::path& absolute_path);

}  // namespace vexorant::shell
