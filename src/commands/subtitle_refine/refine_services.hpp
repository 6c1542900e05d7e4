// What refinement reaches outside itself besides the network: the wait between
// attempts, the runtime that runs chunk tasks, the key store, and the stop token of the
// run it works for. Callers pass `{}` for the process's own; tests hand in a manual
// sleeper and a database of their own.
//
// Once the stop token is requested, the request in flight and any wait end at once, no
// further attempt, chunk or model is tried, and the refinement ends with "Cancelled".
#pragma once

#include <stop_token>

#include "commands/api_keys/api_key_context.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace vexorant::commands::subtitle_refine {

struct RefineServices {
  runtime::Sleeper* sleeper = &runtime::real_sleeper();
  runtime::Runtime* runtime = &runtime::Runtime::global();
  api_keys::ApiKeyContext keys{};
  std::stop_token stop{};
};

}  // namespace vexorant::commands::subtitle_refine
