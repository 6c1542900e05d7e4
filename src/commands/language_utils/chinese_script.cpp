// The two script converters over OpenCC's s2t and t2s configurations, and the cue pass.
#include "commands/language_utils/chinese_script.hpp"

#include <opencc/Exception.hpp>
#include <opencc/SimpleConverter.hpp>

#include <exception>
#include <utility>

#include "utils/cjk_ranges.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::language_utils {

struct ScriptConverter::Impl {
  explicit Impl(const std::string& config) : converter(config) {}
  opencc::SimpleConverter converter;
};

ScriptConverter::ScriptConverter(std::unique_ptr<const Impl> impl) : impl_(std::move(impl)) {}
ScriptConverter::ScriptConverter(ScriptConverter&&) noexcept = default;
ScriptConverter& ScriptConverter::operator=(ScriptConverter&&) noexcept = default;
ScriptConverter::~ScriptConverter() = default;

namespace {

// The library reads past the end of a truncated UTF-8 sequence, so only well-formed runs
// are handed to it; any other byte is copied as it is.
void convert_run(const opencc::SimpleConverter& converter, std::string_view run, std::string& out) {
  if (run.empty()) return;
  try {
    out += converter.Convert(run.data(), run.size());
  } catch (...) {
    // Converting is not allowed to fail; a text the library refuses stays as it was.
    out += run;
  }
}

std::expected<ScriptConverter, std::string> build_converter(const char* config, std::string_view failure) {
  std::string detail;
  try {
    return ScriptConverter(std::make_unique<const ScriptConverter::Impl>(config));
  } catch (const opencc::Exception& e) {
    detail = e.what();
  } catch (const std::exception& e) {
    detail = e.what();
  } catch (...) {
    detail = "unknown error";
  }
  return std::unexpected(std::string(failure) + ": " + detail);
}

std::expected<ScriptConverter, std::string> init_s2t_converter() {
  return build_converter("s2t.json", "Failed to init S2T converter");
}

std::expected<ScriptConverter, std::string> init_t2s_converter() {
  return build_converter("t2s.json", "Failed to init T2S converter");
}

std::expected<const ScriptConverter*, std::string> shared(const std::expected<ScriptConverter, std::string>& cell) {
  if (!cell) return std::unexpected(cell.error());
  return &*cell;
}

bool has_cjk_ideograph(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (is_cjk_ideograph(utils::next_code_point(text, pos))) return true;
  }
  return false;
}

}  // namespace

std::string ScriptConverter::convert(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  std::size_t run_start = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    if (utils::next_code_point(text, pos) < 0) {
      convert_run(impl_->converter, text.substr(run_start, at - run_start), out);
      out += text.substr(at, pos - at);
      run_start = pos;
    }
  }
  convert_run(impl_->converter, text.substr(run_start), out);
  return out;
}

// Function-local statics: built by the first caller while concurrent first callers wait.
std::expected<const ScriptConverter*, std::string> s2t_converter() {
  static const std::expected<ScriptConverter, std::string> cell = init_s2t_converter();
  return shared(cell);
}

std::expected<const ScriptConverter*, std::string> t2s_converter() {
  static const std::expected<ScriptConverter, std::string> cell = init_t2s_converter();
  return shared(cell);
}

bool is_cjk_ideograph(std::int32_t code_point) { return utils::is_cjk_unified_ideograph(code_point); }

std::expected<std::vector<model::SubtitleSegment>, std::string> normalize_chinese_script(
    std::vector<model::SubtitleSegment> segments, const std::optional<std::string>& language) {
  // Only the exact tag "zh-TW" asks for Traditional; the generic table serves it.
  const bool traditional = language.has_value() && *language == "zh-TW";
  const ScriptConverter* converter = nullptr;
  for (model::SubtitleSegment& segment : segments) {
    if (!has_cjk_ideograph(segment.text)) continue;
    if (converter == nullptr) {
      auto built = traditional ? s2t_converter() : t2s_converter();
      if (!built) return std::unexpected(built.error());
      converter = *built;
    }
    segment.text = converter->convert(segment.text);
  }
  return segments;
}

}  // namespace vexorant::commands::language_utils
