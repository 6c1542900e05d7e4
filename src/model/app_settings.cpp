// The codecs and the diagnostic text of the application settings.
#include "model/app_settings.hpp"

#include <string_view>

#include <fmt/format.h>

namespace vexorant::json {

// Instantiates the record codecs that the header declares extern, and builds the log text from the
// inside out: each record's overload wraps the text its member's overload returns, down to the
// bare name of the theme mode.
template struct RecordCodec<model::ThemeSettings>;
template struct RecordCodec<model::GeneralSettings>;
template struct RecordCodec<model::AppSettings>;

}  // namespace vexorant::json

namespace vexorant::model {

namespace {

// A record with one member: "Name { member: value }".
std::string one_member(std::string_view record, std::string_view member, std::string_view value) {
  // Doubled braces are fmt's escape for literal ones: "ThemeSettings", "mode" and "Dark" give
  // "ThemeSettings { mode: Dark }".
  return fmt::format("{} {{ {}: {} }}", record, member, value);
}

}  // namespace

std::string diagnostic_text(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::light:
      return "Light";
    case ThemeMode::dark:
      return "Dark";
    case ThemeMode::system:
      return "System";
  }
  // Reached only by a value outside the three enumerators, such as a cast integer.
  return "System";
}

std::string diagnostic_text(const ThemeSettings& theme) {
  return one_member("ThemeSettings", "mode", diagnostic_text(theme.mode));
}

std::string diagnostic_text(const GeneralSettings& general) {
  return one_member("GeneralSettings", "theme", diagnostic_text(general.theme));
}

std::string diagnostic_text(const AppSettings& settings) {
  return one_member("AppSettings", "general", diagnostic_text(settings.general));
}

}  // namespace vexorant::model
