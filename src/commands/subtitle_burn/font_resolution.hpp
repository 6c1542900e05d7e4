// Choosing the catalogue font that a burn-in style names: by its catalogue id, else by
// its font file (and face index), else by family name. The returned style points all its
// font members at that entry.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "commands/subtitle_burn/font_catalogue.hpp"
#include "model/burn_in_options.hpp"

namespace vexorant::commands::subtitle_burn {

// The style with the found entry's family, source, id, path and face index, or
// "SUBTITLE_BURN_FONT_UNAVAILABLE: selected subtitle font is unavailable". The first
// matching entry in catalogue order wins within each step.
std::expected<model::BurnInStyle, std::string> resolve_subtitle_font(const model::BurnInStyle& style,
                                                                     const FontList& catalogue);

// One of the entry's names (PostScript name, family, display name, search names) equals
// the text, ASCII letters compared without case.
bool font_family_matches(const SubtitleBurnFont& font, std::string_view name);

}  // namespace vexorant::commands::subtitle_burn
