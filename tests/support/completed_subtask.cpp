// The one check of a one-subtask run's end.
#include "support/completed_subtask.hpp"

#include <gtest/gtest.h>

namespace vexorant::test_support {

nlohmann::json completed_subtask(HeadlessSession& app, const nlohmann::json& request) {
  const nlohmann::json group = app.run_group(request, {"completed", "failed"});
  // EXPECT records a failure and carries on; GoogleTest's ASSERT macros cannot be used in a
  // function that returns a value.
  EXPECT_FALSE(group.is_null()) << "the group did not run";
  // Called even when the group is null, so the exit status and error text are reported too.
  const int status = app.finish();
  EXPECT_EQ(status, 0) << app.stderr_text();
  if (group.is_null() || status != 0) return nullptr;
  const nlohmann::json& subtask = group["value"]["data"]["subtasks"][0];
  EXPECT_EQ(subtask["status"], "completed") << group.dump();
  if (subtask["status"] != "completed") return nullptr;
  return subtask;
}

}  // namespace vexorant::test_support
