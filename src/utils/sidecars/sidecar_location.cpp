// The lookup order: the source tree in a development run, then the places of an installed
// program, then the source tree again in every run. No state is kept between lookups.
#include "utils/sidecars/sidecar_location.hpp"

#include "json/utf8.hpp"
#include "logger/log.hpp"
#include "security/binary_checksum.hpp"
#include "security/sidecar_names.hpp"
#include "utils/path_presence.hpp"
#include "utils/process_paths.hpp"
#include "utils/sidecars/log_target.hpp"

namespace vexorant::utils {

namespace fs = std::filesystem;

namespace {

// The path's components without the empty one a trailing separator leaves.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const fs::path& part : path) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// The path itself, then each parent up to the root.
std::vector<fs::path> ancestors(const fs::path& path) {
  // The root is its own parent, so the loop must stop there; a relative path ends when its parent
  // becomes empty.
  std::vector<fs::path> chain;
  for (fs::path at = path; !at.empty();) {
    chain.push_back(at);
    fs::path parent = at.parent_path();
    if (parent == at) break;
    at = std::move(parent);
  }
  return chain;
}

// Looks for a `release` or `debug` folder directly inside `target`, at any height above the
// program. /w/target/debug/app matches at /w/target/debug, and /w/target/debug/deps/app does too;
// /w/debug/app does not.
bool runs_from_build_folder(const fs::path& executable) {
  for (const fs::path& at : ancestors(executable)) {
    const fs::path name = at.filename();
    if ((name == "release" || name == "debug") && at.has_parent_path() && at.parent_path().filename() == "target") {
      return true;
    }
  }
  return false;
}

std::vector<fs::path> source_tree_list(const fs::path& executable, const fs::path& working,
                                       const std::string& suffixed) {
  // Order is preference here, and places reached by two routes are listed once. With the working
  // folder /w/src-shell and the program /w/target/debug/app, both the parent step and the ancestor
  // step give /w/src-shell/binaries, and the second is dropped.
  std::vector<fs::path> list;
  push_unique_candidate(list, working / "binaries" / suffixed);
  push_unique_candidate(list, working / "src-shell" / "binaries" / suffixed);
  if (working.has_parent_path() && working.parent_path() != working) {
    push_unique_candidate(list, working.parent_path() / "src-shell" / "binaries" / suffixed);
  }
  for (const fs::path& at : ancestors(executable)) {
    // Only the nearest ancestor holding `src-shell` counts; the search stops there even when the
    // binary itself is missing from it.
    if (is_present(at / "src-shell")) {
      push_unique_candidate(list, at / "src-shell" / "binaries" / suffixed);
      break;
    }
  }
  return list;
}

}  // namespace

// Compares component by component, so "a/b" and "a/b/" are the same place. Nothing is resolved on
// disk: links and ".." still make paths differ. The first spelling stays, and with it its rank.
void push_unique_candidate(std::vector<fs::path>& list, const fs::path& path) {
  const auto parts = components(path);
  for (const fs::path& known : list) {
    if (components(known) == parts) return;
  }
  list.push_back(path);
}

void log_binary_found(std::string_view message) { logger::info(log_target, "{}", message); }

// A failed check is logged and answered with false rather than passed up, so the lookup goes on to
// the next candidate.
bool verify_sidecar_integrity(std::string_view tool, const fs::path& candidate, const SidecarCheck& check) {
  if (auto checked = check(tool, candidate); !checked) {
    logger::error(log_target, "[System:Binary] Integrity check failed: {}", checked.error());
    return false;
  }
  return true;
}

std::optional<fs::path> resolve_sidecar_binary(std::string_view tool, const SidecarPlaces& places,
                                               const SidecarCheck& check) {
  // Both places are required, even though the installed places depend on the executable alone.
  if (!places.executable_path || !places.working_folder) return std::nullopt;
  const fs::path& executable = *places.executable_path;
  const std::string suffixed = security::suffixed_sidecar_name(tool);
  const std::vector<fs::path> source_tree = source_tree_list(executable, *places.working_folder, suffixed);

  auto accepted = [&](const fs::path& candidate) {
    // Presence is tested first, so a place that is simply empty is passed over without an
    // integrity error in the log.
    return is_present(candidate) && verify_sidecar_integrity(tool, candidate, check);
  };
  auto first_of_source_tree = [&]() -> std::optional<fs::path> {
    for (const fs::path& candidate : source_tree) {
      if (accepted(candidate)) return candidate;
    }
    return std::nullopt;
  };

  // In a build folder the source tree goes ahead of the copies beside the program. When nothing
  // there is accepted, the installed places still get their turn.
  if (runs_from_build_folder(executable)) {
    if (auto found = first_of_source_tree()) {
      log_binary_found("[System:Binary] Found live dev binary in source binaries");
      return found;
    }
  }
  if (executable.has_parent_path()) {
    const fs::path folder = executable.parent_path();
    struct Place {
      std::optional<fs::path> path;
      std::string_view message;
    };
    // The array order decides which copy wins. For /opt/x/bin/app the folders tried are
    // /opt/x/bin, /opt/x/Resources, /opt/x/bin again under the suffixed name, and
    // /opt/x/bin/binaries. Each place has its own message, so the log shows which one matched.
    const Place installed[] = {
        {folder / security::plain_sidecar_name(tool), "[System:Binary] Found bundled binary (renamed)"},
        {folder.has_parent_path() ? std::optional(folder.parent_path() / "Resources" / suffixed) : std::nullopt,
         "[System:Binary] Found binary in Resources"},
        {folder / suffixed, "[System:Binary] Found binary next to exe"},
        {folder / "binaries" / suffixed, "[System:Binary] Found binary in binaries dir"},
    };
    for (const Place& place : installed) {
      if (place.path && accepted(*place.path)) {
        log_binary_found(place.message);
        return place.path;
      }
    }
  }
  if (auto found = first_of_source_tree()) {
    log_binary_found("[System:Binary] Found binary in development source binaries");
    return found;
  }
  logger::debug(log_target, "[System:Binary] No binary found for: {}", tool);
  return std::nullopt;
}

std::optional<fs::path> resolve_sidecar_binary(std::string_view tool) {
  // Fills in the real process paths and the checksum test. If the system cannot tell either path,
  // the result is none, as when no binary is found.
  return resolve_sidecar_binary(tool, SidecarPlaces{executable_path(), working_folder()},
                                [](std::string_view name, const fs::path& candidate) {
                                  return security::verify_binary_checksum(name, candidate);
                                });
}

namespace {

std::expected<std::string, std::string> sidecar_path_text(std::string_view tool, std::string_view not_found) {
  auto path = resolve_sidecar_binary(tool);
  // The path is handed on as text, so one that is not valid UTF-8 counts as not found. A missing
  // binary and one that failed its check give the same error here; the log tells them apart.
  if (!path || !json::utf8::is_valid(path->native())) return std::unexpected(std::string(not_found));
  return path->native();
}

}  // namespace

std::expected<std::string, std::string> get_ffmpeg_path() {
  return sidecar_path_text("ffmpeg", "Bundled FFmpeg not found. Please reinstall the app.");
}

std::expected<std::string, std::string> get_ffprobe_path() {
  return sidecar_path_text("ffprobe", "Bundled FFprobe not found. Please reinstall the app.");
}

}  // namespace vexorant::utils
