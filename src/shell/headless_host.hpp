// The display-free host: the page's calls arrive on standard input and answers and events
// leave on standard output, one JSON object per line.
//
//   in:  {"id": <any>, "cmd": "<command key>", "args": {...}, "window": "main", "origin": "local"}
//        ("args" defaults to {}, "window" to "main", "origin" to "local"; "remote" is the other origin)
//   out: {"id": <id>, "ok": true, "value": <answer>}
//        {"id": <id>, "ok": false, "error": "<text>"}
//        {"event": "<name>", "payload": <payload>}
// A line that is not such an object is answered with id null and the reason; the host goes on.
#pragma once

#include <functional>
#include <istream>
#include <ostream>

#include "shell/app.hpp"
#include "shell/invoke.hpp"

namespace vexorant::shell {

// Takes one call; the call's responder answers it, now or later from another thread.
using InvokeHandler = std::function<void(Invoke)>;

// Reads calls until the end of `in`, then waits for the answers of the calls still in
// flight. Every event the application emits meanwhile is written to `out`.
void run_headless(App& app, const InvokeHandler& handle, std::istream& in, std::ostream& out);

}  // namespace vexorant::shell
