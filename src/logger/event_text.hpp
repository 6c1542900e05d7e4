// The texts made from one event on the calling thread: the message and details with their
// value texts, the file line, the console line and the page record's message.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "logger/log.hpp"

namespace vexorant::logger {

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(Level level) noexcept;

// Appends `text` with each carriage return written as \r and each line feed as \n.
void append_escaped(std::string& out, std::string_view text);

// A field's value text: texts between double quotes (quotes inside are not escaped),
// integers in decimal, flags as true/false, floating-point numbers in their shortest
// round-trip form with ".0" on whole numbers, raw values as given.
void append_value_text(std::string& out, const Field& field);

struct EventText {
  std::string message;
  // Each detail as a blank, its name, "=" and its value text: ` provider="groq" status=401`.
  std::string details;
};

EventText event_text(std::string_view message, std::span<const Field> fields);

// `2025-03-01T14:05:09+08:00  INFO [App:Logger] Saved provider="groq" (tid:1)` and a line feed,
// from the RFC 3339 time.
std::string file_line(std::string_view timestamp, Level level, const EventText& text, std::uint64_t thread_number);

// `14:05:09  INFO [App:Logger] Saved provider="groq"` and a line feed, from the wall-clock time;
// the time dimmed and the level coloured when `colour` is set.
std::string console_line(std::string_view wall_clock, Level level, const EventText& text, bool colour);

// The page record's message: the message alone, or the message, a blank and the details
// joined by single blanks.
std::string format_log_message(const EventText& text);

}  // namespace vexorant::logger
