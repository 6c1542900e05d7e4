// One command call from the page as the shell hands it on: the command key, the
// caller's window and origin, the payload, and the answer channel that takes exactly
// one answer.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexorant::shell {

// Where the calling page was loaded from: the application's own protocol, or elsewhere.
enum class Origin { local, remote };

// A JSON object of named arguments, or a raw byte body.
using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// A successful answer is JSON text, so that a record keeps the member order its writer
// gives it; a failed one is the rejection text.
struct JsonText {
  std::string text;
};
using Answer = std::expected<JsonText, std::string>;

// The answer channel of one call. Copies share one channel; the first answer wins and
// later ones are ignored. A call whose last copy goes away unanswered is rejected, so
// that the page never waits forever for a body that forgot to answer.
class Responder {
 public:
  using Sink = std::function<void(Answer)>;

  explicit Responder(Sink sink);

  void resolve(const nlohmann::json& value) const;
  void resolve_text(std::string json_text) const;
  void reject(std::string message) const;
  void answer(Answer answer) const;

 private:
  struct Channel;
  std::shared_ptr<Channel> channel_;
};

struct Invoke {
  std::string command;
  Payload payload = nlohmann::json::object();
  // The arguments' JSON text as the host received it, when it received text. A name the
  // text repeats keeps only its last value in `payload`; a reader that refuses such
  // repeats reads them here.
  std::optional<std::string> args_text;
  std::string window_label = "main";
  std::string webview_label = "main";
  Origin origin = Origin::local;
  std::string origin_url;  // the caller's URL when the origin is remote
  Responder responder;
};

}  // namespace vexorant::shell
