/*
 * Feeds log texts holding web addresses, keys and file paths to the redaction and compares the
 * whole result, so the words around a replaced part are pinned as well. Each row stands alone and
 * shares no state with the others.
 */
#include "utils/sidecars/log_redaction.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vexorant::utils {
namespace {

TEST(LogRedaction, RulesInOrder) {
  struct Case {
    std::string text;
    std::string redacted;
  };
  // In the first row the key goes with its address, so no [SECRET] is left behind. A quoted path
  // is replaced together with its quotes and inner spaces; an unquoted one ends at the first
  // space, which leaves "Lee\clip.mp4" standing.
  const Case cases[] = {
      {"open https://example.com/a?key=AIza123 failed", "open [URL] failed"},
      {"x-goog-api-key:AIzaSECRET rest", "[SECRET] rest"},
      {"API_KEY=abc TOKEN:def", "[SECRET] [SECRET]"},
      {"mytoken=zzz", "my[SECRET]"},  // not bound to word starts
      {R"(Input "C:\Users\Ann Lee\clip.mp4" broken)", "Input [PATH] broken"},
      {R"(Input C:\Users\Ann Lee\clip.mp4 broken)", "Input [PATH] Lee\\clip.mp4 broken"},
      {R"(at 'D:\media files\a.wav')", "at [PATH]"},
      {R"(FILE:c:\x\y.mp3 end)", "[PATH] end"},
      {R"(Error opening "/home/ann/My Videos/a.mkv")", "Error opening [PATH]"},
      {"'/tmp/a b.wav': No such file", "[PATH]: No such file"},
      {"file:/Users/ann/a.mp4: Invalid data", "[PATH] Invalid data"},  // the colon is no stop
      {"/srv/data/a.mp4 stays", "/srv/data/a.mp4 stays"},              // not a listed top folder
      {"a\tb", "a b"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redact_sensitive_text(c.text), c.redacted) << c.text;
  }
}

}  // namespace
}  // namespace vexorant::utils
