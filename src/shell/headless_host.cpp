// Line protocol of the headless host.
#include "shell/headless_host.hpp"

#include <condition_variable>
#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "json/free_value.hpp"
#include "json/io.hpp"
#include "shell/envelope.hpp"
#include "shell/envelope_id.hpp"

namespace vexorant::shell {

namespace {

std::string dump(const nlohmann::json& value) { return json::write_text(value); }

// Counts calls whose answer has not been written yet.
class InFlight {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    {
      std::lock_guard lock(mutex_);
      --count_;
    }
    idle_.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t count_ = 0;
};

std::string failure(const nlohmann::json& id, const std::string& error) {
  return "{\"id\":" + dump(id) + ",\"ok\":false,\"error\":" + dump(error) + "}";
}

enum class LineRead { line, too_long, end };

// One line without its line feed. A line longer than `kMaxLineBytes` is read to its end
// but not kept, so that no input can make the host hold more than that.
LineRead read_line(std::istream& in, std::string& line) {
  line.clear();
  std::streambuf* buffer = in.rdbuf();
  bool read_any = false;
  bool too_long = false;
  for (;;) {
    const int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      if (!read_any) return LineRead::end;
      break;
    }
    read_any = true;
    if (c == '\n') break;
    if (line.size() < kMaxLineBytes) {
      line.push_back(static_cast<char>(c));
    } else {
      too_long = true;
    }
  }
  return too_long ? LineRead::too_long : LineRead::line;
}

// The text of the root object's "args" member, none when it has none.
std::optional<std::string> args_text(const json::Document& doc, std::string_view line) {
  const json::Cursor root(doc, doc.root());
  if (root.kind() != json::Kind::object) return std::nullopt;
  for (const json::Cursor member : root.children()) {
    if (member.key() != "args") continue;
    const json::Node& node = doc.node(member.id());
    return std::string(line.substr(node.offset, node.end + 1 - node.offset));
  }
  return std::nullopt;
}

// Turns one input line into a call, or says why it is not one.
std::expected<Invoke, std::string> parse_call(const nlohmann::json& line, Responder responder) {
  if (!line.is_object()) {
    return std::unexpected(std::string("expected a JSON object"));
  }
  const auto cmd = line.find("cmd");
  if (cmd == line.end() || !cmd->is_string()) {
    return std::unexpected(std::string("missing string member \"cmd\""));
  }
  Invoke call{.command = cmd->get<std::string>(), .responder = std::move(responder)};
  if (const auto args = line.find("args"); args != line.end()) {
    if (!args->is_object()) {
      return std::unexpected(std::string("member \"args\" must be an object"));
    }
    call.payload = *args;
  }
  if (const auto window = line.find("window"); window != line.end()) {
    if (!window->is_string()) {
      return std::unexpected(std::string("member \"window\" must be a string"));
    }
    call.window_label = window->get<std::string>();
    call.webview_label = call.window_label;
  }
  if (const auto origin = line.find("origin"); origin != line.end()) {
    if (*origin == "local") {
      call.origin = Origin::local;
    } else if (*origin == "remote") {
      call.origin = Origin::remote;
      call.origin_url = "https://remote.invalid/";
    } else {
      return std::unexpected(std::string("member \"origin\" must be \"local\" or \"remote\""));
    }
  }
  return call;
}

}  // namespace

// Writes whole lines from any thread, until the host that owns the stream has gone. A line
// is written in its pieces, one after the other: an answer of many megabytes (the cues of a
// long subtitle file) goes out as it is, not first copied into a line of its own.
struct HeadlessHost::Output {
  explicit Output(std::ostream& stream) : out(&stream) {}
  void write_line(std::initializer_list<std::string_view> pieces) {
    std::lock_guard lock(mutex);
    if (out == nullptr) return;
    for (const std::string_view piece : pieces) out->write(piece.data(), static_cast<std::streamsize>(piece.size()));
    out->put('\n');
    out->flush();
  }
  void write_text(const std::string& text) { write_line({text}); }
  void close() {
    std::lock_guard lock(mutex);
    out = nullptr;
  }

  std::mutex mutex;
  std::ostream* out;
};

HeadlessHost::HeadlessHost(App& app, std::ostream& out) : app_(app), output_(std::make_shared<Output>(out)) {
  app_.events().listen([output = output_](const std::string& event, const std::string& payload) {
    output->write_line({"{\"event\":", dump(event), ",\"payload\":", payload, "}"});
  });
}

HeadlessHost::~HeadlessHost() { output_->close(); }

void HeadlessHost::serve(const InvokeHandler& handle, std::istream& in, const std::function<void()>& at_end_of_input) {
  const std::shared_ptr<Output> writer = output_;
  auto in_flight = std::make_shared<InFlight>();

  std::string text;
  for (LineRead read; (read = read_line(in, text)) != LineRead::end;) {
    if (read == LineRead::too_long) {
      // The line's first bytes are kept, and its id is most often among them.
      writer->write_text(
          failure(envelope_id(text), "invalid JSON line: longer than " + std::to_string(kMaxLineBytes) + " bytes"));
      continue;
    }
    if (text.find_first_not_of(" \t\r") == std::string::npos) {
      continue;  // blank lines carry nothing
    }
    auto envelope = read_envelope(text);
    if (!envelope && envelope.error().kind != EnvelopeFault::Kind::repeated_name) {
      writer->write_text(failure(envelope.error().id, "invalid JSON line: " + envelope.error().reason));
      continue;
    }
    const nlohmann::json id = envelope ? envelope->id : envelope.error().id;
    in_flight->add();
    Responder responder([writer, in_flight, id](Answer answer) {
      if (answer) {
        writer->write_line({"{\"id\":", dump(id), ",\"ok\":true,\"value\":", answer->text, "}"});
      } else {
        writer->write_text(failure(id, answer.error()));
      }
      in_flight->done();
    });
    if (!envelope) {
      responder.answer(std::unexpected(std::move(envelope.error().reason)));
      continue;
    }
    const json::Document& doc = envelope->doc;
    auto call = parse_call(json::free_value(json::Cursor(doc, doc.root())), responder);
    if (!call) {
      responder.answer(std::unexpected(std::move(call.error())));
      continue;
    }
    call->args_text = args_text(doc, text);
    handle(std::move(*call));
  }
  if (at_end_of_input) at_end_of_input();
  in_flight->wait_idle();
  // Events emitted by the calls that just ended still belong to this session.
  app_.events().flush();
}

void run_headless(App& app, const InvokeHandler& handle, std::istream& in, std::ostream& out) {
  HeadlessHost host(app, out);
  host.serve(handle, in);
}

}  // namespace vexorant::shell
