// Which events pass: the filter directives ("target=level" and bare levels, comma-separated),
// the default directives, and the choice between the environment's directives and the default.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logger/log.hpp"

namespace vexorant::logger {

// The environment variable whose directives replace the default filter.
inline constexpr std::string_view kFilterEnvironmentVariable = "VEXORANT_LOG";

// Info for everything; warn for the HTTP stack: our HTTP client (vexorant_lib::http), libcurl, which
// carries the HTTP/1 and websocket protocol layers ("curl"), the HTTP/2 layer ("nghttp2") and
// the TLS layer ("openssl"). Code that forwards a library's own diagnostics logs them under
// that library's target.
inline constexpr std::string_view kDefaultFilterDirectives =
    "info,vexorant_lib::http=warn,curl=warn,nghttp2=warn,openssl=warn";

// A threshold one above `Level::error`: nothing passes.
inline constexpr std::uint8_t kLevelOff = static_cast<std::uint8_t>(Level::error) + 1;

class Filter {
 public:
  // Parses comma-separated directives. A directive is a level ("info"), a target ("vexorant::db",
  // meaning every level), or "target=level". Levels are trace, debug, info, warn, error, off
  // (any letter case) or 5 to 0 in the same order. Empty pieces between commas are skipped;
  // a text without any directive, an empty target or an unknown level is refused.
  static std::expected<Filter, std::string> parse(std::string_view directives);
  static Filter default_filter();

  // The threshold for a target: the directive with the longest target that is the target
  // itself or one of its "::" ancestors, else the bare-level directive; kLevelOff when none.
  std::uint8_t threshold_for(std::string_view target) const noexcept;
  bool enabled(Level level, std::string_view target) const noexcept {
    return static_cast<std::uint8_t>(level) >= threshold_for(target);
  }
  // The lowest threshold of any directive: levels below it pass for no target.
  std::uint8_t lowest_threshold() const noexcept { return lowest_; }

 private:
  struct Directive {
    std::string target;  // empty for the bare-level directive
    std::uint8_t threshold;
  };

  Filter() = default;

  std::vector<Directive> directives_;  // longest target first
  std::uint8_t lowest_ = kLevelOff;
};

// The filter that logging starts with, and the environment text when that is where it came from.
struct FilterChoice {
  Filter filter;
  std::optional<std::string> environment_text;
};

// Uses `environment_value` (the variable's text, null when unset) when it parses, else the
// default directives.
FilterChoice choose_filter(const char* environment_value);

}  // namespace vexorant::logger
