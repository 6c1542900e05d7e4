// Resolving a subtask's input subtitle through its own input or its dependency's output.
#include "commands/ai_subtitles/store/input_subtitle.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include "json/io.hpp"

namespace vexorant::commands::ai_subtitles {

namespace {

// Shared by every miss except an output of the wrong kind: no dependency, no row, a NULL or
// unreadable output, a failed query, no task manager. A caller cannot tell from the text which one
// happened.
constexpr std::string_view kUnresolved = "Failed to get input subtitle file path";

std::expected<InputSubtitle, std::string> unresolved() { return std::unexpected(std::string(kUnresolved)); }

// The stored output of the subtask, when there is a row with an output that reads.
std::optional<model::SubTaskOutput> stored_output(const TaskManager& manager, const std::string& subtask_id) {
  // Two kinds of absence travel in this type: the outer error is a failed database call, the inner
  // nullopt a missing row or a NULL column. Both end as nullopt below.
  auto text =
      manager.pool.run([&](database::Connection& connection) -> std::expected<std::optional<std::string>, std::string> {
        auto statement = connection.prepare("SELECT output FROM ai_subtasks WHERE id = ?");
        if (!statement) return std::unexpected(std::move(statement.error()));
        if (auto bound = statement->bind(subtask_id); !bound) return std::unexpected(std::move(bound.error()));
        auto found = statement->step();
        if (!found) return std::unexpected(std::move(found.error()));
        // A column may be read only after a step that found a row, so the missing row leaves here.
        if (!*found) return std::nullopt;
        return statement->column<std::optional<std::string>>(0);
      });
  if (!text || !*text) return std::nullopt;
  auto output = json::read_text<model::SubTaskOutput>(**text);
  if (!output) return std::nullopt;
  return std::move(*output);
}

// The subtask's own subtitle input; its source is not consulted.
std::optional<InputSubtitle> own_subtitle(const model::SubTask& subtask) {
  if (subtask.input) {
    // Another kind of input gives a null pointer here and falls through to nullopt, so the
    // subtask's dependency is asked instead.
    if (const auto* subtitle = std::get_if<model::SubtitleInput>(&*subtask.input)) {
      return InputSubtitle{subtitle->srt_path, subtitle->verbose_json_path};
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<InputSubtitle, std::string> resolve_input_subtitle_path(const TaskManager& manager,
                                                                      const model::SubTask& subtask) {
  // The subtask's own subtitle wins even when it also has a dependency, and then the database is
  // not read.
  if (auto own = own_subtitle(subtask)) return std::move(*own);
  if (!subtask.depends_on) return unresolved();
  auto output = stored_output(manager, *subtask.depends_on);
  if (!output) return unresolved();
  // The output is a local copy and not const, so `auto&` lets each branch move the paths out of
  // it.
  return std::visit(
      [](auto& previous) -> std::expected<InputSubtitle, std::string> {
        using T = std::decay_t<decltype(previous)>;
        if constexpr (std::is_same_v<T, model::TranscriptionOutput>) {
          return InputSubtitle{std::move(previous.srt_path), std::move(previous.verbose_json_path)};
        } else if constexpr (std::is_same_v<T, model::RefinementOutput>) {
          // The word-timed file is not carried along. For a chain of transcription, refinement and
          // translation, the translation gets the refined subtitle and nullopt, although the
          // transcription had written a verbose JSON.
          return InputSubtitle{std::move(previous.refined_srt_path), std::nullopt};
        } else if constexpr (std::is_same_v<T, model::TranslationOutput>) {
          return InputSubtitle{std::move(previous.translated_srt_path), std::nullopt};
        } else {
          // Takes every remaining alternative of the variant, so an output type added later ends
          // in this error without a compile error until it gets a branch of its own.
          return std::unexpected(std::string("Previous task output is not a subtitle file"));
        }
      },
      *output);
}

std::expected<InputSubtitle, std::string> resolve_input_subtitle_path(shell::AppHandle app,
                                                                      const model::SubTask& subtask) {
  // Checked before the manager is fetched, so a subtask with its own subtitle resolves even when
  // no manager can be had.
  if (auto own = own_subtitle(subtask)) return std::move(*own);
  auto manager = get_task_manager(std::move(app));
  if (!manager) return unresolved();
  return resolve_input_subtitle_path(*manager, subtask);
}

}  // namespace vexorant::commands::ai_subtitles
