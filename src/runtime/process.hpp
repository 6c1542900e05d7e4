// The one way this program runs a child process (ffmpeg, ffprobe, the file opener):
// an argument vector without a shell, standard input from /dev/null or fed by the caller, standard output and
// standard error drained together so that neither pipe can fill and stall the child,
// and a kill when the caller's stop token is requested. A child never outlives the program
// (it is killed when the thread waiting for it ends, the program's exit and a crash
// included) unless it is started in a session of its own.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vexorant::runtime {

struct ProcessCommand {
  // An absolute path, or a bare name looked up on PATH.
  std::filesystem::path program;
  // The arguments after the program name.
  std::vector<std::string> args;
  std::optional<std::filesystem::path> working_dir;
};

// The child's standard input, as `ProcessOptions::feed_input` writes it.
class ChildInput {
 public:
  ChildInput(int fd, std::stop_token child_ended) : fd_(fd), child_ended_(std::move(child_ended)) {}
  // Writes all of `bytes`. False once the child no longer reads (it ended or closed its
  // input); every later write then fails too.
  bool write(std::string_view bytes);
  // Requested once the child has ended, so that a feed waiting for more to write (rather
  // than writing) learns it has no reader left.
  const std::stop_token& child_ended() const { return child_ended_; }

 private:
  int fd_;
  std::stop_token child_ended_;
  bool broken_ = false;
};

struct ProcessOptions {
  // Called with each line as it arrives, without its end. A line ends at "\n" or "\r"
  // (ffmpeg rewrites its progress line with "\r"); "\r\n" ends one line.
  std::function<void(std::string_view)> on_stdout_line;
  std::function<void(std::string_view)> on_stderr_line;
  // Called with each piece of standard output as it arrives, bytes as they are (for a
  // child that writes samples rather than text).
  std::function<void(std::string_view)> on_stdout_data;
  // Keep the whole output in the result.
  bool capture_stdout = true;
  bool capture_stderr = true;
  // Both streams go to /dev/null and only the child itself is waited for, so that a
  // program it leaves running in the background (a desktop opener starting a browser)
  // does not hold the call until that program ends. No line callback is called.
  bool discard_output = false;
  // The child leads a session of its own and is not bound to the thread that starts it:
  // it lives on when the program ends, as an installer that replaces the program must. The
  // call still waits for it, and a stop request still kills it.
  bool own_session = false;
  // A stop request kills the child (and anything it started in its process group).
  std::stop_token stop;
  // Writes the child's standard input from a thread of its own; the child reads the end of
  // its input when this returns. Without it, standard input is /dev/null. The call waits
  // for it, so it must return once a write fails, the child has ended or the stop is
  // requested.
  std::function<void(ChildInput&)> feed_input;
  // The same for a second input, the child's descriptor 3 ("pipe:3" to ffmpeg); without
  // it, the child has no descriptor 3.
  std::function<void(ChildInput&)> feed_second_input;
};

struct ProcessResult {
  std::optional<int> exit_code;    // set when the child exited
  std::optional<int> term_signal;  // set when a signal ended it
  bool cancelled = false;          // the stop token ended it
  std::string stdout_text;
  std::string stderr_text;

  bool succeeded() const { return exit_code == 0; }
};

// Runs the child to its end. Fails only when the child could not be started; a child
// that ran and failed is a result with its exit code or signal.
std::expected<ProcessResult, std::string> run_process(const ProcessCommand& command, ProcessOptions options = {});

}  // namespace vexorant::runtime
