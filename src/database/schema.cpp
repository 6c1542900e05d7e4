// The schema statements and their run.
#include "database/schema.hpp"

namespace vexorant::database {

// Builds the database layout by running a fixed list of statements in order, each as its own job
// on the pool. The order matters: an index needs its table to exist, so the five tables come
// before the six indexes. IF NOT EXISTS makes a repeated run harmless, but it also means that
// editing a column here does not change a table already present in a user's file. The ON DELETE
// CASCADE clauses take effect only with foreign_keys on, which the pool sets on its connections.
// Keep the array size equal to the number of entries, since a larger size would add empty
// statements at the end.
const std::array<std::string_view, 11> schema_statements = {
    R"(CREATE TABLE IF NOT EXISTS preferences (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at INTEGER NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS ai_task_groups (
    id TEXT PRIMARY KEY,
    source_file TEXT NOT NULL,
    source_type TEXT NOT NULL DEFAULT 'media',
    status TEXT NOT NULL DEFAULT 'queued',
    metadata TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    completed_at INTEGER
))",
    R"(CREATE TABLE IF NOT EXISTS ai_subtasks (
    id TEXT PRIMARY KEY,
    group_id TEXT NOT NULL,
    task_type TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    depends_on TEXT,
    input TEXT,
    output TEXT,
    options TEXT,
    error TEXT,
    phase TEXT,
    created_at INTEGER NOT NULL,
    started_at INTEGER,
    completed_at INTEGER,
    FOREIGN KEY (group_id) REFERENCES ai_task_groups(id) ON DELETE CASCADE
))",
    R"(CREATE TABLE IF NOT EXISTS ai_glossary_terms (
    id TEXT PRIMARY KEY,
    task_group_id TEXT NOT NULL,
    term TEXT NOT NULL,
    translation TEXT,
    keep_original INTEGER NOT NULL DEFAULT 0,
    notes TEXT,
    created_at INTEGER NOT NULL,
    FOREIGN KEY (task_group_id) REFERENCES ai_task_groups(id) ON DELETE CASCADE
))",
    R"(CREATE TABLE IF NOT EXISTS ai_speaker_profiles (
    id TEXT PRIMARY KEY,
    task_group_id TEXT NOT NULL,
    speaker_id TEXT NOT NULL,
    voice_description TEXT,
    role TEXT,
    gender TEXT,
    name TEXT,
    created_at INTEGER NOT NULL,
    FOREIGN KEY (task_group_id) REFERENCES ai_task_groups(id) ON DELETE CASCADE
))",
    "CREATE INDEX IF NOT EXISTS idx_ai_task_groups_status ON ai_task_groups(status)",
    "CREATE INDEX IF NOT EXISTS idx_ai_task_groups_created_at ON ai_task_groups(created_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_ai_subtasks_group_id ON ai_subtasks(group_id)",
    "CREATE INDEX IF NOT EXISTS idx_ai_subtasks_status ON ai_subtasks(status)",
    "CREATE INDEX IF NOT EXISTS idx_glossary_task_group ON ai_glossary_terms(task_group_id)",
    "CREATE INDEX IF NOT EXISTS idx_speakers_task_group ON ai_speaker_profiles(task_group_id)",
};

// No transaction spans the list, so a failure stops the run but keeps what was already created: if
// the fourth statement fails, the first three tables stay, and the next start passes over them and
// tries the fourth again.
std::expected<void, std::string> initialize_schema(const Pool& pool) {
  for (const std::string_view statement : schema_statements) {
    auto done = pool.run([&](Connection& connection) { return connection.execute(statement); });
    if (!done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  return {};
}

}  // namespace vexorant::database
