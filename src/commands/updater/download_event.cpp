// Writing download messages.
#include "commands/updater/download_event.hpp"

#include "json/writer.hpp"

namespace vexorant::commands::updater {

namespace {

// Writes the members of one message into an object that write_download_event has already opened
// and will close, so an overload closes only the "data" object it began itself. A new kind of
// event needs an overload here, or std::visit does not compile.
struct EventWriter {
  json::Writer& w;

  void operator()(const DownloadStarted& started) const {
    w.key("event");
    w.string("Started");
    w.key("data");
    w.begin_object();
    w.key("contentLength");
    // An unknown length is written as null; the key itself is always present.
    if (started.content_length) {
      w.integer(*started.content_length);
    } else {
      w.null();
    }
    w.end_object();
  }
  void operator()(const DownloadProgress& progress) const {
    w.key("event");
    w.string("Progress");
    w.key("data");
    w.begin_object();
    w.key("chunkLength");
    w.integer(progress.chunk_length);
    w.end_object();
  }
  void operator()(const DownloadFinished&) const {
    w.key("event");
    w.string("Finished");
  }
};

}  // namespace

std::string write_download_event(const UpdateDownloadEvent& event) {
  json::Writer w;
  w.begin_object();
  std::visit(EventWriter{w}, event);
  w.end_object();
  return w.take();
}

}  // namespace vexorant::commands::updater
