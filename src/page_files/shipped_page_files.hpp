// The page files this program ships: the frontend/ folder, compressed and hashed when the
// program was built.
#pragma once

#include "shell/embedded_page_files.hpp"

namespace vexorant::page_files {

// A fresh table over the compiled-in bodies (which it references, not copies).
shell::EmbeddedPageFiles shipped_page_files();

}  // namespace vexorant::page_files
