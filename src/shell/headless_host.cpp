// Line protocol of the headless host.
#include "shell/headless_host.hpp"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

#include "json/io.hpp"

namespace vexorant::shell {

namespace {

std::string dump(const nlohmann::json& value) { return json::write_text(value); }

// Writes whole lines from any thread.
class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(out) {}
  void write_text(const std::string& text) {
    std::lock_guard lock(mutex_);
    out_ << text << '\n';
    out_.flush();
  }

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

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

void run_headless(App& app, const InvokeHandler& handle, std::istream& in, std::ostream& out) {
  auto writer = std::make_shared<LineWriter>(out);
  auto in_flight = std::make_shared<InFlight>();
  app.events().listen([writer](const std::string& event, const std::string& payload) {
    writer->write_text("{\"event\":" + dump(event) + ",\"payload\":" + payload + "}");
  });

  std::string text;
  while (std::getline(in, text)) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) {
      continue;  // blank lines carry nothing
    }
    nlohmann::json line = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (line.is_discarded()) {
      writer->write_text(failure(nullptr, "invalid JSON line"));
      continue;
    }
    nlohmann::json id = line.is_object() && line.contains("id") ? line["id"] : nlohmann::json();
    in_flight->add();
    Responder responder([writer, in_flight, id](Answer answer) {
      if (answer) {
        writer->write_text("{\"id\":" + dump(id) + ",\"ok\":true,\"value\":" + answer->text + "}");
      } else {
        writer->write_text(failure(id, answer.error()));
      }
      in_flight->done();
    });
    auto call = parse_call(line, responder);
    if (!call) {
      responder.answer(std::unexpected(std::move(call.error())));
      continue;
    }
    handle(std::move(*call));
  }
  in_flight->wait_idle();
  // Events emitted by the calls that just ended still belong to this session.
  app.events().flush();
}

}  // namespace vexorant::shell
