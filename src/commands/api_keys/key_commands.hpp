// The page's commands on stored keys: save one encrypted, delete it, and tell whether a
// usable key is stored, with its masked preview and the time of its last successful test.
//
// Each body blocks (SQL, the key file); the router runs it as a task of its own. A
// success is an envelope for the page; a failure is the plain rejection text ("Unsupported
// provider", "Database not initialized", the key file's or SQLite's error), no envelope.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "commands/api_keys/api_key_context.hpp"
#include "json/api_response.hpp"
#include "model/api_key_records.hpp"

namespace vexorant::commands::api_keys {

template <class Data>
using CommandReply = std::expected<json::ApiResponse<Data>, std::string>;

// Encrypts `key` exactly as given (not trimmed; an empty key is stored too), stores it
// and drops the provider's last-checked entry, in one transaction; then checkpoints the
// write-ahead log.
CommandReply<json::NoData> save_api_key(std::string_view provider, std::string_view key,
                                        const ApiKeyContext& context = {});

// Removes both entries of the provider in one transaction (nothing stored is no
// failure); then checkpoints the write-ahead log.
CommandReply<json::NoData> delete_api_key(std::string_view provider, const ApiKeyContext& context = {});

CommandReply<model::ApiKeyStatus> get_api_key_status(std::string_view provider, const ApiKeyContext& context = {});

}  // namespace vexorant::commands::api_keys
