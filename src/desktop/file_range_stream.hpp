// A GInputStream over a stretch of an open file, read with pread. The stream has no
// asynchronous read of its own, so GIO runs each of WebKit's reads in its worker threads:
// a large file served over the asset protocol never blocks the main thread, and only the
// piece being read is in memory.
#pragma once

#include <gio/gio.h>

#include <cstdint>

namespace vexorant::desktop {

// Takes over `fd` (closed with the stream) and reads `length` bytes from `offset`; a file
// that has become shorter ends the stream early.
GInputStream* file_range_stream_new(int fd, std::uint64_t offset, std::uint64_t length);

}  // namespace vexorant::desktop
