// What refinement reaches outside itself besides the network: the wait between
// attempts, the runtime that runs chunk tasks, and the key store. Callers pass `{}` for
// the process's own; tests hand in a manual sleeper and a database of their own.
#pragma once

#include "commands/api_keys/api_key_context.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace vexorant::commands::subtitle_refine {

struct RefineServices {
  runtime::Sleeper* sleeper = &runtime::real_sleeper();
  runtime::Runtime* runtime = &runtime::Runtime::global();
  api_keys::ApiKeyContext keys{};
};

}  // namespace vexorant::commands::subtitle_refine
