// A shell script that stands in for ffmpeg in the burn-in tests: it writes each call's
// arguments as one line to a calls file and hands the call to the bundled ffmpeg, except
// that its encoder listing names exactly one hardware encoder, h264_nvenc, and that an
// attempt with h264_nvenc does what the test asks instead of encoding. Rewriting it keeps
// its path, and with it what the process has learned about "this ffmpeg".
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace vexorant::commands::subtitle_burn::testing {

struct WrapperBehaviour {
  // What an h264_nvenc attempt writes to standard error before it exits with 1.
  std::string nvenc_stderr = "[h264_nvenc @ 0x55d0c1a3f2c0] Cannot load libcuda.so.1";
  // The nvenc attempt then waits for `release()`, prints one progress line and stays
  // running (until it is killed; each wait ends after five minutes, so that a script left
  // running by a failed test ends too), so that a cancel can land in the attempt.
  bool nvenc_holds = false;
  bool filters_fail = false;   // "-filters" prints an error and exits with 1
  bool encoders_fail = false;  // "-encoders" prints its listing but exits with 1
  bool renders_nothing = false;  // a render with another encoder exits with 0 and writes nothing
};

class FfmpegWrapper {
 public:
  // The script and its calls file in `folder`.
  explicit FfmpegWrapper(const std::filesystem::path& folder);

  void write(const WrapperBehaviour& behaviour);
  const std::filesystem::path& path() const { return script_; }

  // How many calls so far had `argument` among their arguments.
  std::size_t calls_with(std::string_view argument) const;
  // Lets a holding nvenc attempt go on.
  void release() const;

 private:
  std::filesystem::path script_;
  std::filesystem::path calls_;
  std::filesystem::path go_;
};

}  // namespace vexorant::commands::subtitle_burn::testing
