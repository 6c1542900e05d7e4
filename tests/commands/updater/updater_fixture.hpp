// What the update command tests share: the release endpoint fake, a signing key that the
// updater settings trust, no proxy variables, an application whose channel messages are
// kept, the pending-update state and the update log lines.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/updater/log_target.hpp"
#include "commands/updater/pending_update.hpp"
#include "commands/updater/update_commands.hpp"
#include "commands/updater/updater_settings.hpp"
#include "fakes/scoped_env.hpp"
#include "fakes/update_fake.hpp"
#include "json/io.hpp"
#include "shell/app.hpp"
#include "shell/channel.hpp"
#include "support/log_capture.hpp"
#include "update_signer.hpp"

namespace vexorant::commands::updater::testing {

inline constexpr const char* kProxyVariables[] = {"HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                                                  "all_proxy",   "HTTP_PROXY",  "http_proxy"};

// The platform key this build looks its package up under.
inline constexpr const char* kPlatformKey = "linux-x86_64";

// A reply as the page gets it: the JSON text of the value, or "error " and the code.
inline std::string reply_text(const UpdateReply& reply) {
  if (!reply) return "error " + reply.error();
  return *reply ? json::write_text(**reply) : "null";
}

class UpdaterFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(releases.started()) << releases.start_error();
    for (const char* name : kProxyVariables) env.unset(name);
    app->events().listen([this](const std::string& event, const std::string& payload) {
      if (event != shell::kChannelEvent) return;
      std::lock_guard lock(mutex_);
      messages_.push_back(nlohmann::json::parse(payload));
      if (on_message) on_message(messages_.back());
    });
    logs().clear();
  }

  // Delivery ends before the members its listener uses go away.
  void TearDown() override { app->shutdown(); }

 public:
  // Public, so that case tables can script the fakes through the fixture.

  UpdaterSettings settings() const { return {{releases.manifest_url()}, signer.public_key_text()}; }

  // A manifest offering `version` for this platform.
  nlohmann::json manifest(const std::string& version, const std::string& package_url,
                          const std::string& signature) const {
    return {{"version", version}, {"platforms", {{kPlatformKey, {{"url", package_url}, {"signature", signature}}}}}};
  }

  // Serves `bytes` as the package of `version`, signed by the trusted key.
  void publish(const std::string& version, const std::string& bytes) {
    releases.serve_package("app-" + version, bytes);
    releases.serve_manifest(manifest(version, releases.package_url("app-" + version), signer.sign(bytes)));
  }

  // The messages sent on channel `id`, after every queued event was delivered.
  std::vector<nlohmann::json> channel_messages(shell::ChannelId id = kChannel) {
    app->events().flush();
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    for (const auto& message : messages_) {
      if (message.at("id") == id) out.push_back(message.at("message"));
    }
    return out;
  }

  static test_support::LogCapture& logs() { return test_support::LogCapture::instance(); }
  static std::vector<std::string> update_lines() { return logs().lines(log_target); }

  static constexpr shell::ChannelId kChannel = 7;

  fakes::UpdateFake releases;
  UpdateSigner signer;
  fakes::ScopedEnv env;
  shell::AppHandle app = std::make_shared<shell::App>("app.test");
  shell::Channel channel{app, kChannel};
  PendingUpdateState state;
  // Called on the delivery thread for every channel message, after it was kept.
  std::function<void(const nlohmann::json&)> on_message;

 private:
  std::mutex mutex_;
  std::vector<nlohmann::json> messages_;
};

}  // namespace vexorant::commands::updater::testing
