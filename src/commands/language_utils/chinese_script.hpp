// Simplified/Traditional Chinese: the two process-wide converters, built once on first
// use, and the pass that brings the texts of a cue list into one script.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/timed_text.hpp"

namespace vexorant::commands::language_utils {

// One conversion direction over the converter library's tables. Converting cannot fail:
// bytes that are not UTF-8 are passed through untouched.
class ScriptConverter {
 public:
  struct Impl;
  explicit ScriptConverter(std::unique_ptr<const Impl> impl);
  ScriptConverter(ScriptConverter&&) noexcept;
  ScriptConverter& operator=(ScriptConverter&&) noexcept;
  ~ScriptConverter();

  std::string convert(std::string_view text) const;

 private:
  std::unique_ptr<const Impl> impl_;
};

// The shared converters, built on first use and then shared read-only by every thread.
// A converter that cannot be built answers "Failed to init S2T converter" (or T2S) and the
// library's error, and keeps answering so: it is never rebuilt.
std::expected<const ScriptConverter*, std::string> s2t_converter();
std::expected<const ScriptConverter*, std::string> t2s_converter();

// True for U+4E00 to U+9FFF, the ideographs that decide whether a cue is converted.
bool is_cjk_ideograph(std::int32_t code_point);

// Every cue text holding at least one CJK ideograph converted to Traditional when the
// language is exactly "zh-TW", else to Simplified; times and order kept. Fails only when
// the converter that is needed cannot be built.
std::expected<std::vector<model::SubtitleSegment>, std::string> normalize_chinese_script(
    std::vector<model::SubtitleSegment> segments, const std::optional<std::string>& language);

}  // namespace vexorant::commands::language_utils
