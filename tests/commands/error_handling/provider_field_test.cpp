// What of a provider's error field may be copied on: codes pass, keys, tokens and links
// in any place of it do not.
#include "commands/error_handling/provider_field.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vexorant::commands::error_handling {
namespace {

TEST(ProviderFieldTest, CodesPassAndCredentialsOrLinksDoNot) {
  const std::string long_line(300, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {"invalid_api_key", "invalid_api_key"},
      {"RESOURCE_EXHAUSTED", "RESOURCE_EXHAUSTED"},
      {"context_length_exceeded", "context_length_exceeded"},
      {"rate-limit.exceeded", "rate-limit.exceeded"},
      {"gsk_test", "[SECRET]"},
      {"gsk_LeakedKey0123456789abcdefABCDEF", "[SECRET]"},
      {"AIzaSyA-1234567890abcdefghijklmnopqrstu", "[SECRET]"},
      {"sk-proj-abc", "[SECRET]"},
      {"ya29.a0AfH6SMB", "[SECRET]"},
      {"Bearer gsk_abc", "[SECRET] [SECRET]"},
      {"key=gsk_abc", "[SECRET]"},
      {"bad key: 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b", "bad key: [SECRET]"},
      {"see https://user:pw@proxy.example/?key=k now", "see [URL] now"},
      {"line\nbreak\ttab", "line break tab"},
      {"caf\xC3\xA9_error", "caf\xC3\xA9_error"},
      {long_line, std::string(100, 'x') + "..."},
  };
  for (const auto& [field, shown] : cases) {
    EXPECT_EQ(redact_provider_field(field), shown) << field;
  }
}

}  // namespace
}  // namespace vexorant::commands::error_handling
