// The error value's cause chain, and the error of a body beyond its bound.
#include "http/error.hpp"

namespace vexorant::http {

std::vector<std::string> Error::chain() const {
  std::vector<std::string> all;
  all.reserve(causes.size() + 1);
  all.push_back(text);
  all.insert(all.end(), causes.begin(), causes.end());
  return all;
}

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kib = 1024;
  if (bytes >= kib * kib && bytes % (kib * kib) == 0) return std::to_string(bytes / (kib * kib)) + " MiB";
  if (bytes >= kib && bytes % kib == 0) return std::to_string(bytes / kib) + " KiB";
  return std::to_string(bytes) + " bytes";
}

Error body_too_large(std::uint64_t bound) {
  return Error{ErrorKind::BodyTooLarge, "error decoding response body: the body is larger than " + size_text(bound),
               {}};
}

}  // namespace vexorant::http
