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

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>

#include "commands/loudness_conversion/ffmpeg_run.hpp"
#include "commands/loudness_conversion/filter_figures.hpp"
#include "commands/loudness_conversion/filter_rate_audio.hpp"
#include "commands/loudness_conversion/filter_rate_cuts.hpp"
#include "commands/loudness_conversion/filter_start_reader.hpp"
#include "commands/loudness_conversion/log_target.hpp"
#include "commands/loudness_conversion/loudness_filter_model.hpp"
#include "commands/loudness_conversion/model_fit.hpp"
#include "commands/loudness_conversion/one_pass_race.hpp"
#include "logger/log.hpp"
#include "media/media_timeline_filter.hpp"
#include "media/media_tool_paths.hpp"
#include "media/number_text.hpp"
#include "runtime/linked_stop.hpp"
#include "runtime/parallel_indices.hpp"
#include "runtime/process.hpp"
#include "utils/cancellation_texts.hpp"
#include "utils/file_descriptor.hpp"
#include "utils/sidecars/sidecar_failure.hpp"
#include "utils/temp_file.hpp"

namespace vexorant::commands::loudness_conversion {

namespace {

// What the temporary folder must hold besides the pieces and the MP3.
constexpr std::int64_t kSpaceMargin = std::int64_t{1} << 20;
// The MP3's bytes per second of audio.
constexpr std::int64_t kMp3BytesPerSecond = 64000 / 8;
constexpr std::int64_t kSampleBytes = static_cast<std::int64_t>(sizeof(float));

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

// What the pieces and the encoder wait on: which pieces are made and how many the
// encoder has taken, so that no piece starts more than a few ahead of the encoder.
class Progress {
 public:
  explicit Progress(std::size_t pieces) : made_(pieces, false) {}

  void made(std::size_t piece) {
    {
      std::scoped_lock lock(mutex_);
      made_[piece] = true;
    }
    changed_.notify_all();
  }
  void taken(std::size_t count) {
    {
      std::scoped_lock lock(mutex_);
      taken_ = count;
    }
    changed_.notify_all();
  }
  bool is_made(std::size_t piece) {
    std::scoped_lock lock(mutex_);
    return made_[piece];
  }
  // Waits until the piece is made, or for `most` at the longest; false when the wait was
  // stopped.
  bool wait_a_while_for(std::size_t piece, std::chrono::milliseconds most, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, stop, most, [&] { return made_[piece]; });
    return !stop.stop_requested();
  }
  bool wait_for_room(std::size_t piece, std::size_t ahead, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    return changed_.wait(lock, stop, [&] { return piece < taken_ + ahead; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<bool> made_;
  std::size_t taken_ = 0;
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
  // The pieces and the encoder, which takes each piece as soon as it and those before it
  // are made, writing `encoded`. The first failure stops the rest; so does the end of the
  // one pass beside them, which gives way as soon as the pieces clearly end first.
  PiecesEnd attempt(const std::function<RunOutcome(std::size_t, std::stop_token)>& make,
                    const std::filesystem::path& encoded, OnePassRace* pass);
  // True when every piece went to the encoder whole.
  bool feed_encoder(runtime::ChildInput& input, Progress& progress, std::stop_token abort);
  // Watches the one pass beside the pieces until `done`: stops the pieces once it has made
  // the output, and stops it once the pieces are sure to end well before it would.
  void watch_race(OnePassRace& pass, const std::vector<std::filesystem::path>& parts, runtime::LinkedStop& abort,
                  std::atomic<bool>& one_pass_won, std::stop_token done) const;
  std::expected<void, std::string> reserve_parts(std::size_t count);
  // Whether the temporary folder holds the pieces that wait at once, the longest ones
  // counted, beside the MP3 (two of them while the one pass runs beside the pieces).
  bool room_for_pieces(std::vector<std::int64_t> piece_bytes, bool racing) const;

  const LoudnessConversionJob& job_;
  std::filesystem::path ffmpeg_;
  RecordingFacts facts_;
  ModelGuard guard_;
  std::string target_;
  std::stop_token stop_;
  std::size_t planned_ = 0;
  std::vector<utils::TempFile> parts_;  // removed as the encoder takes them, else with the conversion
  // What of each part goes to the encoder: the samples it skips, and how many it takes
  // (all when none).
  struct PartSpan {
    std::int64_t skip = 0;
    std::optional<std::int64_t> take;
  };
  std::vector<PartSpan> spans_;
  ConversionReport report_;
};

bool Conversion::feed_encoder(runtime::ChildInput& input, Progress& progress, std::stop_token abort) {
  // A part is taken while it is still being written, so that the encoder keeps up with the
  // piece in the making rather than waiting for it whole. Its writer only appends, so what
  // the file holds is the part's start; once the part is made, the file is all of it.
  constexpr auto kPoll = std::chrono::milliseconds(20);
  constexpr auto kSample = static_cast<std::int64_t>(sizeof(float));
  std::vector<char> buffer(1 << 20);
  for (std::size_t k = 0; k < parts_.size(); ++k) {
    const utils::FileDescriptor part(::open(parts_[k].path().c_str(), O_RDONLY | O_CLOEXEC));
    if (part.get() < 0) return false;
    const PartSpan span = k < spans_.size() ? spans_[k] : PartSpan{};
    std::int64_t at = span.skip * kSample;
    std::optional<std::int64_t> end;
    if (span.take) end = at + *span.take * kSample;
    bool made = false;
    while (!made) {
      // Whether it is made is asked before its size, so that a made part is read to its end.
      made = progress.is_made(k);
      struct stat info {};
      if (::fstat(part.get(), &info) != 0) return false;
      std::int64_t until = end ? std::min<std::int64_t>(*end, info.st_size) : info.st_size;
      until = at + std::max<std::int64_t>(until - at, 0) / kSample * kSample;
      while (at < until) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(until - at, static_cast<std::int64_t>(buffer.size())));
        const ssize_t got = ::pread(part.get(), buffer.data(), want, at);
        if (got <= 0 || abort.stop_requested()) return false;
        if (!input.write(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) return false;
        at += got;
      }
      if (!made && !progress.wait_a_while_for(k, kPoll, abort)) return false;
    }
    // A part that holds less than its span is short (or ends inside a sample): the encoder
    // would write a gap.
    struct stat info {};
    if (::fstat(part.get(), &info) != 0) return false;
    if (at != (end ? *end : info.st_size) || abort.stop_requested()) return false;
    // Handed on: its space is given back at once, and the next piece may start.
    parts_[k].remove();
    progress.taken(k + 1);
  }
  return true;
}

void Conversion::watch_race(OnePassRace& pass, const std::vector<std::filesystem::path>& parts,
                            runtime::LinkedStop& abort, std::atomic<bool>& one_pass_won, std::stop_token done) const {
  // The one pass writes a constant-rate MP3, and each piece its float samples in order, so
  // the sizes tell how much of the recording each has made. A part the encoder has taken
  // is gone: what was last seen of it stands for it.
  constexpr auto kLook = std::chrono::milliseconds(250);
  constexpr double kPartBytesPerSecond = static_cast<double>(kOutputRate) * kSampleBytes;
  const auto bytes = [](const std::filesystem::path& file) -> std::optional<double> {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error) return std::nullopt;
    return static_cast<double>(size);
  };
  const auto one_pass_secs = [&] { return bytes(job_.output).value_or(0.0) / static_cast<double>(kMp3BytesPerSecond); };
  std::vector<double> part_bytes(parts.size(), 0.0);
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
    double made = 0.0;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      if (const std::optional<double> now = bytes(parts[k])) part_bytes[k] = std::max(part_bytes[k], *now);
      made += part_bytes[k];
    }
    stand.pieces_secs = made / kPartBytesPerSecond;
    stand.one_pass_secs = one_pass_secs();
    giving_way = pieces_clearly_first(stand);
  }
  if (!giving_way) return;
  lock.unlock();
  logger::debug(log_target, "[Sub:Normalize] The pieces end well before the one pass would; it gives way");
  pass.give_way();
}

Conversion::PiecesEnd Conversion::attempt(const std::function<RunOutcome(std::size_t, std::stop_token)>& make,
                                          const std::filesystem::path& encoded, OnePassRace* pass) {
  runtime::LinkedStop abort{stop_};
  std::mutex guard;
  std::optional<RunOutcome> failure;
  const auto fail = [&](const RunOutcome& outcome) {
    std::scoped_lock lock(guard);
    // The first failure is the one to tell; the runs it stopped report a cancel.
    if (!failure || (failure->cancelled && !outcome.cancelled)) failure = outcome;
    abort.request_stop();
  };
  Progress progress(parts_.size());
  const std::stop_token stopped = abort.get_token();
  const unsigned at_once = segments_at_once(job_.limits);
  std::atomic<bool> one_pass_won = false;
  std::stop_source pieces_done;
  std::jthread watcher;
  if (pass != nullptr) {
    std::vector<std::filesystem::path> parts;
    for (const utils::TempFile& part : parts_) parts.push_back(part.path());
    watcher = std::jthread([&, parts = std::move(parts)] {
      watch_race(*pass, parts, abort, one_pass_won, pieces_done.get_token());
    });
  }
  std::jthread encoder([&] {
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
                     fed_all = feed_encoder(input, progress, stopped);
                   });
    if (!outcome.succeeded) {
      fail(outcome);
    } else if (!fed_all) {
      // The encoder saw its input end early: the audio it wrote is short.
      fail(RunOutcome{true, false, false, {}});
    }
  });
  runtime::for_each_index_in_parallel(parts_.size(), at_once, [&](std::size_t index) {
    if (!progress.wait_for_room(index, at_once, stopped)) return;
    const RunOutcome outcome = make(index, stopped);
    if (outcome.succeeded) {
      progress.made(index);
    } else {
      fail(outcome);
    }
  });
  encoder.join();
  pieces_done.request_stop();
  if (watcher.joinable()) watcher.join();
  return {failure, one_pass_won.load()};
}

std::expected<void, std::string> Conversion::reserve_parts(std::size_t count) {
  parts_.clear();
  for (std::size_t k = 0; k < count; ++k) {
    auto reserved =
        utils::TempFile::create(job_.temp_dir / fmt::format("vexorant_transcribe_{}_part{}.f32", job_.run_id, k));
    if (!reserved) return std::unexpected("FFmpeg loudnorm failed: " + reserved.error());
    parts_.push_back(std::move(*reserved));
  }
  return {};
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
  parts_.clear();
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

bool Conversion::room_for_pieces(std::vector<std::int64_t> piece_bytes, bool racing) const {
  std::ranges::sort(piece_bytes, std::greater{});
  piece_bytes.resize(std::min<std::size_t>(piece_bytes.size(), segments_at_once(job_.limits)));
  const std::int64_t mp3 = static_cast<std::int64_t>(facts_.duration_secs) * kMp3BytesPerSecond;
  std::int64_t needed = kSpaceMargin + (racing ? 2 : 1) * mp3;
  for (std::int64_t bytes : piece_bytes) needed += bytes;
  if (has_room(job_.temp_dir, needed)) return true;
  logger::info(log_target, "[Sub:Normalize] The temporary folder has no room for {} MB of pieces; normalizing in one pass",
               needed >> 20);
  return false;
}

namespace {

// How many blocks of the stretch before each stretch are read again, to check that the
// two reads of the recording meet where they should.
constexpr std::int64_t kOverlapBlocks = 2;

}  // namespace

Road Conversion::by_model(std::optional<OnePassRace>& pass) {
  const std::optional<double> target = media::parse_decimal_float(target_);
  if (!target) return std::nullopt;
  // The recording is measured in as many stretches as there are cores, however many
  // rounds of pieces it is made in.
  const std::size_t at_once = segments_at_once(job_.limits);
  std::vector<FilterRateStretch> stretches =
      measuring_stretches(facts_.duration_secs, std::min(planned_, static_cast<std::size_t>(at_once)));
  if (stretches.size() < 2) return std::nullopt;

  const FilterRateInput input{job_.input, facts_.audio_starts_at_zero};
  std::vector<std::optional<MeasuredStretch>> measured(stretches.size());
  runtime::LinkedStop abort{stop_, pass ? pass->ended() : std::stop_token{}};
  std::string why;
  std::mutex guard;
  // Given back once the gain is followed: what it read ahead is not needed by the pieces.
  std::optional<FilterStartReader> start;
  start.emplace(ffmpeg_, input, abort.get_token());
  runtime::for_each_index_in_parallel(stretches.size(), segments_at_once(job_.limits), [&](std::size_t index) {
    if (abort.stop_requested()) return;
    // A silent start is climbed out of by reading it again: that reading starts as soon
    // as the start is known to be silent, while the rest is still being measured.
    const FirstFrameBlocks opening = [&](std::span<const FilterBlock> first_frame, int channels) {
      if (filter_opens_below_gate(first_frame)) start->read_ahead(channels);
    };
    auto stretch = measure_filter_stretch(ffmpeg_, input, stretches[index], index > 0 ? kOverlapBlocks : 0,
                                          abort.get_token(), opening);
    if (stretch) {
      measured[index] = std::move(*stretch);
      return;
    }
    if (abort.stop_requested()) return;
    std::scoped_lock lock(guard);
    why = stretch.error();
    abort.request_stop();
  });
  if (stop_.stop_requested()) return std::unexpected(std::string(utils::cancelled_error));
  if (pass && pass->ended().stop_requested()) return finish_one_pass(*pass, ConversionRoad::one_pass_first);
  if (!why.empty()) {
    logger::debug(log_target, "[Sub:Normalize] The filter's input could not be measured ({})", why);
    return std::nullopt;
  }
  // One stream throughout, every read meeting the one before it sample for sample.
  const MeasuredStretch& first = *measured.front();
  std::vector<FilterBlock> blocks;
  std::int64_t frames = 0;
  for (std::size_t k = 0; k < measured.size(); ++k) {
    const MeasuredStretch& stretch = *measured[k];
    if (stretch.channels != first.channels || stretch.channel_mask != first.channel_mask) return std::nullopt;
    const auto overlap = static_cast<std::size_t>(k > 0 ? kOverlapBlocks : 0);
    if (stretch.blocks.size() < overlap ||
        !same_blocks(std::span(stretch.blocks).first(overlap), std::span(blocks).last(std::min(overlap, blocks.size())))) {
      logger::debug(log_target, "[Sub:Normalize] Two reads of the recording do not meet at {} s",
                    seconds_text(stretches[k].from));
      return std::nullopt;
    }
    blocks.insert(blocks.end(), stretch.blocks.begin() + static_cast<std::ptrdiff_t>(overlap), stretch.blocks.end());
    frames += stretch.frames;
  }
  start->use_channels(first.channels);
  FilterGainResult followed =
      follow_filter_gain(blocks, frames, first.channels, {*target, kLoudnessRange, kTruePeakLimit}, &*start);
  start.reset();
  if (stop_.stop_requested()) return std::unexpected(std::string(utils::cancelled_error));
  if (!followed.gain) {
    logger::debug(log_target, "[Sub:Normalize] The filter's gain cannot be followed here: {}", followed.reason);
    return std::nullopt;
  }
  if (pass && pass->ended().stop_requested()) return finish_one_pass(*pass, ConversionRoad::one_pass_first);
  // One round: pieces that grow, so that the encoder starts early. Several: pieces as
  // long as the plan's, made a round ahead of the encoder at most, so that the space they
  // take stays bounded whatever the recording's length.
  const auto seconds = static_cast<double>(followed.gain->frames() / kFilterRate);
  const std::vector<FilterRateStretch> pieces =
      planned_ > at_once ? even_pieces(seconds, planned_) : growing_pieces(seconds, stretches.size());
  std::vector<std::int64_t> piece_bytes;
  for (const FilterRateStretch& stretch : pieces) {
    const std::int64_t to = stretch.to.value_or(followed.gain->frames());
    piece_bytes.push_back((gained_stretch_lead(stretch.from) + (to - stretch.from) / (kFilterRate / kOutputRate)) *
                          kSampleBytes);
  }
  if (!room_for_pieces(std::move(piece_bytes), pass.has_value())) return std::nullopt;
  logger::debug(log_target, "[Sub:Normalize] The filter's gain followed{}; {} pieces",
                followed.climbs ? " out of the silent start" : "", pieces.size());
  report_.cuts.clear();
  for (std::size_t k = 1; k < pieces.size(); ++k) {
    report_.cuts.push_back(static_cast<double>(pieces[k].from) / kFilterRate);
  }
  if (auto reserved = reserve_parts(pieces.size()); !reserved) {
    return fall_back(RunOutcome{false, false, false, reserved.error(), {}}, pass);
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
  spans_.clear();
  for (const FilterRateStretch& stretch : pieces) {
    PartSpan span{gained_stretch_lead(stretch.from), std::nullopt};
    if (stretch.to) span.take = (*stretch.to - stretch.from) / (kFilterRate / kOutputRate);
    spans_.push_back(span);
  }
  const FilterGain& gain = *followed.gain;
  const auto make = [&](std::size_t index, std::stop_token stopped) {
    auto made = write_gained_stretch(ffmpeg_, input, pieces[index], gain, first.channel_mask, first.channels, blocks,
                                     parts_[index].path(), stopped);
    if (made) return RunOutcome{true, true, false, {}};
    if (!stopped.stop_requested()) logger::warn(log_target, "[Sub:Normalize] A piece failed: {}", made.error());
    return RunOutcome{true, false, stopped.stop_requested(), {}, made.error()};
  };
  const PiecesEnd end = attempt(make, encoded, pass ? &*pass : nullptr);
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
