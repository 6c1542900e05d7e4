// Word by word, so that one key inside a longer text goes and the words around it stay.
#include "commands/error_handling/provider_field.hpp"

#include <array>

#include "commands/error_handling/error_text.hpp"
#include "utils/ascii.hpp"

namespace vexorant::commands::error_handling {

namespace {

constexpr std::string_view kSecret = "[SECRET]";
constexpr std::string_view kUrl = "[URL]";
constexpr std::size_t kLongWord = 20;

// What keys, tokens and links are written with; anything else separates words.
bool is_word_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) return true;
  return std::string_view("_-.~+/=:%@?&#").find(c) != std::string_view::npos;
}

bool credential_shaped(std::string_view word) {
  static constexpr std::array<std::string_view, 5> kPrefixes{"aiza", "gsk_", "sk-", "ya29.", "bearer"};
  const std::string lowered = utils::to_ascii_lower(word);
  for (const std::string_view prefix : kPrefixes) {
    if (lowered.starts_with(prefix)) return true;
  }
  if (word.size() < kLongWord) return false;
  bool letter = false;
  bool digit = false;
  for (const char c : word) {
    letter = letter || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    digit = digit || (c >= '0' && c <= '9');
  }
  return letter && digit;
}

// The word as a whole, or any part of it after a "name=" or "name:" ("key=gsk_…").
bool looks_like_credential(std::string_view word) {
  if (credential_shaped(word)) return true;
  for (std::size_t cut = word.find_first_of("=:"); cut != std::string_view::npos;
       cut = word.find_first_of("=:", cut + 1)) {
    if (credential_shaped(word.substr(cut + 1))) return true;
  }
  return false;
}

}  // namespace

std::string redact_provider_field(std::string_view field) {
  std::string out;
  std::size_t at = 0;
  while (at < field.size()) {
    if (!is_word_byte(field[at])) {
      const auto byte = static_cast<unsigned char>(field[at]);
      out.push_back(byte < 0x20 || byte == 0x7F ? ' ' : field[at]);
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < field.size() && is_word_byte(field[end])) ++end;
    const std::string_view word = field.substr(at, end - at);
    if (word.find("://") != std::string_view::npos) {
      out.append(kUrl);
    } else if (looks_like_credential(word)) {
      out.append(kSecret);
    } else {
      out.append(word);
    }
    at = end;
  }
  return truncate_message(out);
}

}  // namespace vexorant::commands::error_handling
