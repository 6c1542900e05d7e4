// Manifest reading and platform package lookup.
#include "commands/updater/release_manifest.hpp"

#include <fmt/format.h>

#include "commands/updater/publication_time.hpp"

namespace vexorant::commands::updater {

namespace {

// A member that may be absent or null; an error when it is there with another kind.
std::expected<std::optional<std::string>, std::string> optional_text(const nlohmann::json& object,
                                                                     std::string_view name) {
  const auto found = object.find(name);
  // The result has three outcomes: an error, success holding nothing, and success holding a text.
  // Callers therefore test the outer and the inner level separately.
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return std::unexpected(fmt::format("`{}` is not a text", name));
  return std::optional<std::string>(found->get<std::string>());
}

// Serves both an entry under `platforms` and the manifest itself, since both carry the two members
// under the same names. It gives no reason for a refusal; the caller decides whether that matters.
std::optional<PackageLocation> location_of(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto url = entry.find("url");
  const auto signature = entry.find("signature");
  // The two end tests must stay ahead of the type tests, which dereference the iterators.
  if (url == entry.end() || signature == entry.end() || !url->is_string() || !signature->is_string()) {
    return std::nullopt;
  }
  return PackageLocation{url->get<std::string>(), signature->get<std::string>()};
}

}  // namespace

std::expected<ReleaseManifest, std::string> read_release_manifest(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(std::string("the manifest is not an object"));
  ReleaseManifest manifest;

  const auto version = optional_text(value, "version");
  if (!version) return std::unexpected(version.error());
  if (!*version) return std::unexpected(std::string("the manifest has no `version`"));
  auto parsed = config::SemanticVersion::parse(**version);
  if (!parsed) return std::unexpected("`version`: " + parsed.error());
  // The original spelling is kept for display and for matching a pending package, while the parsed
  // form serves the comparison with the running version.
  manifest.version_text = **version;
  manifest.version = std::move(*parsed);

  auto notes = optional_text(value, "notes");
  if (!notes) return std::unexpected(notes.error());
  manifest.notes = std::move(*notes);

  const auto date = optional_text(value, "pub_date");
  if (!date) return std::unexpected(date.error());
  if (*date) {
    const auto seconds = parse_rfc3339_seconds(**date);
    // A present but malformed date refuses the whole manifest, not just the date.
    if (!seconds) return std::unexpected("`pub_date`: " + seconds.error());
    manifest.published_at = *seconds;
  }

  // When `platforms` is there, a top-level `url` and `signature` are ignored. A null `platforms`
  // counts as present here, unlike the optional texts, and is refused as not an object.
  if (const auto platforms = value.find("platforms"); platforms != value.end()) {
    if (!platforms->is_object()) return std::unexpected(std::string("`platforms` is not an object"));
    PlatformPackages packages;
    for (const auto& [key, entry] : platforms->items()) {
      // An unusable entry is skipped, so a broken package for one platform does not refuse the
      // manifest for the others. If it was the one needed, package_for_platform reports it as not
      // found.
      if (auto location = location_of(entry)) packages.emplace(key, std::move(*location));
    }
    manifest.packages = std::move(packages);
    return manifest;
  }
  auto single = location_of(value);
  if (!single) return std::unexpected(std::string("the manifest has neither `platforms` nor `url` and `signature`"));
  // This assignment switches the variant to its single-package form, which package_for_platform
  // tests for first.
  manifest.packages = std::move(*single);
  return manifest;
}

std::vector<std::string> platform_keys(std::string_view os, std::string_view arch, std::string_view kind) {
  std::vector<std::string> keys;
  // The more specific key goes first because the lookup takes the first match: "linux", "x86_64",
  // "deb" gives "linux-x86_64-deb", then "linux-x86_64".
  if (kind != "unknown") keys.push_back(fmt::format("{}-{}-{}", os, arch, kind));
  keys.push_back(fmt::format("{}-{}", os, arch));
  return keys;
}

std::expected<PackageLocation, std::string> package_for_platform(const ReleaseManifest& manifest,
                                                                 const std::vector<std::string>& keys) {
  // A single package carries no platform, so it is returned whatever the keys are.
  if (const auto* single = std::get_if<PackageLocation>(&manifest.packages)) return *single;
  const auto& platforms = std::get<PlatformPackages>(manifest.packages);
  for (const std::string& key : keys) {
    if (const auto found = platforms.find(key); found != platforms.end()) return found->second;
  }
  std::string tried = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    tried += fmt::format("{}\"{}\"", i == 0 ? "" : ", ", keys[i]);
  }
  tried += "]";
  // classify_update_error recognises this failure by its wording, so a change to the text must be
  // made there as well.
  return std::unexpected(
      fmt::format("None of the fallback platforms `{}` were found in the response `platforms` object", tried));
}

}  // namespace vexorant::commands::updater
