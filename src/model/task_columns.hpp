// How the columns of a task group or subtask row become record members. An enum column is
// put between quotation marks and read as JSON text, so a bare name reads back and any
// other text (another case, an unknown name) takes the member's fallback. A JSON column
// that is NULL or does not read leaves its member absent; the reader error is dropped.
// Only an unreadable subtask type fails, with the reader's error.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/io.hpp"
#include "model/task_group.hpp"

namespace vexorant::model {

// The enum named by a column text, or the reader's error.
template <class E>
std::expected<E, std::string> enum_from_column(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('"');
  quoted.append(text);
  quoted.push_back('"');
  return json::read_text<E>(quoted);
}

// The record held by a nullable JSON column; absent when NULL or unreadable.
template <class T>
std::optional<T> record_from_column(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto record = json::read_text<T>(*text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

SourceType source_type_from_column(std::string_view text);             // else media
TaskGroupStatus task_group_status_from_column(std::string_view text);  // else queued
SubTaskStatus sub_task_status_from_column(std::string_view text);      // else pending
std::expected<SubTaskType, std::string> sub_task_type_from_column(std::string_view text);

}  // namespace vexorant::model
