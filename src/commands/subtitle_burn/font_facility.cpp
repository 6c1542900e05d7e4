// Font enumeration and face opening through fontconfig.
#include "commands/subtitle_burn/font_facility.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <tuple>

#include "utils/ascii.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::subtitle_burn {

namespace {

// Lists the installed faces with one fontconfig query and, separately, reads a single face's
// names, weight and slant out of its file. The listing asks only for file, index, width and the
// variable flag; the descriptive values come from open_font_face, which takes the file and index
// that a handle carries. Each fontconfig object is owned by a unique_ptr with one of these
// deleters, so an early return still releases what was made. Nothing is kept between calls: the
// listing loads its own configuration and each opening reads the language from the environment
// again.
struct ConfigFree {
  void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
struct PatternFree {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct ObjectSetFree {
  void operator()(FcObjectSet* set) const { FcObjectSetDestroy(set); }
};
struct FontSetFree {
  void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};

// The text fontconfig returns belongs to the pattern, so it is copied before the pattern can be
// destroyed. An `n` past the last value gives none, which is what ends the loop in localized_name.
std::optional<std::string> string_value(const FcPattern* pattern, const char* object, int n = 0) {
  FcChar8* value = nullptr;
  if (FcPatternGetString(pattern, object, n, &value) != FcResultMatch || value == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(value));
}

std::optional<int> int_value(const FcPattern* pattern, const char* object) {
  int value = 0;
  if (FcPatternGetInteger(pattern, object, 0, &value) != FcResultMatch) return std::nullopt;
  return value;
}

std::optional<double> double_value(const FcPattern* pattern, const char* object) {
  double value = 0.0;
  if (FcPatternGetDouble(pattern, object, 0, &value) == FcResultMatch) return value;
  if (auto whole = int_value(pattern, object)) return static_cast<double>(*whole);
  return std::nullopt;
}

// The user's language as fontconfig writes languages ("zh-cn"), or none for C/POSIX.
std::optional<std::string> user_language() {
  // The first non-empty variable decides alone: LC_ALL=C yields no language even when LANG names
  // one.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string tag(value);
    // The encoding and modifier go before the test for C, so "C.UTF-8" also counts as no language;
    // "zh_CN.UTF-8" becomes "zh_CN" and then "zh-cn".
    tag = tag.substr(0, tag.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
    std::replace(tag.begin(), tag.end(), '_', '-');
    return utils::to_ascii_lower(tag);
  }
  return std::nullopt;
}

// The name of `object` in the user's language, else in English, else the first one.
std::optional<std::string> localized_name(const FcPattern* pattern, const char* object, const char* lang_object,
                                          const std::optional<std::string>& language) {
  std::vector<std::pair<std::string, std::string>> names;  // (language, name)
  for (int n = 0;; ++n) {
    auto name = string_value(pattern, object, n);
    if (!name) break;
    // Value n of the language object belongs to value n of the name object. A name without a
    // language gets "", which equals none of the English tags, so it can still be picked as the
    // first name.
    names.emplace_back(utils::to_ascii_lower(string_value(pattern, lang_object, n).value_or("")), std::move(*name));
  }
  if (names.empty()) return std::nullopt;
  auto named_in = [&](std::string_view wanted) -> std::optional<std::string> {
    for (const auto& [lang, name] : names) {
      if (lang == wanted) return name;
    }
    return std::nullopt;
  };
  if (language) {
    if (auto name = named_in(*language)) return name;
    // The bare language comes second: "pt-br" falls back to a name tagged "pt", but not to one
    // tagged "pt-pt".
    if (auto name = named_in(language->substr(0, language->find('-')))) return name;
  }
  if (auto name = named_in("en-us")) return name;
  if (auto name = named_in("en")) return name;
  return names.front().second;
}

// Tested from the highest threshold down, since fontconfig orders roman 0, italic 100, oblique
// 110; with the tests swapped, an oblique face would be reported as italic.
FontFaceStyle style_of(int slant) {
  if (slant >= FC_SLANT_OBLIQUE) return FontFaceStyle::oblique;
  if (slant >= FC_SLANT_ITALIC) return FontFaceStyle::italic;
  return FontFaceStyle::normal;
}

}  // namespace

std::expected<std::vector<SystemFontHandle>, std::string> enumerate_system_font_faces() {
  std::unique_ptr<FcConfig, ConfigFree> config(FcInitLoadConfigAndFonts());
  if (!config) return std::unexpected(std::string("the font configuration could not be loaded"));
  std::unique_ptr<FcPattern, PatternFree> all(FcPatternCreate());
  // The listed patterns hold only the objects named here, so a property read in the loop below
  // must be added to this call. The argument list is variadic and must end in a null of pointer
  // type, hence the cast.
  std::unique_ptr<FcObjectSet, ObjectSetFree> objects(
      FcObjectSetBuild(FC_FILE, FC_INDEX, FC_WIDTH, FC_VARIABLE, static_cast<char*>(nullptr)));
  if (!all || !objects) return std::unexpected(std::string("the font query could not be built"));
  std::unique_ptr<FcFontSet, FontSetFree> fonts(FcFontList(config.get(), all.get(), objects.get()));
  if (!fonts) return std::unexpected(std::string("the fonts could not be listed"));

  struct Listed {
    int width_distance;
    SystemFontHandle handle;
  };
  std::vector<Listed> listed;
  for (int i = 0; i < fonts->nfont; ++i) {
    const FcPattern* pattern = fonts->fonts[i];
    FcBool variable = FcFalse;
    if (FcPatternGetBool(pattern, FC_VARIABLE, 0, &variable) == FcResultMatch && variable) continue;
    SystemFontHandle handle;
    handle.file = string_value(pattern, FC_FILE);
    handle.face_index = static_cast<std::uint32_t>(int_value(pattern, FC_INDEX).value_or(0));
    const int width = int_value(pattern, FC_WIDTH).value_or(FC_WIDTH_NORMAL);
    // The distance treats both directions alike: widths 75 and 125 are each 25 away from the
    // normal 100 and sort behind it.
    listed.push_back({std::abs(width - FC_WIDTH_NORMAL), std::move(handle)});
  }
  // File and index break ties, which makes the result independent of fontconfig's own order. That
  // matters because the catalogue keeps the first of equally scored faces. A handle without a file
  // sorts before those with one at the same distance.
  std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    return std::tie(a.width_distance, a.handle.file, a.handle.face_index) <
           std::tie(b.width_distance, b.handle.file, b.handle.face_index);
  });
  std::vector<SystemFontHandle> handles;
  handles.reserve(listed.size());
  for (Listed& entry : listed) handles.push_back(std::move(entry.handle));
  return handles;
}

std::optional<SystemFontFace> open_font_face(const std::string& file, std::uint32_t face_index) {
  int faces = 0;
  std::unique_ptr<FcPattern, PatternFree> pattern(
      FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(file.c_str()), face_index, nullptr, &faces));
  // No pattern means the file or index gave no face; the names below may still be missing from a
  // pattern that exists, and an absent family becomes an empty string.
  if (!pattern) return std::nullopt;
  const std::optional<std::string> language = user_language();
  SystemFontFace face;
  face.family = localized_name(pattern.get(), FC_FAMILY, FC_FAMILYLANG, language).value_or("");
  face.full_name = localized_name(pattern.get(), FC_FULLNAME, FC_FULLNAMELANG, language).value_or(face.family);
  face.postscript_name = string_value(pattern.get(), FC_POSTSCRIPT_NAME);
  // Fontconfig has its own weight scale: its regular 80 converts to 400 and its bold 200 to 700. A
  // face without a weight is taken as regular.
  face.weight = FcWeightToOpenTypeDouble(double_value(pattern.get(), FC_WEIGHT).value_or(FC_WEIGHT_REGULAR));
  face.style = style_of(int_value(pattern.get(), FC_SLANT).value_or(FC_SLANT_ROMAN));
  return face;
}

}  // namespace vexorant::commands::subtitle_burn
