// Argument lists of routed commands: each command names its keys once, in the order it
// decodes them, and gets the decoded values or the first decoding failure as the answer.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "shell/args.hpp"
#include "shell/invoke.hpp"

namespace vexorant::main {

template <class T>
struct Required {
  using type = T;
  std::string_view key;
  std::expected<T, std::string> decode(const shell::Invoke& call) const { return shell::required_arg<T>(call, key); }
};

// A required argument whose record refuses a member given twice in the call's text.
template <class T>
struct StrictRequired {
  using type = T;
  std::string_view key;
  std::expected<T, std::string> decode(const shell::Invoke& call) const {
    return shell::strict_required_arg<T>(call, key);
  }
};

template <class T>
struct Optional {
  using type = std::optional<T>;
  std::string_view key;
  std::expected<std::optional<T>, std::string> decode(const shell::Invoke& call) const {
    return shell::optional_arg<T>(call, key);
  }
};

// Decodes the arguments in order and calls `body(values...)`; the first argument that does
// not decode answers the call instead, and the body does not run.
template <class Body, class... Specs>
void with_args(const shell::Invoke& call, Body&& body, Specs... specs) {
  std::tuple<std::optional<typename Specs::type>...> values;
  bool decoded = true;
  auto decode_one = [&](auto& slot, const auto& arg) {
    if (!decoded) return;
    auto value = arg.decode(call);
    if (!value) {
      decoded = false;
      call.responder.reject(std::move(value.error()));
      return;
    }
    slot.emplace(std::move(*value));
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) { (decode_one(std::get<I>(values), specs), ...); }
  (std::index_sequence_for<Specs...>{});
  if (!decoded) {
    return;
  }
  std::apply([&](auto&... slot) { std::forward<Body>(body)(std::move(*slot)...); }, values);
}

}  // namespace vexorant::main
