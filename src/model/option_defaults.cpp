// The default values of the subtask option records.
#include "model/option_defaults.hpp"

#include "model/model_chains.hpp"

namespace vexorant::model {

// Calling front on an empty chain would be undefined, so this relies on refine_models having an
// entry. The id is copied, so callers may change theirs freely.
std::string default_refine_model() { return refine_models().front().id; }
// Delegates so that the two defaults cannot drift apart.
std::string default_gemini_model() { return default_refine_model(); }

std::string default_transcribe_model() { return "openai:whisper-1"; }
std::string default_pipeline_transcribe_model() { return "groq:whisper-large-v3-turbo"; }
std::string default_primary_language() { return "auto"; }
std::string default_glossary_mode() { return "15min"; }
std::string default_refinement_mode() { return "audio"; }
std::vector<std::string> default_srt_formats() { return {"srt"}; }
std::vector<std::string> default_markdown_formats() { return {"markdown"}; }

}  // namespace vexorant::model
