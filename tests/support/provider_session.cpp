/*
 * Starts a headless program whose providers are already redirected, then saves their keys through
 * its own save_api_key call. The base URLs have to be in the environment handed to the base class,
 * because the child gets it at launch; the keys can only follow once it runs. ready() therefore
 * covers both steps.
 */
#include "support/provider_session.hpp"

#include <gtest/gtest.h>

namespace vexorant::test_support {
namespace {

std::vector<std::string> with_base_urls(const std::vector<ProviderAt>& providers,
                                        std::vector<std::string> environment) {
  for (const ProviderAt& provider : providers) environment.push_back(provider.base_url_entry);
  return environment;
}

std::vector<ProviderKey> keys_of(const std::vector<ProviderAt>& providers) {
  std::vector<ProviderKey> keys;
  for (const ProviderAt& provider : providers) keys.push_back(provider.key);
  return keys;
}

}  // namespace

bool save_keys(HeadlessSession& app, const std::vector<ProviderKey>& keys) {
  bool all = true;
  for (const auto& [provider, key] : keys) {
    const nlohmann::json saved = app.call_when_database_ready("save_api_key", {{"provider", provider}, {"key", key}});
    // The is_object test comes first because value() throws on JSON that is not an object.
    const bool taken = saved.is_object() && saved.value("ok", false);
    EXPECT_TRUE(taken) << provider << ": " << saved.dump();
    // A refused key does not end the loop, so each refusal gets its own failure message.
    all = all && taken;
  }
  return all;
}

ProviderSession::ProviderSession(const std::filesystem::path& binary, const std::filesystem::path& data_home,
                                 const std::vector<ProviderAt>& providers, const std::vector<std::string>& environment)
    : HeadlessSession(binary, data_home, with_base_urls(providers, environment)) {
  EXPECT_TRUE(started());
  // No key is sent to a program that did not start.
  ready_ = started() && save_keys(*this, keys_of(providers));
}

}  // namespace vexorant::test_support
