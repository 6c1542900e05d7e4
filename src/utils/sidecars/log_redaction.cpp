// The rules run in order, each on the result of the one before, so a key inside a link's
// query disappears with the link. Patterns are compiled once, with Unicode white space and
// case folding, leftmost-first.
#include "utils/sidecars/log_redaction.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

namespace vexorant::utils {

namespace {

struct Rule {
  std::unique_ptr<icu::RegexPattern> pattern;
  icu::UnicodeString replacement;
};

// Folders at the top of a Unix or macOS tree that hold users' or system files.
#define VEXORANT_TOP_FOLDERS \
  "(?:Users|Volumes|private|var|tmp|opt|home|mnt|media|Applications|Library|System|usr|bin|sbin|etc)"

const std::vector<Rule>& rules() {
  static const auto* compiled = [] {
    struct Source {
      const char* pattern;
      const char* replacement;
    };
    const Source sources[] = {
        {R"(https?://[^\s'"<>]+)", "[URL]"},
        {R"((?i)(api[_-]?key|token|authorization|x-goog-api-key)[=:][^\s'"<>]+)", "[SECRET]"},
        {R"("[A-Za-z]:\\[^"]+")", "[PATH]"},
        {R"('[A-Za-z]:\\[^']+')", "[PATH]"},
        {R"((?i)file:[A-Za-z]:\\[^\s'"<>]+)", "[PATH]"},
        {R"([A-Za-z]:\\[^\s'"<>]+)", "[PATH]"},
        {"\"/" VEXORANT_TOP_FOLDERS "/[^\"]+\"", "[PATH]"},
        {"'/" VEXORANT_TOP_FOLDERS "/[^']+'", "[PATH]"},
        {"(?:file:)?/" VEXORANT_TOP_FOLDERS R"(/[^\s'"<>]+)", "[PATH]"},
    };
    auto* built = new std::vector<Rule>();
    for (const Source& source : sources) {
      UErrorCode status = U_ZERO_ERROR;
      UParseError parse_error;
      std::unique_ptr<icu::RegexPattern> pattern(
          icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source.pattern), 0, parse_error, status));
      // The patterns are fixed: one that does not compile is a fault of this file.
      if (U_FAILURE(status) || !pattern) std::abort();
      // Replacements are literal: "$" and "\" have no meaning in them.
      built->push_back(Rule{std::move(pattern), icu::UnicodeString::fromUTF8(source.replacement)});
    }
    return built;
  }();
  return *compiled;
}

#undef VEXORANT_TOP_FOLDERS

}  // namespace

std::string redact_sensitive_text(std::string_view text) {
  std::string tabs_as_blanks(text);
  for (char& c : tabs_as_blanks) {
    if (c == '\t') c = ' ';
  }
  icu::UnicodeString current = icu::UnicodeString::fromUTF8(tabs_as_blanks);
  for (const Rule& rule : rules()) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(rule.pattern->matcher(current, status));
    if (U_FAILURE(status)) continue;
    current = matcher->replaceAll(rule.replacement, status);
  }
  std::string redacted;
  current.toUTF8String(redacted);
  return redacted;
}

}  // namespace vexorant::utils
