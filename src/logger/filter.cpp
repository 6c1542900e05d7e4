// Parsing of filter directives and the per-target threshold lookup.
#include "logger/filter.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <fmt/format.h>

namespace vexorant::logger {
namespace {

// Turns a comma-separated directive text into a list of targets with numeric thresholds, and
// answers lookups against that list. Parsing trims each piece, reads it as a level, a target or a
// target=level pair, and sorts the result by target length, longest first. The lookup depends on
// that order: it stops at the first directive that covers the target. The bare-level directive has
// an empty target, so it sorts last and serves as the fallback.
std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The digits run against the enum: "5" is trace, whose value is 0, and "1" is error, whose value
// is 4. Text that matches no row, the empty text included, gives nullopt.
std::optional<std::uint8_t> parse_threshold(std::string_view text) {
  struct Name {
    std::string_view word;
    std::string_view digit;
    std::uint8_t threshold;
  };
  static constexpr std::array<Name, 6> kNames{{
      {"trace", "5", static_cast<std::uint8_t>(Level::trace)},
      {"debug", "4", static_cast<std::uint8_t>(Level::debug)},
      {"info", "3", static_cast<std::uint8_t>(Level::info)},
      {"warn", "2", static_cast<std::uint8_t>(Level::warn)},
      {"error", "1", static_cast<std::uint8_t>(Level::error)},
      {"off", "0", kLevelOff},
  }};
  for (const Name& name : kNames) {
    if (equals_ignoring_case(text, name.word) || text == name.digit) {
      return name.threshold;
    }
  }
  return std::nullopt;
}

// Module paths: letters, digits, '_', '-', '.' and ':'; nothing that could be a span or field
// selector of a richer directive syntax.
bool valid_target(std::string_view target) {
  return !target.empty() && std::all_of(target.begin(), target.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':';
  });
}

// "vexorant" covers "vexorant" and "vexorant::db", not "vexorantx".
bool is_ancestor_or_self(std::string_view ancestor, std::string_view target) {
  if (!target.starts_with(ancestor)) {
    return false;
  }
  return target.size() == ancestor.size() || target.substr(ancestor.size()).starts_with("::");
}

}  // namespace

std::expected<Filter, std::string> Filter::parse(std::string_view directives) {
  Filter filter;
  std::string_view rest = directives;
  while (true) {
    const std::size_t comma = rest.find(',');
    // After the last comma `comma` is npos, and substr then takes the whole rest, so the final
    // piece needs no separate handling.
    const std::string_view piece = trim(rest.substr(0, comma));
    if (!piece.empty()) {
      Directive directive;
      const std::size_t equals = piece.find('=');
      if (equals == std::string_view::npos) {
        // The level reading is tried first, so a target that is itself called "info" can be named
        // only in the form "info=debug".
        if (auto threshold = parse_threshold(piece)) {
          directive.threshold = *threshold;
        } else if (valid_target(piece)) {
          directive.target = std::string(piece);
          directive.threshold = static_cast<std::uint8_t>(Level::trace);
        } else {
          return std::unexpected(fmt::format("invalid log directive \"{}\"", piece));
        }
      } else {
        const std::string_view target = trim(piece.substr(0, equals));
        // The split is at the first '='. In "a=b=info" the level text is "b=info", which matches
        // no level, so the piece is refused.
        const auto threshold = parse_threshold(trim(piece.substr(equals + 1)));
        if (!valid_target(target) || !threshold) {
          return std::unexpected(fmt::format("invalid log directive \"{}\"", piece));
        }
        directive.target = std::string(target);
        directive.threshold = *threshold;
      }
      // A later directive for the same target replaces the earlier one.
      std::erase_if(filter.directives_, [&](const Directive& d) { return d.target == directive.target; });
      // Bare levels all carry the empty target and so replace one another too: "info,warn" leaves
      // just warn.
      filter.directives_.push_back(std::move(directive));
    }
    if (comma == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(comma + 1);
  }
  // Reached with no entries when the text is empty or holds nothing but commas and blanks.
  if (filter.directives_.empty()) {
    return std::unexpected(std::string("no log directive"));
  }
  // threshold_for takes the first match, so this order is what makes the longest target win. Two
  // different targets of equal length cannot both cover the same name, so their relative order
  // does not matter.
  std::stable_sort(filter.directives_.begin(), filter.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  for (const Directive& d : filter.directives_) {
    // For "warn,vexorant::db=debug" this ends at debug, so debug calls get past the level gate for
    // every target and are then sorted out by threshold_for.
    filter.lowest_ = std::min(filter.lowest_, d.threshold);
  }
  return filter;
}

Filter Filter::default_filter() {
  // Parsed once, on the first call. The result is dereferenced without a test, so
  // kDefaultFilterDirectives must stay a text that parse accepts.
  static const Filter kDefault = *parse(kDefaultFilterDirectives);
  return kDefault;
}

std::uint8_t Filter::threshold_for(std::string_view target) const noexcept {
  for (const Directive& d : directives_) {
    // The empty target needs its own test: is_ancestor_or_self would demand that the rest of the
    // name begin with "::".
    if (d.target.empty() || is_ancestor_or_self(d.target, target)) {
      return d.threshold;
    }
  }
  // Without a bare level, unnamed targets are silent: "curl=debug" alone turns off everything
  // outside curl.
  return kLevelOff;
}

FilterChoice choose_filter(const char* environment_value) {
  if (environment_value != nullptr) {
    // A value that does not parse is dropped whole, and environment_text stays empty, so the start
    // lines then report the default configuration.
    if (auto parsed = Filter::parse(environment_value)) {
      return {std::move(*parsed), std::string(environment_value)};
    }
  }
  return {Filter::default_filter(), std::nullopt};
}

}  // namespace vexorant::logger
