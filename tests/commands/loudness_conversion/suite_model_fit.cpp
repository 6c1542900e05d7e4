// Learns whether the filter's model fits the placed ffmpeg into the suite's cache folder
// (XDG_CACHE_HOME), before the tests that share it start: their conversions then take the
// road a user's conversions take once the fit is known, and none of them learns it again
// beside its own work. What an earlier run kept is dropped first, so that every run checks
// the fit again. A fit that cannot be learned fails no test here: the tests of the fit
// itself say why, and the others take the one pass.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "commands/loudness_conversion/model_fit.hpp"
#include "commands/loudness_conversion/model_fit_cache.hpp"
#include "utils/sidecars/sidecar_location.hpp"

int main() {
  namespace lc = vexorant::commands::loudness_conversion;
  if (const auto file = lc::model_fit_cache_file()) {
    std::error_code ignored;
    std::filesystem::remove(*file, ignored);
  }
  const auto ffmpeg = vexorant::utils::get_ffmpeg_path();
  if (!ffmpeg) {
    std::printf("no ffmpeg: %s\n", ffmpeg.error().c_str());
    return 0;
  }
  std::printf("the filter's model %s %s\n", lc::model_fits(*ffmpeg, {}) ? "fits" : "does not fit", ffmpeg->c_str());
  return 0;
}
