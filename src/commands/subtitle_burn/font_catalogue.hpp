// The system font catalogue of burn-in: one entry per installed font family, the face
// that best stands for its upright regular style, with its file and face index, ordered
// with the preferred subtitle families first. The first listing that succeeds is kept for
// the rest of the process; one listing runs at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/subtitle_burn/font_facility.hpp"
#include "model/command_replies.hpp"

namespace vexorant::commands::subtitle_burn {

using model::SubtitleBurnFont;
using FontList = std::vector<SubtitleBurnFont>;

inline constexpr std::string_view list_fonts_failed_error = "Failed to list system fonts";

// The process's catalogue, each caller with its own copy; the only error is
// "Failed to list system fonts".
std::expected<FontList, std::string> list_system_fonts();

// A "ttf", "otf" or "ttc" extension in any ASCII case.
bool is_supported_font_file(std::string_view path);

// The position of the entry's first matching family in the built-in preference list, or
// none (sorted after every position).
std::optional<std::size_t> font_preference_rank(const SubtitleBurnFont& font);

// One listing over enumerated faces, without the cache: faces that are in memory only,
// missing, of another file type, unreadable, nameless or hidden are counted and passed
// over; per family key the best-scoring face stays (the first one on equal scores); the
// result is sorted by preference rank, then by lower-cased display name.
FontList build_font_catalogue(const std::vector<SystemFontHandle>& handles);

// The facility's enumeration through `build_font_catalogue`.
std::expected<FontList, std::string> list_font_catalogue_uncached();

// The working values of a listing.
// |weight - 400| rounded, plus 1000 for a slanted face, minus 50 when the full name holds
// "regular" or "normal" (any ASCII case); lower is better.
std::int64_t face_score(double weight, FontFaceStyle style, std::string_view full_name);
// A trimmed family or PostScript name that begins with "." or holds "PUA" (any ASCII case).
bool is_hidden_face(std::string_view trimmed_family, const std::optional<std::string>& postscript_name);
// "system:" name part ":" index ":" path; the name part is the trimmed PostScript name, or
// the trimmed family when that is blank, with each character other than an ASCII letter,
// digit or "_" made "-".
std::string font_entry_id(std::string_view trimmed_family, const std::optional<std::string>& postscript_name,
                          std::uint32_t face_index, std::string_view path);

// A write-once cache in front of a lister, with the lock that keeps concurrent first
// callers to one listing. A lister that throws breaks the lock: every later call that finds
// the cache empty fails at once.
class FontCatalogueCache {
 public:
  using Lister = std::function<std::expected<FontList, std::string>()>;
  explicit FontCatalogueCache(Lister lister);

  std::expected<FontList, std::string> get();

 private:
  Lister lister_;
  std::mutex listing_;
  bool broken_ = false;  // guarded by listing_
  std::atomic<bool> filled_{false};
  FontList fonts_;  // written once, before filled_ is set
};

}  // namespace vexorant::commands::subtitle_burn
