// The payload of the page's "log:message" event and the emitter through which the page sink
// hands it to the shell.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vexorant::logger {

inline constexpr std::string_view kLogMessageEvent = "log:message";

struct UiLogRecord {
  std::string timestamp;  // local time, RFC 3339, whole seconds: 2025-03-01T14:05:09+08:00
  std::string level;      // "INFO"
  std::string target;     // "vexorant_lib::database"
  std::string message;    // message and details: Saved provider="groq"
};

// {"timestamp", "level", "target", "message"} in that order. Texts that came from outside may
// hold invalid UTF-8: dump with nlohmann::ordered_json::error_handler_t::replace.
nlohmann::ordered_json to_json(const UiLogRecord& record);

// Sends one record to the page as "log:message". Called on the logging thread; must not
// block. Log calls it makes on that thread skip the page sink, so it cannot recurse.
using PageEmitter = std::function<void(const UiLogRecord&)>;

}  // namespace vexorant::logger
