// The pre-analysis response schema, built member by member. Optional answer members
// (notes, role, gender, name) are left out of "required"; nothing is marked nullable.
#include "commands/pre_analysis/response_schema.hpp"

namespace vexorant::commands::pre_analysis {

namespace {

// Assembles the schema bottom-up: leaf objects that name a type, then one object schema for each
// kind of nested entry, then the top-level object that places the first two under `items` of
// arrays and the summary directly. Each helper returns a fresh value and shares no state, so one
// entry can change without touching the others.
nlohmann::json typed(const char* type) { return nlohmann::json{{"type", type}}; }

nlohmann::json glossary_item_schema() {
  // A braced list turns into an object only when each element is a pair starting with a string.
  // The pairs here therefore become members, while the names under `required` are wrapped in
  // `array` to state the list type outright.
  return nlohmann::json{
      {"type", "object"},
      {"properties",
       {{"term", typed("string")},
        {"translation", typed("string")},
        {"keep_original", typed("boolean")},
        {"notes", typed("string")}}},
      {"required", nlohmann::json::array({"term", "translation", "keep_original"})},
  };
}

nlohmann::json speaker_schema() {
  return nlohmann::json{
      {"type", "object"},
      {"properties",
       {{"id", typed("string")},
        {"voice_description", typed("string")},
        {"role", typed("string")},
        {"gender", typed("string")},
        {"name", typed("string")}}},
      {"required", nlohmann::json::array({"id", "voice_description"})},
  };
}

nlohmann::json content_summary_schema() {
  return nlohmann::json{
      {"type", "object"},
      {"properties",
       {{"genre", typed("string")},
        {"topic", typed("string")},
        {"style", typed("string")},
        {"key_themes", {{"type", "array"}, {"items", typed("string")}}}}},
      {"required", nlohmann::json::array({"genre", "topic", "style", "key_themes"})},
  };
}

}  // namespace

// All four members are required, so an answer without terms or speakers has to carry empty arrays
// rather than leave them out.
nlohmann::json pre_analysis_response_schema() {
  return nlohmann::json{
      {"type", "object"},
      {"properties",
       {{"primary_language", {{"type", "string"}, {"description", "ISO 639-1 language code"}}},
        {"glossary", {{"type", "array"}, {"items", glossary_item_schema()}}},
        {"speakers", {{"type", "array"}, {"items", speaker_schema()}}},
        {"content_summary", content_summary_schema()}}},
      {"required", nlohmann::json::array({"primary_language", "glossary", "speakers", "content_summary"})},
  };
}

}  // namespace vexorant::commands::pre_analysis
