// What the Gemini-calling bodies of translation and transcripts reach outside themselves:
// the database handle (the stored key and the pool) and the sleeper of the waits between
// attempts. Callers pass `{}` for the process's own; tests hand in a database slot of
// their own and a sleeper that does not wait.
#pragma once

#include "commands/api_keys/api_key_context.hpp"
#include "runtime/clock.hpp"

namespace vexorant::commands::ai_subtitles {

struct ModelCallEnv {
  api_keys::ApiKeyContext keys{};
  runtime::Sleeper* sleeper = &runtime::real_sleeper();
};

}  // namespace vexorant::commands::ai_subtitles
