// The stand-in ffmpeg of the burn-in tests.
#include "ffmpeg_wrapper.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "burn_test_files.hpp"
#include "support/shell_word.hpp"
#include "utils/sidecars/sidecar_location.hpp"

namespace vexorant::commands::subtitle_burn::testing {

using test_support::shell_word;

// Generates a shell script that logs each call's arguments and then either answers by itself or
// execs the real ffmpeg. The constructor only derives three paths in one folder, so write() has to
// run before the script can be called; it turns the behaviour flags into branches of one `case`.
// The test and the running script share state through files alone: the script appends to calls_,
// which calls_with() reads, and a holding attempt polls for go_, which release() creates.
FfmpegWrapper::FfmpegWrapper(const std::filesystem::path& folder)
    : script_(folder / "ffmpeg"), calls_(folder / "ffmpeg-calls.txt"), go_(folder / "ffmpeg-go") {}

void FfmpegWrapper::write(const WrapperBehaviour& behaviour) {
  auto real = utils::get_ffmpeg_path();
  ASSERT_TRUE(real.has_value()) << real.error();
  const std::string ffmpeg = shell_word(*real);
  const std::string filters = behaviour.filters_fail ? "  *\" -filters \"*) echo 'listing broke' >&2; exit 1 ;;\n" : "";
  const std::string hold = behaviour.nvenc_holds ? fmt::format(
                                                       "    n=0; while [ ! -e {0} ] && [ $n -lt 6000 ]; do sleep 0.05; "
                                                       "n=$((n+1)); done\n"
                                                       "    echo 'out_time_us=0'; sleep 300\n",
                                                       shell_word(go_.string()))
                                                 : "";
  const std::string nothing = behaviour.renders_nothing ? "  *\" -progress \"*) exit 0 ;;\n" : "";
  // The shell takes the first branch that matches, so an h264_nvenc render ends in its own branch
  // even when the `-progress` branch is present. The blanks around $* let a pattern match a whole
  // argument at either end of the line too.
  const std::string script = fmt::format(
      "#!/bin/sh\n"
      "printf '%s\\n' \"$*\" >> {calls}\n"
      "case \" $* \" in\n"
      "{filters}"
      "  *\" -encoders \"*)\n"
      "    {ffmpeg} \"$@\" | grep -v -e nvenc -e _qsv -e _amf\n"
      "    echo ' V....D h264_nvenc           NVIDIA NVENC H.264 encoder (codec h264)'\n"
      "    exit {encoders_exit} ;;\n"
      "  *\" h264_nvenc \"*)\n"
      "    printf '%s\\n' {nvenc_stderr} >&2\n"
      "{hold}"
      "    exit 1 ;;\n"
      "{nothing}"
      "esac\n"
      "exec {ffmpeg} \"$@\"\n",
      fmt::arg("calls", shell_word(calls_.string())), fmt::arg("filters", filters), fmt::arg("ffmpeg", ffmpeg),
      fmt::arg("encoders_exit", behaviour.encoders_fail ? 1 : 0),
      fmt::arg("nvenc_stderr", shell_word(behaviour.nvenc_stderr)), fmt::arg("hold", hold), fmt::arg("nothing", nothing));
  write_file(script_, script);
  ASSERT_EQ(::chmod(script_.c_str(), 0755), 0);
}

// Splits at blanks, so an argument that itself contains a blank is never found. A calls file that
// does not exist yet gives 0.
std::size_t FfmpegWrapper::calls_with(std::string_view argument) const {
  std::ifstream in(calls_);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      if (word == argument) {
        // Stopping at the first match counts calls, not occurrences.
        ++count;
        break;
      }
    }
  }
  return count;
}

void FfmpegWrapper::release() const { write_file(go_, ""); }

}  // namespace vexorant::commands::subtitle_burn::testing
