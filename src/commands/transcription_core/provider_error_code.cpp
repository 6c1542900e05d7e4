// Reading a provider's error code.
#include "commands/transcription_core/provider_error_code.hpp"

#include <nlohmann/json.hpp>

#include "commands/error_handling/provider_field.hpp"
#include "json/member_lookup.hpp"

namespace vexorant::commands::transcription_core {

namespace {

// Parses the reply without exceptions, tries nested members before top-level ones, and redacts the
// chosen text before handing it out, so the caller gets a printable code even for a malformed
// body.
constexpr std::string_view kUnknown = "UNKNOWN";

using json::member;

}  // namespace

std::string extract_provider_error_code(std::string_view body) {
  const nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded()) return std::string(kUnknown);
  const nlohmann::json* error = member(value, "error");
  const nlohmann::json* found = nullptr;
  if (error != nullptr) {
    // The first name present wins whatever it holds: {"error":{"code":400,"type":"quota"}} stops
    // at the number 400 and gives "UNKNOWN", not "quota".
    for (std::string_view name : {"code", "type", "status"}) {
      if ((found = member(*error, name)) != nullptr) break;
    }
  }
  if (found == nullptr) found = member(value, "code");
  if (found == nullptr) found = member(value, "status");
  // A present member that is not a text ends the search.
  if (found == nullptr || !found->is_string()) return std::string(kUnknown);
  return error_handling::redact_provider_field(found->get<std::string>());
}

}  // namespace vexorant::commands::transcription_core
