// The display-free host: the page's calls arrive on standard input and answers and events
// leave on standard output, one JSON object per line.
//
//   in:  {"id": <any>, "cmd": "<command key>", "args": {...}, "window": "main", "origin": "local"}
//        ("args" defaults to {}, "window" to "main", "origin" to "local"; "remote" is the other origin)
//   out: {"id": <id>, "ok": true, "value": <answer>}
//        {"id": <id>, "ok": false, "error": "<text>"}
//        {"event": "<name>", "payload": <payload>}
// A line that is not such an object is answered with the reason, and the host goes on. An
// input line is held to the checks of shell/envelope.hpp, which the window host makes too
// (at most `kMaxLineBytes` bytes and `kMaxEnvelopeValues` values, at most 128 levels of
// nesting, no member name twice in the envelope); such a fault is answered with the call's
// id when the line names one unambiguously, else with id null.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>

#include "shell/app.hpp"
#include "shell/envelope.hpp"
#include "shell/invoke.hpp"

namespace vexorant::shell {

// Takes one call; the call's responder answers it, now or later from another thread.
using InvokeHandler = std::function<void(Invoke)>;

// The longest input line read; a longer one is skipped to its end and answered once.
inline constexpr std::size_t kMaxLineBytes = kMaxEnvelopeBytes;

class HeadlessHost {
 public:
  // From here on every event the application emits is written to `out`, so a host made
  // before start-up also passes on the start-up's own events (its first log lines).
  HeadlessHost(App& app, std::ostream& out);
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;
  ~HeadlessHost();

  // Reads calls until the end of `in`, runs `at_end_of_input` (which stops the work that
  // calls in flight may wait on, so that their answers come soon), then waits for the
  // answers of the calls still in flight and for the events they emitted.
  void serve(const InvokeHandler& handle, std::istream& in, const std::function<void()>& at_end_of_input = {});

 private:
  struct Output;
  App& app_;
  std::shared_ptr<Output> output_;
};

// A host made and served at once.
void run_headless(App& app, const InvokeHandler& handle, std::istream& in, std::ostream& out);

}  // namespace vexorant::shell
