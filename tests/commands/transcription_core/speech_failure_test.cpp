// A speech service's failure reply, from the chunk request against the loopback fake to
// the stored error's classification: the run that got no transcript carries the status
// where the task error classification reads it, for the plain run and the pipeline alike.
#include "commands/transcription_core/speech_failure.hpp"

#include <gtest/gtest.h>

#include "commands/error_handling/task_error.hpp"
#include "commands/transcription_core/chunk_request.hpp"
#include "commands/transcription_core/speech_client.hpp"
#include "fakes/scoped_env.hpp"
#include "fakes/transcription_fake.hpp"
#include "runtime/clock.hpp"
#include "support/media_makers.hpp"
#include "support/provider_hosts.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::transcription_core {
namespace {

using fakes::Reply;
using fakes::TranscriptionFake;

// Checks that a speech service's status survives being turned into text. The first test scripts
// one failure reply at a time, takes the error from transcribe_chunk, wraps it in the two forms a
// run may store, and classifies both. The second needs no server and checks the wrapping of errors
// that carry no status, and of runs without any error. The classifier is handed nothing but the
// stored string, so the wording made on one side must stay readable on the other.
constexpr std::string_view kFailureKey = "gsk_speech_failure_key";

// A scripted reply and the classification both stored forms must get.
struct ClassifiedCase {
  const char* name;
  Reply reply;
  std::string code;
  std::string user_message;
  std::vector<std::string> user_actions;
  // True for the rate limit alone; an exhausted quota is expected to be final.
  bool recoverable;
};

TEST(SpeechFailureTest, TheStoredErrorIsClassifiedByTheServicesStatus) {
  test_support::TempDir dir;
  fakes::ScopedEnv env;
  TranscriptionFake groq(fakes::TranscriptionApi::Groq, std::string(kFailureKey));
  ASSERT_TRUE(groq.started());
  test_support::point_at(env, groq);
  const auto chunk = test_support::make_tone(dir.path() / "chunk.mp3", 0.5, 16000);
  const http::Client client = build_speech_client().value();
  // The sleeper points at this clock, so the clock is declared first and outlives it. Both go to
  // transcribe_chunk through RetryTiming, which lets the test supply the time that retries use.
  runtime::ManualClock clock;
  runtime::ManualSleeper sleeper{&clock};

  const ClassifiedCase cases[] = {
      {"Unauthorized",
       TranscriptionFake::error(401, "Invalid API Key", "invalid_request_error", "invalid_api_key"),
       "UNAUTHORIZED",
       "Invalid API key",
       {"Check API key settings"},
       false},
      {"Forbidden",
       TranscriptionFake::error(403, "Access denied", "permission_denied", "permission_denied"),
       "FORBIDDEN",
       "API key does not have access to this model",
       {"Check model access permissions", "Try a different model"},
       false},
      {"NotFound",
       TranscriptionFake::error(404, "The model does not exist", "invalid_request_error", "model_not_found"),
       "NOT_FOUND",
       "Requested resource not found",
       {"Check model configuration"},
       false},
      {"RateLimited",
       TranscriptionFake::rate_limited(1),
       "RETRYABLE",
       "Rate limit reached, waiting before retry...",
       {"System will retry automatically"},
       true},
      {"QuotaExhausted",
       TranscriptionFake::quota_exhausted(),
       "QUOTA_EXCEEDED",
       "API quota exhausted",
       {"Try again later", "Upgrade plan"},
       false},
  };
  for (const ClassifiedCase& c : cases) {
    SCOPED_TRACE(c.name);
    groq.script({c.reply});
    auto sent =
        transcribe_chunk(client, chunk, std::string(kFailureKey), parse_speech_model("groq:whisper-large-v3-turbo"),
                         std::nullopt, std::nullopt, TranscriptionConfig{}, RetryTiming{&sleeper, &clock});
    ASSERT_FALSE(sent.has_value());
    const std::string chunk_error = sent.error();

    // A run of one chunk, number 0, that failed: the least that gives no_results_error a failure
    // to carry.
    const std::string plain = no_results_error({{0, std::unexpected(chunk_error)}});
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with this prefix. The status itself comes next and differs by case.
    EXPECT_EQ(plain.rfind("Transcription failed: no results returned (speech service status ", 0), 0u) << plain;
    EXPECT_NE(plain.find(chunk_error), std::string::npos) << plain;
    // The pipeline form is assembled here and lacks the words "no results returned", so
    // classification must not depend on them.
    const std::string pipeline = "Transcription failed: " + carried_speech_failure(chunk_error);
    for (const std::string& stored : {plain, pipeline}) {
      const error_handling::TaskErrorInfo info = error_handling::classify_task_error(stored);
      EXPECT_EQ(info.code, c.code) << stored;
      EXPECT_EQ(info.user_message, c.user_message);
      EXPECT_EQ(info.user_actions, c.user_actions);
      EXPECT_EQ(info.is_recoverable, c.recoverable);
      // Classifying adds fields but leaves the stored text whole, prefix included.
      EXPECT_EQ(info.message, stored);
    }
  }
}

// An error with no service status gets no status prefix: carried_speech_failure returns it
// unchanged, and no_results_error only puts it in parentheses.
TEST(SpeechFailureTest, OtherFailuresTravelAsTheyStand) {
  const std::string transport = "API request failed: error sending request for url ([URL]): connection refused";
  EXPECT_EQ(carried_speech_failure(transport), transport);
  // Chunk 0 came back empty and chunk 1 failed. The failure is found although it is not the first
  // entry, and the empty reply adds nothing to the text.
  EXPECT_EQ(no_results_error({{0, model::WhisperVerboseJson{}}, {1, std::unexpected(transport)}}),
            "Transcription failed: no results returned (" + transport + ")");
  // Replies that came back but held nothing: there is no failure to carry.
  EXPECT_EQ(no_results_error({{0, model::WhisperVerboseJson{}}}), "Transcription failed: no results returned");
  // With no chunks at all the message is the same as for empty replies, without parentheses.
  EXPECT_EQ(no_results_error({}), "Transcription failed: no results returned");
}

}  // namespace
}  // namespace vexorant::commands::transcription_core
