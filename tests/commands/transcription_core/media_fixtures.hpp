// The media makers under the names the transcription tests first knew them by; new tests
// include "support/media_makers.hpp" itself.
#pragma once

#include "support/media_makers.hpp"

namespace vexorant::commands::transcription_core::testing {

using test_support::make_media;
using test_support::make_tone;
using test_support::make_video_with_sound;
using test_support::sounds_in;
using test_support::SoundSpan;

}  // namespace vexorant::commands::transcription_core::testing
