// Formatting of events into the texts of the three sinks.
#include "logger/event_text.hpp"

#include <cmath>
#include <iterator>

#include <fmt/format.h>

namespace vexorant::logger {

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::trace:
      return "TRACE";
    case Level::debug:
      return "DEBUG";
    case Level::info:
      return "INFO";
    case Level::warn:
      return "WARN";
    case Level::error:
      return "ERROR";
  }
  return "ERROR";
}

void append_escaped(std::string& out, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      out.append(text.substr(start, i - start));
      out.append(c == '\n' ? "\\n" : "\\r");
      start = i + 1;
    }
  }
  out.append(text.substr(start));
}

void append_value_text(std::string& out, const Field& field) {
  auto to = std::back_inserter(out);
  switch (field.kind()) {
    case Field::Kind::text:
      out.push_back('"');
      append_escaped(out, field.text());
      out.push_back('"');
      return;
    case Field::Kind::raw:
      append_escaped(out, field.text());
      return;
    case Field::Kind::signed_integer:
      fmt::format_to(to, "{}", field.signed_integer());
      return;
    case Field::Kind::unsigned_integer:
      fmt::format_to(to, "{}", field.unsigned_integer());
      return;
    case Field::Kind::boolean:
      out.append(field.boolean() ? "true" : "false");
      return;
    case Field::Kind::floating: {
      const std::size_t start = out.size();
      fmt::format_to(to, "{}", field.floating());
      if (std::isfinite(field.floating()) &&
          out.find_first_of(".e", start) == std::string::npos) {
        out.append(".0");
      }
      return;
    }
  }
}

EventText event_text(std::string_view message, std::span<const Field> fields) {
  EventText text;
  append_escaped(text.message, message);
  for (const Field& field : fields) {
    text.details.push_back(' ');
    append_escaped(text.details, field.name());
    text.details.push_back('=');
    append_value_text(text.details, field);
  }
  return text;
}

std::string file_line(const LocalTime& time, Level level, const EventText& text,
                      std::uint64_t thread_number) {
  return fmt::format("{} {:>5} {}{} (tid:{})\n", rfc3339(time), level_name(level), text.message,
                     text.details, thread_number);
}

std::string console_line(const LocalTime& time, Level level, const EventText& text, bool colour) {
  if (!colour) {
    return fmt::format("{} {:>5} {}{}\n", wall_clock_time(time), level_name(level), text.message,
                       text.details);
  }
  std::string_view level_colour;
  switch (level) {
    case Level::trace:
      level_colour = "\x1b[35m";
      break;
    case Level::debug:
      level_colour = "\x1b[34m";
      break;
    case Level::info:
      level_colour = "\x1b[32m";
      break;
    case Level::warn:
      level_colour = "\x1b[33m";
      break;
    case Level::error:
      level_colour = "\x1b[31m";
      break;
  }
  return fmt::format("\x1b[2m{}\x1b[0m {}{:>5}\x1b[0m {}{}\n", wall_clock_time(time),
                     level_colour, level_name(level), text.message, text.details);
}

std::string format_log_message(const EventText& text) {
  return text.message + text.details;
}

}  // namespace vexorant::logger
