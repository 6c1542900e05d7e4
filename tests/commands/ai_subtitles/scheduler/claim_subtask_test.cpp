// The claim of one subtask on a real database file: only a pending row turns processing,
// and a row in any other state is left exactly as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>

#include "commands/ai_subtitles/scheduler/pool_pass.hpp"
#include "commands/ai_subtitles/store/task_store_fixture.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

using namespace std::chrono_literals;

const std::string kClaimGroup = "99999999-0000-4000-8000-00000000c1a1";
const std::string kSubtask = "11111111-0000-4000-8000-00000000c1a1";

class ClaimSubtaskTest : public testing::TaskStoreTest {
 protected:
  // Every column of the subtask's row, quoted as SQL writes its values.
  std::string row() {
    return text(
        "SELECT quote(group_id) || '|' || quote(task_type) || '|' || quote(status) || '|' || quote(depends_on) || "
        "'|' || quote(input) || '|' || quote(output) || '|' || quote(options) || '|' || quote(error) || '|' || "
        "quote(phase) || '|' || quote(created_at) || '|' || quote(started_at) || '|' || quote(completed_at) "
        "FROM ai_subtasks WHERE id = '" +
        kSubtask + "'");
  }
  // A claim that must be refused and leave the row as `before`.
  void expect_refused(const std::string& before) {
    auto claimed = claim_subtask(manager(), kSubtask);
    ASSERT_TRUE(claimed.has_value()) << claimed.error().message;
    EXPECT_FALSE(*claimed);
    EXPECT_EQ(row(), before);
  }
};

TEST_F(ClaimSubtaskTest, APendingRowIsClaimedOnceAndStampedWithTheClaimsTime) {
  insert_group(kClaimGroup);
  insert_subtask(kSubtask, kClaimGroup, "pending", 1, "transcribe");
  advance(100s);

  auto first = claim_subtask(manager(), kSubtask);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_TRUE(*first);
  EXPECT_EQ(text("SELECT status FROM ai_subtasks WHERE id = '" + kSubtask + "'"), "processing");
  EXPECT_EQ(text("SELECT started_at FROM ai_subtasks WHERE id = '" + kSubtask + "'"), std::to_string(now()));

  // A second pass that read the row as pending before the first claim landed.
  const std::string claimed = row();
  advance(5s);
  expect_refused(claimed);
}

struct UnclaimableCase {
  std::string status;
  // Written into the row beforehand, as the row's own history left it.
  std::string_view history;
  friend void PrintTo(const UnclaimableCase& c, std::ostream* os) { *os << c.status; }
};

class UnclaimableRowTest : public ClaimSubtaskTest, public ::testing::WithParamInterface<UnclaimableCase> {};

TEST_P(UnclaimableRowTest, IsNotClaimedAndKeepsEveryColumn) {
  const UnclaimableCase& c = GetParam();
  insert_group(kClaimGroup, "processing");
  insert_subtask(kSubtask, kClaimGroup, c.status, 1, "translate");
  exec(std::string("UPDATE ai_subtasks SET ") + std::string(c.history) + " WHERE id = '" + kSubtask + "'");
  const std::string before = row();
  advance(60s);
  expect_refused(before);
}

INSTANTIATE_TEST_SUITE_P(
    EveryStateButPending, UnclaimableRowTest,
    ::testing::Values(
        UnclaimableCase{"cancelled", "started_at = 7, completed_at = 9, error = 'Cancelled'"},
        UnclaimableCase{"processing", "started_at = 7, phase = 'translating'"},
        UnclaimableCase{"completed", "started_at = 7, completed_at = 9, output = '{\"x\":1}'"},
        UnclaimableCase{"failed", "started_at = 7, completed_at = 9, error = 'boom'"},
        UnclaimableCase{"skipped", "error = 'Dependency failed'"}),
    [](const ::testing::TestParamInfo<UnclaimableCase>& info) { return info.param.status; });

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
