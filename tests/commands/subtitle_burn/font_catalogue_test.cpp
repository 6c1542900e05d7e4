// The system font catalogue over this machine's fonts (the DejaVu families): which face
// stands for each family, the entry's names and id, how faces are skipped and counted, the
// order of the catalogue, the cache with its lock, and the font list command's reply.
#include "commands/subtitle_burn/font_catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include "burn_test_files.hpp"
#include "commands/subtitle_burn/font_list_command.hpp"
#include "json/api_response.hpp"
#include "support/temp_dir.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::subtitle_burn {
namespace {

using testing::burn_log;

// Checks the font catalogue from the choice of a single face up to the JSON reply. The first tests
// compare the real listing, and one built from hand-made handles, with complete expected results;
// table tests then take the rules one at a time: score, hidden names, id, preference rank and file
// type. The cache tests drive FontCatalogueCache with the real listing and with lambdas that fail
// or throw. Tests that compare the burn log clear it first, because it is shared. The expected
// entries need the DejaVu files in this folder.
const std::filesystem::path kDejaVu = "/usr/share/fonts/truetype/dejavu";

// The result points into `fonts`, so the list has to outlive it. It is null when no entry has
// exactly this family name, letter case included.
const SubtitleBurnFont* entry_of(const FontList& fonts, std::string_view family) {
  const auto found = std::find_if(fonts.begin(), fonts.end(), [&](const auto& f) { return f.family == family; });
  return found == fonts.end() ? nullptr : &*found;
}

// Fills in every field, so that one comparison covers the whole entry. For DejaVuSans.ttf the id
// becomes "system:DejaVuSans:0:/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf": source,
// PostScript name, face index and path. The family also serves as display name and as both search
// names.
SubtitleBurnFont dejavu_entry(std::string_view family, std::string_view file, std::string_view postscript) {
  const std::string path = (kDejaVu / file).string();
  return SubtitleBurnFont{fmt::format("system:{}:0:{}", postscript, path),
                          std::string(family),
                          std::string(family),
                          model::BurnInFontSource::system,
                          path,
                          0,
                          std::string(postscript),
                          "Regular",
                          {std::string(family), std::string(family)}};
}

TEST(SystemFontCatalogue, EachDejaVuFamilyIsItsUprightRegularFaceInNameOrder) {
  const auto fonts = list_font_catalogue_uncached();
  ASSERT_TRUE(fonts.has_value()) << fonts.error();
  for (const SubtitleBurnFont& expected : {dejavu_entry("DejaVu Sans", "DejaVuSans.ttf", "DejaVuSans"),
                                           dejavu_entry("DejaVu Sans Mono", "DejaVuSansMono.ttf", "DejaVuSansMono"),
                                           dejavu_entry("DejaVu Serif", "DejaVuSerif.ttf", "DejaVuSerif")}) {
    const SubtitleBurnFont* found = entry_of(*fonts, expected.family);
    ASSERT_NE(found, nullptr) << expected.family;
    EXPECT_EQ(*found, expected);
  }
  // Families are unique by their ASCII-lowered key; with no preferred family installed,
  // the order is that of the lower-cased names.
  std::vector<std::string> keys;
  for (const SubtitleBurnFont& font : *fonts) {
    // A machine with a preferred family fails here. Arial, for example, has rank 13, and the plain
    // name order checked below would then no longer have to hold.
    EXPECT_EQ(font_preference_rank(font), std::nullopt) << font.family;
    keys.push_back(utils::to_lower(font.display_name));
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // Looking at neighbours is enough to find a duplicate because the keys were just shown to be
  // sorted.
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
}

TEST(SystemFontCatalogue, SkipsAndCountsFacesThatCannotBeBurnedIn) {
  test_support::TempDir dir;
  // The same face as DejaVuSans.ttf under another path, so that the path in the result tells which
  // of two equal scores was kept. Its extension also takes an upper-case one through the whole
  // builder.
  const std::filesystem::path upper = dir.path() / "Regular Copy.TTF";
  std::filesystem::copy_file(kDejaVu / "DejaVuSans.ttf", upper);
  std::filesystem::copy_file(kDejaVu / "DejaVuSans.ttf", dir.path() / "web.woff");
  testing::write_file(dir.path() / "broken.ttf", "not a font");
  const std::vector<SystemFontHandle> handles = {
      {std::nullopt, 0},                                   // held in memory
      {(dir.path() / "missing.ttf").string(), 0},          // no file
      {(dir.path() / "web.woff").string(), 0},             // another file type
      {dir.path().string(), 0},                            // a folder
      {(dir.path() / "broken.ttf").string(), 0},           // not a font
      {(kDejaVu / "DejaVuSans.ttf").string(), 5},          // no such face
      {(kDejaVu / "DejaVuSans-Bold.ttf").string(), 0},     // 300 from regular: replaced below
      {upper.string(), 0},                                 // scores 0: replaces the bold face
      {(kDejaVu / "DejaVuSans.ttf").string(), 0},          // scores 0 as well: the earlier face stays
      {(kDejaVu / "DejaVuSans-Oblique.ttf").string(), 0},  // slanted: 1000
  };
  testing::clear_burn_log();
  const FontList fonts = build_font_catalogue(handles);
  ASSERT_EQ(fonts.size(), 1U);
  EXPECT_EQ(fonts[0].path, upper.string());
  EXPECT_EQ(fonts[0].id, "system:DejaVuSans:0:" + upper.string());
  // The counters add up to the ten handles: one in memory, three missing or unsupported (no file,
  // the woff, the folder), two that fail to load (the broken file and face 5), and four usable
  // faces. Those four are all DejaVu Sans, hence a single usable family.
  EXPECT_EQ(burn_log(), std::vector<std::string>{
                            "INFO [Sub:Burn] Listed system fonts: handles=10, usable_families=1, skipped_memory=1, "
                            "skipped_missing_or_unsupported=3, load_failed=2, empty_family=0, hidden_family=0"});
}

TEST(SystemFontCatalogue, EveryFaceSkippedIsAnEmptyCatalogue) {
  EXPECT_EQ(build_font_catalogue({{std::nullopt, 0}}), FontList{});
  EXPECT_EQ(build_font_catalogue({}), FontList{});
}

TEST(FaceScore, PrefersUprightFacesNearRegularWeight) {
  struct Case {
    double weight;
    FontFaceStyle style;
    const char* full_name;
    std::int64_t score;
  };
  // The score is the rounded distance from weight 400, plus 1000 for a slanted face, minus 50 for
  // a regular name. Weight 300 oblique gives 100 + 1000 = 1100, and 399.4 is 0.6 away, which
  // rounds to 1. A name with both NORMAL and regular still loses 50, not 100. A NaN weight counts
  // as distance 0. The distance for 1e12 is capped at the 32-bit maximum before the 1000 is added,
  // so the sum needs the 64-bit type.
  const Case cases[] = {
      {400, FontFaceStyle::normal, "Arial Regular", -50},
      {400, FontFaceStyle::normal, "Arial NORMAL regular", -50},
      {700, FontFaceStyle::normal, "Arial Bold", 300},
      {400, FontFaceStyle::italic, "Arial Italic", 1000},
      {300, FontFaceStyle::oblique, "Arial Light Oblique", 1100},
      {350, FontFaceStyle::normal, "Arial Book", 50},
      {450, FontFaceStyle::normal, "Arial Medium", 50},
      {400.5, FontFaceStyle::normal, "Arial", 1},
      {399.4, FontFaceStyle::normal, "Arial", 1},
      {std::numeric_limits<double>::quiet_NaN(), FontFaceStyle::normal, "Arial", 0},
      {1e12, FontFaceStyle::italic, "Arial", std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full_name);
    EXPECT_EQ(face_score(c.weight, c.style, c.full_name), c.score) << c.weight;
  }
}

TEST(HiddenFaces, DotNamesAndPuaAnywhereInTheNames) {
  struct Case {
    const char* family;
    std::optional<std::string> postscript;
    bool hidden;
  };
  // A dot hides a face only at the start of a name, after leading blanks are skipped, so "Sans.
  // Dot" stays visible. The letters "pua" hide it anywhere and in any case, which takes "Papua
  // Sans" along, but they have to be adjacent: "P.U.A" does not count.
  const Case cases[] = {
      {"DejaVu Sans", "DejaVuSans", false}, {".SF NS", std::nullopt, true}, {"System", "  .SFNS-Regular", true},
      {"Papua Sans", std::nullopt, true},   {"Sans", "SansPuA", true},      {"Sans", std::nullopt, false},
      {"Sans. Dot", "P.U.A", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    EXPECT_EQ(is_hidden_face(c.family, c.postscript), c.hidden);
  }
}

TEST(FontEntryId, NamePartFromThePostScriptNameElseTheFamily) {
  struct Case {
    const char* family;
    std::optional<std::string> postscript;
    std::uint32_t index;
    const char* path;
    const char* id;
  };
  // The second case shows the clean-up of the name part: outer blanks go, the inner blank becomes
  // a dash, the two bytes of the non-ASCII letter become one dash, and the underscore stays,
  // giving "My-Font-_2". A PostScript name of blanks alone counts as missing, so the family is
  // used. The path is appended unchanged, backslashes and colon included.
  const Case cases[] = {
      {"Arial", "ArialMT", 0, "C:\\Windows\\Fonts\\arial.ttf", "system:ArialMT:0:C:\\Windows\\Fonts\\arial.ttf"},
      {"Noto", " My Font\xC3\x9C_2 ", 3, "/f.ttc", "system:My-Font-_2:3:/f.ttc"},
      {"Noto Sans CJK", "  ", 1, "/n.ttc", "system:Noto-Sans-CJK:1:/n.ttc"},
      {"Noto Sans", std::nullopt, 0, "/n.otf", "system:Noto-Sans:0:/n.otf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(font_entry_id(c.family, c.postscript, c.index, c.path), c.id);
  }
}

TEST(FontPreferenceRank, WholeNamesFirstThenCompactContainment) {
  struct Case {
    const char* family;
    std::optional<std::string> postscript;
    std::optional<std::size_t> rank;
  };
  // "Arial Black" equals no preferred name and gets Arial's 13 by containing it, while "Foo" gets
  // 13 through its PostScript name. "PMingLiU" has to give 10 and not the 11 of "MingLiU_HKSCS",
  // although it contains "MingLiU" as well. The optional keeps rank 0 apart from a font without a
  // rank.
  const Case cases[] = {
      {"Microsoft YaHei UI", std::nullopt, 0},
      {"microsoft yahei", std::nullopt, 1},
      {"Arial Black", std::nullopt, 13},
      {"MingLiU_HKSCS", std::nullopt, 11},
      {"PMingLiU", std::nullopt, 10},
      {"Foo", "ArialMT", 13},
      {"DejaVu Sans", "DejaVuSans", std::nullopt},
      {"Arial", std::nullopt, 13},
      {"Segoe UI Emoji", std::nullopt, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    SubtitleBurnFont font;
    font.family = font.display_name = c.family;
    font.postscript_name = c.postscript;
    font.search_names = {c.family, c.family};
    EXPECT_EQ(font_preference_rank(font), c.rank);
  }
}

TEST(SupportedFontFiles, TrueTypeOpenTypeAndCollectionsInAnyCase) {
  for (const char* path : {"a.ttf", "/x/b.TTF", "c.OtF", "d.ttc", "My Font.final.otf"}) {
    EXPECT_TRUE(is_supported_font_file(path)) << path;
  }
  // Only the last extension counts, so "a.ttf.bak" is refused. ".ttf" is a file name that begins
  // with a dot and has no extension, and "ttf" has no dot at all.
  for (const char* path : {"a.otc", "a.fon", "a.woff", "a.woff2", ".ttf", "ttf", "a.ttf.bak", "a."}) {
    EXPECT_FALSE(is_supported_font_file(path)) << path;
  }
}

TEST(FontCatalogueCache, ConcurrentFirstCallersShareOneListing) {
  FontCatalogueCache cache(list_font_catalogue_uncached);
  testing::clear_burn_log();
  // Each thread writes its own result, and nothing reads either before both joins, so the test
  // itself needs no lock.
  std::expected<FontList, std::string> first;
  std::expected<FontList, std::string> second;
  std::thread a([&] { first = cache.get(); });
  std::thread b([&] { second = cache.get(); });
  a.join();
  b.join();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first, second);
  const std::string count = std::to_string(first->size());
  std::vector<std::string> log = burn_log();
  // The listing's own counters line is the only other line.
  EXPECT_EQ(std::count(log.begin(), log.end(), "INFO [Sub:Burn] System font cache miss; listing system fonts"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "INFO [Sub:Burn] System font cache populated: usable_families=" + count),
            1);
  // Which hit line appears depends on timing: the second caller either finds the list ready or
  // waits for the first caller to finish. Both are accepted, but together they may occur only
  // once. A second listing would show up as another miss line instead.
  const auto hits = std::count_if(log.begin(), log.end(), [&](const std::string& line) {
    return line == "DEBUG [Sub:Burn] System font cache hit: usable_families=" + count ||
           line == "DEBUG [Sub:Burn] System font cache hit after wait: usable_families=" + count;
  });
  EXPECT_EQ(hits, 1);
  EXPECT_EQ(log.size(), 4U);
}

TEST(FontCatalogueCache, AFailedListingIsNotKeptAndAFaultBreaksTheLock) {
  int calls = 0;
  // The return type has to be spelled out, since the two return statements have different types.
  // The first get() raises `calls` to 1 and fails, the second lists again and raises it to 2, and
  // the third is answered from the cache.
  FontCatalogueCache retried([&]() -> std::expected<FontList, std::string> {
    if (++calls == 1) return std::unexpected(std::string(list_fonts_failed_error));
    return FontList{};
  });
  EXPECT_EQ(retried.get(), std::unexpected(std::string("Failed to list system fonts")));
  EXPECT_EQ(retried.get(), FontList{});  // an empty catalogue is a success, and it is kept
  EXPECT_EQ(retried.get(), FontList{});
  EXPECT_EQ(calls, 2);

  int faults = 0;
  // Without the declared return type, a body that only throws would make this lambda return void.
  // The exception does not leave get(); it becomes the same error text as a failed listing.
  FontCatalogueCache broken([&]() -> std::expected<FontList, std::string> {
    ++faults;
    throw std::runtime_error("listing fault");
  });
  EXPECT_EQ(broken.get(), std::unexpected(std::string("Failed to list system fonts")));
  EXPECT_EQ(broken.get(), std::unexpected(std::string("Failed to list system fonts")));
  // Here the two kinds of failure part: after a returned error the next get() lists again, but
  // after an exception it answers with the error and does not call the listing a second time.
  EXPECT_EQ(faults, 1);
}

TEST(ListSubtitleBurnFonts, AnswersWithTheCatalogueEntries) {
  const std::string reply = json::write_api_response(list_subtitle_burn_fonts());
  // An empty catalogue would fail here, because the prefix already reaches into the first entry.
  // The entry below is compared as text, which fixes the order of its keys along with their
  // values.
  EXPECT_TRUE(reply.starts_with(R"({"success":true,"data":[{"id":"system:)")) << reply;
  EXPECT_TRUE(reply.ends_with(R"(],"error":null})")) << reply;
  EXPECT_NE(reply.find(R"({"id":"system:DejaVuSans:0:/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",)"
                       R"("family":"DejaVu Sans","display_name":"DejaVu Sans","source":"system",)"
                       R"("path":"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf","font_index":0,)"
                       R"("postscript_name":"DejaVuSans","style_name":"Regular",)"
                       R"("search_names":["DejaVu Sans","DejaVu Sans"]})"),
            std::string::npos)
      << reply;
}

}  // namespace
}  // namespace vexorant::commands::subtitle_burn
