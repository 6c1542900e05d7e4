// The error text of a result, for comparing in one expectation; a success reads
// "<succeeded>" so that it never equals an expected error.
#pragma once

#include <expected>
#include <string>

namespace vexorant::commands::api_keys::testing {

template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result ? std::string("<succeeded>") : result.error();
}

}  // namespace vexorant::commands::api_keys::testing
