// The end of a one-subtask run in a headless session, checked once for every test that
// reads what such a run made: the group ran to its end, the program then exited cleanly,
// and the subtask completed.
#pragma once

#include <nlohmann/json.hpp>

#include "support/headless_session.hpp"

namespace vexorant::test_support {

// Runs the group of the create_ai_task_group request `request` until it is "completed" or
// "failed", ends the program and gives the group's first subtask as the page read it last.
// Null, with the test failures that say why, when the group did not run, the program did
// not exit with 0 or the subtask did not complete.
nlohmann::json completed_subtask(HeadlessSession& app, const nlohmann::json& request);

}  // namespace vexorant::test_support
