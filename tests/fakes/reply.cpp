// Builders for the common reply scripts.
#include "fakes/reply.hpp"

namespace vexorant::fakes {

// Builds replies by changing only the defaults a script needs. json() goes through text() and
// event_stream() through chunks(), so status, type and framing are set in one place each.
Reply& Reply::header(std::string name, std::string value) {
  headers.push_back(HeaderField{std::move(name), std::move(value)});
  return *this;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply reply;
  reply.status = status;
  reply.header("Content-Type", std::move(content_type));
  // An empty text leaves the body without pieces, so a test can fill in its own.
  if (!body.empty()) reply.body.push_back(Piece{std::move(body)});
  return reply;
}

Reply Reply::json(int status, std::string body) { return text(status, std::move(body), "application/json"); }

Reply Reply::chunks(int status, std::vector<Piece> pieces, std::string content_type) {
  Reply reply;
  reply.status = status;
  reply.header("Content-Type", std::move(content_type));
  reply.body = std::move(pieces);
  reply.chunked = true;
  return reply;
}

Reply Reply::event_stream(std::vector<Piece> events) { return chunks(200, std::move(events), "text/event-stream"); }

Reply Reply::hang_up() {
  Reply reply;
  reply.send_head = false;
  reply.ending = Ending::Cut;
  return reply;
}

Reply Reply::silence() {
  Reply reply;
  // With no head sent, the ending alone decides what the client sees.
  reply.send_head = false;
  reply.ending = Ending::Stall;
  return reply;
}

}  // namespace vexorant::fakes
