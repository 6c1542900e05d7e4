// Charset decoding: our own lossy UTF-8 pass, ICU's converters for every other charset.
#include "http/charset.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <memory>
#include <optional>
#include <vector>

#include "utils/ascii.hpp"

namespace vexorant::http {
namespace {

// Turns body bytes into UTF-8 text in two steps: the charset name is taken from the Content-Type,
// then decode_text() picks a decoder. UTF-8, a missing name and a name ICU cannot open go to the
// hand-written decoder, which has no failure path. Other charsets go through ICU by way of UTF-16,
// with the hand-written decoder as the fallback if that fails. Both routes mark bad input with
// U+FFFD.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

bool is_ows(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ows(s.back())) s.remove_suffix(1);
  return s;
}

// The value of the `charset` parameter, with quotes and backslash escapes removed.
std::optional<std::string> charset_parameter(std::string_view type) {
  const std::size_t n = type.size();
  // Without a semicolon this is npos, which is larger than n, so the loop is skipped; the later
  // finds end the loop in the same way.
  std::size_t i = type.find(';');
  while (i < n) {
    ++i;  // past ';'
    const std::size_t name_start = i;
    while (i < n && type[i] != '=' && type[i] != ';') ++i;
    const std::string_view name = trim_ows(type.substr(name_start, i - name_start));
    if (i >= n) break;
    // The index stays on the semicolon, which the next round steps past.
    if (type[i] == ';') continue;  // a parameter without a value
    ++i;                           // past '='
    while (i < n && is_ows(type[i])) ++i;
    std::string value;
    if (i < n && type[i] == '"') {
      ++i;
      while (i < n && type[i] != '"') {
        // A backslash makes the next character plain text, so an escaped quote does not end the
        // value. A semicolon inside the quotes is kept as well.
        if (type[i] == '\\' && i + 1 < n) ++i;
        value += type[i++];
      }
      i = type.find(';', i);
    } else {
      const std::size_t end = type.find(';', i);
      value = std::string(trim_ows(type.substr(i, end == std::string_view::npos ? end : end - i)));
      i = end;
    }
    // The first charset parameter wins, even an empty one, which decode_text() treats like a
    // missing one.
    if (utils::equals_ignoring_ascii_case(name, "charset")) return value;
  }
  return std::nullopt;
}

// UTF-8 with every ill-formed sequence replaced, following the "maximal subpart" practice
// of the Unicode standard (the same count of U+FFFD that web browsers produce).
std::string decode_utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t length = 0;
    // These bounds apply to the second byte only. The cases below narrow them to keep out overlong
    // forms (E0 needs at least A0), surrogates (ED allows at most 9F) and values above U+10FFFF
    // (F4 allows at most 8F).
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b == 0xE0) {
      length = 3, low = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
      length = 3;
    } else if (b == 0xED) {
      length = 3, high = 0x9F;
    } else if (b == 0xF0) {
      length = 4, low = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      length = 4;
    } else if (b == 0xF4) {
      length = 4, high = 0x8F;
    } else {
      // Bytes 80 to C1 and F5 to FF cannot start a sequence, so each one becomes its own U+FFFD.
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool complete = true;
    for (std::size_t k = 1; k < length; ++k, ++j) {
      const unsigned char lo = k == 1 ? low : 0x80;
      const unsigned char hi = k == 1 ? high : 0xBF;
      if (j >= n || s[j] < lo || s[j] > hi) {
        complete = false;
        break;
      }
    }
    if (complete) {
      out.append(in.substr(i, length));
    } else {
      out += kReplacement;
    }
    // After a failure j is at the byte that did not fit, which is then read again as a possible
    // start: E2 82 41 gives one U+FFFD and then "A". Since j is at least i + 1, the loop always
    // moves on.
    i = j;
  }
  return out;
}

// ICU's substitution callback writes U+001A for some single-byte charsets; we want U+FFFD
// everywhere so that a bad byte looks the same whatever the charset.
void substitute_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                            UConverterCallbackReason reason, UErrorCode* error) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close and clone need nothing
  static constexpr UChar kFffd = 0xFFFD;
  *error = U_ZERO_ERROR;
  // ICU calls in with the error already set, and its functions do nothing while it is. Clearing it
  // first lets this write happen and tells the converter that the bad input has been dealt with.
  ucnv_cbToUWriteUChars(args, &kFffd, 1, 0, error);
}

struct ConverterClose {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

std::optional<std::string> decode_with_icu(std::string_view body, UConverter* converter) {
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter, substitute_replacement, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;

  // Converted in rounds: a round that runs out of room resumes where it stopped.
  std::vector<UChar> utf16(body.size() * 2 + 16);
  std::size_t written = 0;
  const char* source = body.data();
  while (true) {
    // The position is rebuilt from an offset each round because resize may move the buffer, while
    // source and the converter keep their place in the input.
    UChar* target = utf16.data() + written;
    status = U_ZERO_ERROR;
    // The flush argument is true because the whole body is present, so a character cut off at the
    // end is reported as bad input and not held back for more.
    ucnv_toUnicode(converter, &target, utf16.data() + utf16.size(), &source, body.data() + body.size(), nullptr, true,
                   &status);
    written = static_cast<std::size_t>(target - utf16.data());
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
    utf16.resize(utf16.size() * 2);
  }
  if (U_FAILURE(status)) return std::nullopt;
  const auto units = static_cast<int32_t>(written);

  int32_t needed = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(nullptr, 0, &needed, utf16.data(), units, 0xFFFD, nullptr, &status);
  // The sizing call reports an overflow whenever there is text, so that status is expected; empty
  // text needs 0 bytes and gives no error.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::string out(static_cast<std::size_t>(needed), '\0');
  status = U_ZERO_ERROR;
  // The buffer is exactly as long as the text, so ICU only warns of a missing terminator, which
  // U_FAILURE does not count.
  u_strToUTF8WithSub(out.data(), needed, &needed, utf16.data(), units, 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

}  // namespace

std::string decode_text(std::string_view body, std::string_view content_type) {
  const std::optional<std::string> charset = charset_parameter(content_type);
  if (!charset || charset->empty()) return decode_utf8_lossy(body);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterClose> converter(ucnv_open(charset->c_str(), &status));
  if (U_FAILURE(status) || !converter) return decode_utf8_lossy(body);
  status = U_ZERO_ERROR;
  // ICU gives one canonical name for all spellings, so "utf8" is also caught here and handled by
  // the hand-written decoder.
  if (std::string_view(ucnv_getName(converter.get(), &status)) == "UTF-8") {
    return decode_utf8_lossy(body);
  }
  if (auto decoded = decode_with_icu(body, converter.get())) return *std::move(decoded);
  return decode_utf8_lossy(body);
}

}  // namespace vexorant::http
