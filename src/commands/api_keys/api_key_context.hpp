// What the key code reaches outside itself: the database handle (pool and data folder)
// and the clock that stamps saves and successful tests. Callers pass `{}` for the
// process's own; tests hand in a slot of their own and a manual clock.
#pragma once

#include <cstdint>

#include "database/database_state.hpp"
#include "runtime/clock.hpp"

namespace vexorant::commands::api_keys {

struct ApiKeyContext {
  const database::DatabaseSlot* database = &database::global_database_slot();
  const runtime::Clock* clock = &runtime::system_clock();

  // The current UTC time in whole Unix seconds.
  std::int64_t unix_seconds() const { return runtime::unix_now(*clock); }
};

}  // namespace vexorant::commands::api_keys
