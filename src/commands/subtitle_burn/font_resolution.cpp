// Font resolution in three steps.
#include "commands/subtitle_burn/font_resolution.hpp"

#include <algorithm>

#include "commands/error_handling/burn_error_codes.hpp"
#include "commands/subtitle_burn/log_target.hpp"
#include "logger/log.hpp"
#include "utils/ascii.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::subtitle_burn {

namespace {

// Finds the catalogue entry a burn-in style refers to and returns a copy of the style rewritten to
// that entry. A search step that finds nothing falls through to the next, so a stale id can still
// resolve through the path or the family. A blank id or path counts as not given. When no step
// matches, the log records which of the two were present, and the caller gets a fixed error.
bool is_given(const std::optional<std::string>& text) { return text && !utils::is_blank(*text); }

std::string_view source_word(model::BurnInFontSource source) {
  return source == model::BurnInFontSource::user ? "User" : "System";
}

// The pointer refers into `catalogue` and is valid only while that list is alive and unchanged;
// null means no entry passed the test.
template <class Test>
const SubtitleBurnFont* first_where(const FontList& catalogue, Test test) {
  const auto found = std::find_if(catalogue.begin(), catalogue.end(), test);
  return found == catalogue.end() ? nullptr : &*found;
}

const SubtitleBurnFont* find_font(const model::BurnInStyle& style, const FontList& catalogue) {
  if (is_given(style.font_id)) {
    if (auto* font = first_where(catalogue, [&](const SubtitleBurnFont& f) { return f.id == *style.font_id; })) {
      return font;
    }
  }
  if (is_given(style.font_path)) {
    // A path without an index means the first face of the file.
    const std::uint32_t index = style.font_index.value_or(0);
    auto same_file = [&](const SubtitleBurnFont& f) {
      return utils::equals_ignoring_ascii_case(f.path, *style.font_path);
    };
    if (auto* font =
            first_where(catalogue, [&](const SubtitleBurnFont& f) { return same_file(f) && f.font_index == index; })) {
      return font;
    }
    // The file alone is enough when no entry has the wanted index. The catalogue keeps one face
    // per family, so a style asking for index 3 of a collection may find only index 0 listed; that
    // entry is used and the resolved style then carries index 0.
    if (auto* font = first_where(catalogue, same_file)) return font;
  }
  const std::string_view family = utils::trim_white_space(style.font_family);
  // An empty family must not reach the matcher, where it would equal any empty name an entry
  // holds.
  if (!family.empty()) {
    return first_where(catalogue, [&](const SubtitleBurnFont& f) { return font_family_matches(f, family); });
  }
  return nullptr;
}

}  // namespace

bool font_family_matches(const SubtitleBurnFont& font, std::string_view name) {
  if (font.postscript_name && utils::equals_ignoring_ascii_case(*font.postscript_name, name)) return true;
  if (utils::equals_ignoring_ascii_case(font.family, name) ||
      utils::equals_ignoring_ascii_case(font.display_name, name)) {
    return true;
  }
  // Whole names are compared, not parts: "Noto" does not match "Noto Sans".
  return std::any_of(font.search_names.begin(), font.search_names.end(),
                     [&](const std::string& search) { return utils::equals_ignoring_ascii_case(search, name); });
}

std::expected<model::BurnInStyle, std::string> resolve_subtitle_font(const model::BurnInStyle& style,
                                                                     const FontList& catalogue) {
  const SubtitleBurnFont* font = find_font(style, catalogue);
  if (font == nullptr) {
    logger::warn(log_target,
                 "[Sub:Burn] Selected subtitle font is unavailable: source={}, family={}, has_font_id={}, "
                 "has_font_path={}",
                 source_word(style.font_source), style.font_family, is_given(style.font_id), is_given(style.font_path));
    return std::unexpected(std::string(error_handling::burn_font_unavailable_error));
  }
  logger::info(log_target,
               "[Sub:Burn] Resolved subtitle font: reason={}, family={}, source={}, postscript={}, font_index={}, "
               "path={}",
               "selected", font->family, source_word(font->source), font->postscript_name.value_or(""),
               font->font_index, "[PATH]");
  // Starting from a copy keeps the style's other settings. The font members are replaced together
  // so that they describe one entry; the source may change too, since the search does not look at
  // it.
  model::BurnInStyle resolved = style;
  resolved.font_family = font->family;
  resolved.font_source = font->source;
  resolved.font_id = font->id;
  resolved.font_path = font->path;
  resolved.font_index = font->font_index;
  return resolved;
}

}  // namespace vexorant::commands::subtitle_burn
