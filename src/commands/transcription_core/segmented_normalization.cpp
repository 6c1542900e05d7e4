#include "commands/transcription_core/segmented_normalization.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/transcription_core/audio_conversion.hpp"
#include "commands/transcription_core/log_target.hpp"
#include "commands/transcription_core/loudness_history.hpp"
#include "commands/transcription_core/media_tool_paths.hpp"
#include "commands/transcription_core/temp_files.hpp"
#include "logger/log.hpp"
#include "runtime/process.hpp"
#include "utils/cancellation_texts.hpp"
#include "utils/sidecars/sidecar_location.hpp"

namespace vexorant::commands::transcription_core {

namespace {

// The pieces are 16 kHz mono float: the single pass hands the encoder float samples,
// and its down-mix to mono keeps the float level, which an integer format would not.
constexpr int kRate = 16000;
constexpr std::int64_t kSamplesPerBlock = 1600;

std::string seconds_text(std::int64_t blocks) { return fmt::format("{}.{}", blocks / 10, blocks % 10); }

// A run that ended: why it failed, when it did.
struct RunOutcome {
  bool started = true;
  bool succeeded = false;
  bool cancelled = false;
  std::string start_error;
};

RunOutcome run_ffmpeg(const std::filesystem::path& ffmpeg, std::vector<std::string> args,
                      std::optional<std::filesystem::path> working_dir, std::stop_token stop) {
  runtime::ProcessOptions options;
  options.capture_stdout = false;
  options.capture_stderr = false;
  options.stop = stop;
  auto run = runtime::run_process(runtime::ProcessCommand{ffmpeg, std::move(args), std::move(working_dir)},
                                  std::move(options));
  if (!run) return RunOutcome{false, false, false, run.error()};
  return RunOutcome{true, run->succeeded(), run->cancelled, {}};
}

// What the analysis has measured so far, for the pieces that wait on it.
class SharedHistory {
 public:
  void add(double block) {
    {
      std::scoped_lock lock(mutex_);
      blocks_.push_back(block);
    }
    changed_.notify_all();
  }
  void finish(bool measured) {
    {
      std::scoped_lock lock(mutex_);
      finished_ = true;
      measured_ = measured;
    }
    changed_.notify_all();
  }
  // The blocks once `count` of them are in or the analysis has ended; none when the
  // analysis failed or the wait was stopped.
  std::optional<std::vector<double>> wait_for(std::optional<std::int64_t> count, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    const bool ready = changed_.wait(
        lock, stop, [&] { return finished_ || (count && static_cast<std::int64_t>(blocks_.size()) >= *count); });
    if (!ready || (finished_ && !measured_)) return std::nullopt;
    return blocks_;
  }
  bool failed() {
    std::scoped_lock lock(mutex_);
    return finished_ && !measured_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<double> blocks_;
  bool finished_ = false;
  bool measured_ = false;
};

class Conversion {
 public:
  Conversion(const SegmentedNormalization& job, std::filesystem::path ffmpeg, std::stop_token stop)
      : job_(job), ffmpeg_(std::move(ffmpeg)), stop_(std::move(stop)) {}
  ~Conversion() {
    for (const auto& part : parts_) remove_quietly(job_.temp_dir / part);
  }
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;

  std::expected<void, std::string> run();

 private:
  std::vector<std::string> piece_args(const LoudnessSegment& segment, const std::string& part) const;
  // Every piece after the first waits until the analysis has heard through its end, takes
  // the pre-roll its history asks for and starts; the first failure stops the others.
  // None when every piece was made, or when the analysis failed (`history.failed()`).
  std::optional<RunOutcome> run_pieces(SharedHistory* history);
  std::expected<void, std::string> judge(const RunOutcome& outcome) const;

  const SegmentedNormalization& job_;
  std::filesystem::path ffmpeg_;
  std::stop_token stop_;
  std::vector<LoudnessSegment> plan_;
  std::vector<std::string> parts_;
};

std::vector<std::string> Conversion::piece_args(const LoudnessSegment& segment, const std::string& part) const {
  std::vector<std::string> args{"-y", "-nostdin", "-hide_banner", "-loglevel", "error"};
  const std::int64_t from = segment.start_block - segment.preroll_blocks;
  if (from > 0) args.insert(args.end(), {"-ss", seconds_text(from)});
  std::string trim = fmt::format("atrim=start_sample={}", segment.preroll_blocks * kSamplesPerBlock);
  if (segment.end_block) {
    const std::int64_t kept = *segment.end_block - segment.start_block;
    const std::int64_t heard = segment.preroll_blocks + kept + std::llround(job_.limits.postroll_secs * 10.0);
    args.insert(args.end(), {"-t", seconds_text(heard)});
    trim += fmt::format(":end_sample={}", (segment.preroll_blocks + kept) * kSamplesPerBlock);
  }
  args.insert(args.end(), {"-i", media_tool_path_argument(job_.input.string()), "-af",
                           fmt::format("{},aresample={},{}", loudness_filter_chain(job_.target), kRate, trim), "-ac",
                           "1", "-f", "f32le", media_tool_path_argument((job_.temp_dir / part).string())});
  return args;
}

std::optional<RunOutcome> Conversion::run_pieces(SharedHistory* history) {
  std::stop_source abort;
  std::stop_callback forward(stop_, [&abort] { abort.request_stop(); });
  std::mutex guard;
  std::optional<RunOutcome> failure;
  {
    std::vector<std::jthread> workers;
    workers.reserve(plan_.size());
    for (std::size_t index = 0; index < plan_.size(); ++index) {
      workers.emplace_back([&, index] {
        LoudnessSegment& piece = plan_[index];
        if (history && piece.start_block > 0) {
          const auto heard = history->wait_for(piece.end_block, abort.get_token());
          if (!heard) return;
          piece.preroll_blocks = preroll_for_history(*heard, piece, job_.limits);
          logger::debug(log_target, "[Sub:Normalize] Piece {} hears {} s before it", index,
                        seconds_text(piece.preroll_blocks));
        }
        RunOutcome outcome = run_ffmpeg(ffmpeg_, piece_args(piece, parts_[index]), std::nullopt, abort.get_token());
        if (outcome.succeeded) return;
        std::scoped_lock lock(guard);
        // The first failure is the one to tell; the runs it stopped report a cancel.
        if (!failure || (failure->cancelled && !outcome.cancelled)) failure = outcome;
        abort.request_stop();
      });
    }
  }
  return failure;
}

std::expected<void, std::string> Conversion::judge(const RunOutcome& outcome) const {
  if (stop_.stop_requested()) return std::unexpected(std::string(utils::cancelled_error));
  if (!outcome.started) return std::unexpected("FFmpeg loudnorm failed: " + outcome.start_error);
  return std::unexpected(std::string("Audio normalization failed"));
}

std::expected<void, std::string> Conversion::run() {
  plan_ = plan_loudness_segments(job_.duration_secs, job_.limits);
  for (std::size_t k = 0; k < plan_.size(); ++k) {
    std::string part = fmt::format("vexorant_transcribe_{}_part{}.f32", job_.run_id, k);
    if (auto reserved = reserve_temp_file(job_.temp_dir / part); !reserved) {
      return std::unexpected("FFmpeg loudnorm failed: " + reserved.error());
    }
    parts_.push_back(std::move(part));
  }
  logger::debug(log_target, "[Sub:Normalize] Normalizing in {} pieces", plan_.size());

  SharedHistory history;
  std::optional<RunOutcome> failure;
  {
    std::jthread analysis([&] {
      auto measured = stream_momentary_loudness(job_.input, stop_, [&history](double block) { history.add(block); });
      if (!measured && !stop_.stop_requested()) {
        logger::warn(log_target, "[Sub:Normalize] {}; normalizing in one pass", measured.error());
      }
      history.finish(measured.has_value());
    });
    failure = run_pieces(&history);
  }
  if (failure) return judge(*failure);
  if (stop_.stop_requested()) return std::unexpected(std::string(utils::cancelled_error));
  if (history.failed()) {
    // Without the history no piece can be shown to match the one pass; make the one pass.
    plan_.resize(1);
    plan_.front() = LoudnessSegment{};
    if (auto again = run_pieces(nullptr)) return judge(*again);
  }

  std::string joined = "concat:";
  for (std::size_t k = 0; k < plan_.size(); ++k) joined += (k == 0 ? "" : "|") + parts_[k];
  // The piece names are this run's own; they are given relative to the temporary folder so
  // that no character of its path can be read as a separator.
  const RunOutcome encoded = run_ffmpeg(
      ffmpeg_,
      {"-y", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "f32le", "-ar", std::to_string(kRate), "-ac", "1",
       "-i", joined, "-c:a", "libmp3lame", "-b:a", "64k", media_tool_path_argument(job_.output.string())},
      job_.temp_dir, stop_);
  if (!encoded.succeeded) return judge(encoded);
  return {};
}

}  // namespace

std::string loudness_filter_chain(std::string_view target) {
  return fmt::format("{},loudnorm=I={}:TP=-1.5:LRA=11", media_timeline_filter, target);
}

std::expected<void, std::string> normalize_in_segments(const SegmentedNormalization& job, std::stop_token stop) {
  auto ffmpeg = utils::get_ffmpeg_path();
  if (!ffmpeg) return std::unexpected(std::move(ffmpeg.error()));
  Conversion conversion(job, *ffmpeg, std::move(stop));
  return conversion.run();
}

}  // namespace vexorant::commands::transcription_core
