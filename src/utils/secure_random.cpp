// Random bytes from OpenSSL's generator.
#include "utils/secure_random.hpp"

#include <openssl/rand.h>

#include <climits>

#include "utils/openssl_error.hpp"

namespace vexorant::utils {

std::expected<std::string, std::string> secure_random_bytes(std::size_t count) {
  // RAND_bytes takes its length as an int, so a larger count is refused before the cast could
  // change it.
  if (count > static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(std::string("too many random bytes asked for"));
  }
  std::string bytes(count, '\0');
  // Only 1 means success; otherwise the zero-filled buffer is dropped, never returned as random.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    return std::unexpected(openssl_error("random generator failed"));
  }
  return bytes;
}

}  // namespace vexorant::utils
