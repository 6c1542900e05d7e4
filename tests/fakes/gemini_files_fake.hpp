// A loopback fake of the Gemini file store's upload endpoint, on the server of another
// fake so that one base URL serves uploads and generation alike (usually the streaming
// fake's): "POST /upload/v1beta/files" with the key in "x-goog-api-key" and a
// multipart/form-data body of one part named "file". A well-formed upload is kept and
// answered as the service does, 200 with {"file": {...}} describing the stored file and
// its URI; a wrong key (400), a missing one (403) and a body that is not such a form
// (400) get the service's error bodies. A test may script other replies for uploads whose
// part file name contains a given text.
//
//   fakes::GeminiStreamFake gemini("key-1");
//   fakes::GeminiFilesFake files(gemini.server(), "key-1");
//   files.script_for_name("_chunk_1_", {fakes::GeminiStreamFake::error(503, "UNAVAILABLE", "busy")});
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/loopback_server.hpp"

namespace vexorant::fakes {

class GeminiFilesFake {
 public:
  static constexpr std::string_view upload_path = "/upload/v1beta/files";

  GeminiFilesFake(LoopbackServer& server, std::string accepted_key);

  // A file the store accepted.
  struct StoredFile {
    std::string name;  // "files/<id>"
    std::string uri;   // the fake's own address of the file
    std::string mime_type;
    std::optional<std::string> file_name;  // the part's file name as sent
    std::string data;
  };

  // Replies, in turn (the last repeats), to uploads whose part file name contains
  // `name_part`; a reply given here stores nothing. The first matching script counts.
  void script_for_name(std::string name_part, std::vector<Reply> replies);

  // The files stored so far, in the order the uploads were answered.
  std::vector<StoredFile> stored() const;

  // The reply body the store gives for a stored file.
  static std::string file_json(const StoredFile& file);

 private:
  struct State;
  LoopbackServer& server_;
  std::shared_ptr<State> state_;  // shared with the route, which may outlive this object
};

}  // namespace vexorant::fakes
