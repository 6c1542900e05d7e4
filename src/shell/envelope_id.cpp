// A shallow walk over the root object of a host line.
#include "shell/envelope_id.hpp"

#include <cstddef>
#include <optional>

#include "json/document.hpp"
#include "json/free_value.hpp"

namespace vexorant::shell {
namespace {

class RootWalk {
 public:
  explicit RootWalk(std::string_view text) : text_(text) {}

  // The text of the root object's one "id" value. Members are read until the root closes
  // or the walk cannot go on (a line cut short, a member that is not one): an id read by
  // then names the caller, what follows cannot unname it, unless it names a second id.
  std::optional<std::string_view> id_token() {
    skip_space();
    if (!take('{')) return std::nullopt;
    std::optional<std::string_view> id;
    bool repeated = false;
    skip_space();
    if (take('}')) return std::nullopt;
    for (;;) {
      skip_space();
      const auto key = string_token();
      if (!key) break;
      skip_space();
      if (!take(':')) break;
      skip_space();
      const auto value = value_token();
      if (!value) break;
      if (is_id(*key)) {
        repeated = repeated || id.has_value();
        id = value;
      }
      skip_space();
      if (!take(',')) break;
    }
    if (repeated) return std::nullopt;
    return id;
  }

 private:
  static bool is_id(std::string_view key) {
    if (key == "\"id\"") return true;
    if (key.find('\\') == std::string_view::npos) return false;
    // A key written with escapes ("\u0069d") is still "id".
    auto parsed = json::Document::parse_borrowed(key);
    return parsed && json::free_value(json::Cursor(*parsed, parsed->root())) == "id";
  }

  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n'))
      ++at_;
  }

  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  // A string with its quotes; escapes are passed over, not checked.
  std::optional<std::string_view> string_token() {
    const std::size_t start = at_;
    if (!take('"')) return std::nullopt;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '\\') {
        if (at_ == text_.size()) return std::nullopt;
        ++at_;
      } else if (c == '"') {
        return text_.substr(start, at_ - start);
      }
    }
    return std::nullopt;
  }

  // One value of any depth, counted by its brackets rather than descended into.
  std::optional<std::string_view> value_token() {
    const std::size_t start = at_;
    if (at_ == text_.size()) return std::nullopt;
    const char first = text_[at_];
    if (first == '"') return string_token();
    if (first != '{' && first != '[') {
      while (at_ < text_.size() && text_.substr(at_, 1).find_first_of(",}] \t\r\n") == std::string_view::npos) ++at_;
      if (at_ == start) return std::nullopt;
      return text_.substr(start, at_ - start);
    }
    std::size_t depth = 0;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"') {
        if (!string_token()) return std::nullopt;
        continue;
      }
      ++at_;
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return text_.substr(start, at_ - start);
      }
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

nlohmann::json envelope_id(std::string_view line) {
  const auto token = RootWalk(line).id_token();
  if (!token) return nullptr;
  auto id = json::Document::parse_borrowed(*token);
  if (!id) return nullptr;
  return json::free_value(json::Cursor(*id, id->root()));
}

}  // namespace vexorant::shell
