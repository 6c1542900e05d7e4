// Splitting a speech model identifier.
#include "commands/transcription_core/speech_model.hpp"

#include <fmt/format.h>

#include "utils/unicode_text.hpp"

namespace vexorant::commands::transcription_core {

namespace {

// Splits a speech model identifier at its first colon into a provider choice and a model name. The
// functions after the parser turn that choice into the stored key's name, the display name and the
// message for a missing key.
constexpr std::string_view kDefaultGroqModel = "whisper-large-v3-turbo";

}  // namespace

SpeechModelChoice parse_speech_model(std::string_view identifier) {
  const std::size_t colon = identifier.find(':');
  // Without a colon the whole text is dropped, so even a bare "openai" gives Groq's default model.
  if (colon == std::string_view::npos) return SpeechModelChoice{std::string(kDefaultGroqModel), false};
  // Later colons stay in the model: "OpenAI:a:b" gives OpenAI with "a:b".
  const bool is_openai = utils::to_lower(identifier.substr(0, colon)) == "openai";
  return SpeechModelChoice{std::string(identifier.substr(colon + 1)), is_openai};
}

std::string_view provider_key_name(const SpeechModelChoice& choice) { return choice.is_openai ? "openai" : "groq"; }

std::string_view provider_display_name(const SpeechModelChoice& choice) { return choice.is_openai ? "OpenAI" : "Groq"; }

std::string missing_api_key_message(const SpeechModelChoice& choice) {
  return fmt::format("{} API key not configured. Please set it in Settings first.", provider_display_name(choice));
}

}  // namespace vexorant::commands::transcription_core
