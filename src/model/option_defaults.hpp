// The values that fill missing members of the subtask option records, each made afresh on
// every call, and the migration of the one retired Gemini model id.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexorant::model {

// The id of the first refinement chain entry ("gemini-2.5-flash-lite"); the chain is built
// on first use. The default Gemini model of every option record.
std::string default_refine_model();
std::string default_gemini_model();  // the same as default_refine_model

std::string default_transcribe_model();               // "openai:whisper-1", plain transcription
std::string default_pipeline_transcribe_model();      // "groq:whisper-large-v3-turbo", the pipeline
std::string default_primary_language();               // "auto"
std::string default_glossary_mode();                  // "15min"
std::string default_refinement_mode();                // "audio"
std::vector<std::string> default_srt_formats();       // ["srt"]
std::vector<std::string> default_markdown_formats();  // ["markdown"]

// Replaces the retired "gemini-3.1-flash-lite-preview" (exactly; case counts) by
// "gemini-2.5-flash-lite" and logs the change with `context`; any other id stays.
void migrate_legacy_model(std::string& model, std::string_view context);

}  // namespace vexorant::model
