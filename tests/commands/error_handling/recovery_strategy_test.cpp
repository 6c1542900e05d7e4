#include "commands/error_handling/recovery_strategy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vexorant::commands::error_handling {
namespace {

const Retry kNetwork{{1000, 10000, 2.0, 3, BackoffKind::Exponential}};
const Retry kServer{{2000, 30000, 2.0, 3, BackoffKind::Exponential}};
const Retry kRequestTimeout{{1000, 5000, 2.0, 2, BackoffKind::Exponential}};
const Retry kUnavailable{{10000, 60000, 1.2, 4, BackoffKind::Linear}};
const Retry kGroqFlex{{10000, 60000, 1.2, 5, BackoffKind::Linear}};
const Retry kRateLimit{{5000, 60000, 1.5, 5, BackoffKind::ServerHint}};

const Abort kUnauthorized{"UNAUTHORIZED", "Invalid API key", {"Check API key settings"}};
const Abort kAuth{"AUTH_ERROR", "Invalid or expired API key", {"Check API key settings", "Set API key again"}};

std::string describe(const RecoveryStrategy& strategy) {
  if (const auto* r = std::get_if<Retry>(&strategy)) {
    return "Retry " + std::to_string(r->policy.initial_delay_ms) + "/" + std::to_string(r->policy.max_delay_ms) + " x" +
           std::to_string(r->policy.max_attempts);
  }
  if (const auto* c = std::get_if<Conditional>(&strategy)) return "Conditional " + c->message;
  const auto& a = std::get<Abort>(strategy);
  return "Abort " + a.code + " " + a.user_message;
}

TEST(DetectProvider, HostsAndNamesInOrder) {
  struct Case {
    std::string text;
    ApiProvider provider;
  };
  const Case cases[] = {
      {"POST https://API.OPENAI.COM/v1/audio failed", ApiProvider::OpenAI},
      {"groq:whisper-large-v3-turbo failed", ApiProvider::OpenAI},  // "whisper" is tested first
      {"error sending request for url (https://generativelanguage.googleapis.com/v1beta)", ApiProvider::Gemini},
      {"Gemini 2.5 Flash: blocked", ApiProvider::Gemini},
      {"https://api.groq.com/openai/v1 said no", ApiProvider::Groq},
      {"GROQ rate limit", ApiProvider::Groq},
      {"gemini and groq", ApiProvider::Gemini},
      {"something else", ApiProvider::Unknown},
      {"", ApiProvider::Unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detect_provider(c.text), c.provider) << c.text;
  }
}

TEST(DecideRecovery, FirstMatchingRuleDecides) {
  struct Case {
    std::string text;
    RecoveryStrategy expected;
  };
  const Case cases[] = {
      // A status anywhere outranks every word rule.
      {"HTTP 503 Service Unavailable", kUnavailable},
      {"http 501", kServer},
      {"connection reset, status: 401", kUnauthorized},
      {"Error: 429 You exceeded your current quota",
       Abort{"QUOTA_EXCEEDED", "API quota exhausted", {"Try again later", "Upgrade plan"}}},
      {"status 429 rate limit", kRateLimit},
      {"groq request failed (422)", Conditional{"Processing anomaly detected; retrying", std::nullopt, 1, true}},
      {"openai request failed (422)",
       Abort{"UNPROCESSABLE", "Request cannot be processed", {"Check input parameters"}}},
      // Network words.
      {"Operation timed out", kNetwork},
      {"dns error: failed to resolve host name", kNetwork},
      {"Broken pipe", kNetwork},
      {"stream closed", kNetwork},
      {"libcurl could not be initialised", kNetwork},
      {"(600) connect failed", kNetwork},  // 600 is no status, so the words decide
      // Keys.
      {"Groq API key not configured",
       Abort{"API_KEY_NOT_CONFIGURED", "API key not configured", {"Set up API key in Settings"}}},
      {"Authentication rejected", kAuth},
      {"invalid_api_key", kAuth},
      // Quota words without a status.
      {"insufficient_quota", Abort{"QUOTA_EXCEEDED", "API quota exhausted", {"Try again later", "Upgrade API plan"}}},
      // Gemini only.
      {"Gemini response blocked",
       Conditional{"Content blocked by safety filters; using original subtitles", std::nullopt, 0, false}},
      {"gemini finish reason RECITATION",
       Conditional{"Recitation issue detected; retrying with adjusted parameters",
                   std::pair<std::string, std::string>{"temperature", "+0.2"}, 1, true}},
      {"Content blocked", Abort{"UNKNOWN_ERROR", "Processing failed: Content blocked", {"Retry task"}}},
      // "error" with "request" or "send".
      {"Upstream error while handling request", kNetwork},
      {"error: could not send", kNetwork},
      {"Something odd", Abort{"UNKNOWN_ERROR", "Processing failed: Something odd", {"Retry task"}}},
      {"", Abort{"UNKNOWN_ERROR", "Processing failed: ", {"Retry task"}}},
  };
  for (const Case& c : cases) {
    const RecoveryStrategy got = decide_recovery(c.text);
    EXPECT_EQ(got, c.expected) << c.text << " -> " << describe(got);
  }
}

TEST(DecideRecovery, UnknownErrorQuotesAnExcerptOfTheRawText) {
  const std::string text = "Weird Failure " + std::string(150, 'X');
  const auto abort = std::get<Abort>(decide_recovery(text));
  EXPECT_EQ(abort.user_message, "Processing failed: " + text.substr(0, 100) + "...");
}

TEST(DecideRecoveryForStatus, EveryStatusHasItsRow) {
  for (std::uint16_t status = 100; status <= 599; ++status) {
    const RecoveryStrategy got = decide_recovery_for_status(status, "plain text", ApiProvider::Unknown);
    RecoveryStrategy expected;
    switch (status) {
      case 400:
        expected = Abort{"BAD_REQUEST", "Invalid request parameters", {"Check input file"}};
        break;
      case 401:
        expected = kUnauthorized;
        break;
      case 403:
        expected = Abort{"FORBIDDEN",
                         "API key does not have access to this model",
                         {"Check model access permissions", "Try a different model"}};
        break;
      case 404:
        expected = Abort{"NOT_FOUND", "Requested resource not found", {"Check model configuration"}};
        break;
      case 408:
        expected = kRequestTimeout;
        break;
      case 413:
        expected = Abort{"PAYLOAD_TOO_LARGE", "File too large", {"File will be chunked automatically"}};
        break;
      case 422:
        expected = Abort{"UNPROCESSABLE", "Request cannot be processed", {"Check input parameters"}};
        break;
      case 429:
        expected = kRateLimit;
        break;
      case 498:
        expected = kGroqFlex;
        break;
      case 503:
        expected = kUnavailable;
        break;
      default:
        if (status == 500 || status == 501 || status == 502 || status >= 504) {
          expected = kServer;
        } else {
          const std::string code = std::to_string(status);
          expected = Abort{"HTTP_" + code, "Request failed (HTTP " + code + ")", {"Retry task"}};
        }
    }
    EXPECT_EQ(got, expected) << status << " -> " << describe(got);
  }
  EXPECT_EQ(decide_recovery_for_status(400, "API_KEY_INVALID", ApiProvider::Gemini), RecoveryStrategy{kUnauthorized});
  EXPECT_EQ(decide_recovery_for_status(400, "API key not valid. Please pass a valid key", ApiProvider::Gemini),
            RecoveryStrategy{kUnauthorized});
}

TEST(IsRetryableError, RetryAndRetryingConditionals) {
  EXPECT_TRUE(is_retryable_error("connection refused"));
  EXPECT_TRUE(is_retryable_error("gemini recitation"));
  EXPECT_FALSE(is_retryable_error("gemini safety"));
  EXPECT_FALSE(is_retryable_error("status 401"));
  EXPECT_FALSE(is_retryable_error("nothing matches"));
}

}  // namespace
}  // namespace vexorant::commands::error_handling
