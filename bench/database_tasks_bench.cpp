// Cost of the task store's most common database work: inserting 10,000 subtask rows one
// statement at a time (each on a connection borrowed from the pool, as the task store
// does) and listing them back group by group with strict column reads.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "database/init_database.hpp"
#include "utils/temp_file.hpp"

namespace {

using vexorant::database::Connection;
using vexorant::database::Pool;

// The total over all groups, not a count per group: both benchmarks report it as items per
// iteration, and the listing must read back exactly this many.
constexpr int kRows = 10'000;

const std::string kInput =
    R"({"type":"media","path":"/home/user/Videos/lecture-2024-05-17.mp4","source_language":"auto"})";
const std::string kOptions =
    R"({"type":"transcribe_with_refine","speech_model":"groq:whisper-large-v3-turbo",)"
    R"("refine_model":"gemini-2.5-flash","glossary":true,"speakers":false,"audio_refine":true})";

// A private folder for one database, removed with all it holds when it goes.
vexorant::utils::TempFile temp_folder() {
  auto folder = vexorant::utils::TempFile::create_folder(std::filesystem::temp_directory_path(), "vexorant-bench-");
  return folder ? std::move(*folder) : vexorant::utils::TempFile{};
}

// Inserting and listing both build their ids here, so the two agree; group 7 gives "group-0007".
std::string group_id(int group) { return fmt::format("group-{:04}", group); }

// Needs at least one group, because the subtasks are dealt out with row % groups. It stops at the
// first failed statement and leaves the rows already written in place.
bool insert_rows(const Pool& pool, int groups) {
  for (int group = 0; group < groups; ++group) {
    auto inserted = pool.run([&](Connection& c) {
      return c.execute(
          "INSERT INTO ai_task_groups (id, source_file, source_type, status, created_at, "
          "updated_at) VALUES (?, ?, 'media', 'queued', ?, ?)",
          group_id(group), "/home/user/Videos/lecture.mp4", 1'700'000'000, 1'700'000'000);
    });
    if (!inserted) {
      return false;
    }
  }
  for (int row = 0; row < kRows; ++row) {
    // Rows go round the groups in turn, and created_at rises by one every 100 rows: with 100
    // groups, row 250 lands in group-0050 with 1'700'000'002. With a single group, 100 rows share
    // each timestamp, so the listing's ORDER BY leaves their relative order open.
    auto inserted = pool.run([&](Connection& c) {
      return c.execute(
          "INSERT INTO ai_subtasks (id, group_id, task_type, status, depends_on, input, "
          "options, created_at) VALUES (?, ?, 'transcribe_with_refine', 'pending', NULL, ?, ?, ?)",
          fmt::format("subtask-{:08}", row), group_id(row % groups), kInput, kOptions, 1'700'000'000 + row / 100);
    });
    if (!inserted) {
      return false;
    }
  }
  return true;
}

// Reads every column of every subtask of every group; returns the number of rows read.
std::optional<std::int64_t> list_by_group(const Pool& pool, int groups) {
  std::int64_t rows = 0;
  for (int group = 0; group < groups; ++group) {
    // The return type is spelled out because the lambda returns both a plain count and
    // std::unexpected, from which no single type could be deduced. The statement is prepared anew
    // for each group, so 100 groups also pay for 100 preparations.
    auto listed = pool.run([&](Connection& c) -> std::expected<std::int64_t, std::string> {
      auto statement = c.prepare(
          "SELECT id, group_id, task_type, status, depends_on, input, output, options, error, "
          "phase, created_at, started_at, completed_at FROM ai_subtasks WHERE group_id = ? "
          "ORDER BY created_at ASC");
      if (!statement) {
        return std::unexpected(statement.error());
      }
      if (auto bound = statement->bind(group_id(group)); !bound) {
        return std::unexpected(bound.error());
      }
      std::int64_t count = 0;
      while (true) {
        // A step has three outcomes: an error, false once the rows have run out, and true with a
        // row ready to read.
        auto row = statement->step();
        if (!row) {
          return std::unexpected(row.error());
        }
        if (!*row) {
          return count;
        }
        // The numbers are positions in the SELECT list above, so a change to that list must be
        // carried into all the reads below. Columns read as optional may be NULL; the insert sets
        // depends_on to NULL and gives no value for output, error or the start and completion
        // times.
        for (int column : {0, 1, 2, 3}) {
          benchmark::DoNotOptimize(statement->column<std::string>(column));
        }
        for (int column : {4, 5, 6, 7, 8, 9}) {
          benchmark::DoNotOptimize(statement->column<std::optional<std::string>>(column));
        }
        benchmark::DoNotOptimize(statement->column<std::int64_t>(10));
        benchmark::DoNotOptimize(statement->column<std::optional<std::int64_t>>(11));
        benchmark::DoNotOptimize(statement->column<std::optional<std::int64_t>>(12));
        ++count;
      }
    });
    if (!listed) {
      return std::nullopt;
    }
    rows += *listed;
  }
  return rows;
}

void BM_InsertSubtasks(benchmark::State& state) {
  const int groups = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    {
      // Declared before the pool so that it is destroyed after it: the pool is gone before its
      // folder is removed. Each iteration takes a new database because the row ids repeat.
      const auto folder = temp_folder();
      auto pool = vexorant::database::open_database_pool(folder.path());
      if (!pool) {
        state.SkipWithError(pool.error().c_str());
        return;
      }
      state.ResumeTiming();
      const bool inserted = insert_rows(*pool, groups);
      state.PauseTiming();
      if (!inserted) {
        state.SkipWithError("insert failed");
        return;
      }
    }  // the pool and the folder go outside the timing
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The loop only reads, so one database filled before the timing starts serves every iteration.
void BM_ListSubtasksByGroup(benchmark::State& state) {
  const int groups = static_cast<int>(state.range(0));
  const auto folder = temp_folder();
  auto pool = vexorant::database::open_database_pool(folder.path());
  if (!pool || !insert_rows(*pool, groups)) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) {
    const auto rows = list_by_group(*pool, groups);
    if (!rows || *rows != kRows) {
      state.SkipWithError("listing failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The argument changes how the same 10,000 subtasks are spread: one group holding them all, or 100
// groups of 100.
BENCHMARK(BM_InsertSubtasks)->ArgName("groups")->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListSubtasksByGroup)->ArgName("groups")->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
