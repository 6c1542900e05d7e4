// The release manifest that the update endpoint publishes, and the choice of the package
// for this platform in it:
//
//   {"version": "1.2.0", "notes": "...", "pub_date": "2025-03-01T08:30:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
//
// or, for a single package, "url" and "signature" at the top instead of "platforms".
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/semantic_version.hpp"

namespace vexorant::commands::updater {

struct PackageLocation {
  std::string url;
  std::string signature;  // the signature text (see package_signature.hpp)
  bool operator==(const PackageLocation&) const = default;
};

// Platform key to its package; only entries with both a text `url` and a text
// `signature` are kept.
using PlatformPackages = std::map<std::string, PackageLocation, std::less<>>;

struct ReleaseManifest {
  std::string version_text;  // as the manifest gives it
  config::SemanticVersion version;
  std::optional<std::string> notes;
  std::optional<std::int64_t> published_at;  // Unix seconds
  std::variant<PlatformPackages, PackageLocation> packages;
};

// Fails when the value is no usable manifest: `version` missing or not a semantic version,
// `notes` or `pub_date` of the wrong kind or form (null counts as absent), `platforms`
// not an object, or neither `platforms` nor a top-level `url` and `signature`.
std::expected<ReleaseManifest, std::string> read_release_manifest(const nlohmann::json& value);

// The keys a package for this build is looked up under, in order: "<os>-<arch>-<kind>"
// (left out when the kind is "unknown"), then "<os>-<arch>".
std::vector<std::string> platform_keys(std::string_view os, std::string_view arch, std::string_view kind);

// The first of `keys` with a package, or the top-level package. The failure text names
// the keys tried: "None of the fallback platforms `["linux-x86_64"]` were found in the
// response `platforms` object".
std::expected<PackageLocation, std::string> package_for_platform(const ReleaseManifest& manifest,
                                                                 const std::vector<std::string>& keys);

}  // namespace vexorant::commands::updater
