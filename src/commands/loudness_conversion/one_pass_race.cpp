#include "commands/loudness_conversion/one_pass_race.hpp"

#include "runtime/linked_stop.hpp"

namespace vexorant::commands::loudness_conversion {

OnePassRace::OnePassRace(std::filesystem::path ffmpeg, std::vector<std::string> args, std::stop_token stop) {
  thread_ = std::jthread([this, ffmpeg = std::move(ffmpeg), args = std::move(args), stop = std::move(stop)]() mutable {
    const runtime::StopForward forward(stop, stop_);
    outcome_ = run_ffmpeg(ffmpeg, std::move(args), stop_.get_token());
    done_.request_stop();
  });
}

OnePassRace::~OnePassRace() { give_way(); }

bool OnePassRace::won() const { return done_.stop_requested() && outcome_.succeeded; }

void OnePassRace::give_way() {
  stop_.request_stop();
  if (thread_.joinable()) thread_.join();
}

const RunOutcome& OnePassRace::finish() {
  if (thread_.joinable()) thread_.join();
  return outcome_;
}

}  // namespace vexorant::commands::loudness_conversion
