// The desktop's opener service: hands a file to its default application, a link to its
// default handler, and shows a file selected in the file manager. The application
// registers one as managed state at start-up; commands find it with `App::state<Opener>()`.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vexorant::shell {

// Why an opening failed: an I/O failure carries its kind (a file that is gone reads
// no_such_file_or_directory); any other platform failure carries only its text.
struct OpenerError {
  std::optional<std::errc> io_kind;
  std::string message;

  bool is_not_found() const { return io_kind == std::errc::no_such_file_or_directory; }
};

using OpenerResult = std::expected<void, OpenerError>;

class Opener {
 public:
  virtual ~Opener() = default;

  // Opens the file or folder with the desktop's default application for it.
  virtual OpenerResult open_path(const std::filesystem::path& path) = 0;
  // Opens the link with the desktop's default handler of its scheme.
  virtual OpenerResult open_url(std::string_view url) = 0;
  // Shows the folder that holds the entry, with the entry selected where the file
  // manager can do so.
  virtual OpenerResult reveal_item_in_dir(const std::filesystem::path& path) = 0;
};

}  // namespace vexorant::shell
