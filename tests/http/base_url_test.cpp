// Service addresses: environment overrides, real hosts as defaults, and plain http only
// for loopback hosts.
#include "http/base_url.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "fakes/scoped_env.hpp"

namespace vexorant::http {
namespace {

struct BaseUrlCase {
  std::string_view name;
  Service service;
  std::optional<std::string> value;     // absent: the variable is unset
  std::optional<std::string> expected;  // absent: refused
};

TEST(BaseUrlTest, EnvironmentDefaultsAndSchemeRules) {
  const BaseUrlCase cases[] = {
      {"groq default", Service::Groq, std::nullopt, "https://api.groq.com"},
      {"openai default", Service::OpenAi, std::nullopt, "https://api.openai.com"},
      {"gemini default", Service::Gemini, std::nullopt, "https://generativelanguage.googleapis.com"},
      {"update default", Service::Update, std::nullopt, "https://download.vexorant.app/release/latest.json"},
      {"empty value means unset", Service::Groq, "", "https://api.groq.com"},
      {"https override", Service::OpenAi, "https://proxy.example.com/openai", "https://proxy.example.com/openai"},
      {"trailing slashes dropped", Service::Gemini, "https://gemini.example.com//", "https://gemini.example.com"},
      {"http on 127.0.0.1", Service::Gemini, "http://127.0.0.1:4321", "http://127.0.0.1:4321"},
      {"http on another 127/8 address", Service::Groq, "http://127.8.9.10:80/", "http://127.8.9.10:80"},
      {"http on localhost", Service::OpenAi, "http://LocalHost:9000/base/", "http://LocalHost:9000/base"},
      {"http on IPv6 loopback", Service::Groq, "http://[::1]:8080", "http://[::1]:8080"},
      {"update endpoint kept whole", Service::Update, "http://127.0.0.1:5000/release/latest.json",
       "http://127.0.0.1:5000/release/latest.json"},
      {"http to a remote host", Service::Gemini, "http://generativelanguage.googleapis.com", std::nullopt},
      {"http to a private address", Service::Groq, "http://192.168.1.10:8080", std::nullopt},
      {"http to a look-alike of localhost", Service::OpenAi, "http://localhost.example.com", std::nullopt},
      {"http to 128.0.0.1", Service::OpenAi, "http://128.0.0.1", std::nullopt},
      {"http update endpoint remote", Service::Update, "http://download.vexorant.app/release/latest.json",
       std::nullopt},
      {"other scheme", Service::Groq, "ftp://127.0.0.1/", std::nullopt},
      {"not a URL", Service::Gemini, "127.0.0.1:4321", std::nullopt},
  };
  for (const BaseUrlCase& c : cases) {
    fakes::ScopedEnv env;
    const std::string variable(base_url_variable(c.service));
    if (c.value) {
      env.set(variable, *c.value);
    } else {
      env.unset(variable);
    }
    const auto url = base_url(c.service);
    if (c.expected) {
      ASSERT_TRUE(url.has_value()) << c.name << ": " << url.error().text;
      EXPECT_EQ(*url, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(url.has_value()) << c.name << ": " << *url;
      EXPECT_EQ(url.error().kind, ErrorKind::InvalidUrl) << c.name;
      EXPECT_NE(url.error().text.find(variable), std::string::npos) << c.name << ": " << url.error().text;
    }
  }
}

TEST(BaseUrlTest, VariableNames) {
  EXPECT_EQ(base_url_variable(Service::Groq), "VEXORANT_GROQ_BASE_URL");
  EXPECT_EQ(base_url_variable(Service::OpenAi), "VEXORANT_OPENAI_BASE_URL");
  EXPECT_EQ(base_url_variable(Service::Gemini), "VEXORANT_GEMINI_BASE_URL");
  EXPECT_EQ(base_url_variable(Service::Update), "VEXORANT_UPDATE_ENDPOINT");
}

TEST(BaseUrlTest, ServiceHostsIgnoreTheEnvironment) {
  fakes::ScopedEnv env;
  env.set("VEXORANT_GROQ_BASE_URL", "http://127.0.0.1:9/openai");
  EXPECT_EQ(service_host(Service::Groq), "api.groq.com");
  EXPECT_EQ(service_host(Service::OpenAi), "api.openai.com");
  EXPECT_EQ(service_host(Service::Gemini), "generativelanguage.googleapis.com");
}

TEST(BaseUrlTest, RefusalTextHidesUserInfoAndQuery) {
  fakes::ScopedEnv env;
  env.set("VEXORANT_GEMINI_BASE_URL", "http://user:hunter2@example.com/v1?key=AIzaSECRET");
  const auto url = base_url(Service::Gemini);
  ASSERT_FALSE(url.has_value());
  EXPECT_EQ(url.error().text.find("hunter2"), std::string::npos) << url.error().text;
  EXPECT_EQ(url.error().text.find("SECRET"), std::string::npos) << url.error().text;
  EXPECT_NE(url.error().text.find("http://example.com/v1"), std::string::npos) << url.error().text;
}

}  // namespace
}  // namespace vexorant::http
