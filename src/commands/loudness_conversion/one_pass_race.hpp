// The one pass run beside the other roads: it starts at once, so that a recording that
// ends up in the one pass costs no more than the one pass, and it is taken whenever it
// ends first. It stops and is waited for when it goes out of scope.
#pragma once

#include <filesystem>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "commands/loudness_conversion/ffmpeg_run.hpp"

namespace vexorant::commands::loudness_conversion {

// Where the race between the segments and the one pass stands, `elapsed_secs` after the
// segments started: how many seconds of the recording each has made (all segments together),
// and the one pass had made when they started.
struct RaceStand {
  double total_secs = 0.0;
  double segments_secs = 0.0;
  double one_pass_secs = 0.0;
  double one_pass_secs_at_start = 0.0;
  double elapsed_secs = 0.0;
};

// Whether the segments, at their pace so far, end well before the one pass at its own. Their
// pace is read only after a while, and must beat the one pass's by a clear lead, so that
// noise in either never stops the one pass that would have ended first.
bool segments_clearly_first(const RaceStand& stand);

class OnePassRace {
 public:
  // Starts ffmpeg with `args`; a stop request of `stop` kills it.
  OnePassRace(std::filesystem::path ffmpeg, std::vector<std::string> args, std::stop_token stop);
  ~OnePassRace();
  OnePassRace(const OnePassRace&) = delete;
  OnePassRace& operator=(const OnePassRace&) = delete;

  // Requested once the run has ended, however it ended.
  std::stop_token ended() const { return done_.get_token(); }
  // Ended, with its output made: no other road can be quicker now.
  bool won() const;
  // Stops the run and waits for it: another road writes the output.
  void give_way();
  // Whether it was stopped by `give_way` (its output is then unfinished).
  bool gave_way() const { return gave_way_; }
  // Waits for the run's end and tells how it ended.
  const RunOutcome& finish();

 private:
  std::stop_source stop_;
  std::stop_source done_;
  RunOutcome outcome_;
  bool gave_way_ = false;
  std::jthread thread_;
};

}  // namespace vexorant::commands::loudness_conversion
