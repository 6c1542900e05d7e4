// Speech model identifiers, the provider they pick and what that choice names.
#include "commands/transcription_core/speech_model.hpp"

#include <gtest/gtest.h>

#include "commands/transcription_core/speech_client.hpp"

namespace vexorant::commands::transcription_core {
namespace {

// Checks how a speech model identifier is split into a provider and a model, and how that choice
// leads to the key's name and the message for a missing key. The table feeds the split test row by
// row, while the client test stands apart and looks at the built client's options and the error
// text.
struct SpeechModelCase {
  const char* identifier;
  const char* model;
  bool is_openai;
};

// The prefix is matched without regard to case, but the model keeps its own: "OpenAI:Whisper-1"
// gives "Whisper-1". Nothing is trimmed, so the space in " openai:whisper-1" stops the match, and
// an unknown prefix such as "azure" is not OpenAI yet keeps the model it named.
const SpeechModelCase kModelCases[] = {
    {"groq:whisper-large-v3-turbo", "whisper-large-v3-turbo", false},
    {"openai:whisper-1", "whisper-1", true},
    {"OpenAI:Whisper-1", "Whisper-1", true},
    {"OPENAI:gpt-4o-transcribe", "gpt-4o-transcribe", true},
    // Without a colon the identifier names Groq's default model, whatever it said.
    {"whisper-1", "whisper-large-v3-turbo", false},
    {"", "whisper-large-v3-turbo", false},
    {"azure:whisper-1", "whisper-1", false},
    {"openai:", "", true},
    {"openai:ns:model: x ", "ns:model: x ", true},
    {" openai:whisper-1", "whisper-1", false},
};

TEST(SpeechModel, SplitsAtTheFirstColonAndPicksTheProvider) {
  for (const SpeechModelCase& c : kModelCases) {
    SCOPED_TRACE(c.identifier);
    EXPECT_EQ(parse_speech_model(c.identifier), (SpeechModelChoice{c.model, c.is_openai}));
  }
}

TEST(SpeechModel, TheProviderChoiceNamesTheKeyAndTheMessage) {
  const SpeechModelChoice groq = parse_speech_model("groq:whisper-large-v3");
  const SpeechModelChoice openai = parse_speech_model("openai:whisper-1");
  EXPECT_EQ(provider_key_name(groq), "groq");
  EXPECT_EQ(provider_key_name(openai), "openai");
  EXPECT_EQ(missing_api_key_message(groq), "Groq API key not configured. Please set it in Settings first.");
  EXPECT_EQ(missing_api_key_message(openai), "OpenAI API key not configured. Please set it in Settings first.");
}

TEST(SpeechClient, BuildsWithTheSpeechSettingsAndNamesABuildFailure) {
  auto client = build_speech_client();
  ASSERT_TRUE(client.has_value()) << client.error();
  EXPECT_EQ(client->options().user_agent, "Mozilla/5.0 Vexorant/1.0");
  EXPECT_EQ(client->options().total_timeout, std::chrono::milliseconds(120'000));
  EXPECT_FALSE(client->options().proxy.has_value());
  // The error's own message follows the fixed prefix unchanged, so the cause stays readable.
  EXPECT_EQ(http_client_error(http::Error{http::ErrorKind::InvalidRequest, "builder error: invalid user agent", {}}),
            "Failed to create HTTP client: builder error: invalid user agent");
}

}  // namespace
}  // namespace vexorant::commands::transcription_core
