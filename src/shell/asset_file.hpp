// Opening a file that the page asks for through the asset protocol. The scope is checked
// on the file's canonical path, and the file is then opened once, by that path, one
// component at a time without following links: a file or folder swapped for a link
// after the check cannot lead the open out of the scope, and what is served is the file
// that was opened, never one found again by its name.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>

#include "shell/asset_scope.hpp"
#include "utils/file_descriptor.hpp"

namespace vexorant::shell {

struct AssetFile {
  utils::FileDescriptor fd;  // open for reading
  std::uint64_t size = 0;
  std::filesystem::path path;  // the canonical path opened
};

enum class AssetRefusal {
  outside_scope,  // answered 403
  not_readable,   // gone, not a regular file, or a link took its place: answered 404
};

// `after_check` runs between the scope check and the open; tests use it to swap the file.
std::expected<AssetFile, AssetRefusal> open_asset_file(const AssetScope& scope, const std::filesystem::path& path,
                                                       const std::function<void()>& after_check = {});

}  // namespace vexorant::shell
