// The command router: finds an application command by its exact name, runs its body at
// once on the calling (main) thread or as a task on the worker pool, and reports whether
// it took the call.
#pragma once

#include <array>
#include <functional>
#include <string_view>

#include "shell/access.hpp"
#include "shell/app.hpp"
#include "shell/invoke.hpp"

namespace vexorant::main {

// True when the name is an application command; the body then answers the call.
bool invoke_handler(const shell::AppHandle& app, shell::Invoke& call);

// A host's shell services: takes a "plugin:" command and answers it, or returns false.
using ServiceHandler = std::function<bool(shell::Invoke&)>;

// The path of every page call: the access check, then the host's services (when it has
// any), then the router; a name that no one takes is answered "Command <name> not found".
void handle_page_call(const shell::AppHandle& app, const shell::AccessList& access, shell::Invoke call,
                      const ServiceHandler& services = {});

// The greeting of `greet`.
std::string greeting(std::string_view name);

// Every command the router takes, for the access list and the tests.
const std::array<std::string_view, 36>& routed_commands();

}  // namespace vexorant::main
