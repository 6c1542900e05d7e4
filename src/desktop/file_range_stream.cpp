// The stream type, a plain GObject subclass of GInputStream.
#include "desktop/file_range_stream.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Serves a stretch of an already open file as a GIO input stream. The factory function stores the
// descriptor, the start and the byte count; each read then moves the position on and lowers the
// count, and a count of zero is the end of the stream. Because the position lives here and is
// passed to pread, the descriptor's own file offset is neither used nor moved. Close and finalize
// go through one helper, so the descriptor is released once, whichever comes first.
struct VexorantFileRangeStream {
  GInputStream parent;
  int fd;
  std::uint64_t offset;
  std::uint64_t remaining;
};

struct VexorantFileRangeStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(VexorantFileRangeStream, vexorant_file_range_stream, G_TYPE_INPUT_STREAM)

void close_fd(VexorantFileRangeStream* self) {
  if (self->fd >= 0) ::close(self->fd);
  // -1 keeps a finalize that follows a close from closing a number the process may have reused
  // since.
  self->fd = -1;
}

gssize range_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  auto* self = reinterpret_cast<VexorantFileRangeStream*>(stream);
  // With 300 bytes left and a 4096-byte buffer, 300 are asked for, so a read never runs past the
  // range.
  const std::uint64_t wanted = std::min<std::uint64_t>(count, self->remaining);
  if (wanted == 0 || self->fd < 0) return 0;
  ssize_t n = -1;
  do {
    n = ::pread(self->fd, buffer, static_cast<std::size_t>(wanted), static_cast<off_t>(self->offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    // Saved first, since the calls that build the error may change errno.
    const int code = errno;
    g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(code), g_strerror(code));
    return -1;
  }
  self->offset += static_cast<std::uint64_t>(n);
  // A read of 0 bytes means the file ended before the range did; clearing the count makes later
  // reads end as well.
  self->remaining = n == 0 ? 0 : self->remaining - static_cast<std::uint64_t>(n);
  return n;
}

gboolean range_close(GInputStream* stream, GCancellable*, GError**) {
  close_fd(reinterpret_cast<VexorantFileRangeStream*>(stream));
  return TRUE;
}

void range_finalize(GObject* object) {
  close_fd(reinterpret_cast<VexorantFileRangeStream*>(object));
  G_OBJECT_CLASS(vexorant_file_range_stream_parent_class)->finalize(object);
}

void vexorant_file_range_stream_class_init(VexorantFileRangeStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = range_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = range_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = range_close;
}

void vexorant_file_range_stream_init(VexorantFileRangeStream* self) {
  self->fd = -1;
  self->offset = 0;
  self->remaining = 0;
}

}  // namespace

namespace vexorant::desktop {

GInputStream* file_range_stream_new(int fd, std::uint64_t offset, std::uint64_t length) {
  auto* self =
      static_cast<VexorantFileRangeStream*>(g_object_new(vexorant_file_range_stream_get_type(), nullptr));
  self->fd = fd;
  self->offset = offset;
  self->remaining = length;
  return G_INPUT_STREAM(self);
}

}  // namespace vexorant::desktop
