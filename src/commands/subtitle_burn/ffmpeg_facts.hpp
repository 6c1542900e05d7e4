// What one ffmpeg executable offers: its encoder listing, asked anew by every render, and
// what does not change while the process runs, the subtitle filter it has and which
// hardware encoders found no device, driver or runtime library on this machine. These two
// are learned once per executable path, so a caller that names another ffmpeg learns
// afresh. Only answers that were really obtained are kept: a probe that failed or was
// stopped is asked again next time.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace vexorant::commands::subtitle_burn {

// A process-wide table from an ffmpeg path to one learned answer; safe from any thread.
// Two first callers may both learn the answer; the first one kept stays.
template <typename Value>
class PerFfmpegCache {
 public:
  std::optional<Value> find(const std::string& ffmpeg) const {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(ffmpeg);
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }

  void keep(const std::string& ffmpeg, Value value) {
    std::lock_guard lock(mutex_);
    values_.emplace(ffmpeg, std::move(value));
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Value, std::less<>> values_;
};

// The "-encoders" listing of this ffmpeg (standard output, a line feed, standard error),
// made anew on each call; empty when ffmpeg cannot be run.
std::string ffmpeg_encoders_listing(const std::string& ffmpeg, std::stop_token stop = {});

// The hardware encoders of an ffmpeg that failed for want of their device in this process.
bool encoder_lacks_device(const std::string& ffmpeg, std::string_view encoder);
void note_encoder_lacks_device(const std::string& ffmpeg, std::string_view encoder);

// The folder of this machine's device nodes: "/dev", unless a test has set a folder of its
// own (the stand-in ffmpeg's hardware encoder needs device nodes that the test machine
// lacks).
std::filesystem::path device_folder();
void set_device_folder(std::filesystem::path folder);

}  // namespace vexorant::commands::subtitle_burn
