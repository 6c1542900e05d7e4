// The provider variables named as the program reads them.
#include "support/provider_hosts.hpp"

namespace vexorant::test_support {

void point_at(fakes::ScopedEnv& env, http::Service service, const std::string& url) {
  env.set(std::string(http::base_url_variable(service)), url);
}

std::string base_url_entry(http::Service service, const std::string& url) {
  return std::string(http::base_url_variable(service)) + "=" + url;
}

}  // namespace vexorant::test_support
