// Preparing the overlay folder of a burn-in.
#include "commands/subtitle_burn/burn_overlay.hpp"

#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "commands/ai_subtitles/store/output_folder.hpp"
#include "commands/error_handling/burn_error_codes.hpp"
#include "commands/subtitle_burn/ass_script.hpp"
#include "commands/subtitle_burn/blocking_files.hpp"
#include "commands/subtitle_burn/burn_cues.hpp"
#include "commands/subtitle_burn/file_extension.hpp"
#include "commands/subtitle_burn/font_catalogue.hpp"
#include "commands/subtitle_burn/font_resolution.hpp"
#include "json/utf8.hpp"
#include "utils/ascii.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::subtitle_burn {

namespace {

constexpr std::string_view kPrepareFailed = "Failed to prepare subtitle overlay";
// Also the answer for a file that has text but yields no drawable cue, since the readers pass over
// what they cannot read.
constexpr std::string_view kEmptySubtitle = "Subtitle burn-in failed: subtitle file is empty";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// The script for the subtitle text by its format key.
std::expected<std::string, std::string> script_for(const std::string& format, std::string text,
                                                   const model::BurnInOptions& options, const model::BurnInStyle& style,
                                                   std::optional<std::uint32_t> width,
                                                   std::optional<std::uint32_t> height) {
  std::vector<model::SubtitleBurnCue> cues;
  if (format == "ass" || format == "ssa") {
    // The script's own styles stand, so the chosen style and the video size go unused here and the
    // text is not checked for cues.
    if (!options.style_override_ass) return text;
    cues = read_ass_cues(text);
  } else if (format == "srt") {
    cues = read_srt_burn_cues(text);
  } else if (format == "vtt") {
    cues = read_vtt_burn_cues(text);
  } else {
    return fail("Subtitle burn-in failed: unsupported subtitle format");
  }
  if (cues.empty()) return fail(kEmptySubtitle);
  return write_ass_script(cues, style, width, height);
}

// The file name the font gets in the fonts folder.
std::string font_target_name(const std::string& font_path) {
  const std::string name = std::filesystem::path(font_path).filename().string();
  // The fallback covers a path without a last part, such as "fonts/", and a name that is not
  // UTF-8, which cannot be cleaned character by character.
  if (name.empty() || !json::utf8::is_valid(name)) return "system-font.otf";
  return sanitize_font_file_name(name);
}

}  // namespace

std::string sanitize_font_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t pos = 0; pos < name.size();) {
    // Moves by whole characters, so one multi-byte letter gives one underscore, not one per byte:
    // "É b.ttf" becomes "__b.ttf".
    const auto step = json::utf8::step(name, pos);
    const char c = name[pos];
    const bool kept = step.length == 1 && (utils::is_ascii_alnum(c) || c == '-' || c == '.' || c == '_');
    out.push_back(kept ? c : '_');
    pos += step.length;
  }
  return out;
}

std::expected<BurnOverlay, std::string> prepare_burn_overlay(std::string_view subtitle_path,
                                                             const model::BurnInOptions& options,
                                                             std::optional<std::uint32_t> video_width,
                                                             std::optional<std::uint32_t> video_height) {
  std::error_code no_temp;
  const std::filesystem::path base = std::filesystem::temp_directory_path(no_temp);
  if (no_temp) return fail(kPrepareFailed);
  // From here on `temp` owns the folder, so every early return below drops it together with
  // whatever was written into it.
  auto temp = utils::TempFile::create_folder(base, burn_overlay_folder_prefix);
  if (!temp) return fail(kPrepareFailed);
  const std::filesystem::path script_path = temp->path() / "subtitle.ass";

  // The font is settled before the subtitle is read, so when both are bad the caller hears about
  // the font.
  auto catalogue = list_system_fonts();
  if (!catalogue) return std::unexpected(std::move(catalogue.error()));
  auto style = resolve_subtitle_font(options.style, *catalogue);
  if (!style) return std::unexpected(std::move(style.error()));

  // A path without an extension gives an empty key, which `script_for` rejects as unsupported, but
  // only after the file has been read: an unreadable file is reported as such whatever its
  // extension.
  const std::string format = lowered_file_extension(subtitle_path).value_or("");
  std::optional<std::string> text = read_utf8_file(std::string(subtitle_path));
  if (!text) return fail("Failed to read subtitle file");
  auto script = script_for(format, std::move(*text), options, *style, video_width, video_height);
  if (!script) return std::unexpected(std::move(script.error()));
  if (!write_whole_file(script_path, *script)) return fail(kPrepareFailed);

  // A resolved style may still lack a file path. With no file to copy, the overlay's fonts folder
  // would stay empty, so the run ends here.
  if (!style->font_path || utils::is_blank(*style->font_path)) return fail(error_handling::burn_font_unavailable_error);
  const std::string& font_path = *style->font_path;
  if (!is_existing_file(font_path) || !is_supported_font_file(font_path))
    return fail(error_handling::burn_font_unavailable_error);
  const std::filesystem::path fonts_dir = temp->path() / "fonts";
  if (!ai_subtitles::ensure_output_folder(fonts_dir)) return fail("Failed to prepare subtitle font");
  if (!copy_one_file(font_path, fonts_dir / font_target_name(font_path)))
    return fail(error_handling::burn_font_unavailable_error);

  // Taken before `temp` is moved into the result. The returned paths point into the folder that
  // `temp_dir` owns, so they are good only as long as the overlay lives.
  const std::filesystem::path work_dir = temp->path();
  return BurnOverlay{work_dir, std::move(*style), fonts_dir, std::move(*temp)};
}

}  // namespace vexorant::commands::subtitle_burn
