// The migration of the retired Gemini model id and its one log line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/option_defaults.hpp"
#include "support/log_capture.hpp"

namespace vexorant::model {
namespace {

using test_support::LogCapture;

// Checks that migrate_legacy_model rewrites one exact id in place and logs once, reading the log
// lines back from a shared capture under this target.
constexpr const char* kTarget = "vexorant_lib::models";

TEST(LegacyModelMigration, TheRetiredIdBecomesItsReplacementWithOneInfoLine) {
  // The capture is one shared instance, so lines left by an earlier test would break the exact
  // comparison below.
  LogCapture::instance().clear();
  std::string model = "gemini-3.1-flash-lite-preview";
  migrate_legacy_model(model, "transcribe_with_refine");
  EXPECT_EQ(model, "gemini-2.5-flash-lite");
  EXPECT_EQ(LogCapture::instance().lines(kTarget),
            std::vector<std::string>{"INFO [Sub:Model] migrated_legacy_model context=transcribe_with_refine "
                                     "model=gemini-3.1-flash-lite-preview target=gemini-2.5-flash-lite"});
}

TEST(LegacyModelMigration, OtherIdsStayAndLogNothing) {
  LogCapture::instance().clear();
  // Near misses prove a whole, case-sensitive match: the id without its suffix, a capital G, a
  // trailing space and an empty id must come through unchanged.
  for (const char* id : {"gemini-3.1-flash-lite", "gemini-2.5-flash", "Gemini-3.1-flash-lite-preview",
                         "gemini-3.1-flash-lite-preview ", ""}) {
    std::string model = id;
    migrate_legacy_model(model, "transcribe_with_refine");
    EXPECT_EQ(model, id);
  }
  EXPECT_TRUE(LogCapture::instance().lines(kTarget).empty());
}

}  // namespace
}  // namespace vexorant::model
