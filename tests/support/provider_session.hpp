// A `vexorant --headless` pointed at the loopback fakes of its providers, with each
// provider's key saved: the start of most end-to-end runs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/headless_session.hpp"
#include "support/provider_hosts.hpp"

namespace vexorant::test_support {

// A provider as save_api_key names it ("groq", "gemini") with the key to save for it.
using ProviderKey = std::pair<std::string, std::string>;

// Saves every key once the database is open. True when each save was taken; a test
// failure that shows the answer otherwise.
bool save_keys(HeadlessSession& app, const std::vector<ProviderKey>& keys);

// A provider's fake as the program reaches it, with the key the session saves for it.
struct ProviderAt {
  ProviderKey key;
  std::string base_url_entry;
};

template <class Fake>
ProviderAt provider_at(std::string provider, const Fake& fake, std::string_view key) {
  return {{std::move(provider), std::string(key)}, base_url_entry(fake)};
}

// A headless session with every provider's base URL in its environment (besides
// `environment`) and every provider's key saved.
class ProviderSession final : public HeadlessSession {
 public:
  ProviderSession(const std::filesystem::path& binary, const std::filesystem::path& data_home,
                  const std::vector<ProviderAt>& providers, const std::vector<std::string>& environment = {});

  // The program started and took every key.
  bool ready() const { return ready_; }

 private:
  bool ready_ = false;
};

}  // namespace vexorant::test_support
