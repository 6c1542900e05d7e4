// The whole of a file and its mode, read back by the tests that check what the program
// wrote.
#pragma once

#include <filesystem>
#include <string>

namespace vexorant::test_support {

// Every byte of the file at `path`, as written; empty when it cannot be opened.
std::string file_text(const std::filesystem::path& path);

// The permission bits of what is at `path` itself (a link is not followed); 0 when
// nothing is there.
unsigned file_mode(const std::filesystem::path& path);

}  // namespace vexorant::test_support
