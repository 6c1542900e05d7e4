// The system font facility that the burn-in font catalogue is built from, over
// fontconfig: it enumerates the faces of the installed fonts as (file, face index)
// handles and opens one face from its file to read its names, weight and style.
//
// Choices of this facility: faces of normal width are enumerated first, then by file
// path and face index, so that a family's plain face is met before its condensed or
// expanded faces; the whole face of a variable font is left out, its named instances are
// enumerated like static faces. Names come in the user's language (LC_ALL, LC_MESSAGES or
// LANG) when the font has a name for it, else in English, else the font's first name.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vexorant::commands::subtitle_burn {

enum class FontFaceStyle { normal, italic, oblique };

// One enumerated face. A face without a file is held in memory and cannot be burned in.
struct SystemFontHandle {
  std::optional<std::string> file;  // the path's bytes as the system gives them
  std::uint32_t face_index = 0;
  bool operator==(const SystemFontHandle&) const = default;
};

struct SystemFontFace {
  std::string family;
  std::string full_name;  // the family when the face has no full name
  std::optional<std::string> postscript_name;
  double weight = 400.0;  // OpenType scale: 100 thin ... 400 regular ... 900 black
  FontFaceStyle style = FontFaceStyle::normal;
  bool operator==(const SystemFontFace&) const = default;
};

// Every face of the system's font collection; fails when the collection cannot be opened.
std::expected<std::vector<SystemFontHandle>, std::string> enumerate_system_font_faces();

// None when the file cannot be analysed as a font or holds no face with that index.
std::optional<SystemFontFace> open_font_face(const std::string& file, std::uint32_t face_index);

}  // namespace vexorant::commands::subtitle_burn
