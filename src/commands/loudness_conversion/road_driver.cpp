#include "commands/loudness_conversion/road_driver.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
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
// How many segments the pieces may make ahead of the encoder, per worker.
constexpr std::size_t kMadeAheadPerWorker = 4;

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
  if (::statvfs(folder.c_str(), &info) != 0) return true;  // unknown: a failed piece falls back
  return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize) >= bytes;
}

// What the pieces made, kept in memory until the encoder takes it (the conversion's
// 16 kHz samples are a sixth of the recording's own at most). No segment is handed out
// more than a few ahead of the one the encoder is at, so that they stay few.
class MadeSegments {
 public:
  MadeSegments(std::size_t count, std::size_t ahead) : samples_(count), done_(count, false), ahead_(ahead) {}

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
  bool admit(std::size_t segment, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    return changed_.wait(lock, stop, [&] { return segment < taken_ + ahead_; });
  }
  // What the encoder takes next: what is made so far of the segment it is at (waited for
  // until there is some, or the segment is whole), so that even a long segment is held
  // only briefly; it moves on once a segment is whole and taken. None once all are taken,
  // or when stopped first.
  std::optional<std::vector<float>> take(std::stop_token stop) {
    std::optional<std::vector<float>> taken;
    {
      std::unique_lock lock(mutex_);
      if (taken_ >= done_.size()) return std::nullopt;
      if (!changed_.wait(lock, stop, [&] { return done_[taken_] || !samples_[taken_].empty(); })) {
        return std::nullopt;
      }
      taken = std::move(samples_[taken_]);
      samples_[taken_] = {};
      if (done_[taken_]) ++taken_;
    }
    changed_.notify_all();
    return taken;
  }
  bool all_taken() {
    std::scoped_lock lock(mutex_);
    return taken_ == done_.size();
  }
  // How much of the recording the pieces have made, in seconds.
  double made_secs() {
    std::scoped_lock lock(mutex_);
    return static_cast<double>(made_) / kOutputRate;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<std::vector<float>> samples_;
  std::vector<bool> done_;
  std::size_t ahead_;
  std::size_t taken_ = 0;
  std::int64_t made_ = 0;
};

// The road a step ended on: the one that wrote the output, none when the step declines
// the recording (the next road is tried), or the run's error text.
using Road = std::expected<std::optional<ConversionRoad>, std::string>;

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
  // The filter's gain followed by its model, the pieces made from it; declines when the
  // model cannot follow this recording (logged). The one pass, when it runs beside it,
  // runs on while the pieces are made, and whichever ends first makes the output.
  Road by_model(std::optional<OnePassRace>& pass);
  // The pieces failed: the one pass makes what they could not (the one already running
  // beside them, when it still runs).
  Road fall_back(const RunOutcome& failure, std::optional<OnePassRace>& pass);
  // Whether the model was shown to fit this ffmpeg (learned once per binary).
  bool model_fits_here();

  // How the pieces ended.
  struct PiecesEnd {
    // The first failure, when one stopped them.
    std::optional<RunOutcome> failure;
    // The one pass beside them made the output first.
    bool one_pass_won = false;
  };
  // The pieces and the encoder, which takes each segment as soon as it and those before
  // it are made, writing `encoded`. The first failure stops the rest; so does the end of
  // the one pass beside them, which gives way as soon as the pieces clearly end first.
  PiecesEnd attempt(std::span<const FilterRateStretch> stretches, const FilterGain& gain,
                    const MeasuredRecording& measured, const std::filesystem::path& encoded, OnePassRace* pass);
  // Watches the one pass beside the pieces until `done`: stops the pieces once it has made
  // the output, and stops it once the pieces are sure to end well before it would.
  void watch_race(OnePassRace& pass, MadeSegments& made, runtime::LinkedStop& abort, std::atomic<bool>& one_pass_won,
                  std::stop_token done) const;
  // Whether the output's folder holds the pieces' MP3 beside the one pass's.
  bool room_beside() const;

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
  // it has made; the pieces count what they made.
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
    stand.pieces_secs = made.made_secs();
    stand.one_pass_secs = one_pass_secs();
    giving_way = pieces_clearly_first(stand);
  }
  if (!giving_way) return;
  lock.unlock();
  logger::debug(log_target, "[Sub:Normalize] The pieces end well before the one pass would; it gives way");
  pass.give_way();
}

Conversion::PiecesEnd Conversion::attempt(std::span<const FilterRateStretch> stretches, const FilterGain& gain,
                                          const MeasuredRecording& measured, const std::filesystem::path& encoded,
                                          OnePassRace* pass) {
  runtime::LinkedStop abort{stop_};
  std::mutex guard;
  std::optional<RunOutcome> failure;
  const auto fail = [&](const RunOutcome& outcome) {
    std::scoped_lock lock(guard);
    // The first failure is the one to tell; the runs it stopped report a cancel.
    if (!failure || (failure->cancelled && !outcome.cancelled)) failure = outcome;
    abort.request_stop();
  };
  const unsigned workers = segments_at_once(job_.limits);
  MadeSegments made(stretches.size(), kMadeAheadPerWorker * workers);
  const std::stop_token stopped = abort.get_token();
  std::atomic<bool> one_pass_won = false;
  std::stop_source pieces_done;
  // A thread the system refuses fails the pieces as a run that could not start.
  const auto not_started = [](std::string why) { return RunOutcome{false, false, false, std::move(why)}; };
  std::jthread watcher;
  if (pass != nullptr) {
    auto started =
        runtime::start_jthread([&] { watch_race(*pass, made, abort, one_pass_won, pieces_done.get_token()); });
    if (!started) return {not_started(std::move(started.error())), false};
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
                     // An encoder that ends while pieces are still being made has failed: the
                     // pieces stop at once rather than being made for nothing.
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
      fail(outcome);
    } else if (!fed_all) {
      // The encoder saw its input end early: the audio it wrote is short.
      fail(RunOutcome{true, false, false, {}});
    }
  });
  if (!encoder) {
    pieces_done.request_stop();
    if (watcher.joinable()) watcher.join();
    return {not_started(std::move(encoder.error())), false};
  }
  const GainedSegmentSink sink{[&](std::size_t segment, std::span<const float> samples) { made.add(segment, samples); },
                               [&](std::size_t segment) { made.done(segment); }};
  auto pieces = make_gained_segments(
      ffmpeg_, job_.input, stretches, workers, gain, measured,
      [&](std::size_t segment, std::stop_token stop) { return made.admit(segment, stop); }, sink, stopped);
  if (!pieces) {
    if (!stopped.stop_requested()) logger::warn(log_target, "[Sub:Normalize] A piece failed: {}", pieces.error());
    fail(RunOutcome{true, false, stopped.stop_requested(), {}, pieces.error()});
  }
  encoder->join();
  pieces_done.request_stop();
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

Road Conversion::fall_back(const RunOutcome& failure, std::optional<OnePassRace>& pass) {
  if (stop_.stop_requested()) return std::unexpected(std::string(utils::cancelled_error));
  logger::warn(log_target, "[Sub:Normalize] The pieces failed ({}); normalizing in one pass",
               failure.started ? utils::summarize_stderr(failure.error_lines) : failure.start_error);
  // The one pass beside the pieces is taken as it ends, unless it was stopped for them.
  if (!pass || pass->gave_way()) start_one_pass(pass);
  return finish_one_pass(*pass, ConversionRoad::one_pass_after_pieces_failed);
}

bool Conversion::model_fits_here() {
  if (guard_ == ModelGuard::trust) return true;
  if (known_model_fit(ffmpeg_).value_or(false)) return true;
  logger::debug(log_target, "[Sub:Normalize] The filter's model was not shown to fit this ffmpeg (yet)");
  return false;
}

bool Conversion::room_beside() const {
  // Both MP3s whole, as the one pass writes its own while the pieces write theirs.
  const std::int64_t mp3 = static_cast<std::int64_t>(facts_.duration_secs) * kMp3BytesPerSecond;
  const std::int64_t needed = kSpaceMargin + 2 * mp3;
  if (has_room(job_.output.parent_path(), needed)) return true;
  logger::info(log_target, "[Sub:Normalize] The output's folder has no room for {} MB of two MP3s; normalizing in one pass",
               needed >> 20);
  return false;
}

Road Conversion::by_model(std::optional<OnePassRace>& pass) {
  const std::optional<double> target = media::parse_decimal_float(target_);
  if (!target) return std::nullopt;
  const std::vector<FilterRateStretch> stretches = even_pieces(facts_.duration_secs, planned_);
  if (stretches.size() < 2) return std::nullopt;
  const unsigned workers = segments_at_once(job_.limits);

  const FilterRateInput input{job_.input, facts_.audio_starts_at_zero};
  runtime::LinkedStop abort{stop_, pass ? pass->ended() : std::stop_token{}};
  // Given back once the gain is followed: what it read ahead is not needed by the pieces.
  std::optional<FilterStartReader> start;
  start.emplace(ffmpeg_, input, abort.get_token());
  // A silent start is climbed out of by reading it again: that reading starts as soon as
  // the start is known to be silent, while the rest is still being measured.
  const FirstFrameBlocks opening = [&](std::span<const FilterBlock> first_frame, int channels) {
    if (filter_opens_below_gate(first_frame)) start->read_ahead(channels);
  };
  auto measured = measure_recording(ffmpeg_, job_.input, stretches, workers, opening, abort.get_token());
  if (stop_.stop_requested()) return std::unexpected(std::string(utils::cancelled_error));
  if (pass && pass->ended().stop_requested()) return finish_one_pass(*pass, ConversionRoad::one_pass_first);
  if (!measured) {
    logger::debug(log_target, "[Sub:Normalize] The filter's input could not be measured ({})", measured.error());
    return std::nullopt;
  }
  const int channels = measured->decode.format.channels;
  start->use_channels(channels);
  FilterGainResult followed = follow_filter_gain(measured->blocks, measured->frames, channels,
                                                 {*target, kLoudnessRange, kTruePeakLimit}, &*start);
  start.reset();
  if (stop_.stop_requested()) return std::unexpected(std::string(utils::cancelled_error));
  if (!followed.gain) {
    logger::debug(log_target, "[Sub:Normalize] The filter's gain cannot be followed here: {}", followed.reason);
    return std::nullopt;
  }
  if (pass && pass->ended().stop_requested()) return finish_one_pass(*pass, ConversionRoad::one_pass_first);
  if (pass && !room_beside()) return std::nullopt;
  logger::debug(log_target, "[Sub:Normalize] The filter's gain followed{}; {} pieces",
                followed.climbs ? " out of the silent start" : "", stretches.size());
  report_.cuts.clear();
  for (std::size_t k = 1; k < stretches.size(); ++k) {
    report_.cuts.push_back(static_cast<double>(stretches[k].from) / kFilterRate);
  }
  // While the one pass runs on, the pieces are encoded beside its output, which they take
  // over only once they have made all of it.
  std::optional<utils::TempFile> beside;
  if (pass) {
    auto reserved = utils::TempFile::create(job_.output.parent_path() /
                                            fmt::format("vexorant_transcribe_{}_modelled.mp3", job_.run_id));
    if (!reserved) return fall_back(RunOutcome{false, false, false, reserved.error(), {}}, pass);
    beside.emplace(std::move(*reserved));
  }
  const std::filesystem::path encoded = beside ? beside->path() : job_.output;
  const PiecesEnd end = attempt(stretches, *followed.gain, *measured, encoded, pass ? &*pass : nullptr);
  if (stop_.stop_requested()) return std::unexpected(std::string(utils::cancelled_error));
  if (end.one_pass_won) {
    logger::debug(log_target, "[Sub:Normalize] The one pass ended before the pieces; taking it");
    return finish_one_pass(*pass, ConversionRoad::one_pass_first);
  }
  if (end.failure) return fall_back(*end.failure, pass);
  if (pass) {
    // The pieces ended first: the one pass stops, and what they made takes its place.
    pass->give_way();
    std::error_code error;
    std::filesystem::rename(encoded, job_.output, error);
    if (error) return fall_back(RunOutcome{false, false, false, error.message(), {}}, pass);
    beside->keep();
  }
  return ConversionRoad::model;
}

std::expected<ConversionReport, std::string> Conversion::run() {
  planned_ = planned_pieces(facts_.duration_secs, job_.limits);
  std::optional<OnePassRace> pass;
  Road road;
  if (planned_ < 2) {
    start_one_pass(pass);
    road = finish_one_pass(*pass, ConversionRoad::too_short);
  } else {
    logger::debug(log_target, "[Sub:Normalize] Normalizing in {} pieces", planned_);
    // The one pass starts at once and runs while the recording is analysed and the pieces
    // are made: when the model cannot follow the recording it is already under way, and
    // whenever it ends first it is taken.
    if (job_.limits.race_one_pass) start_one_pass(pass);
    // On an ffmpeg the model was not shown to fit, no piece can be shown to match that
    // ffmpeg's one pass.
    if (model_fits_here()) road = by_model(pass);
    if (road && !*road) {
      if (!pass) start_one_pass(pass);
      road = finish_one_pass(*pass, ConversionRoad::one_pass);
    }
  }
  if (!road) return std::unexpected(std::move(road.error()));
  report_.road = **road;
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
