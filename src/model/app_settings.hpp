// The application settings as the page reads and sends them (the colour theme), and the
// diagnostic text under which they are logged.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "json/io.hpp"

namespace vexorant::model {

enum class ThemeMode : std::uint8_t { light, dark, system };

struct ThemeSettings {
  ThemeMode mode = ThemeMode::system;
  bool operator==(const ThemeSettings&) const = default;
};

struct GeneralSettings {
  ThemeSettings theme;
  bool operator==(const GeneralSettings&) const = default;
};

struct AppSettings {
  GeneralSettings general;
  bool operator==(const AppSettings&) const = default;
};

constexpr auto json_descriptor(std::type_identity<ThemeMode>) {
  return json::unit_enum<ThemeMode>("light", "dark", "system");
}

constexpr auto json_descriptor(std::type_identity<ThemeSettings>) {
  return json::record<ThemeSettings>("struct ThemeSettings", json::field("mode", &ThemeSettings::mode));
}

constexpr auto json_descriptor(std::type_identity<GeneralSettings>) {
  return json::record<GeneralSettings>("struct GeneralSettings", json::field("theme", &GeneralSettings::theme));
}

constexpr auto json_descriptor(std::type_identity<AppSettings>) {
  return json::record<AppSettings>("struct AppSettings", json::field("general", &AppSettings::general));
}

// "AppSettings { general: GeneralSettings { theme: ThemeSettings { mode: Dark } } }".
std::string diagnostic_text(ThemeMode mode);
std::string diagnostic_text(const ThemeSettings& theme);
std::string diagnostic_text(const GeneralSettings& general);
std::string diagnostic_text(const AppSettings& settings);

}  // namespace vexorant::model

namespace vexorant::json {

// Compiled once, in app_settings.cpp.
extern template struct RecordCodec<model::ThemeSettings>;
extern template struct RecordCodec<model::GeneralSettings>;
extern template struct RecordCodec<model::AppSettings>;

}  // namespace vexorant::json
