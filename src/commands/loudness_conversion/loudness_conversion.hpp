// The loudness-normalised conversion: a recording through ffmpeg's loudness filter to
// 16 kHz mono MP3, sample for sample as the one pass would make it, on all cores where it
// pays. The loudness filter runs at 192 kHz on one thread, so one pass over an hour of
// audio takes close to a minute. The recording is cut into pieces on whole 100 ms blocks; each piece is
// normalised by its own ffmpeg run that first hears enough of the recording before it
// (its pre-roll) for the filter to be in the state the single pass would be in at that
// point, and the pieces are joined sample for sample and encoded once. How much history
// a piece needs, and where its pre-roll may start, is read from a loudness analysis of
// the recording, many times faster than the filter, made stretch by stretch a few at a
// time. The same analysis tells, piece by piece, whether the filter reads the mean of a
// stereo stream's channels as it reads the stream; that piece then normalises the mean,
// which costs half the work. Whatever cannot be shown to come out as the one pass would
// is made by the one pass. Only a few pieces are made ahead of the encoder, which takes
// each as soon as it and those before it are made, so the temporary space stays bounded.
//
// First, though, the filter's gain is followed by its model, which needs only the
// loudness of every 100 ms of the filter's input, measured on all cores. Where it can be
// followed (an ffmpeg the model was shown to fit, no peak lifted into the limiter), no
// piece runs the filter: each is the filter's input times the modelled gain, converted
// as the one pass converts the filter's output, in as many rounds of pieces as the
// recording needs, and the result is the one pass's sound sample for sample. Only where
// it cannot are the pieces above made.
#pragma once

#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vexorant::commands::loudness_conversion {

struct LoudnessSegmentLimits {
  // No piece is shorter than this; a recording shorter than two of them is one piece.
  double min_segment_secs = 120.0;
  // This many pieces are made at once, and at most this many wait, made or being made,
  // ahead of the encoder; 0 means one per hardware thread. The recording is cut into
  // this many pieces, or into whole multiples of it where they would otherwise be
  // longer than `max_segment_secs`.
  unsigned max_segments = 0;
  // The pieces are float samples in the temporary folder (often memory-backed): their
  // length bounds the space the conversion takes, whatever the recording's. 450 s is
  // 28.8 MB, so eight at once stay under 250 MB.
  double max_segment_secs = 450.0;
  // What every piece after the first hears before its own stretch, and what it hears
  // after it: the filter's gain settles over a few seconds and it looks ahead 3 s.
  double preroll_secs = 30.0;
  double postroll_secs = 10.0;
  // The pieces are made only when the longest of them, or all of them shared among the
  // cores, would hear less than this share of the recording: the analysis, the joins and
  // other work on the machine take the rest of what the one pass would cost.
  double worthwhile_share = 0.5;
  // How far a piece's own integrated loudness may stray from the whole recording's. Where
  // the level swings widely the filter's gain follows such a difference about three times
  // over (an hour swinging 20 dB, with pauses, came out 1.5 LU off for minutes after a
  // join at 0.5), so the pieces are held to a quarter of a unit.
  double tolerance_lu = 0.25;
  // What the single encoder costs per block of the recording, against a piece hearing a
  // block of both channels: it takes the pieces in order as they are made, so the cuts
  // leave each piece the time the encoder still needs after it.
  double encoder_share = 0.06;
  // Whether the cuts of a recording made in one round are placed by what each piece costs
  // (see `settle_segments`), rather than kept equal.
  bool balance_cuts = true;
  // Follow the filter's gain by its model where it can be followed (a recording made in
  // one round of pieces, with no peak lifted into the limiter), rather than running the
  // filter on every piece.
  bool follow_filter_model = true;
  // Run the one pass alongside the analysis and take it when it ends first. Off, the one
  // pass runs only once no other road can make the output (so that a test knows which
  // road it gets).
  bool race_one_pass = true;
  // How far, block by block, the mono down-mix may read from the stream for the pieces to
  // normalise the mean of a stereo stream's channels instead.
  double mono_tolerance_lu = 0.2;
};

// The road that made the output.
enum class ConversionRoad {
  // The one pass: the recording is too short to cut.
  too_short,
  // Pieces gained by the filter's model: the one pass's own samples.
  model,
  // Pieces that each run the filter on enough of the recording before them.
  pieces,
  // The one pass: no cut of the recording could be shown to come out as it would (or to
  // be faster, or to have room in the temporary folder).
  one_pass,
  // The one pass, run beside the analysis, ended before any piece was made.
  one_pass_first,
  // The pieces failed (a full temporary folder, say); the one pass made the output.
  one_pass_after_pieces_failed,
};

// The road's name for the log ("model", "one pass after failed pieces").
std::string_view road_name(ConversionRoad road);

struct LoudnessConversionJob {
  std::filesystem::path input;
  // Reserved by the caller; the MP3 is written over it.
  std::filesystem::path output;
  // Where the pieces are made; they are removed whatever happens.
  std::filesystem::path temp_dir;
  std::string run_id;
  float target_lufs = -23.0F;
  LoudnessSegmentLimits limits;
};

struct ConversionReport {
  ConversionRoad road = ConversionRoad::too_short;
  // Where the pieces were cut, in seconds; empty on the one pass.
  std::vector<double> cuts;
  // Whether a piece normalised the mean of a stereo stream's channels.
  bool mean_of_channels = false;
};

// The filter chain of the one pass, with the loudness target in its shortest text.
std::string loudness_filter_chain(std::string_view target);

// Writes the output and tells the road that made it. Fails with the sidecar lookup's
// text, "FFmpeg loudnorm failed: <why>" when a run cannot be started, "Audio
// normalization failed" when the one pass fails (ffmpeg's reason is logged at WARN), or
// "Cancelled" on a stop request. A road that fails where the one pass would not falls
// back to the one pass.
std::expected<ConversionReport, std::string> convert_loudness_normalized(const LoudnessConversionJob& job,
                                                                         std::stop_token stop = {});

}  // namespace vexorant::commands::loudness_conversion
