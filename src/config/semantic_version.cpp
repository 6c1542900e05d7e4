// Parsing and ordering of semantic versions.
#include "config/semantic_version.hpp"

#include <algorithm>
#include <charconv>

namespace vexorant::config {

namespace {

// Reads a version text into three numbers and two identifier lists, and orders versions by them.
// The parser works from the right: it cuts build metadata at the first plus, then the pre-release
// at the first hyphen, and splits what remains into numbers. It refuses leading zeros in numeric
// pre-release identifiers, which the comparison of identifiers relies on. Equality uses the same
// ordering, so two versions that differ only in build metadata are equal.
bool is_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// Refusing empty text makes "1.0.0-" and "1.0.0-a..b" fail to parse.
bool is_identifier(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view text) {
  std::uint64_t value = 0;
  // A lone "0" passes, "01" does not; signs and blanks already fail the digit test.
  if (!is_digits(part) || (part.size() > 1 && part[0] == '0')) {
    return std::unexpected("invalid version number in \"" + std::string(text) + "\"");
  }
  // Only digits get this far, so an error here means the value does not fit 64 bits, as with
  // 18446744073709551616.
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc{} || end != part.data() + part.size()) {
    return std::unexpected("version number out of range in \"" + std::string(text) + "\"");
  }
  return value;
}

// Keeps empty parts: "1..2" gives "1", "" and "2", and empty input gives one empty part. The parts
// are views into s and must not outlive its text.
std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = s.find(separator, start);
    parts.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = is_digits(a);
  const bool b_numeric = is_digits(b);
  if (a_numeric && b_numeric) {
    // Without leading zeros, a longer number is a larger one.
    if (a.size() != b.size()) return a.size() <=> b.size();
    // At equal length, text order is numeric order. Comparing text also handles identifiers too
    // large for 64 bits.
    return a <=> b;
  }
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

}  // namespace

std::expected<SemanticVersion, std::string> SemanticVersion::parse(std::string_view text) {
  std::string_view rest = text;
  SemanticVersion version;
  // The plus has to be cut first: in "1.2.3+a-b" the hyphen belongs to the metadata and would
  // otherwise start a pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    for (auto part : split(rest.substr(plus + 1), '.')) {
      if (!is_identifier(part)) return std::unexpected("invalid build metadata in \"" + std::string(text) + "\"");
      version.build.emplace_back(part);
    }
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto part : split(rest.substr(dash + 1), '.')) {
      if (!is_identifier(part) || (is_digits(part) && part.size() > 1 && part[0] == '0')) {
        return std::unexpected("invalid pre-release identifier in \"" + std::string(text) + "\"");
      }
      version.pre_release.emplace_back(part);
    }
    rest = rest.substr(0, dash);
  }
  const auto numbers = split(rest, '.');
  if (numbers.size() != 3) {
    return std::unexpected("expected major.minor.patch in \"" + std::string(text) + "\"");
  }
  auto major = parse_number(numbers[0], text);
  auto minor = parse_number(numbers[1], text);
  auto patch = parse_number(numbers[2], text);
  if (!major) return std::unexpected(major.error());
  if (!minor) return std::unexpected(minor.error());
  if (!patch) return std::unexpected(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering SemanticVersion::operator<=>(const SemanticVersion& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  if (pre_release.empty() || other.pre_release.empty()) {
    // A release ranks above any of its pre-releases.
    return pre_release.empty() <=> other.pre_release.empty();
  }
  const std::size_t common = std::min(pre_release.size(), other.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto c = compare_identifier(pre_release[i], other.pre_release[i]); c != 0) return c;
  }
  // With all shared identifiers equal, the longer list ranks higher: "alpha" comes before
  // "alpha.1".
  return pre_release.size() <=> other.pre_release.size();
}

}  // namespace vexorant::config
