// Turning a page report into its log line.
#include "commands/system/frontend_log.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "commands/system/log_target.hpp"
#include "json/float_text.hpp"
#include "logger/log.hpp"
#include "utils/ascii.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::system {

namespace {

// The cap holds for the event name and for each string detail separately, not for the whole line.
constexpr std::size_t kMaxCharacters = 80;
// Stands in for a target that is not in `kAreas`, so the bracketed area of a line comes from a
// fixed set.
constexpr std::string_view kDefaultArea = "App:Frontend";

constexpr std::array<std::string_view, 6> kAreas = {"Sub:Preview",    "Sub:Model",     "Sub:Burn",
                                                    "Sub:Transcribe", "Sub:Translate", "Sub:Refine"};

// Details under other names are dropped without notice; a new detail must be listed here to reach
// the log.
constexpr std::array<std::string_view, 12> kDetailNames = {
    "arch",     "binary",   "capability", "error_code", "exit_code", "model",
    "platform", "provider", "status",     "task_id",    "task_type", "version",
};

// The match is exact, case included. The result may point into `target`, whose text must outlive
// it.
std::string_view area_of(std::string_view target) {
  return std::ranges::find(kAreas, target) != kAreas.end() ? target : kDefaultArea;
}

// Case does not matter, and an absent or unknown word gives info: "WARN" is warn, but "warning" is
// info.
logger::Level level_of(const std::optional<std::string>& level) {
  const std::string word = utils::to_ascii_lower(level.value_or("info"));
  if (word == "debug") return logger::Level::debug;
  if (word == "warn") return logger::Level::warn;
  if (word == "error") return logger::Level::error;
  return logger::Level::info;
}

// A detail's value text; none for an array or an object, which drops the detail.
std::optional<std::string> value_text(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer:
      return fmt::format("{}", value.get<std::int64_t>());
    // Kept apart from the signed case so that values above the signed 64-bit range, such as
    // 9223372036854775808, print unchanged.
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("{}", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return json::float_text(value.get<double>());
    case nlohmann::json::value_t::string:
      return std::string(utils::first_characters(value.get_ref<const std::string&>(), kMaxCharacters));
    default:
      return std::nullopt;
  }
}

// "name=value" pieces joined by single blanks, in ascending byte order of the names.
std::string detail_text(const std::optional<nlohmann::json>& fields) {
  std::string text;
  // Absent fields, or a value that is not an object, give an empty text, and the line then ends
  // after the event name.
  if (!fields || !fields->is_object()) return text;
  // The object keeps its members sorted by name, byte by byte.
  for (const auto& [name, value] : fields->items()) {
    if (std::ranges::find(kDetailNames, name) == kDetailNames.end()) continue;
    // Read before the blank is added, so a dropped detail leaves no gap:
    // {"arch":"x64","model":[1],"status":2} gives "arch=x64 status=2".
    auto shown = value_text(value);
    if (!shown) continue;
    if (!text.empty()) text.push_back(' ');
    fmt::format_to(std::back_inserter(text), "{}={}", name, *shown);
  }
  return text;
}

struct FrontendLogLine {
  logger::Level level = logger::Level::info;
  std::string message;
};

// `area` and `name` may be views into `event`; formatting copies them, so the returned line owns
// its text.
FrontendLogLine frontend_log_line(const model::FrontendLogEvent& event) {
  const std::string_view area = area_of(event.target);
  const std::string_view name = utils::first_characters(event.event, kMaxCharacters);
  const std::string details = detail_text(event.fields);
  return {level_of(event.level), details.empty() ? fmt::format("[{}] event={}", area, name)
                                                 : fmt::format("[{}] event={} {}", area, name, details)};
}

}  // namespace

json::ApiResponse<json::NoData> log_frontend_event(const model::FrontendLogEvent& event) {
  const FrontendLogLine line = frontend_log_line(event);
  // The message goes in as an argument, not as the format string, so braces in the page's text are
  // printed as they stand.
  logger::log(line.level, log_target, "{}", line.message);
  return json::ApiResponse<json::NoData>::ok();
}

}  // namespace vexorant::commands::system
