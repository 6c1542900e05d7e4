// What the page is told about an offered release: {"version", "body", "date"}, all three
// always written, `body` and `date` null when the manifest has no notes or no date.
#pragma once

#include <optional>
#include <string>
#include <type_traits>

#include "commands/updater/updater.hpp"
#include "json/io.hpp"

namespace vexorant::commands::updater {

struct UpdateInfo {
  std::string version;
  std::optional<std::string> body;
  std::optional<std::string> date;  // RFC 3339 in UTC, whole seconds, "+00:00"
  bool operator==(const UpdateInfo&) const = default;
};

constexpr auto json_descriptor(std::type_identity<UpdateInfo>) {
  return json::record<UpdateInfo>("struct UpdateInfo", json::field("version", &UpdateInfo::version),
                                  json::field("body", &UpdateInfo::body), json::field("date", &UpdateInfo::date));
}

UpdateInfo to_update_info(const FoundUpdate& update);

}  // namespace vexorant::commands::updater
