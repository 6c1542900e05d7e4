// Driving the headless binary over pipes.
#include "support/headless_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace vexorant::test_support {

namespace {

// waitpid, asked again when a signal cut it short.
pid_t wait_child(pid_t pid, int* status, int options) {
  // Gives the pid once the child is collected, 0 under WNOHANG while it still runs, and -1 for an
  // error other than an interruption.
  pid_t got = -1;
  do {
    got = ::waitpid(pid, status, options);
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace

HeadlessSession::HeadlessSession(const std::filesystem::path& binary, const std::filesystem::path& data_home,
                                 const std::vector<std::string>& environment,
                                 const std::vector<std::string>& arguments) {
  std::array<int, 2> in{};
  std::array<int, 2> out{};
  // Close-on-exec keeps these descriptors out of the child, which gets only the copies made by
  // dup2 below. If it inherited the write end of its own input, closing to_child_ in finish()
  // would not give it end of file. A failure here leaves pid_ at -1, so started() is false.
  if (pipe2(in.data(), O_CLOEXEC) != 0 || pipe2(out.data(), O_CLOEXEC) != 0) {
    return;
  }
  stderr_file_ = data_home / "headless-stderr.txt";
  // The folder must exist before the spawn, which opens the stderr file inside it.
  std::filesystem::create_directories(data_home);

  std::vector<std::string> env_storage = environment;
  env_storage.push_back("XDG_DATA_HOME=" + data_home.string());
  // An entry of our own replaces the inherited one of the same name.
  const auto named_here = [&env_storage](std::string_view entry) {
    // The name keeps its "=", so an entry for HOME replaces "HOME=/root" but leaves "HOMEPAGE=x"
    // alone. An inherited entry without "=" yields an empty name, which matches everything, and is
    // dropped.
    const std::string_view name = entry.substr(0, entry.find('=') + 1);
    return std::ranges::any_of(env_storage, [name](const std::string& own) { return own.starts_with(name); });
  };
  std::vector<std::string> inherited;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!named_here(*entry)) inherited.emplace_back(*entry);
  }
  env_storage.insert(env_storage.end(), inherited.begin(), inherited.end());
  std::vector<char*> envp;
  // Pointers are taken only now that env_storage has its final size; a later push_back could move
  // the strings and leave them dangling.
  for (auto& entry : env_storage) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = binary.string();
  std::vector<std::string> argument_storage = arguments;
  std::vector<char*> argv{program.data()};
  for (auto& argument : argument_storage) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The program starts as from a terminal, whatever this test runner ignores or blocks (a
  // runner started in the background ignores SIGINT, and that would be inherited).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&defaults, signal);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Without these flags posix_spawn ignores the signal set and mask stored above.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // The child's ends are closed here by now. As long as this process held the write end of the
  // output pipe, read_line would never see the output end.
  to_child_ = in[1];
  from_child_ = out[0];
  // posix_spawn returns its error and leaves the pid unspecified on failure, so pid_ is put back
  // to the value started() tests for.
  if (rc != 0) {
    pid_ = -1;
  }
}

HeadlessSession::~HeadlessSession() {
  // A child already reaped is left alone, since its pid may belong to another process.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    wait_child(pid_, nullptr, 0);
  }
  if (to_child_ >= 0) ::close(to_child_);
  if (from_child_ >= 0) ::close(from_child_);
}

// Gives the next line without its newline, or an empty string at the deadline, at the end of
// output or on an error. One read can bring several lines or part of one: after "{1}\n{2" the call
// returns "{1}" and pending_ keeps "{2" for the next. A line already buffered is returned even
// when the deadline has passed.
std::string HeadlessSession::read_line(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd fd{from_child_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return {};
    std::array<char, 65536> buffer{};
    const ssize_t got = ::read(from_child_, buffer.data(), buffer.size());
    if (got <= 0) return {};
    pending_.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

bool HeadlessSession::write_line(const std::string& line) {
  // A program that has ended (crashed, say) fails the call rather than ending the test
  // program with SIGPIPE: the signal is held on this thread while writing, and the one a
  // write to the closed pipe left pending is taken back.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t earlier;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &earlier);
  const std::string text = line + "\n";
  bool delivered = true;
  for (std::size_t written = 0; written < text.size();) {
    // A pipe may take only part of a long line, so the loop goes on from the bytes already
    // written.
    const ssize_t n = ::write(to_child_, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      delivered = false;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  if (!delivered) {
    // A zero timeout makes sigtimedwait return at once when no signal is pending. The signal has
    // to be taken before the old mask comes back, or it would be delivered then.
    const timespec at_once{};
    while (::sigtimedwait(&pipe_signal, nullptr, &at_once) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &earlier, nullptr);
  return delivered;
}

nlohmann::json HeadlessSession::send_line(const std::string& line, std::chrono::milliseconds limit) {
  if (!write_line(line)) return nullptr;
  // One deadline covers all the lines read, so a stream of events cannot prolong the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::string answer = read_line(deadline);
    if (answer.empty()) return nullptr;
    // Parsing does not throw: a line that is not JSON gives a discarded value, which is no object
    // and so is returned as the answer.
    auto parsed = nlohmann::json::parse(answer, nullptr, false);
    if (parsed.is_object() && parsed.contains("event")) {
      events_.push_back(std::move(parsed));
      event_lines_.push_back(answer);
      continue;
    }
    last_answer_line_ = answer;
    return parsed;
  }
}

nlohmann::json HeadlessSession::call(const std::string& command, const nlohmann::json& args) {
  const nlohmann::json line = {{"id", next_id_++}, {"cmd", command}, {"args", args}};
  return send_line(line.dump());
}

void HeadlessSession::send(const std::string& command, const nlohmann::json& args) {
  const nlohmann::json line = {{"id", next_id_++}, {"cmd", command}, {"args", args}};
  EXPECT_TRUE(write_line(line.dump())) << command;
}

namespace {

// Commands answer the closed database either by rejecting the call or inside their envelope,
// with the text alone or after their own prefix.
bool database_not_ready(const nlohmann::json& answer) {
  if (!answer.is_object()) return false;
  std::string text = answer.value("error", "");
  if (const auto value = answer.find("value"); value != answer.end() && value->is_object()) {
    const auto error = value->find("error");
    if (error != value->end() && error->is_object()) text = error->value("message", "");
  }
  // Only the end of the text is compared, so "open: Database not initialized" counts as well as
  // the bare message.
  constexpr std::string_view kClosed = "Database not initialized";
  return text.size() >= kClosed.size() && text.compare(text.size() - kClosed.size(), kClosed.size(), kClosed) == 0;
}

}  // namespace

nlohmann::json HeadlessSession::call_when_database_ready(const std::string& command, const nlohmann::json& args) {
  nlohmann::json answer;
  // Each try is a fresh call with its own id. A null answer, as from a program that has ended,
  // does not count as "not ready", so it ends the wait at once and is returned.
  const bool ready = wait_until([&] {
    answer = call(command, args);
    return !database_not_ready(answer);
  });
  return ready ? answer : nullptr;
}

nlohmann::json HeadlessSession::call_until_group_status(const std::string& group_id,
                                                        const std::vector<std::string>& statuses,
                                                        std::chrono::milliseconds ceiling) {
  nlohmann::json group;
  wait_until(
      [&] {
        group = call("get_ai_task_group", {{"groupId", group_id}});
        // Indexing a mutable JSON object or null adds what is missing as null, so an answer
        // without a group compares unequal to every wanted status and the polling goes on.
        const nlohmann::json& status = group["value"]["data"]["group"]["status"];
        return std::ranges::any_of(statuses, [&status](const std::string& wanted) { return status == wanted; });
      },
      ceiling);
  return group;
}

std::string HeadlessSession::start_group(const nlohmann::json& request) {
  // Only the first call waits for the database; once it has been answered, the scheduler can be
  // started with a plain call.
  const nlohmann::json created = call_when_database_ready("create_ai_task_group", {{"req", request}});
  if (created.value("ok", false) != true) {
    ADD_FAILURE() << "create_ai_task_group: " << created.dump();
    return {};
  }
  const nlohmann::json started = call("start_ai_scheduler");
  if (started.value("ok", false) != true) {
    ADD_FAILURE() << "start_ai_scheduler: " << started.dump();
    return {};
  }
  return created["value"]["data"]["group"].value("id", std::string());
}

nlohmann::json HeadlessSession::run_group(const nlohmann::json& request, const std::vector<std::string>& end_statuses,
                                          std::chrono::milliseconds ceiling) {
  const std::string group_id = start_group(request);
  if (group_id.empty()) return nullptr;
  return call_until_group_status(group_id, end_statuses, ceiling);
}

bool HeadlessSession::logged(std::string_view text) const {
  for (const auto& event : events_) {
    // The search runs over the payload's JSON text, where quotes and backslashes are escaped: a
    // text that contains them must be given in escaped form.
    if (event["event"] == "log:message" && event["payload"].dump().find(text) != std::string::npos) return true;
  }
  return false;
}

int HeadlessSession::finish() {
  if (pid_ <= 0) return -1;
  ::close(to_child_);
  // Marks the descriptor as closed, so the destructor does not close a number that may have been
  // reused.
  to_child_ = -1;
  return read_to_end();
}

int HeadlessSession::end_with_signal(int signal) {
  // Standard input stays open, so the program ends because of the signal and not because its input
  // ran out.
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  return read_to_end();
}

int HeadlessSession::read_to_end() {
  // Output is drained before reaping because a child blocked on a full pipe would never exit. The
  // same deadline then serves reap, which gets only the time that is left. Answers read here are
  // dropped; only events are kept.
  const auto deadline = std::chrono::steady_clock::now() + kLoadedCeiling;
  for (std::string line; !(line = read_line(deadline)).empty();) {
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (parsed.is_object() && parsed.contains("event")) {
      events_.push_back(std::move(parsed));
      event_lines_.push_back(line);
    }
  }
  // Output still open at the ceiling: a program that does not end; waiting on would hold
  // the test until ctest kills the whole program instead of failing this one test.
  if (std::chrono::steady_clock::now() >= deadline) {
    ADD_FAILURE() << "the program did not end within " << kLoadedCeiling.count() << " s; killed";
  }
  return reap(deadline);
}

int HeadlessSession::kill() {
  if (pid_ <= 0) return -1;
  // A second call returns the stored status instead of signalling a pid that may have been reused.
  if (reaped_) return exit_status_;
  ::kill(pid_, SIGKILL);
  // SIGKILL cannot be caught or ignored, so waiting without a deadline is enough. Output still in
  // the pipe is not read.
  return reap(std::nullopt);
}

int HeadlessSession::reap(std::optional<std::chrono::steady_clock::time_point> deadline) {
  int status = 0;
  bool ended = true;
  pid_t got = 0;
  if (deadline) {
    // Polls every 10 ms, since waitpid has no timeout of its own; 0 means the child is still
    // running.
    while ((got = wait_child(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < *deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (got == 0) {
      ended = false;
      ::kill(pid_, SIGKILL);
    }
  }
  // Blocks when no deadline was given, or to collect the child just killed, which would otherwise
  // stay a zombie.
  if (!deadline || !ended) got = wait_child(pid_, &status, 0);
  // A status the system did not give is not taken for a clean exit.
  reaped_ = got > 0;
  if (got < 0) {
    exit_status_ = kNotReaped;
  } else {
    // An exit with 3 gives 3, and death by SIGTERM (15) gives 143, as a shell reports it. A child
    // killed at the deadline gives kDidNotEnd instead of 137, which sets it apart from one ended
    // by kill().
    exit_status_ = !ended ? kDidNotEnd : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Read only after the wait, when the child can write no more to it.
  std::ifstream err(stderr_file_);
  stderr_text_.assign(std::istreambuf_iterator<char>(err), {});
  return exit_status_;
}

}  // namespace vexorant::test_support
