// libFuzzer target for the headless host's line protocol: whatever lines arrive, every
// line that is not blank gets exactly one answer line, every line written is one JSON
// object, and the host reads on to the end.
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.hpp"
#include "shell/headless_host.hpp"

using namespace vexorant;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  static shell::App app("app.fuzz");
  const shell::InvokeHandler echo = [](shell::Invoke call) {
    if (const auto* args = std::get_if<nlohmann::json>(&call.payload)) {
      call.responder.resolve(*args);
    } else {
      call.responder.reject("bytes");
    }
  };
  std::istringstream in{std::string(text)};
  std::ostringstream out;
  shell::run_headless(app, echo, in, out);

  std::size_t calls = 0;
  for (const std::string_view line : fuzz::lines_of(text)) {
    if (line.find_first_not_of(" \t\r") != std::string_view::npos) ++calls;
  }
  std::size_t answers = 0;
  std::istringstream written(out.str());
  for (std::string line; std::getline(written, line);) {
    const nlohmann::json answer = nlohmann::json::parse(line, nullptr, false);
    fuzz::require(answer.is_object() && answer.contains("id"));
    ++answers;
  }
  fuzz::require(answers == calls);
  return 0;
}
