// Listing, scoring, ordering and caching the system font catalogue.
#include "commands/subtitle_burn/font_catalogue.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "commands/subtitle_burn/blocking_files.hpp"
#include "commands/subtitle_burn/file_extension.hpp"
#include "commands/subtitle_burn/log_target.hpp"
#include "json/utf8.hpp"
#include "logger/log.hpp"
#include "utils/ascii.hpp"
#include "utils/text_search.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::subtitle_burn {

namespace {

using utils::trim_white_space;

// Families that render subtitles well, in order of preference.
constexpr std::array<std::string_view, 15> kPreferredFamilies = {
    "Microsoft YaHei UI",
    "Microsoft YaHei",
    "Microsoft JhengHei UI",
    "Microsoft JhengHei",
    "Yu Gothic UI",
    "Yu Gothic",
    "Meiryo",
    "Malgun Gothic",
    "SimHei",
    "SimSun",
    "PMingLiU",
    "MingLiU",
    "Segoe UI",
    "Arial",
    "Tahoma",
};

// Only the ASCII letters and digits, the letters lowered.
std::string compact_form(std::string_view text) {
  // "Microsoft YaHei UI" becomes "microsoftyaheiui". Bytes outside ASCII are dropped, so a name
  // written wholly in Chinese characters becomes empty and can match only by the uncompacted
  // comparison.
  std::string out;
  for (const char c : text) {
    if (utils::is_ascii_alnum(c)) out.push_back(c);
  }
  return utils::to_ascii_lower(out);
}

std::string_view style_name(FontFaceStyle style) {
  switch (style) {
    case FontFaceStyle::italic:
      return "Italic";
    case FontFaceStyle::oblique:
      return "Oblique";
    case FontFaceStyle::normal:
      break;
  }
  return "Regular";
}

// Tallies for the closing log line only. A handle that is left out raises exactly one of them, but
// a face that loses to another of its family raises none, so the numbers need not add up to the
// handle count.
struct Counters {
  std::size_t skipped_memory = 0;
  std::size_t skipped_missing_or_unsupported = 0;
  std::size_t load_failed = 0;
  std::size_t empty_family = 0;
  std::size_t hidden_family = 0;
};

// The score is kept beside the font because it only serves to choose between faces of one family;
// a lower score is better.
struct Kept {
  SubtitleBurnFont font;
  std::int64_t score;
};

}  // namespace

bool is_supported_font_file(std::string_view path) {
  const auto extension = lowered_file_extension(path);
  return extension && (*extension == "ttf" || *extension == "otf" || *extension == "ttc");
}

// A lower rank is better, and none means no listed family matched. The outer loop goes over the
// preferred list, so the earliest listed family that any of the font's names matches decides,
// whatever the order of the names. The views in `names` point into `font`, which outlives them.
std::optional<std::size_t> font_preference_rank(const SubtitleBurnFont& font) {
  std::vector<std::string_view> names;
  if (font.postscript_name) names.push_back(*font.postscript_name);
  names.push_back(font.family);
  names.push_back(font.display_name);
  for (const std::string& name : font.search_names) names.push_back(name);
  std::vector<std::string> compact_names;
  for (const std::string_view name : names) compact_names.push_back(compact_form(name));

  for (std::size_t position = 0; position < kPreferredFamilies.size(); ++position) {
    const std::string_view listed = kPreferredFamilies[position];
    const std::string compact_listed = compact_form(listed);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (utils::equals_ignoring_ascii_case(names[i], listed)) return position;
    }
    // The looser test finds the listed name inside a longer one: "Arial Black" compacts to
    // "arialblack" and takes Arial's position, 13. The length guard keeps very short names from
    // matching by chance; the shortest name listed now, "arial", has five letters and passes.
    // Because parts match, a longer name has to stand before one it contains, as "PMingLiU" does
    // before "MingLiU".
    if (compact_listed.size() > 4) {
      for (const std::string& compact : compact_names) {
        if (utils::contains(compact, compact_listed)) return position;
      }
    }
  }
  return std::nullopt;
}

// Lower is better. An upright face of weight 400 named "Regular" scores -50, an upright bold of
// 700 scores 300, an italic of 400 scores 1000 and a bold italic 1300, so an upright bold is
// preferred to a regular italic.
std::int64_t face_score(double weight, FontFaceStyle style, std::string_view full_name) {
  const double distance = std::round(std::fabs(weight - 400.0));
  std::int64_t score = 0;
  // NaN and huge distances are handled before the cast, which is undefined for values the integer
  // cannot hold. A NaN weight counts as a perfect 400, and an infinite one takes the 32-bit
  // maximum, which leaves room for the 1000 added below.
  if (std::isnan(distance)) {
    score = 0;
  } else if (distance >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    score = std::numeric_limits<std::int32_t>::max();
  } else {
    score = static_cast<std::int64_t>(distance);
  }
  if (style != FontFaceStyle::normal) score += 1000;
  const std::string lowered = utils::to_ascii_lower(full_name);
  // Breaks ties between faces equally far from 400 in favour of the one that calls itself regular
  // or normal.
  if (utils::contains(lowered, "regular") || utils::contains(lowered, "normal")) score -= 50;
  return score;
}

// The family must come in trimmed, since a leading blank would hide its full stop; the PostScript
// name is trimmed here. A missing PostScript name is treated as empty and hides nothing. The "PUA"
// letters count anywhere in either name and in any case.
bool is_hidden_face(std::string_view trimmed_family, const std::optional<std::string>& postscript_name) {
  const std::string_view postscript = postscript_name ? trim_white_space(*postscript_name) : std::string_view();
  if (trimmed_family.starts_with('.')) return true;
  if (postscript.starts_with('.')) return true;
  if (utils::contains(utils::to_ascii_upper(trimmed_family), "PUA")) return true;
  return utils::contains(utils::to_ascii_upper(postscript), "PUA");
}

// A family "Yu Gothic" without a PostScript name, face 1 of /f/a.ttc, gives
// "system:Yu-Gothic:1:/f/a.ttc". Different names can come out alike once their other characters
// are dashes; the face index and path then tell the entries apart.
std::string font_entry_id(std::string_view trimmed_family, const std::optional<std::string>& postscript_name,
                          std::uint32_t face_index, std::string_view path) {
  std::string_view source = postscript_name ? trim_white_space(*postscript_name) : std::string_view();
  if (source.empty()) source = trimmed_family;
  std::string name_part;
  for (std::size_t pos = 0; pos < source.size();) {
    // Goes by whole characters, not bytes, so a character of three bytes becomes one dash rather
    // than three.
    const auto step = json::utf8::step(source, pos);
    if (step.length == 1 && (utils::is_ascii_alnum(source[pos]) || source[pos] == '_')) {
      name_part.push_back(source[pos]);
    } else {
      name_part.push_back('-');
    }
    pos += step.length;
  }
  return fmt::format("system:{}:{}:{}", name_part, face_index, path);
}

FontList build_font_catalogue(const std::vector<SystemFontHandle>& handles) {
  Counters counters;
  std::vector<Kept> kept;
  std::map<std::string, std::size_t> by_key;  // family key -> position in `kept`
  for (const SystemFontHandle& handle : handles) {
    if (!handle.file) {
      ++counters.skipped_memory;
      continue;
    }
    const std::string& file = *handle.file;
    // The checks on the file come before the face is opened, so other file types are never handed
    // to the font reader.
    if (!is_existing_file(file) || !is_supported_font_file(file)) {
      ++counters.skipped_missing_or_unsupported;
      continue;
    }
    const std::optional<SystemFontFace> face = open_font_face(file, handle.face_index);
    if (!face) {
      ++counters.load_failed;
      continue;
    }
    const std::string family(trim_white_space(face->family));
    if (family.empty()) {
      ++counters.empty_family;
      continue;
    }
    if (is_hidden_face(family, face->postscript_name)) {
      ++counters.hidden_family;
      continue;
    }
    const std::int64_t score = face_score(face->weight, face->style, face->full_name);
    // The file was opened above by its own bytes; the repaired text is for the id and the reply,
    // which have to be valid UTF-8.
    const std::string path = json::utf8::repaired(file);
    SubtitleBurnFont font;
    font.id = font_entry_id(family, face->postscript_name, handle.face_index, path);
    font.family = family;
    font.display_name = family;
    font.source = model::BurnInFontSource::system;
    font.path = path;
    font.font_index = handle.face_index;
    font.postscript_name = face->postscript_name;
    font.style_name = std::string(style_name(face->style));
    font.search_names = {face->full_name, family};

    // Only ASCII letters are lowered, so "Arial" and "ARIAL" share one entry, while names that
    // differ in the case of an accented letter stay apart.
    const std::string key = utils::to_ascii_lower(family);
    const auto found = by_key.find(key);
    if (found == by_key.end()) {
      // The size before the push is the position the new font is about to take, so these two lines
      // must keep their order.
      by_key.emplace(key, kept.size());
      kept.push_back({std::move(font), score});
    } else if (kept[found->second].score > score) {
      // Only a strictly lower score replaces the kept face; on a tie the one listed first stays.
      // The position does not change, so `by_key` remains right.
      kept[found->second] = {std::move(font), score};
    }
  }

  struct Sorted {
    std::optional<std::size_t> rank;
    std::string lowered_name;
    SubtitleBurnFont font;
  };
  std::vector<Sorted> sorted;
  sorted.reserve(kept.size());
  for (Kept& entry : kept) {
    // Rank and lowered name are worked out once per font instead of in every comparison, and
    // before the font is moved away below.
    const auto rank = font_preference_rank(entry.font);
    std::string lowered = utils::to_lower(entry.font.display_name);
    sorted.push_back({rank, std::move(lowered), std::move(entry.font)});
  }
  std::stable_sort(sorted.begin(), sorted.end(), [](const Sorted& a, const Sorted& b) {
    // An unranked font takes the largest possible rank and so sorts after all preferred ones.
    // Fonts of equal rank go by lowered name, and the stable sort leaves full ties in the order
    // they were found.
    constexpr std::size_t unranked = std::numeric_limits<std::size_t>::max();
    const std::size_t rank_a = a.rank.value_or(unranked);
    const std::size_t rank_b = b.rank.value_or(unranked);
    if (rank_a != rank_b) return rank_a < rank_b;
    return a.lowered_name < b.lowered_name;
  });
  FontList fonts;
  fonts.reserve(sorted.size());
  for (Sorted& entry : sorted) fonts.push_back(std::move(entry.font));

  logger::info(log_target,
               "[Sub:Burn] Listed system fonts: handles={}, usable_families={}, skipped_memory={}, "
               "skipped_missing_or_unsupported={}, load_failed={}, empty_family={}, hidden_family={}",
               handles.size(), fonts.size(), counters.skipped_memory, counters.skipped_missing_or_unsupported,
               counters.load_failed, counters.empty_family, counters.hidden_family);
  return fonts;
}

std::expected<FontList, std::string> list_font_catalogue_uncached() {
  auto handles = enumerate_system_font_faces();
  if (!handles) return std::unexpected(std::string(list_fonts_failed_error));
  return build_font_catalogue(*handles);
}

FontCatalogueCache::FontCatalogueCache(Lister lister) : lister_(std::move(lister)) {}

std::expected<FontList, std::string> FontCatalogueCache::get() {
  // Once the flag is seen set, `fonts_` is complete and no longer written, so it can be copied
  // without the lock.
  if (filled_.load(std::memory_order_acquire)) {
    logger::debug(log_target, "[Sub:Burn] System font cache hit: usable_families={}", fonts_.size());
    return fonts_;
  }
  std::lock_guard lock(listing_);
  // Set when a listing threw: all later calls fail at once without another try. A listing that
  // returned an error is not remembered, so the next call lists again.
  if (broken_) return std::unexpected(std::string(list_fonts_failed_error));
  // Another thread may have filled the cache while this one waited. The lock is held during the
  // whole listing, so callers that arrive together cause one listing, not several.
  if (filled_.load(std::memory_order_acquire)) {
    logger::debug(log_target, "[Sub:Burn] System font cache hit after wait: usable_families={}", fonts_.size());
    return fonts_;
  }
  logger::info(log_target, "[Sub:Burn] System font cache miss; listing system fonts");
  std::expected<FontList, std::string> listed;
  try {
    listed = lister_();
  } catch (...) {
    broken_ = true;
    return std::unexpected(std::string(list_fonts_failed_error));
  }
  if (!listed) return listed;
  fonts_ = *listed;
  // Must follow the write to `fonts_`: the release store pairs with the acquire load above, so a
  // thread that sees the flag also sees the whole list.
  filled_.store(true, std::memory_order_release);
  logger::info(log_target, "[Sub:Burn] System font cache populated: usable_families={}", listed->size());
  return listed;
}

std::expected<FontList, std::string> list_system_fonts() {
  // One cache serves the whole process, so a font installed after the first successful listing
  // does not appear until the process is started again.
  static FontCatalogueCache cache(list_font_catalogue_uncached);
  return cache.get();
}

}  // namespace vexorant::commands::subtitle_burn
