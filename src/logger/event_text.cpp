// Formatting of events into the texts of the three sinks.
#include "logger/event_text.hpp"

#include <cmath>
#include <iterator>

#include <fmt/format.h>

namespace vexorant::logger {

// Turns a log event into the text its sinks put out. The message and fields are first flattened
// into an EventText, with line breaks escaped, and the line builders then add time, level and
// thread number around it. They append that text as it stands, so escaping has to happen before
// them. This keeps the event's own message and fields from splitting a line.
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

// Only CR and LF change; quotation marks and backslashes pass through. A message of "a", a newline
// and "b" comes out as a\nb with a visible backslash. Each round copies the stretch before a
// break, and the last append takes the tail, or the whole text when there is no break.
void append_escaped(std::string& out, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t at = text.find_first_of("\r\n"); at != std::string_view::npos;
       at = text.find_first_of("\r\n", start)) {
    out.append(text.substr(start, at - start));
    out.append(text[at] == '\n' ? "\\n" : "\\r");
    start = at + 1;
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
      // Marks where the number begins, so that a dot or an "e" already in `out` is not taken for
      // part of it.
      const std::size_t start = out.size();
      fmt::format_to(to, "{}", field.floating());
      // Keeps a whole floating value distinct from an integer: 3 becomes 3.0, while 2.5 and 1e+20
      // stay as they are. Infinities and NaN get no suffix.
      if (std::isfinite(field.floating()) && out.find_first_of(".e", start) == std::string::npos) {
        out.append(".0");
      }
      return;
    }
  }
}

// Each field brings its own leading space: a number n of 3 and a text s of "x" give ` n=3 s="x"`.
// The sinks can therefore join message and details directly, and an event without fields gets no
// trailing space.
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

namespace {

// The level right-aligned in five characters.
std::string_view padded_level_name(Level level) noexcept {
  // These two names have four letters and the others five, so one leading space lines up the
  // messages.
  switch (level) {
    case Level::info:
      return " INFO";
    case Level::warn:
      return " WARN";
    default:
      return level_name(level);
  }
}

std::string_view level_colour(Level level) noexcept {
  switch (level) {
    case Level::trace:
      return "\x1b[35m";
    case Level::debug:
      return "\x1b[34m";
    case Level::info:
      return "\x1b[32m";
    case Level::warn:
      return "\x1b[33m";
    case Level::error:
      return "\x1b[31m";
  }
  return "";
}

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

}  // namespace

std::string file_line(std::string_view timestamp, Level level, const EventText& text, std::uint64_t thread_number) {
  std::string line;
  // The 40 covers the fixed parts: two spaces, five for the level, six for " (tid:", up to 20
  // digits and two for the ending, 35 in all.
  line.reserve(timestamp.size() + text.message.size() + text.details.size() + 40);
  line.append(timestamp);
  line.push_back(' ');
  line.append(padded_level_name(level));
  line.push_back(' ');
  line.append(text.message);
  line.append(text.details);
  line.append(" (tid:");
  fmt::format_to(std::back_inserter(line), "{}", thread_number);
  line.append(")\n");
  return line;
}

std::string console_line(std::string_view wall_clock, Level level, const EventText& text, bool colour) {
  std::string line;
  line.reserve(wall_clock.size() + text.message.size() + text.details.size() + 32);
  if (colour) {
    // The reset closes each styled part at once, so the style does not run on into the message.
    line.append(kDim).append(wall_clock).append(kReset);
  } else {
    line.append(wall_clock);
  }
  line.push_back(' ');
  if (colour) {
    line.append(level_colour(level)).append(padded_level_name(level)).append(kReset);
  } else {
    line.append(padded_level_name(level));
  }
  line.push_back(' ');
  line.append(text.message);
  line.append(text.details);
  line.push_back('\n');
  return line;
}

// Carries no time, level or final newline, unlike the two line builders.
std::string format_log_message(const EventText& text) { return text.message + text.details; }

}  // namespace vexorant::logger
