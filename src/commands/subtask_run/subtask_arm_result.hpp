// How the work of one subtask type ends: the path of its primary output file, or a
// failure. An early failure was found before the work began; the caller records it and
// wakes the scheduler itself. Any other failure is the error of the work.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vexorant::commands::subtask_run {

struct ArmFailure {
  std::string message;
  bool early = false;
  bool operator==(const ArmFailure&) const = default;
};

using ArmResult = std::expected<std::filesystem::path, ArmFailure>;

inline std::unexpected<ArmFailure> early_failure(std::string message) {
  return std::unexpected(ArmFailure{std::move(message), true});
}
inline std::unexpected<ArmFailure> work_failure(std::string message) {
  return std::unexpected(ArmFailure{std::move(message), false});
}

}  // namespace vexorant::commands::subtask_run
