// Body text follows the charset named in Content-Type; bad bytes become U+FFFD.
#include "http/charset.hpp"

#include <gtest/gtest.h>

namespace vexorant::http {
namespace {

TEST(CharsetTest, DecodesByContentTypeCharset) {
  struct Case {
    std::string_view name;
    std::string body;
    std::string content_type;
    std::string text;
  };
  const Case cases[] = {
      {"no content type means UTF-8", "caf\xC3\xA9", "", "caf\xC3\xA9"},
      {"no charset means UTF-8", "caf\xC3\xA9", "application/json", "caf\xC3\xA9"},
      {"explicit UTF-8", "\xE4\xBD\xA0\xE5\xA5\xBD", "text/plain; charset=utf-8", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"lone continuation byte",
       "a\x80"
       "b",
       "text/plain; charset=utf-8",
       "a\xEF\xBF\xBD"
       "b"},
      {"invalid lead byte",
       "\xFF"
       "x",
       "", "\xEF\xBF\xBDx"},
      {"truncated sequence at the end", "ok\xE4\xBD", "", "ok\xEF\xBF\xBD"},
      {"truncated sequence before ASCII", "\xE4\xBDz", "", "\xEF\xBF\xBDz"},
      {"overlong encoding, one U+FFFD per byte", "\xC0\xAF", "", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate half", "\xED\xA0\x80", "", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"ISO-8859-1",
       "caf\xE9 \xFC"
       "ber",
       "text/html; charset=ISO-8859-1",
       "caf\xC3\xA9 \xC3\xBC"
       "ber"},
      {"quoted charset, name in any case", "\xE9", "text/plain; format=flowed; charset=\"iso-8859-1\"", "\xC3\xA9"},
      {"charset among other parameters", "\xE9", "text/plain;a=b;CHARSET=latin1;c=d", "\xC3\xA9"},
      {"windows-1252", "\x80 \x93q\x94", "text/plain; charset=windows-1252", "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D"},
      {"Shift_JIS", "\x82\xA0", "text/plain; charset=Shift_JIS", "\xE3\x81\x82"},
      {"truncated sequence in a multi-byte charset", "a\x82", "text/plain; charset=Shift_JIS", "a\xEF\xBF\xBD"},
      {"unknown charset falls back to UTF-8", "caf\xC3\xA9\xFF", "text/plain; charset=no-such-charset",
       "caf\xC3\xA9\xEF\xBF\xBD"},
      {"empty body", "", "text/plain; charset=iso-8859-1", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_text(c.body, c.content_type), c.text) << c.name;
  }
}

}  // namespace
}  // namespace vexorant::http
