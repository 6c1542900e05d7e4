// Cost of listing every task group with its subtasks, as the page's list command does:
// one group query, then one subtask query per group, on 1,000 groups of four subtasks.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "commands/ai_subtitles/store/group_commands.hpp"
#include "database/init_database.hpp"

namespace {

namespace ai = vexorant::commands::ai_subtitles;

// Fills a fresh database in a temporary folder, then times the list command over it. The rows are
// inserted once, before the loop, so the timing covers reading alone. A failure while opening or
// filling ends the benchmark with the error text before anything is timed. The manager borrows the
// pool opened here, and both go out of scope before the folder is deleted.
constexpr int kGroups = 1'000;
constexpr int kSubtasksPerGroup = 4;

void BM_ListTaskGroups(benchmark::State& state) {
  // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/vexorant-list-bench-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (made == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path folder(made);
  {
    auto pool = vexorant::database::open_database_pool(folder);
    if (!pool) {
      state.SkipWithError(pool.error().c_str());
      return;
    }
    auto filled = pool->run([](vexorant::database::Connection& c) -> std::expected<void, std::string> {
      // One transaction holds all 5,000 inserts (1,000 groups and 4,000 subtasks), so setup pays
      // for one commit instead of one per row.
      if (auto begun = c.execute("BEGIN"); !begun) return std::unexpected(begun.error());
      for (int g = 0; g < kGroups; ++g) {
        // Group 7 becomes "group-0007" with a time of 1700000007: each group is one second later
        // than the last, so no two share a creation time.
        auto group = c.execute(
            "INSERT INTO ai_task_groups (id, source_file, source_type, status, metadata, created_at, updated_at) "
            "VALUES (?, '/media/talk.mp4', 'media', 'queued', '{\"output_dir\":\"/out\"}', ?, ?)",
            fmt::format("group-{:04}", g), std::int64_t{1700000000 + g}, std::int64_t{1700000000 + g});
        if (!group) return std::unexpected(group.error());
        for (int s = 0; s < kSubtasksPerGroup; ++s) {
          auto sub = c.execute(
              "INSERT INTO ai_subtasks (id, group_id, task_type, status, options, created_at) "
              "VALUES (?, ?, 'translate', 'pending', '{\"type\":\"translate\",\"target_language\":\"de\"}', ?)",
              fmt::format("sub-{:04}-{}", g, s), fmt::format("group-{:04}", g), std::int64_t{1700000000 + g});
          if (!sub) return std::unexpected(sub.error());
        }
      }
      if (auto done = c.execute("COMMIT"); !done) return std::unexpected(done.error());
      return {};
    });
    if (!filled) {
      state.SkipWithError(filled.error().c_str());
      return;
    }
    const ai::TaskManager manager{nullptr, *pool};
    for (auto _ : state) {
      auto listed = ai::list_ai_task_groups(manager);
      // The error check must come first, as the data can be read only from a successful answer.
      if (!listed || listed->data->size() != kGroups) {
        state.SkipWithError("list failed");
        break;
      }
      benchmark::DoNotOptimize(listed);
    }
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ListTaskGroups)->Unit(benchmark::kMillisecond);

}  // namespace
