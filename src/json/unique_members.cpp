// The repeated-name check over a parsed document.
#include "json/unique_members.hpp"

#include <string_view>
#include <unordered_set>

namespace vexorant::json {
namespace {

// Depth first, members in their order, so that the first repeat in the text is found
// first; `deep` false looks at the members of the one object alone. The document nests at
// most `max_depth` levels, which bounds the recursion.
std::optional<ReadError> first_repeat(const Cursor& value, bool deep) {
  if (value.kind() == Kind::array && deep) {
    for (const Cursor element : value.children()) {
      if (auto repeat = first_repeat(element, deep)) return repeat;
    }
  } else if (value.kind() == Kind::object) {
    std::unordered_set<std::string_view> names;
    for (const Cursor member : value.children()) {
      if (!names.insert(member.key()).second) return member.fail_at_key(duplicate_field(member.key())).error();
      if (!deep) continue;
      if (auto repeat = first_repeat(member, deep)) return repeat;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<ReadError> find_repeated_member(const Document& doc) {
  return first_repeat(Cursor(doc, doc.root()), true);
}

std::optional<ReadError> find_repeated_name(const Cursor& object) { return first_repeat(object, false); }

}  // namespace vexorant::json
