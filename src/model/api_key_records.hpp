// The reply records of the API-key commands: the outcome of testing a key against its
// provider, and what is known about the stored key of a provider.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "json/io.hpp"

namespace vexorant::model {

// The `data` of the three key-test commands.
struct ApiKeyTestResult {
  bool ok = false;                     // the provider's model list answered with a 2xx status
  std::optional<std::string> message;  // absent when ok
  bool operator==(const ApiKeyTestResult&) const = default;
};

// The `data` of `get_api_key_status`. The prefix and suffix are a masked preview of the
// stored key, never the key itself.
struct ApiKeyStatus {
  bool configured = false;
  std::optional<std::int64_t> last_checked;  // Unix seconds of the last successful test
  std::optional<std::string> key_prefix;
  std::optional<std::string> key_suffix;
  bool operator==(const ApiKeyStatus&) const = default;
};

constexpr auto json_descriptor(std::type_identity<ApiKeyTestResult>) {
  return json::record<ApiKeyTestResult>("struct ApiKeyTestResult", json::field("ok", &ApiKeyTestResult::ok),
                                        json::field("message", &ApiKeyTestResult::message));
}

constexpr auto json_descriptor(std::type_identity<ApiKeyStatus>) {
  return json::record<ApiKeyStatus>("struct ApiKeyStatus", json::field("configured", &ApiKeyStatus::configured),
                                    json::field("last_checked", &ApiKeyStatus::last_checked),
                                    json::field("key_prefix", &ApiKeyStatus::key_prefix),
                                    json::field("key_suffix", &ApiKeyStatus::key_suffix));
}

}  // namespace vexorant::model

namespace vexorant::json {

// Compiled once, in api_key_records.cpp, for every user of these records.
extern template struct RecordCodec<model::ApiKeyTestResult>;
extern template struct RecordCodec<model::ApiKeyStatus>;

}  // namespace vexorant::json
