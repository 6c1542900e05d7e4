// Random bytes for keys and nonces, from OpenSSL's generator (one per thread, seeded by
// the operating system).
#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace vexorant::utils {

std::expected<std::string, std::string> secure_random_bytes(std::size_t count);

}  // namespace vexorant::utils
