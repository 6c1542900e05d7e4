// The font list command.
#include "commands/subtitle_burn/font_list_command.hpp"

#include <string>
#include <utility>

#include "commands/error_handling/burn_error_codes.hpp"
#include "commands/subtitle_burn/log_target.hpp"
#include "logger/log.hpp"

namespace vexorant::commands::subtitle_burn {

// Turns the catalogue call into a command reply. The list is this caller's own copy, so it can be
// moved into the reply; an error is logged here because the reply replaces it with a fixed code
// and text.
json::ApiResponse<FontList> list_subtitle_burn_fonts() {
  auto fonts = list_system_fonts();
  if (!fonts) {
    logger::warn(log_target, "[Sub:Burn] Failed to list fonts: {}", fonts.error());
    return json::ApiResponse<FontList>::failure(std::string(error_handling::burn_fonts_failed_code),
                                                "Subtitle burn fonts could not be loaded");
  }
  return json::ApiResponse<FontList>::ok(std::move(*fonts));
}

}  // namespace vexorant::commands::subtitle_burn
