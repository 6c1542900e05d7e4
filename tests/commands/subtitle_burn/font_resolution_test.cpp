// Font resolution against this machine's catalogue: by id, by file and by family, the
// style it returns, and the log lines of both outcomes.
#include "commands/subtitle_burn/font_resolution.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "burn_test_files.hpp"

namespace vexorant::commands::subtitle_burn {
namespace {

using testing::burn_log;

// Resolves styles against the real system catalogue and against small hand-made lists. SetUp loads
// the catalogue, copies the three DejaVu entries out of it and clears the burn log last, so that
// lines logged while loading stay out of the comparisons. style_naming() builds the requests and
// find() supplies the expected entries. An id is tried first, then a file, then a family; a hit
// returns the style with its font fields taken from the entry, and a miss gives one fixed error
// and a warning.
class FontResolution : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fonts = list_system_fonts();
    // A fatal failure in SetUp keeps googletest from running the test body, so no test goes on
    // without a loaded catalogue.
    ASSERT_TRUE(fonts.has_value()) << fonts.error();
    catalogue_ = std::move(*fonts);
    sans_ = find("DejaVu Sans");
    serif_ = find("DejaVu Serif");
    mono_ = find("DejaVu Sans Mono");
    testing::clear_burn_log();
  }

  SubtitleBurnFont find(std::string_view family) const {
    const auto found =
        std::find_if(catalogue_.begin(), catalogue_.end(), [&](const auto& font) { return font.family == family; });
    // ASSERT_NE would not compile in a function that returns a value, so a missing family is
    // recorded as a failure and an empty entry is returned.
    EXPECT_NE(found, catalogue_.end()) << family;
    return found == catalogue_.end() ? SubtitleBurnFont{} : *found;
  }

  static model::BurnInStyle style_naming(std::string family, std::optional<std::string> id = std::nullopt,
                                         std::optional<std::string> path = std::nullopt,
                                         std::optional<std::uint32_t> index = std::nullopt) {
    model::BurnInStyle style;
    style.font_family = std::move(family);
    style.font_id = std::move(id);
    style.font_path = std::move(path);
    style.font_index = index;
    return style;
  }

  FontList catalogue_;
  SubtitleBurnFont sans_;
  SubtitleBurnFont serif_;
  SubtitleBurnFont mono_;
};

// Moves only a to z, which lie 32 above their capitals in ASCII. Other bytes stay as they are, so
// the path changes in nothing but letter case.
std::string upper_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
  return text;
}

TEST_F(FontResolution, FindsTheEntryByIdThenFileThenFamily) {
  struct Case {
    const char* name;
    model::BurnInStyle style;
    std::string family;
  };
  // Each case gives conflicting hints, or a single one, so the expected family shows which hint
  // decided. The blank before the serif id stops it from matching, and the family wins. In the
  // unknown file case both the id and the path miss before the family is tried.
  const Case cases[] = {
      {"IdWinsOverFamily", style_naming("DejaVu Sans", serif_.id), "DejaVu Serif"},
      {"IdWithABlankIsNoId", style_naming("DejaVu Sans", " " + serif_.id), "DejaVu Sans"},
      {"FileInOtherAsciiCase", style_naming("DejaVu Serif", std::nullopt, upper_ascii(mono_.path)), "DejaVu Sans Mono"},
      {"UnknownFileFallsToFamily", style_naming("DejaVu Serif", "system:none", "/no/such.ttf"), "DejaVu Serif"},
      {"FamilyTrimmedAndInAnyCase", style_naming("  dejavu sans MONO "), "DejaVu Sans Mono"},
      {"PostScriptName", style_naming("DEJAVUSERIF"), "DejaVu Serif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto resolved = resolve_subtitle_font(c.style, catalogue_);
    ASSERT_TRUE(resolved.has_value()) << resolved.error();
    const SubtitleBurnFont expected = find(c.family);
    // Starting from the request means that every field not overwritten below has to come back
    // unchanged.
    model::BurnInStyle wanted = c.style;
    wanted.font_family = expected.family;
    wanted.font_source = model::BurnInFontSource::system;
    wanted.font_id = expected.id;
    wanted.font_path = expected.path;
    wanted.font_index = expected.font_index;
    EXPECT_EQ(*resolved, wanted);
  }
}

TEST_F(FontResolution, LogsTheChoiceWithoutThePath) {
  model::BurnInStyle style = style_naming("DejaVu Sans");
  // The request claims a user font while the match is a system font, so the result and the log
  // line both have to take the source from the entry.
  style.font_source = model::BurnInFontSource::user;
  const auto resolved = resolve_subtitle_font(style, catalogue_);
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->font_source, model::BurnInFontSource::system);
  EXPECT_EQ(burn_log(), std::vector<std::string>{"INFO [Sub:Burn] Resolved subtitle font: reason=selected, "
                                                 "family=DejaVu Sans, source=System, postscript=DejaVuSans, "
                                                 "font_index=0, path=[PATH]"});
}

TEST_F(FontResolution, NothingFoundIsTheFontUnavailableError) {
  struct Case {
    model::BurnInStyle style;
    model::BurnInFontSource source;
    const char* log;
  };
  // An id or path made of blanks is logged as not given, while the family is logged untrimmed.
  // "DejaVu" finds nothing because it is only part of the installed names. The last case relies on
  // Arial being absent from this machine.
  const Case cases[] = {
      {style_naming(""), model::BurnInFontSource::system,
       "source=System, family=, has_font_id=false, has_font_path=false"},
      {style_naming("DejaVu", "  ", " "), model::BurnInFontSource::user,
       "source=User, family=DejaVu, has_font_id=false, has_font_path=false"},
      {style_naming(" Arial ", "system:ArialMT:0:C:\\arial.ttf", "C:\\arial.ttf"), model::BurnInFontSource::system,
       "source=System, family= Arial , has_font_id=true, has_font_path=true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    testing::clear_burn_log();
    model::BurnInStyle style = c.style;
    style.font_source = c.source;
    EXPECT_EQ(resolve_subtitle_font(style, catalogue_),
              std::unexpected(std::string("SUBTITLE_BURN_FONT_UNAVAILABLE: selected subtitle font is unavailable")));
    EXPECT_EQ(burn_log(),
              std::vector<std::string>{std::string("WARN [Sub:Burn] Selected subtitle font is unavailable: ") + c.log});
  }
  // The same family resolves against the full catalogue, so only the empty list can cause this
  // failure.
  EXPECT_FALSE(resolve_subtitle_font(style_naming("DejaVu Sans"), {}).has_value());
}

// The faces of one collection file, which this machine's fonts do not have: entries that
// share the DejaVu Sans file under two face indexes, in catalogue order.
TEST_F(FontResolution, WithinOneFileTheFaceIndexDecidesElseTheFirstFaceOfTheFile) {
  SubtitleBurnFont second = sans_;
  second.family = second.display_name = "Second Face";
  second.postscript_name = "SecondFace";
  second.search_names = {"Second Face", "Second Face"};
  second.font_index = 1;
  second.id = "system:SecondFace:1:" + sans_.path;
  // The face with index 1 comes first on purpose. Index 5 fits neither entry and falls to the
  // first one with this path, "Second Face", whereas no index at all behaves like 0 and finds
  // "DejaVu Sans".
  const FontList collection = {second, sans_};
  struct Case {
    std::optional<std::uint32_t> index;
    const char* family;
  };
  for (const Case& c :
       {Case{1, "Second Face"}, Case{5, "Second Face"}, Case{std::nullopt, "DejaVu Sans"}, Case{0, "DejaVu Sans"}}) {
    SCOPED_TRACE(c.family);
    // The empty family matches nothing, which leaves the file as the only way to a result.
    const auto resolved = resolve_subtitle_font(style_naming("", std::nullopt, sans_.path, c.index), collection);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->font_family, c.family);
  }
}

TEST(FontFamilyMatches, WholeNamesOnlyIgnoringAsciiCase) {
  SubtitleBurnFont font;
  font.family = font.display_name = "ARIAL";
  font.postscript_name = "ArialMT";
  font.search_names = {"Arial Regular", "ARIAL"};
  for (const char* name : {"arial", "ARIAL", "arialmt", "arial regular"}) EXPECT_TRUE(font_family_matches(font, name));
  // "arial " fails because this comparison does not trim; the blanks around a requested family are
  // dropped before it, as the resolution cases above show.
  for (const char* name : {"Arial Bold", "Arial Black", "Aria", "arial "})
    EXPECT_FALSE(font_family_matches(font, name));
}

}  // namespace
}  // namespace vexorant::commands::subtitle_burn
