// The loudness-normalised conversion: a recording through ffmpeg's loudness filter to
// 16 kHz mono MP3, sample for sample as the one pass would make it, on all cores where it
// pays. The loudness filter runs at 192 kHz on one thread, so one pass over an hour of
// audio takes close to two minutes. Instead, the filter's gain is followed by its model,
// which needs only the filter's input, measured on all cores. Where it can be followed
// (an ffmpeg the model was shown to fit, no peak lifted into the limiter), the recording
// is cut into segments, each the filter's input times the modelled gain, converted as
// the one pass converts the filter's output; they are joined sample for sample and
// encoded once, and the result is the one pass's sound sample for sample. The recording
// is decoded once for each of the two passes (measuring, then making), and a few
// workers take the segments in turn; only a few segments are held in memory ahead of the
// encoder, and nothing but the MP3 goes to disk, whatever the recording's length. The
// one pass itself starts at once and runs beside all of it: where the model cannot
// follow, it makes the output, and whenever it ends first it is taken.
#pragma once

#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vexorant::commands::loudness_conversion {

struct LoudnessSegmentLimits {
  // A recording shorter than two of these is made in the one pass, and one too short for
  // a segment this long on every worker is made on fewer.
  double min_segment_secs = 120.0;
  // This many segments are made at once, one on each worker; 0 means one per core this
  // process may run on. The recording is cut into this many segments, or into whole
  // multiples of it where they would otherwise be longer than `max_segment_secs`.
  unsigned max_segments = 0;
  // A segment is held in memory from when the decode hands it out until it is consumed:
  // measured in the first pass, taken by the encoder in the second. Two segments for each
  // worker are out at once (more where segments are short beside what a worker reads of
  // its stream at a time: 8 s of 8 kHz mono). While it is measured, a segment is held at
  // the filter's 192 kHz with the 3 s before it: 23 s of stereo is 35 MB. Until its worker
  // takes it, it waits as the recording's own samples: 24 s of stereo at 48 kHz is 9 MB.
  // Each also costs its worker the sound before it, read again: four seconds to measure
  // it, one to make it.
  double max_segment_secs = 20.0;
  // Run the one pass beside the other roads and take it when it ends first. Off, the one
  // pass runs only once no other road can make the output (so that a test knows which
  // road it gets).
  bool race_one_pass = true;
};

// The road that made the output.
enum class ConversionRoad {
  // The one pass: the recording is too short to cut.
  too_short,
  // Segments gained by the filter's model: the one pass's own samples.
  model,
  // The one pass: the model does not fit this ffmpeg or cannot follow the recording (or
  // the output's folder has no room for the segments' MP3 beside the one pass's).
  one_pass,
  // The one pass, run beside the model road, ended first.
  one_pass_first,
  // The segments failed (a worker that could not be started, say); the one pass made the
  // output.
  one_pass_after_segments_failed,
};

// The road's name for the log ("model", "one pass after failed segments").
std::string_view road_name(ConversionRoad road);

struct LoudnessConversionJob {
  std::filesystem::path input;
  // Reserved by the caller; the MP3 is written over it. While the segments race the one
  // pass, they are encoded beside it in its folder.
  std::filesystem::path output;
  std::string run_id;
  float target_lufs = -23.0F;
  LoudnessSegmentLimits limits;
};

struct ConversionReport {
  ConversionRoad road = ConversionRoad::too_short;
  // Where the segments were cut, in seconds; empty on the one pass.
  std::vector<double> cuts;
};

// The filter chain of the one pass, with the loudness target in its shortest text.
std::string loudness_filter_chain(std::string_view target);

// Writes the output and tells the road that made it. Fails with the sidecar lookup's
// text, "FFmpeg loudnorm failed: <why>" when a run cannot be started, "Audio
// normalization failed" when the one pass fails (ffmpeg's reason is logged at WARN), or
// "Cancelled" on a stop request. Segments that fail fall back to the one pass, and succeed
// when it does.
std::expected<ConversionReport, std::string> convert_loudness_normalized(const LoudnessConversionJob& job,
                                                                         std::stop_token stop = {});

// Starts learning, in the background and at the lowest CPU priority, whether the model
// fits the ffmpeg that conversions will use, unless that is known already (to this user:
// once per binary). Called once the program has started, so that the first conversion
// finds the fit known; one that comes before takes the one pass.
void learn_model_fit_in_background();

// The program ends: the background learning stops, its probes and their children killed
// and lifted out of idle priority so that the stop does not wait for their next turn
// beside busy work; nothing is learned in the background from now on. Called from the
// stop, before the runtime's shutdown joins the learner.
void stop_learning_model_fit();

}  // namespace vexorant::commands::loudness_conversion
