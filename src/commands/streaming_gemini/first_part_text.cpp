// Walking a Gemini reply down to its first text.
#include "commands/streaming_gemini/first_part_text.hpp"

#include <string>

#include "json/member_lookup.hpp"

namespace vexorant::commands::streaming_gemini {

// Walks the reply by pointers and checks each level before going deeper, so an unexpected shape
// gives none. The emptiness tests must precede `front()`, which is undefined on an empty array.
std::optional<std::string_view> first_part_text(const nlohmann::json& reply) {
  const nlohmann::json* candidates = json::member(reply, "candidates");
  if (candidates == nullptr || !candidates->is_array() || candidates->empty()) return std::nullopt;
  const nlohmann::json* content = json::member(candidates->front(), "content");
  const nlohmann::json* parts = content == nullptr ? nullptr : json::member(*content, "parts");
  if (parts == nullptr || !parts->is_array() || parts->empty()) return std::nullopt;
  const nlohmann::json* text = json::member(parts->front(), "text");
  if (text == nullptr || !text->is_string()) return std::nullopt;
  // Taken by reference, as a view of a copied string would dangle.
  return text->get_ref<const std::string&>();
}

}  // namespace vexorant::commands::streaming_gemini
