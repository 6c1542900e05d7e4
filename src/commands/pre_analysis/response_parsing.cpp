// The member-by-member reading of a pre-analysis answer and its summary log line.
#include "commands/pre_analysis/response_parsing.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "commands/pre_analysis/log_target.hpp"
#include "json/display_text.hpp"
#include "json/member_lookup.hpp"
#include "logger/log.hpp"
#include "utils/random_uuid.hpp"

namespace vexorant::commands::pre_analysis {

namespace {

using nlohmann::json;

using vexorant::json::member;

// Turns the model's answer into the typed analysis result. parse_pre_analysis_response checks the
// syntax first, then reads the glossary, the speakers, the summary and the language from the same
// parsed value. This helper carries the leniency: a missing member and one of the wrong type both
// come back as none, and each reader decides whether that drops the entry or leaves a field empty.
// Only bad syntax or a failed id ends the reading with an error.
std::optional<std::string> string_member(const json& value, const char* name) {
  const json* found = member(value, name);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::expected<std::vector<model::GlossaryItem>, std::string> read_glossary(const json& answer) {
  std::vector<model::GlossaryItem> items;
  const json* list = member(answer, "glossary");
  // A missing list, or something other than an array in its place, counts as an empty glossary and
  // not as an error.
  if (list == nullptr || !list->is_array()) return items;
  for (const json& element : *list) {
    auto term = string_member(element, "term");
    auto translation = string_member(element, "translation");
    // Both texts are required; the other members are optional. The test stands before the id is
    // made, so a dropped item uses up none.
    if (!term || !translation) continue;
    auto id = utils::random_uuid();
    // Fails the whole answer instead of skipping the item, since the cause lies in the random
    // source and not in this item.
    if (!id) return std::unexpected(std::move(id.error()));
    // Only a real JSON boolean counts: the string "true" or the number 1 gives false, as does a
    // missing member.
    const json* keep = member(element, "keep_original");
    items.push_back(model::GlossaryItem{
        .id = std::move(*id),
        .term = std::move(*term),
        .translation = std::move(*translation),
        .keep_original = keep != nullptr && keep->is_boolean() && keep->get<bool>(),
        .notes = string_member(element, "notes"),
    });
  }
  return items;
}

std::expected<std::vector<model::SpeakerProfile>, std::string> read_speakers(const json& answer) {
  std::vector<model::SpeakerProfile> speakers;
  const json* list = member(answer, "speakers");
  if (list == nullptr || !list->is_array()) return speakers;
  for (const json& element : *list) {
    auto speaker_id = string_member(element, "id");
    auto voice = string_member(element, "voice_description");
    if (!speaker_id || !voice) continue;
    auto id = utils::random_uuid();
    if (!id) return std::unexpected(std::move(id.error()));
    // The two ids differ: `id` is the fresh random one, while `speaker_id` keeps the model's own
    // label, such as "Speaker 1". Nothing here checks that the labels are unique.
    speakers.push_back(model::SpeakerProfile{
        .id = std::move(*id),
        .speaker_id = std::move(*speaker_id),
        .voice_description = std::move(*voice),
        .role = string_member(element, "role"),
        .gender = string_member(element, "gender"),
        .name = string_member(element, "name"),
    });
  }
  return speakers;
}

// Has no required member, so a summary can come back with every text empty and no themes.
model::ContentSummary read_summary(const json& value) {
  model::ContentSummary summary{
      .genre = string_member(value, "genre"),
      .topic = string_member(value, "topic"),
      .style = string_member(value, "style"),
      .key_themes = {},
  };
  if (const json* themes = member(value, "key_themes"); themes != nullptr && themes->is_array()) {
    for (const json& theme : *themes) {
      // Skips entries that are not strings and keeps the order of the rest: ["a", 3, "b"] gives
      // "a" and "b".
      if (theme.is_string()) summary.key_themes.push_back(theme.get<std::string>());
    }
  }
  return summary;
}

}  // namespace

// Keeps an absent text apart from an empty one in the log: None against Some("").
std::string debug_form(const std::optional<std::string>& text) {
  return text ? "Some(" + vexorant::json::quoted_for_display(*text) + ")" : "None";
}

std::expected<model::PreAnalysisOutput, std::string> parse_pre_analysis_response(
    std::string_view answer, std::vector<std::size_t> analyzed_chunk_indices) {
  // With exceptions off, bad syntax gives a discarded value, which the next line turns into the
  // fixed error text.
  const json value = json::parse(answer, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected(std::string(parse_failed_error));

  auto glossary = read_glossary(value);
  if (!glossary) return std::unexpected(std::move(glossary.error()));
  auto speakers = read_speakers(value);
  if (!speakers) return std::unexpected(std::move(speakers.error()));

  std::optional<model::ContentSummary> summary;
  // Only the presence of the member is tested, not its type. Without it the summary stays empty
  // and the analysis still succeeds.
  if (const json* found = member(value, "content_summary"); found != nullptr) {
    summary = read_summary(*found);
    logger::info(log_target, "[Sub:Analyze] Content summary: genre={}, topic={}, style={}, themes={}",
                 debug_form(summary->genre), debug_form(summary->topic), debug_form(summary->style),
                 summary->key_themes.size());
  } else {
    logger::debug(log_target, "[Sub:Analyze] No content summary in response");
  }

  // A missing or mistyped language becomes "auto". The language from the run's settings is not
  // known here, so it cannot fill the gap.
  return model::PreAnalysisOutput{
      .glossary = std::move(*glossary),
      .speakers = std::move(*speakers),
      .primary_language = string_member(value, "primary_language").value_or("auto"),
      .analyzed_chunk_indices = std::move(analyzed_chunk_indices),
      .content_summary = std::move(summary),
  };
}

}  // namespace vexorant::commands::pre_analysis
