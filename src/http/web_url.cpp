// The basic URL parser of the WHATWG URL Standard, reduced to what a link check reads:
// input clean-up, scheme, authority (credentials, host, port), the opaque path, and where
// the query and fragment begin. Parts the check never reads (credentials, the path of
// hierarchical URLs, the query and fragment texts) are passed over; none of them can make
// the parse fail.
#include "http/web_url.hpp"

#include <arpa/inet.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "utils/ascii.hpp"

namespace vexorant::http {

namespace {

using utils::ascii_lower;
using utils::is_ascii_alpha;
using utils::is_ascii_digit;
using utils::is_ascii_hex_digit;

int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return ascii_lower(c) - 'a' + 10;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// Leading and trailing C0 controls and spaces go, and every tab, line feed and carriage
// return anywhere.
std::string clean_input(std::string_view text) {
  auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// The C0 control percent-encode set: C0 controls and every byte above "~".
void append_c0_encoded(std::string& out, char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || byte > 0x7E) {
    fmt::format_to(std::back_inserter(out), "%{:02X}", byte);
  } else {
    out.push_back(c);
  }
}

bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex_digit(text[i + 1]) && is_ascii_hex_digit(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// IPv6: the 16 address bytes written as the standard writes them: lower-case hex pieces
// without leading zeros, the first longest run of two or more zero pieces as "::".
std::optional<std::string> ipv6_host(std::string_view bracketed) {
  if (bracketed.size() < 2 || bracketed.back() != ']') return std::nullopt;
  const std::string inner(bracketed.substr(1, bracketed.size() - 2));
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET6, inner.c_str(), bytes.data()) != 1) return std::nullopt;
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = bytes[2 * i] * 256u + bytes[2 * i + 1];
  std::size_t best_start = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      out.append(i == 0 ? "::" : ":");
      i += best_length - 1;
      continue;
    }
    fmt::format_to(std::back_inserter(out), "{:x}", pieces[i]);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// One part of an IPv4 address: decimal, octal after a leading "0", hex after "0x". Large
// values saturate above 2^32, which every caller refuses.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    const bool valid = radix == 16 ? is_ascii_hex_digit(c) : is_ascii_digit(c) && (radix == 10 || c < '8');
    if (!valid) return std::nullopt;
    value = std::min<std::uint64_t>(value * radix + static_cast<unsigned>(hex_value(c)), std::uint64_t{1} << 33);
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::ranges::all_of(last, is_ascii_digit)) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> ipv4_host(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
}

// The processing of UTS #46 that the standard asks for: non-transitional, with the bidi
// and joiner checks, without the hyphen and DNS length checks and without STD3 rules.
const UIDNA* url_idna() {
  struct Close {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
  };
  static const std::unique_ptr<UIDNA, Close> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return std::unique_ptr<UIDNA, Close>(U_SUCCESS(status) ? opened : nullptr);
  }();
  return idna.get();
}

constexpr std::uint32_t kUncheckedIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                               UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                               UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool needs_idna(std::string_view domain) {
  for (char c : domain) {
    if (static_cast<unsigned char>(c) > 0x7F) return true;
  }
  for (auto label : split_dots(domain)) {
    if (label.size() >= 4 && utils::to_ascii_lower(label.substr(0, 4)) == "xn--") return true;
  }
  return false;
}

// Domain to ASCII; an all-ASCII name without punycode labels only needs lower-casing.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  if (!needs_idna(domain)) return utils::to_ascii_lower(domain);
  const UIDNA* idna = url_idna();
  if (idna == nullptr) return std::nullopt;
  std::string out(domain.size() * 4 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()), out.data(),
                               static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kUncheckedIdnaErrors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

// The host parser for special schemes.
std::optional<std::string> special_host(std::string_view text) {
  if (text.starts_with('[')) return ipv6_host(text);
  auto ascii = domain_to_ascii(percent_decode(text));
  if (!ascii || ascii->empty() || std::ranges::any_of(*ascii, is_forbidden_domain_code_point)) return std::nullopt;
  if (ends_in_number(*ascii)) return ipv4_host(*ascii);
  return ascii;
}

// The host parser for other schemes: kept percent-encoded.
std::optional<std::string> opaque_host(std::string_view text) {
  if (text.starts_with('[')) return ipv6_host(text);
  std::string out;
  for (char c : text) {
    if (c != '%' && is_forbidden_host_code_point(c)) return std::nullopt;
    append_c0_encoded(out, c);
  }
  return out;
}

// Where the query and the fragment of what follows the path begin.
void note_query_and_fragment(WebUrl& url, std::string_view rest) {
  const std::size_t hash = rest.find('#');
  url.has_fragment = hash != std::string_view::npos;
  url.has_query = rest.substr(0, hash).find('?') != std::string_view::npos;
}

// The authority up to the first "/", "?" or "#" (and "\" for special schemes): the host
// after the last "@", then an optional port of digits.
bool read_authority(WebUrl& url, std::string_view rest, bool special) {
  const std::size_t end = rest.find_first_of(special ? "/\\?#" : "/?#");
  std::string_view authority = rest.substr(0, end);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return false;
  }
  std::size_t colon = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size() && colon == std::string_view::npos; ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) colon = i;
  }
  const std::string_view host_text = authority.substr(0, colon);
  if (host_text.empty() && (special || colon != std::string_view::npos)) return false;
  auto host = special ? special_host(host_text) : opaque_host(host_text);
  if (!host) return false;
  if (colon != std::string_view::npos) {
    std::uint32_t port = 0;
    for (char c : authority.substr(colon + 1)) {
      if (!is_ascii_digit(c)) return false;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      if (port > 65535) return false;
    }
  }
  url.host = std::move(*host);
  note_query_and_fragment(url, end == std::string_view::npos ? std::string_view{} : rest.substr(end));
  return true;
}

// The opaque path up to "?" or "#"; a space is kept unless a query or fragment follows
// it at once.
void read_opaque_path(WebUrl& url, std::string_view rest) {
  std::string path;
  std::size_t i = 0;
  for (; i < rest.size() && rest[i] != '?' && rest[i] != '#'; ++i) {
    if (rest[i] == ' ') {
      const bool before_end = i + 1 < rest.size() && (rest[i + 1] == '?' || rest[i + 1] == '#');
      path.append(before_end ? "%20" : " ");
    } else {
      append_c0_encoded(path, rest[i]);
    }
  }
  url.opaque_path = std::move(path);
  note_query_and_fragment(url, rest.substr(i));
}

}  // namespace

std::optional<WebUrl> parse_web_url(std::string_view input) {
  const std::string text = clean_input(input);
  if (text.empty() || !is_ascii_alpha(text.front())) return std::nullopt;
  std::size_t colon = 1;
  while (colon < text.size() && (is_ascii_alpha(text[colon]) || is_ascii_digit(text[colon]) || text[colon] == '+' ||
                                 text[colon] == '-' || text[colon] == '.')) {
    ++colon;
  }
  if (colon == text.size() || text[colon] != ':') return std::nullopt;

  WebUrl url;
  url.scheme = utils::to_ascii_lower(std::string_view(text).substr(0, colon));
  std::string_view rest = std::string_view(text).substr(colon + 1);
  if (url.scheme == "file") {
    return url;
  }
  if (is_special(url.scheme)) {
    // Any run of slashes and backslashes, none included, leads to the authority.
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    if (!read_authority(url, rest, true)) return std::nullopt;
    return url;
  }
  if (rest.starts_with("//")) {
    if (!read_authority(url, rest.substr(2), false)) return std::nullopt;
    return url;
  }
  if (rest.starts_with('/')) {
    note_query_and_fragment(url, rest);
    return url;
  }
  read_opaque_path(url, rest);
  return url;
}

}  // namespace vexorant::http
