// The process-wide answers about each ffmpeg executable.
#include "commands/subtitle_burn/ffmpeg_facts.hpp"

#include "commands/subtitle_burn/log_target.hpp"
#include "json/utf8.hpp"
#include "logger/log.hpp"
#include "runtime/process.hpp"

namespace vexorant::commands::subtitle_burn {

namespace {

// `mutex` guards `encoders`; the two functions that read and add entries both hold it. Entries are
// only added, so a noted encoder stays noted until the process ends.
struct MissingDevices {
  std::mutex mutex;
  std::set<std::pair<std::string, std::string>, std::less<>> encoders;  // (ffmpeg, encoder)
};

// A local static is built on first use, and the language makes that safe when several threads
// arrive at once.
MissingDevices& missing_devices() {
  static MissingDevices missing;
  return missing;
}

struct DeviceFolder {
  std::mutex mutex;
  std::filesystem::path path = "/dev";
};

DeviceFolder& device_folder_setting() {
  static DeviceFolder folder;
  return folder;
}

}  // namespace

// Returns a copy made under the lock; a reference could be read while `set_device_folder` is
// replacing the path.
std::filesystem::path device_folder() {
  DeviceFolder& folder = device_folder_setting();
  std::lock_guard lock(folder.mutex);
  return folder.path;
}

void set_device_folder(std::filesystem::path path) {
  DeviceFolder& folder = device_folder_setting();
  std::lock_guard lock(folder.mutex);
  folder.path = std::move(path);
}

std::string ffmpeg_encoders_listing(const std::string& ffmpeg, std::stop_token stop) {
  auto run = runtime::run_process(runtime::ProcessCommand{ffmpeg, {"-hide_banner", "-encoders"}, std::nullopt},
                                  runtime::ProcessOptions{.stop = std::move(stop)});
  // Only a run without a result gives the empty listing; the exit status is not looked at. The two
  // streams are repaired one by one before joining, so a character cut off at the end of one
  // cannot mix with the other.
  if (!run) return {};
  return json::utf8::repaired(run->stdout_text) + "\n" + json::utf8::repaired(run->stderr_text);
}

bool encoder_lacks_device(const std::string& ffmpeg, std::string_view encoder) {
  MissingDevices& missing = missing_devices();
  std::lock_guard lock(missing.mutex);
  return missing.encoders.contains(std::pair{ffmpeg, std::string(encoder)});
}

void note_encoder_lacks_device(const std::string& ffmpeg, std::string_view encoder) {
  MissingDevices& missing = missing_devices();
  bool added = false;
  {
    // The inner block frees the lock before the log call, and `added` limits the message to the
    // first report of each pair.
    std::lock_guard lock(missing.mutex);
    added = missing.encoders.emplace(ffmpeg, std::string(encoder)).second;
  }
  if (added) logger::info(log_target, "[Sub:Burn] Hardware encoder {} has no usable device, not tried again", encoder);
}

}  // namespace vexorant::commands::subtitle_burn
