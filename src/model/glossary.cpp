// The readers and prompt writers of glossary items and speaker profiles.
#include "model/glossary.hpp"

namespace vexorant::json {

// These explicit instantiations supply the code that the header's extern template lines promise. A
// record declared there without its line here leaves other sources with unresolved symbols at link
// time.
template struct RecordCodec<model::GlossaryItem>;
template struct RecordCodec<model::SpeakerProfile>;

}  // namespace vexorant::json

namespace vexorant::model {

// A failed read comes back as the error string of the result, not as a partly filled item.
std::expected<GlossaryItem, std::string> deserialize_glossary_item(std::string_view text) {
  return json::read_text<GlossaryItem>(text);
}

std::expected<SpeakerProfile, std::string> deserialize_speaker_profile(std::string_view text) {
  return json::read_text<SpeakerProfile>(text);
}

std::expected<std::vector<GlossaryItem>, std::string> deserialize_glossary_item_list(std::string_view text) {
  return json::read_text<std::vector<GlossaryItem>>(text);
}

std::expected<std::vector<SpeakerProfile>, std::string> deserialize_speaker_profile_list(std::string_view text) {
  return json::read_text<std::vector<SpeakerProfile>>(text);
}

// The caller owns the writer and so decides the layout; the list writers below take no writer and
// return finished text instead.
void serialize_glossary_item(json::Writer& writer, const GlossaryItem& item) {
  json::codec_for<GlossaryItem>::write(writer, item);
}

void serialize_speaker_profile(json::Writer& writer, const SpeakerProfile& profile) {
  json::codec_for<SpeakerProfile>::write(writer, profile);
}

std::string serialize_glossary_item_list(const std::vector<GlossaryItem>& items) { return json::write_indented(items); }

std::string serialize_speaker_profile_list(const std::vector<SpeakerProfile>& profiles) {
  return json::write_indented(profiles);
}

}  // namespace vexorant::model
