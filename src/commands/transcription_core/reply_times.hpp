// The times of one speech-to-text reply made fit to build cues from. Every road from a
// reply to a subtitle file (the plain transcription and the transcribe-and-refine
// pipeline) starts from the chunk's reply, so the times are settled once, right where the
// reply is read, on the chunk's own timeline: a service that sends a word ending before it
// starts, a negative time, a time far past the audio it heard, or its words out of order
// would otherwise give cues that end before they start or lie hours past the media's end.
#pragma once

#include <cstddef>

#include "model/timed_text.hpp"

namespace vexorant::commands::transcription_core {

// Holds every word and segment of `reply` within [0, heard] (`heard`: the seconds of
// audio the service was sent; a length that is not a number of at least 0 sets no upper
// limit), time by time:
//   - below 0 (minus infinity included) becomes 0; past `heard` (infinity included)
//     becomes `heard`;
//   - NaN, a time of no known place, takes the item's other time; an item with neither
//     time known is dropped, since it cannot be placed on the timeline;
//   - an end before its start is raised to the start: the start is what places and
//     orders the item, and a swap would guess a span the service never gave;
// then sorts the words, and the segments, by start (stable: equal starts keep their
// order). Answers how many items were changed or dropped (reordering alone not counted).
std::size_t settle_reply_times(model::WhisperVerboseJson& reply, double heard);

}  // namespace vexorant::commands::transcription_core
