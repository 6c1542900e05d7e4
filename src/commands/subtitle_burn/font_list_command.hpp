// The command that feeds the burn-in screen's font picker with the system font catalogue.
#pragma once

#include "commands/subtitle_burn/font_catalogue.hpp"
#include "json/api_response.hpp"

namespace vexorant::commands::subtitle_burn {

// Fails only with "SUBTITLE_BURN_FONTS_FAILED" "Subtitle burn fonts could not be loaded";
// the listing's error goes to the log alone.
json::ApiResponse<FontList> list_subtitle_burn_fonts();

}  // namespace vexorant::commands::subtitle_burn
