// A running `vexorant --headless` for end-to-end tests: calls go in one line at a time and
// each call waits for its answer, while event lines are kept in arrival order.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/eventually.hpp"

namespace vexorant::test_support {

class HeadlessSession {
 public:
  // Starts the binary with `arguments`, XDG_DATA_HOME set to `data_home` and the extra
  // environment entries ("NAME=value", each replacing an inherited entry of that name) on
  // top of this process's environment.
  HeadlessSession(const std::filesystem::path& binary, const std::filesystem::path& data_home,
                  const std::vector<std::string>& environment = {},
                  const std::vector<std::string>& arguments = {"--headless"});
  HeadlessSession(const HeadlessSession&) = delete;
  HeadlessSession& operator=(const HeadlessSession&) = delete;
  ~HeadlessSession();

  bool started() const { return pid_ > 0; }

  // Sends one raw line and returns the next answer line; a null JSON value when the
  // process ended or nothing came within the time limit.
  nlohmann::json send_line(const std::string& line, std::chrono::milliseconds limit = kLoadedCeiling);
  // Sends {"id": n, "cmd": command, "args": args} and returns its answer line.
  nlohmann::json call(const std::string& command, const nlohmann::json& args = nlohmann::json::object());
  // Sends the same line without waiting for its answer (a call that waits on a stalled
  // service, say); a later call or finish() reads past the answer when it comes.
  void send(const std::string& command, const nlohmann::json& args = nlohmann::json::object());
  // Calls until the answer no longer says "Database not initialized" (as a rejection or in
  // the envelope's error); start-up opens the database on its own thread. Null when it
  // still says so at the shared ceiling.
  nlohmann::json call_when_database_ready(const std::string& command,
                                          const nlohmann::json& args = nlohmann::json::object());

  // Calls get_ai_task_group until the group's status is one of `statuses` (a run ends on
  // its own thread); the last answer, whatever it says, at `ceiling` (a run that must end
  // at once names a short one, so that one that hangs fails in seconds).
  nlohmann::json call_until_group_status(const std::string& group_id, const std::vector<std::string>& statuses,
                                         std::chrono::milliseconds ceiling = kLoadedCeiling);

  // Creates the task group of the create_ai_task_group request `request` (once the
  // database is open) and starts the scheduler. The group's id; empty, with a test
  // failure, when either call was refused.
  std::string start_group(const nlohmann::json& request);
  // start_group, then call_until_group_status with `end_statuses` and `ceiling`: the last
  // group answer, null when the start failed.
  nlohmann::json run_group(const nlohmann::json& request,
                           const std::vector<std::string>& end_statuses = {"completed", "failed", "partial",
                                                                           "cancelled"},
                           std::chrono::milliseconds ceiling = kLoadedCeiling);

  // The events read so far, as {"event", "payload"} objects, and as the lines that carried
  // them (member order as sent).
  const std::vector<nlohmann::json>& events() const { return events_; }
  const std::vector<std::string>& event_lines() const { return event_lines_; }
  // Whether a "log:message" event read so far holds `text`.
  bool logged(std::string_view text) const;
  // The line of the last answer, as sent.
  const std::string& last_answer_line() const { return last_answer_line_; }

  // What finish() and end_with_signal() give for a program that had not ended a minute
  // later: it is then killed.
  static constexpr int kDidNotEnd = -2;
  // What they give when the program's status could not be had from the system.
  static constexpr int kNotReaped = -3;

  // Closes standard input and waits for the exit status; what is left on standard output
  // is read first (answers to calls in flight, final events). A program that has not
  // closed its output by the shared ceiling is hung: it is killed, and the status says so.
  int finish();
  // Sends `signal` (SIGTERM, say, as a logout would) and, like finish(), reads what is left
  // on standard output and waits for the exit status.
  int end_with_signal(int signal);
  // Ends the program with SIGKILL, as a crash would, and reaps it: nothing it holds is
  // closed or flushed. The exit status as finish() gives it.
  int kill();
  pid_t pid() const { return pid_; }
  const std::string& stderr_text() const { return stderr_text_; }

 private:
  std::string read_line(std::chrono::steady_clock::time_point deadline);
  bool write_line(const std::string& line);
  // Reads standard output to its end (keeping the events), then reaps.
  int read_to_end();
  // Waits for the ended program (one still running at `deadline` is killed, and its status
  // is kDidNotEnd), then keeps its exit status and what it wrote on stderr.
  int reap(std::optional<std::chrono::steady_clock::time_point> deadline);

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::filesystem::path stderr_file_;
  std::string pending_;
  std::string stderr_text_;
  std::vector<nlohmann::json> events_;
  std::vector<std::string> event_lines_;
  std::string last_answer_line_;
  int next_id_ = 1;
  int exit_status_ = -1;
  // Waited for: its pid may be another process's now.
  bool reaped_ = false;
};

}  // namespace vexorant::test_support
