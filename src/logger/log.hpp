// The logging call API that every module uses: levels, targets, a fmt-formatted message
// and key=value detail fields. A module names its target once, in its log_target.hpp:
//
//   inline constexpr std::string_view log_target = "vexorant_lib::database";
//   logger::info(log_target, "[DB:Init] ✓ Database ready");
//   logger::warn(log_target, {logger::text("provider", name), logger::value("status", 401)},
//                "[API:Test] ✗ Key rejected after {} ms", elapsed_ms);
//
// A detail field is either a text, written between double quotes (provider="groq"), or a value
// written as it is: integers, flags and floating-point numbers by `value`, and any text that is
// already in its final form (a debug form, an error text that must stay unquoted) by `raw`.
// Carriage returns and line feeds in the message and in field values are written as \r and \n,
// so one call always gives one line.
//
// A call below the level of every filter directive costs one relaxed atomic load and a compare;
// any other call first finds its target's directive among the few there are. The message is
// formatted only for calls that pass, and passing calls never wait for the disk.
// Fields keep views of their texts, so build them inside the call expression.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/core.h>

namespace vexorant::logger {

// Rising severity; a filter passes an event whose level is at or above the threshold.
enum class Level : std::uint8_t { trace, debug, info, warn, error };

// One key=value detail of an event.
class Field {
 public:
  enum class Kind : std::uint8_t { text, signed_integer, unsigned_integer, boolean, floating, raw };

  constexpr std::string_view name() const noexcept { return name_; }
  constexpr Kind kind() const noexcept { return kind_; }
  // Valid for the kind that the field holds.
  constexpr std::string_view text() const noexcept { return text_; }
  constexpr std::int64_t signed_integer() const noexcept { return signed_; }
  constexpr std::uint64_t unsigned_integer() const noexcept { return unsigned_; }
  constexpr bool boolean() const noexcept { return boolean_; }
  constexpr double floating() const noexcept { return floating_; }

 private:
  friend constexpr Field text(std::string_view name, std::string_view value) noexcept;
  friend constexpr Field raw(std::string_view name, std::string_view value) noexcept;
  template <typename T>
  friend constexpr Field value(std::string_view name, T number) noexcept requires std::is_arithmetic_v<T>;

  constexpr Field(std::string_view name, Kind kind) noexcept : name_(name), kind_(kind) {}

  std::string_view name_;
  Kind kind_;
  std::string_view text_{};
  std::int64_t signed_ = 0;
  std::uint64_t unsigned_ = 0;
  double floating_ = 0.0;
  bool boolean_ = false;
};

using Fields = std::initializer_list<Field>;

// A text field: name="value" (no escaping of quotes inside the value).
constexpr Field text(std::string_view name, std::string_view value) noexcept {
  Field field(name, Field::Kind::text);
  field.text_ = value;
  return field;
}

// A field whose text is already in its final form: name=value, unquoted.
constexpr Field raw(std::string_view name, std::string_view value) noexcept {
  Field field(name, Field::Kind::raw);
  field.text_ = value;
  return field;
}

// An integer (decimal), flag (true/false) or floating-point (shortest round-trip) field.
template <typename T>
constexpr Field value(std::string_view name, T number) noexcept requires std::is_arithmetic_v<T> {
  if constexpr (std::is_same_v<T, bool>) {
    Field field(name, Field::Kind::boolean);
    field.boolean_ = number;
    return field;
  } else if constexpr (std::is_floating_point_v<T>) {
    Field field(name, Field::Kind::floating);
    field.floating_ = static_cast<double>(number);
    return field;
  } else if constexpr (std::is_signed_v<T>) {
    Field field(name, Field::Kind::signed_integer);
    field.signed_ = static_cast<std::int64_t>(number);
    return field;
  } else {
    Field field(name, Field::Kind::unsigned_integer);
    field.unsigned_ = static_cast<std::uint64_t>(number);
    return field;
  }
}

namespace detail {

// Lowest level that any directive of the installed filter lets through; above `error`
// while logging is not started, so every call stops here.
extern std::atomic_uint8_t g_lowest_enabled_level;

bool target_enabled(Level level, std::string_view target) noexcept;
void dispatch(Level level, std::string_view target, std::span<const Field> fields, fmt::string_view format,
              fmt::format_args args) noexcept;

}  // namespace detail

// Whether an event of this level and target would reach the sinks.
inline bool enabled(Level level, std::string_view target) noexcept {
  if (static_cast<std::uint8_t>(level) < detail::g_lowest_enabled_level.load(std::memory_order_relaxed)) {
    return false;
  }
  return detail::target_enabled(level, target);
}

template <typename... Args>
void log(Level level, std::string_view target, Fields fields, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(level, target)) {
    return;
  }
  detail::dispatch(level, target, std::span<const Field>(fields.begin(), fields.size()), format,
                   fmt::make_format_args(args...));
}

template <typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(level, target)) {
    return;
  }
  detail::dispatch(level, target, {}, format, fmt::make_format_args(args...));
}

#define VEXORANT_LOGGER_LEVEL_CALLS(name, level_value)                                                    \
  template <typename... Args>                                                                             \
  void name(std::string_view target, Fields fields, fmt::format_string<Args...> format, Args&&... args) { \
    log(level_value, target, fields, format, std::forward<Args>(args)...);                                \
  }                                                                                                       \
  template <typename... Args>                                                                             \
  void name(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {                \
    log(level_value, target, format, std::forward<Args>(args)...);                                        \
  }

VEXORANT_LOGGER_LEVEL_CALLS(trace, Level::trace)
VEXORANT_LOGGER_LEVEL_CALLS(debug, Level::debug)
VEXORANT_LOGGER_LEVEL_CALLS(info, Level::info)
VEXORANT_LOGGER_LEVEL_CALLS(warn, Level::warn)
VEXORANT_LOGGER_LEVEL_CALLS(error, Level::error)

#undef VEXORANT_LOGGER_LEVEL_CALLS

}  // namespace vexorant::logger
