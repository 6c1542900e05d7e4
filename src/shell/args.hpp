// The shell's argument decoder: command arguments are members of the call's payload object,
// named by fixed keys, read with the record readers. Failures come back as the texts the page
// sees, and the command body does not run.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "json/io.hpp"
#include "shell/invoke.hpp"

namespace vexorant::shell {

inline std::string missing_key_error(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

inline std::string bytes_payload_error(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

inline std::string invalid_args_error(std::string_view key, std::string_view command, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

namespace detail {

// The member named `key`, none when absent; an error when the payload is raw bytes.
inline std::expected<const nlohmann::json*, std::string> find_arg(const Invoke& call, std::string_view key) {
  const auto* object = std::get_if<nlohmann::json>(&call.payload);
  if (object == nullptr) {
    return std::unexpected(invalid_args_error(key, call.command, bytes_payload_error(call.command, key)));
  }
  if (!object->is_object()) {
    return nullptr;
  }
  const auto found = object->find(key);
  return found == object->end() ? nullptr : &*found;
}

template <class T>
std::expected<T, std::string> read_arg(const Invoke& call, std::string_view key, const nlohmann::json& value) {
  auto read = json::read_value<T>(value);
  if (!read) {
    return std::unexpected(invalid_args_error(key, call.command, read.error()));
  }
  return std::move(*read);
}

}  // namespace detail

// A required argument: absent is "missing required key"; null must read as T.
template <class T>
std::expected<T, std::string> required_arg(const Invoke& call, std::string_view key) {
  auto found = detail::find_arg(call, key);
  if (!found) {
    return std::unexpected(std::move(found.error()));
  }
  if (*found == nullptr) {
    return std::unexpected(invalid_args_error(key, call.command, missing_key_error(call.command, key)));
  }
  return detail::read_arg<T>(call, key, **found);
}

// An optional argument: absent or null reads as none.
template <class T>
std::expected<std::optional<T>, std::string> optional_arg(const Invoke& call, std::string_view key) {
  auto found = detail::find_arg(call, key);
  if (!found) {
    return std::unexpected(std::move(found.error()));
  }
  if (*found == nullptr || (*found)->is_null()) {
    return std::optional<T>();
  }
  auto value = detail::read_arg<T>(call, key, **found);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  return std::optional<T>(std::move(*value));
}

// A required argument whose record refuses a declared member given twice. Read as
// `required_arg` from the payload first, so that every other failure is the same; then the
// argument's own text, when the call carries it, is read again for the repeats that the
// payload no longer shows. The argument is the last of its name, as in the payload.
template <class T>
std::expected<T, std::string> strict_required_arg(const Invoke& call, std::string_view key) {
  auto value = required_arg<T>(call, key);
  if (!value || !call.args_text) return value;
  auto doc = json::Document::parse_borrowed(*call.args_text);
  if (!doc) return value;  // the host parsed the same text before, so this does not happen
  const json::Cursor args(*doc, doc->root());
  if (args.kind() != json::Kind::object) return value;
  std::optional<json::Cursor> arg;
  for (const json::Cursor member : args.children()) {
    if (member.key() == key) arg = member;
  }
  if (!arg) return value;
  T again{};
  if (json::Status read = json::codec_for<T>::read(*arg, again); !read) {
    return std::unexpected(invalid_args_error(key, call.command, read.error().message));
  }
  return value;
}

}  // namespace vexorant::shell
