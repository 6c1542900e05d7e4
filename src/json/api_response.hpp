// The reply envelope of application commands: `success`, `data` and `error`, all three
// always written; `error` holds `code`, `message` and `details` (null when absent).
// `ApiResponse<D>` works for any described reply record D, a list of them, a text, a
// free JSON value, or `NoData` for commands that answer without data.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "json/io.hpp"

namespace vexorant::json {

// The data of commands that have none: `data` is always null.
struct NoData {
  bool operator==(const NoData&) const = default;
};

struct NoDataCodec {
  using value_type = NoData;
  static Status read(const Cursor& in, NoData&) {
    if (in.kind() != Kind::null) return in.invalid_type("null");
    return {};
  }
  static void write(Writer& w, const NoData&) { w.null(); }
  static nlohmann::json to_value(const NoData&) { return nullptr; }
};
template <>
struct CodecFor<NoData> {
  using type = NoDataCodec;
};

struct ApiError {
  std::string code;  // upper snake case ("DB_ERROR")
  std::string message;
  std::optional<nlohmann::json> details;
  bool operator==(const ApiError&) const = default;
};

constexpr auto json_descriptor(std::type_identity<ApiError>) {
  return record<ApiError>("struct ApiError", field("code", &ApiError::code), field("message", &ApiError::message),
                          field("details", &ApiError::details));
}

template <class Data = NoData>
struct ApiResponse {
  bool success = false;
  std::optional<Data> data;
  std::optional<ApiError> error;

  static ApiResponse ok(Data value) requires(!std::is_same_v<Data, NoData>) {
    return {true, std::move(value), std::nullopt};
  }
  static ApiResponse ok() requires std::is_same_v<Data, NoData> { return {true, std::nullopt, std::nullopt}; }
  static ApiResponse failure(std::string code, std::string message) {
    return {false, std::nullopt, ApiError{std::move(code), std::move(message), std::nullopt}};
  }
};

template <class Data>
constexpr auto json_descriptor(std::type_identity<ApiResponse<Data>>) {
  return record<ApiResponse<Data>>("struct ApiResponse", field("success", &ApiResponse<Data>::success),
                                   field("data", &ApiResponse<Data>::data), field("error", &ApiResponse<Data>::error));
}

// The envelope as compact text, ready to hand to the shell. Reply data that can run to
// megabytes declares `json_size_hint(const Data&)`, about the size of its text: the text
// is then written into one buffer of that size instead of one regrown many times over.
template <class Data>
std::string write_api_response(const ApiResponse<Data>& response) {
  Writer w;
  if constexpr (requires(const Data& data) { json_size_hint(data); }) {
    if (response.data) w.reserve(json_size_hint(*response.data) + 256);
  }
  codec_for<ApiResponse<Data>>::write(w, response);
  return w.take();
}

}  // namespace vexorant::json
