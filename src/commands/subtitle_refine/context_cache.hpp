// The three plain requests around chunked refinement: counting the tokens of the whole
// word data, storing it in a Gemini context cache, and deleting that cache. Each asks the
// circuit breaker first; counting and creating report their outcome to it, deleting does
// not. None is retried.
#pragma once

#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

namespace vexorant::commands::subtitle_refine {

inline constexpr std::string_view refine_cache_display_name = "subtitle-refine-cache";
inline constexpr std::string_view refine_cache_ttl = "3600s";

// The "totalTokens" of the system prompt and the data message (0 when the answer has no
// such non-negative integer). Errors: the breaker's cooldown text, "Failed to count tokens:
// {}" (transport), the mapped Gemini error ("count_tokens"), "Failed to parse countTokens
// response: {}".
// A stop request ends it with "Cancelled", recorded nowhere (so for the two below).
std::expected<std::uint64_t, std::string> count_refine_tokens(std::string_view api_key, std::string_view model,
                                                              std::string_view system_prompt,
                                                              std::string_view data_message, std::stop_token stop = {});

// The name of a new cache holding the system prompt and the data message for an hour.
// Errors: the cooldown text, "Failed to create Gemini cache: {}" (transport), the mapped
// Gemini error ("create_cache"), "Failed to parse cache response: {}", "Cache response
// missing 'name' field".
std::expected<std::string, std::string> create_refine_cache(std::string_view api_key, std::string_view model,
                                                            std::string_view system_prompt,
                                                            std::string_view data_message, std::stop_token stop = {});

// Skipped while the cooldown runs (the cache then expires on its own); failures are only
// logged. A stopped run still sends it, to clean up what it made, so it has a short limit
// of its own (a few seconds) instead of the run's stop token: a stalled service holds the
// stopped run no longer than that.
void delete_refine_cache(std::string_view api_key, std::string_view cache_name);

}  // namespace vexorant::commands::subtitle_refine
