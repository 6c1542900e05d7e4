// What the shell's updater service is configured with: the release manifest it checks and
// the public key that every update package must be signed with.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vexorant::config {

inline constexpr std::string_view kReleaseManifestUrl = "https://download.vexorant.app/release/latest.json";

// The update-package verification key: Base64 of two lines, each ending with a line feed.
// The first is a comment that ends with the key identifier in 16 upper-case hexadecimal
// digits; the second is Base64 of the algorithm tag "Ed", the 8-byte key identifier and
// the 32-byte Ed25519 public key. Only the public half is configuration; the private key
// that signs release packages is kept by whoever publishes them.
inline constexpr std::string_view kUpdatePublicKey =
    "VmV4b3JhbnQgcmVsZWFzZSBzaWduaW5nIHB1YmxpYyBrZXkgaWQ6IDMzMTA2QTlFQ0FEODEyNDEKUldRekVHcWV5dGdTUWRkdTVGTHN4VXdwekZo"
    "Qzd6Zm1kN3RnU1pQdzBuWno0bGtRdFNDODlYUTEK";

// The plug-in configuration: service name to its settings. Only "updater" has any.
using PluginConfig = std::map<std::string, nlohmann::ordered_json, std::less<>>;

// {"updater": {"endpoints": [<release manifest URL>], "pubkey": <key>}}
PluginConfig plugin_config();

// "https://" and the host of the release manifest URL: what the page may connect to for
// updates. Fails when the URL does not parse.
std::expected<std::string, std::string> update_origin();

}  // namespace vexorant::config
