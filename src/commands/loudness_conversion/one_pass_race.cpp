/*
 * Runs one ffmpeg process on its own thread and judges from progress figures whether rival work
 * will beat it. A stop from the caller or from `give_way` reaches the run through `stop_`; its end
 * is told through `done_`.
 */
#include "commands/loudness_conversion/one_pass_race.hpp"

#include <algorithm>
#include <limits>

#include "runtime/linked_stop.hpp"
#include "runtime/thread_start.hpp"

namespace vexorant::commands::loudness_conversion {

bool segments_clearly_first(const RaceStand& stand) {
  constexpr double kSettleSecs = 2.0;
  constexpr double kClearLead = 1.25;
  // Rejecting zero progress here also keeps `segments_pace` above zero for the division below.
  if (stand.elapsed_secs < kSettleSecs || stand.segments_secs <= 0.0) return false;
  const double segments_pace = stand.segments_secs / stand.elapsed_secs;
  const double one_pass_pace = (stand.one_pass_secs - stand.one_pass_secs_at_start) / stand.elapsed_secs;
  const double segments_left = std::max(stand.total_secs - stand.segments_secs, 0.0) / segments_pace;
  // No progress since the start counts as never ending.
  const double one_pass_left = one_pass_pace > 0.0
                                   ? std::max(stand.total_secs - stand.one_pass_secs, 0.0) / one_pass_pace
                                   : std::numeric_limits<double>::infinity();
  // With 3600 s in total, 600 made by the segments and 300 (100 at start) by the one pass after 10
  // s: 50 * 1.25 = 62.5 < 165, so true.
  return segments_left * kClearLead < one_pass_left;
}

OnePassRace::OnePassRace(std::filesystem::path ffmpeg, std::vector<std::string> args, std::stop_token stop) {
  auto started = runtime::start_jthread(
      [this, ffmpeg = std::move(ffmpeg), args = std::move(args), stop = std::move(stop)]() mutable {
        const runtime::StopForward forward(stop, stop_);
        outcome_ = run_ffmpeg(ffmpeg, std::move(args), stop_.get_token());
        // Must follow the write of `outcome_`: `won` reads it without a lock once this is
        // requested.
        done_.request_stop();
      });
  if (started) {
    thread_ = std::move(*started);
  } else {
    // Ended at once, as a run that could not start.
    outcome_ = RunOutcome{.started = false, .start_error = std::move(started.error())};
    done_.request_stop();
  }
}

OnePassRace::~OnePassRace() { give_way(); }

bool OnePassRace::won() const { return done_.stop_requested() && outcome_.succeeded; }

void OnePassRace::give_way() {
  // A run that already ended has nothing to give.
  if (!done_.stop_requested()) gave_way_ = true;
  stop_.request_stop();
  if (thread_.joinable()) thread_.join();
}

const RunOutcome& OnePassRace::finish() {
  // Not joinable after an earlier join or a failed start; `outcome_` is already set then.
  if (thread_.joinable()) thread_.join();
  return outcome_;
}

}  // namespace vexorant::commands::loudness_conversion
