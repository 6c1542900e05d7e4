// Glossary items and speaker profiles found by the audio pre-analysis: read from JSON text
// (alone or as lists) and written as the indented JSON that prompts carry.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/io.hpp"

namespace vexorant::model {

// A key term of the speech with its standard translation.
struct GlossaryItem {
  std::string id;  // also the row id in ai_glossary_terms
  std::string term;
  std::string translation;
  bool keep_original = false;  // the term stays as spoken instead of being translated
  std::optional<std::string> notes;
  bool operator==(const GlossaryItem&) const = default;
};

// One distinct speaker of the source.
struct SpeakerProfile {
  std::string id;          // also the row id in ai_speaker_profiles
  std::string speaker_id;  // the speaker's label within the analysis ("Speaker 1")
  std::string voice_description;
  std::optional<std::string> role;
  std::optional<std::string> gender;
  std::optional<std::string> name;
  bool operator==(const SpeakerProfile&) const = default;
};

constexpr auto json_descriptor(std::type_identity<GlossaryItem>) {
  return json::record<GlossaryItem>("struct GlossaryItem", json::field("id", &GlossaryItem::id),
                                    json::field("term", &GlossaryItem::term),
                                    json::field("translation", &GlossaryItem::translation),
                                    json::field("keep_original", &GlossaryItem::keep_original),
                                    json::field("notes", &GlossaryItem::notes).omit_when_absent());
}

constexpr auto json_descriptor(std::type_identity<SpeakerProfile>) {
  return json::record<SpeakerProfile>("struct SpeakerProfile", json::field("id", &SpeakerProfile::id),
                                      json::field("speaker_id", &SpeakerProfile::speaker_id),
                                      json::field("voice_description", &SpeakerProfile::voice_description),
                                      json::field("role", &SpeakerProfile::role).omit_when_absent(),
                                      json::field("gender", &SpeakerProfile::gender).omit_when_absent(),
                                      json::field("name", &SpeakerProfile::name).omit_when_absent());
}

// Readers of JSON text; a list fails on its first element that does not read.
std::expected<GlossaryItem, std::string> deserialize_glossary_item(std::string_view text);
std::expected<SpeakerProfile, std::string> deserialize_speaker_profile(std::string_view text);
std::expected<std::vector<GlossaryItem>, std::string> deserialize_glossary_item_list(std::string_view text);
std::expected<std::vector<SpeakerProfile>, std::string> deserialize_speaker_profile_list(std::string_view text);

// Writers of the indented prompt form: one record into a writer of that layout, or a whole
// list as text ("[]" when empty). Absent optional members are left out.
void serialize_glossary_item(json::Writer& writer, const GlossaryItem& item);
void serialize_speaker_profile(json::Writer& writer, const SpeakerProfile& profile);
std::string serialize_glossary_item_list(const std::vector<GlossaryItem>& items);
std::string serialize_speaker_profile_list(const std::vector<SpeakerProfile>& profiles);

}  // namespace vexorant::model

namespace vexorant::json {

// Compiled once, in glossary.cpp.
extern template struct RecordCodec<model::GlossaryItem>;
extern template struct RecordCodec<model::SpeakerProfile>;

}  // namespace vexorant::json
