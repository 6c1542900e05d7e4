// The conversions of these tests take the model road where it can follow a recording:
// what the model fits is learned once, before the first of them, rather than in the
// background while they run.
#include <gtest/gtest.h>

#include "commands/loudness_conversion/model_fit.hpp"
#include "utils/sidecars/sidecar_location.hpp"

namespace vexorant::commands::loudness_conversion {
namespace {

class LearnedModel : public ::testing::Environment {
 public:
  void SetUp() override {
    auto ffmpeg = utils::get_ffmpeg_path();
    if (ffmpeg) model_fits(*ffmpeg, {});
  }
};

[[maybe_unused]] ::testing::Environment* const kLearnedModel = ::testing::AddGlobalTestEnvironment(new LearnedModel);

}  // namespace
}  // namespace vexorant::commands::loudness_conversion
