// The error value's cause chain.
#include "http/error.hpp"

namespace vexorant::http {

std::vector<std::string> Error::chain() const {
  std::vector<std::string> all;
  all.reserve(causes.size() + 1);
  all.push_back(text);
  all.insert(all.end(), causes.begin(), causes.end());
  return all;
}

}  // namespace vexorant::http
