// Reason phrases come from the standard table, with a fixed text for codes outside it.
#include "http/status.hpp"

#include <gtest/gtest.h>

namespace vexorant::http {
namespace {

// Runs one table of codes through both reason_phrase and status_text, so each row ties the bare
// phrase to the same phrase with the decimal code and one space before it. Codes without a
// standard phrase still give a usable text, and 0 is written as a single digit without padding.
TEST(StatusTest, PhrasesAndStatusTexts) {
  struct Case {
    std::uint16_t code;
    std::string_view phrase;
    std::string_view text;
  };
  // The codes that get the fallback lie between known ones (306, 498) as well as at 0 and 599, so
  // a phrase must be found by the exact code, not by its hundred.
  const Case cases[] = {
      {200, "OK", "200 OK"},
      {204, "No Content", "204 No Content"},
      {401, "Unauthorized", "401 Unauthorized"},
      {403, "Forbidden", "403 Forbidden"},
      {404, "Not Found", "404 Not Found"},
      {408, "Request Timeout", "408 Request Timeout"},
      {429, "Too Many Requests", "429 Too Many Requests"},
      {500, "Internal Server Error", "500 Internal Server Error"},
      {503, "Service Unavailable", "503 Service Unavailable"},
      {504, "Gateway Timeout", "504 Gateway Timeout"},
      {511, "Network Authentication Required", "511 Network Authentication Required"},
      {100, "Continue", "100 Continue"},
      {599, "<unknown status code>", "599 <unknown status code>"},
      {498, "<unknown status code>", "498 <unknown status code>"},
      {306, "<unknown status code>", "306 <unknown status code>"},
      {0, "<unknown status code>", "0 <unknown status code>"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the streamed code tells which row failed.
  for (const Case& c : cases) {
    EXPECT_EQ(reason_phrase(c.code), c.phrase) << c.code;
    EXPECT_EQ(status_text(c.code), c.text) << c.code;
  }
}

}  // namespace
}  // namespace vexorant::http
