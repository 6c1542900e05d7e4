// Semantic versions (major.minor.patch, optional pre-release identifiers and build
// metadata) with the standard precedence: build metadata never counts, a pre-release
// comes before its release, numeric identifiers compare as numbers and below text ones.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vexorant::config {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  static std::expected<SemanticVersion, std::string> parse(std::string_view text);

  std::strong_ordering operator<=>(const SemanticVersion& other) const;
  bool operator==(const SemanticVersion& other) const { return (*this <=> other) == 0; }
};

}  // namespace vexorant::config
