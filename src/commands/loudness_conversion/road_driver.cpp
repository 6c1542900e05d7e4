#include "commands/loudness_conversion/road_driver.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include <sys/statvfs.h>

#include <fmt/format.h>

#include "commands/loudness_conversion/ffmpeg_run.hpp"
#include "commands/loudness_conversion/filter_figures.hpp"
#include "commands/loudness_conversion/filter_rate_audio.hpp"
#include "commands/loudness_conversion/filter_rate_cuts.hpp"
#include "commands/loudness_conversion/filter_start_reader.hpp"
#include "commands/loudness_conversion/log_target.hpp"
#include "commands/loudness_conversion/loudness_filter_model.hpp"
#include "commands/loudness_conversion/model_fit.hpp"
#include "commands/loudness_conversion/model_passes.hpp"
#include "commands/loudness_conversion/one_pass_race.hpp"
#include "commands/loudness_conversion/segment_window.hpp"
#include "logger/log.hpp"
#include "media/media_tool_paths.hpp"
#include "media/number_text.hpp"
#include "runtime/linked_stop.hpp"
#include "runtime/process.hpp"
#include "runtime/thread_start.hpp"
#include "utils/cancellation_texts.hpp"
#include "utils/sidecars/sidecar_failure.hpp"
#include "utils/temp_file.hpp"

namespace vexorant::commands::loudness_conversion {

namespace {

// What the output's folder must hold besides the MP3s.
constexpr std::int64_t kSpaceMargin = std::int64_t{1} << 20;
// The MP3's bytes per second of audio.
constexpr std::int64_t kMp3BytesPerSecond = 64000 / 8;

// The one pass: the recording's sound through the filter chain straight into the encoder.
std::vector<std::string> one_pass_args(const LoudnessConversionJob& job, std::string_view target) {
  return {"-y",
          "-nostdin",
          "-hide_banner",
          "-loglevel",
          "error",
          "-i",
          media::media_tool_path_argument(job.input.string()),
          "-af",
          loudness_filter_chain(target),
          "-ar",
          std::to_string(kOutputRate),
          "-ac",
          "1",
          "-c:a",
          "libmp3lame",
          "-b:a",
          kOutputBitrate,
          media::media_tool_path_argument(job.output.string())};
}

// Whether the folder has `bytes` free.
bool has_room(const std::filesystem::path& folder, std::int64_t bytes) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return true;  // unknown: failed segments fall back
  return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize) >= bytes;
}

// What the segments made, kept in memory until the encoder takes it (the conversion's
// 16 kHz samples are a sixth of the recording's own at most). A segment is consumed, in
// the second pass's window, once the encoder has taken it whole: so no segment is handed
// out more than a few ahead of the one the encoder is at, and they stay few.
class MadeSegments {
 public:
  explicit MadeSegments(std::size_t count) : samples_(count), done_(count, false), window_(count) {}

  void add(std::size_t segment, std::span<const float> samples) {
    bool awaited = false;
    {
      std::scoped_lock lock(mutex_);
      samples_[segment].insert(samples_[segment].end(), samples.begin(), samples.end());
      made_ += static_cast<std::int64_t>(samples.size());
      awaited = segment == taken_;
    }
    if (awaited) changed_.notify_all();
  }
  void done(std::size_t segment) {
    {
      std::scoped_lock lock(mutex_);
      done_[segment] = true;
    }
    changed_.notify_all();
  }
  SegmentWindow& window() { return window_; }
  // What the encoder takes next: what is made so far of the segment it is at (waited for
  // until there is some, or the segment is whole), so that even a long segment is held
  // only briefly; it moves on once a segment is whole and taken. None once all are taken,
  // or when stopped first.
  std::optional<std::vector<float>> take(std::stop_token stop) {
    std::optional<std::vector<float>> taken;
    std::optional<std::size_t> whole;
    {
      std::unique_lock lock(mutex_);
      if (taken_ >= done_.size()) return std::nullopt;
      if (!changed_.wait(lock, stop, [&] { return done_[taken_] || !samples_[taken_].empty(); })) {
        return std::nullopt;
      }
      taken = std::move(samples_[taken_]);
      samples_[taken_] = {};
      if (done_[taken_]) whole = taken_++;
    }
    if (whole) window_.release(*whole);
    return taken;
  }
  bool all_taken() {
    std::scoped_lock lock(mutex_);
    return taken_ == done_.size();
  }
  // How much of the recording the segments have made, in seconds.
  double made_secs() {
    std::scoped_lock lock(mutex_);
    return static_cast<double>(made_) / kOutputRate;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<std::vector<float>> samples_;
  std::vector<bool> done_;
  SegmentWindow window_;
  std::size_t taken_ = 0;
  std::int64_t made_ = 0;
};

// The model road cannot follow this recording (or may not, on this ffmpeg): the one pass
// makes the output. Why, for the log.
struct Declined {
  std::string why;
};

// Why the segments failed, for the log: the one pass then makes the output.
struct SegmentsFailure {
  std::string why;
  // Stopped by another failure, or by the caller, rather than failed on its own.
  bool cancelled = false;
};

// A run that could not be started, or ended without making its output, in the words of
// its failure.
SegmentsFailure failed_run(std::string_view what, const RunOutcome& outcome) {
  if (!outcome.started) return {fmt::format("{} could not start: {}", what, outcome.start_error)};
  return {fmt::format("{} failed: {}", what, utils::summarize_stderr(outcome.error_lines)), outcome.cancelled};
}

// Where a road ended: on the road that made the output, declined (the next road is
// tried), or on the run's error text.
using Road = std::expected<std::variant<ConversionRoad, Declined>, std::string>;

Road cancelled() { return std::unexpected(std::string(utils::cancelled_error)); }

class Conversion {
 public:
  Conversion(const LoudnessConversionJob& job, std::filesystem::path ffmpeg, const RecordingFacts& facts,
             std::stop_token stop, ModelGuard guard)
      : job_(job),
        ffmpeg_(std::move(ffmpeg)),
        facts_(facts),
        guard_(guard),
        target_(media::shortest_float_text(job.target_lufs)),
        stop_(std::move(stop)) {}
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;

  std::expected<ConversionReport, std::string> run();

 private:
  // The roads, each with what it does when it fails told once, in its own function.
  // The one pass as it ended: its failure is the conversion's.
  Road finish_one_pass(OnePassRace& pass, ConversionRoad road);
  void start_one_pass(std::optional<OnePassRace>& pass) { pass.emplace(ffmpeg_, one_pass_args(job_, target_), stop_); }
  // The model road: the filter's gain followed by its model, then the segments made from
  // it. The one pass, when it runs beside it, runs on meanwhile, and whichever ends first
  // makes the output.
  Road by_model(std::optional<OnePassRace>& pass);
  // The segments made and encoded, and taken as the output unless the one pass beside
  // them ended first.
  Road by_segments(std::span<const Segment> segments, const FilterGain& gain,
                   const MeasuredRecording& measured, std::optional<OnePassRace>& pass);
  // The segments failed: the one pass makes what they could not (the one already running
  // beside them, when it still runs).
  Road fall_back(const SegmentsFailure& failure, std::optional<OnePassRace>& pass);
  // The road that ends the model road before its next step: the caller's stop, or the
  // one pass beside it, which ended first. None while neither happened.
  std::optional<Road> overtaken(std::optional<OnePassRace>& pass);
  // Why the model may not be used on this ffmpeg; none when it was shown to fit (learned
  // once per binary).
  std::optional<Declined> model_unproven();

  // What the filter reads of the recording, measured on all cores. A silent start is
  // climbed out of by reading it again: `start` begins that reading as soon as the start
  // is known to be silent, while the rest is still being measured.
  std::expected<MeasuredRecording, Declined> measure(std::span<const Segment> segments,
                                                     FilterStartReader& start, std::stop_token stop);
  // The filter's gain over the measured recording.
  std::expected<FilterGain, Declined> follow(const MeasuredRecording& measured, double target,
                                             FilterStartReader& start);

  // How the segments ended.
  struct SegmentsEnd {
    // The first failure, when one stopped them.
    std::optional<SegmentsFailure> failure;
    // The one pass beside them made the output first.
    bool one_pass_won = false;
  };
  // The segments and the encoder, which takes each segment as soon as it and those before
  // it are made, writing `encoded`. The first failure stops the rest; so does the end of
  // the one pass beside them, which gives way as soon as the segments clearly end first.
  SegmentsEnd attempt(std::span<const Segment> segments, const FilterGain& gain,
                      const MeasuredRecording& measured, const std::filesystem::path& encoded, OnePassRace* pass);
  // Watches the one pass beside the segments until `done`: stops the segments once it has
  // made the output, and stops it once the segments are sure to end well before it would.
  void watch_race(OnePassRace& pass, MadeSegments& made, runtime::LinkedStop& abort, std::atomic<bool>& one_pass_won,
                  std::stop_token done) const;
  // Why the output's folder cannot hold the segments' MP3 beside the one pass's; none
  // when it can.
  std::optional<Declined> no_room_beside() const;

  const LoudnessConversionJob& job_;
  std::filesystem::path ffmpeg_;
  RecordingFacts facts_;
  ModelGuard guard_;
  std::string target_;
  std::stop_token stop_;
  std::size_t planned_ = 0;
  ConversionReport report_;
};

void Conversion::watch_race(OnePassRace& pass, MadeSegments& made, runtime::LinkedStop& abort,
                            std::atomic<bool>& one_pass_won, std::stop_token done) const {
  // The one pass writes a constant-rate MP3, so its size tells how much of the recording
  // it has made; the segments count what they made.
  constexpr auto kLook = std::chrono::milliseconds(250);
  const auto one_pass_secs = [&] {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(job_.output, error);
    return error ? 0.0 : static_cast<double>(size) / static_cast<double>(kMp3BytesPerSecond);
  };
  RaceStand stand;
  stand.total_secs = facts_.duration_secs;
  stand.one_pass_secs_at_start = one_pass_secs();
  const auto started = std::chrono::steady_clock::now();
  std::mutex mutex;
  std::condition_variable_any wake;
  const std::stop_callback ended(pass.ended(), [&] { wake.notify_all(); });
  std::unique_lock lock(mutex);
  bool giving_way = false;
  while (!done.stop_requested() && !giving_way) {
    wake.wait_for(lock, done, kLook, [&] { return pass.ended().stop_requested(); });
    if (pass.ended().stop_requested()) {
      if (pass.won()) {
        one_pass_won = true;
        abort.request_stop();
      }
      return;
    }
    stand.elapsed_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    stand.segments_secs = made.made_secs();
    stand.one_pass_secs = one_pass_secs();
    giving_way = segments_clearly_first(stand);
  }
  if (!giving_way) return;
  lock.unlock();
  logger::debug(log_target, "[Sub:Normalize] The segments end well before the one pass would; it gives way");
  pass.give_way();
}

Conversion::SegmentsEnd Conversion::attempt(std::span<const Segment> segments, const FilterGain& gain,
                                            const MeasuredRecording& measured, const std::filesystem::path& encoded,
                                            OnePassRace* pass) {
  runtime::LinkedStop abort{stop_};
  std::mutex guard;
  std::optional<SegmentsFailure> failure;
  const auto fail = [&](SegmentsFailure why) {
    std::scoped_lock lock(guard);
    // The first failure is the one to tell; the runs it stopped report a cancel.
    if (!failure || (failure->cancelled && !why.cancelled)) failure = std::move(why);
    abort.request_stop();
  };
  const unsigned workers = segments_at_once(job_.limits);
  MadeSegments made(segments.size());
  const std::stop_token stopped = abort.get_token();
  std::atomic<bool> one_pass_won = false;
  std::stop_source segments_done;
  // A thread the system refuses fails the segments.
  std::jthread watcher;
  if (pass != nullptr) {
    auto started =
        runtime::start_jthread([&] { watch_race(*pass, made, abort, one_pass_won, segments_done.get_token()); });
    if (!started) return {SegmentsFailure{std::move(started.error())}, false};
    watcher = std::move(*started);
  }
  auto encoder = runtime::start_jthread([&] {
    bool fed_all = false;
    const RunOutcome outcome =
        run_ffmpeg(ffmpeg_,
                   {"-y", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "f32le", "-ar", std::to_string(kOutputRate),
                    "-ac", "1", "-i", "pipe:0", "-c:a", "libmp3lame", "-b:a", kOutputBitrate,
                    media::media_tool_path_argument(encoded.string())},
                   stopped, [&](runtime::ChildInput& input) {
                     // An encoder that ends while segments are still being made has failed:
                     // the segments stop at once rather than being made for nothing.
                     const runtime::StopForward ended(input.child_ended(), abort.source());
                     while (const std::optional<std::vector<float>> samples = made.take(stopped)) {
                       if (!input.write(std::string_view(reinterpret_cast<const char*>(samples->data()),
                                                         samples->size() * sizeof(float)))) {
                         return;
                       }
                     }
                     fed_all = made.all_taken() && !stopped.stop_requested();
                   });
    if (!outcome.succeeded) {
      fail(failed_run("the encoder", outcome));
    } else if (!fed_all) {
      // The encoder saw its input end early: the audio it wrote is short.
      fail(SegmentsFailure{"the encoder's input ended before the last segment"});
    }
  });
  if (!encoder) {
    segments_done.request_stop();
    if (watcher.joinable()) watcher.join();
    return {SegmentsFailure{std::move(encoder.error())}, false};
  }
  const GainedSegmentSink sink{[&](std::size_t segment, std::span<const float> samples) { made.add(segment, samples); },
                               [&](std::size_t segment) { made.done(segment); }};
  auto gained =
      make_gained_segments(ffmpeg_, job_.input, segments, workers, gain, measured, made.window(), sink, stopped);
  if (!gained) fail(SegmentsFailure{"a segment failed: " + gained.error(), stopped.stop_requested()});
  encoder->join();
  segments_done.request_stop();
  if (watcher.joinable()) watcher.join();
  return {failure, one_pass_won.load()};
}

Road Conversion::finish_one_pass(OnePassRace& pass, ConversionRoad road) {
  const RunOutcome& outcome = pass.finish();
  if (!outcome.succeeded) return std::unexpected(failure_text(outcome, stop_));
  // What ffmpeg said of a run that still made its output.
  if (!outcome.error_lines.empty()) {
    logger::warn(log_target, "[Sub:Normalize] ffmpeg reported: {}", utils::summarize_stderr(outcome.error_lines));
  }
  return road;
}

Road Conversion::fall_back(const SegmentsFailure& failure, std::optional<OnePassRace>& pass) {
  if (stop_.stop_requested()) return cancelled();
  logger::warn(log_target, "[Sub:Normalize] The segments failed ({}); normalizing in one pass", failure.why);
  // The one pass beside the segments is taken as it ends, unless it was stopped for them.
  if (!pass || pass->gave_way()) start_one_pass(pass);
  return finish_one_pass(*pass, ConversionRoad::one_pass_after_segments_failed);
}

std::optional<Road> Conversion::overtaken(std::optional<OnePassRace>& pass) {
  if (stop_.stop_requested()) return cancelled();
  if (pass && pass->ended().stop_requested()) return finish_one_pass(*pass, ConversionRoad::one_pass_first);
  return std::nullopt;
}

std::optional<Declined> Conversion::model_unproven() {
  if (guard_ == ModelGuard::trust) return std::nullopt;
  const std::optional<bool> fits = known_model_fit(ffmpeg_);
  if (!fits) return Declined{"the filter's model was not shown to fit this ffmpeg (yet: it is being learned)"};
  if (!*fits) return Declined{"the filter's model was not shown to fit this ffmpeg"};
  return std::nullopt;
}

std::optional<Declined> Conversion::no_room_beside() const {
  // Both MP3s whole, as the one pass writes its own while the segments write theirs.
  const std::int64_t mp3 = static_cast<std::int64_t>(facts_.duration_secs) * kMp3BytesPerSecond;
  const std::int64_t needed = kSpaceMargin + 2 * mp3;
  if (has_room(job_.output.parent_path(), needed)) return std::nullopt;
  return Declined{fmt::format("the output's folder has no room for {} MB of two MP3s", needed >> 20)};
}

std::expected<MeasuredRecording, Declined> Conversion::measure(std::span<const Segment> segments,
                                                               FilterStartReader& start, std::stop_token stop) {
  const FirstFrameBlocks opening = [&](std::span<const FilterBlock> first_frame, int channels) {
    if (filter_opens_below_gate(first_frame)) start.read_ahead(channels);
  };
  auto measured =
      measure_recording(ffmpeg_, job_.input, segments, segments_at_once(job_.limits), opening, std::move(stop));
  if (!measured) return std::unexpected(Declined{"the filter's input could not be measured: " + measured.error()});
  start.use_channels(measured->decode.format.channels);
  return std::move(*measured);
}

std::expected<FilterGain, Declined> Conversion::follow(const MeasuredRecording& measured, double target,
                                                       FilterStartReader& start) {
  FilterGainResult followed = follow_filter_gain(measured.blocks, measured.frames, measured.decode.format.channels,
                                                 {target, kLoudnessRange, kTruePeakLimit}, &start);
  if (!followed.gain) return std::unexpected(Declined{"the filter's gain cannot be followed: " + followed.reason});
  logger::debug(log_target, "[Sub:Normalize] The filter's gain followed{}",
                followed.climbs ? " out of the silent start" : "");
  return std::move(*followed.gain);
}

Road Conversion::by_model(std::optional<OnePassRace>& pass) {
  const std::optional<double> target = media::parse_decimal_float(target_);
  if (!target) return Declined{fmt::format("the loudness target {} is not a number", target_)};
  const std::vector<Segment> segments = even_segments(facts_.duration_secs, planned_);
  if (segments.size() < 2) return Declined{"the recording is too short for two segments of whole seconds"};

  const runtime::LinkedStop abort{stop_, pass ? pass->ended() : std::stop_token{}};
  // Given back once the gain is followed: what it read ahead is not needed by the segments.
  std::optional<FilterStartReader> start;
  start.emplace(ffmpeg_, FilterRateInput{job_.input, facts_.audio_starts_at_zero}, abort.get_token());
  auto measured = measure(segments, *start, abort.get_token());
  if (auto ended = overtaken(pass)) return std::move(*ended);
  if (!measured) return std::move(measured.error());
  auto gain = follow(*measured, *target, *start);
  start.reset();
  if (stop_.stop_requested()) return cancelled();
  if (!gain) return std::move(gain.error());
  if (auto ended = overtaken(pass)) return std::move(*ended);
  if (pass) {
    if (auto no_room = no_room_beside()) return std::move(*no_room);
  }
  return by_segments(segments, *gain, *measured, pass);
}

Road Conversion::by_segments(std::span<const Segment> segments, const FilterGain& gain,
                             const MeasuredRecording& measured, std::optional<OnePassRace>& pass) {
  logger::debug(log_target, "[Sub:Normalize] Making {} segments", segments.size());
  report_.cuts.clear();
  for (std::size_t k = 1; k < segments.size(); ++k) {
    report_.cuts.push_back(static_cast<double>(segments[k].from) / kFilterRate);
  }
  // While the one pass runs on, the segments are encoded beside its output, which they
  // take over only once they have made all of it.
  std::optional<utils::TempFile> beside;
  if (pass) {
    auto reserved = utils::TempFile::create(job_.output.parent_path() /
                                            fmt::format("vexorant_transcribe_{}_modelled.mp3", job_.run_id));
    if (!reserved) return fall_back({"their MP3 could not be reserved: " + reserved.error()}, pass);
    beside.emplace(std::move(*reserved));
  }
  const std::filesystem::path encoded = beside ? beside->path() : job_.output;
  const SegmentsEnd end = attempt(segments, gain, measured, encoded, pass ? &*pass : nullptr);
  if (stop_.stop_requested()) return cancelled();
  if (end.one_pass_won) {
    logger::debug(log_target, "[Sub:Normalize] The one pass ended before the segments; taking it");
    return finish_one_pass(*pass, ConversionRoad::one_pass_first);
  }
  if (end.failure) return fall_back(*end.failure, pass);
  if (pass) {
    // The segments ended first: the one pass stops, and what they made takes its place.
    pass->give_way();
    std::error_code error;
    std::filesystem::rename(encoded, job_.output, error);
    if (error) return fall_back({"their MP3 could not take the output's place: " + error.message()}, pass);
    beside->keep();
  }
  return ConversionRoad::model;
}

std::expected<ConversionReport, std::string> Conversion::run() {
  planned_ = planned_segments(facts_.duration_secs, job_.limits);
  std::optional<OnePassRace> pass;
  if (planned_ < 2) {
    start_one_pass(pass);
    const Road road = finish_one_pass(*pass, ConversionRoad::too_short);
    if (!road) return std::unexpected(road.error());
    report_.road = ConversionRoad::too_short;
    return report_;
  }
  logger::debug(log_target, "[Sub:Normalize] Normalizing in {} segments", planned_);
  // The one pass starts at once and runs while the recording is analysed and the segments
  // are made: when the model cannot follow the recording it is already under way, and
  // whenever it ends first it is taken.
  if (job_.limits.race_one_pass) start_one_pass(pass);
  // On an ffmpeg the model was not shown to fit, no segment can be shown to match that
  // ffmpeg's one pass.
  const std::optional<Declined> unproven = model_unproven();
  Road road = unproven ? Road(*unproven) : by_model(pass);
  if (!road) return std::unexpected(std::move(road.error()));
  if (const auto* declined = std::get_if<Declined>(&*road)) {
    logger::debug(log_target, "[Sub:Normalize] The model road declines this recording ({}); normalizing in one pass",
                  declined->why);
    if (!pass) start_one_pass(pass);
    road = finish_one_pass(*pass, ConversionRoad::one_pass);
    if (!road) return std::unexpected(std::move(road.error()));
  }
  report_.road = std::get<ConversionRoad>(*road);
  if (report_.road != ConversionRoad::model) report_.cuts.clear();
  return report_;
}

}  // namespace

std::expected<ConversionReport, std::string> drive_conversion(const LoudnessConversionJob& job,
                                                              const std::filesystem::path& ffmpeg,
                                                              const RecordingFacts& facts, std::stop_token stop,
                                                              ModelGuard guard) {
  Conversion conversion(job, ffmpeg, facts, std::move(stop), guard);
  return conversion.run();
}

}  // namespace vexorant::commands::loudness_conversion
