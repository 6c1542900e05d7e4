// Which speech-to-text provider and model a "provider:model" identifier names, and what
// the provider choice decides: the stored key to read and the name shown to the user.
#pragma once

#include <string>
#include <string_view>

namespace vexorant::commands::transcription_core {

struct SpeechModelChoice {
  std::string model;       // sent to the provider as it is
  bool is_openai = false;  // false: Groq, the provider of every other identifier
  bool operator==(const SpeechModelChoice&) const = default;
};

// The text after the first ":" is the model, the text before it (any case) picks OpenAI
// when it reads "openai". Without a ":" the identifier names Groq's default model.
SpeechModelChoice parse_speech_model(std::string_view identifier);

// "openai" or "groq": the provider whose stored key a run reads.
std::string_view provider_key_name(const SpeechModelChoice& choice);
// "OpenAI" or "Groq".
std::string_view provider_display_name(const SpeechModelChoice& choice);
// "<Provider> API key not configured. Please set it in Settings first."
std::string missing_api_key_message(const SpeechModelChoice& choice);

}  // namespace vexorant::commands::transcription_core
