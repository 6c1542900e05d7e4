// Where a test points the program's provider hosts: at a loopback fake, or at a bare
// server that stands in for a provider (one that never answers, a closed port). In the
// test's own process the variables are set on a ScopedEnv, which puts them back when the
// test ends; a headless child gets them as "VARIABLE=url" entries of its environment.
#pragma once

#include <string>
#include <string_view>

#include "fakes/scoped_env.hpp"
#include "http/base_url.hpp"

namespace vexorant::test_support {

// The variable that points the program at `fake`; fakes name it by a member function or,
// one for all, by a constant.
template <class Fake>
std::string base_url_variable_of(const Fake& fake) {
  if constexpr (requires { fake.base_url_variable(); }) {
    return std::string(fake.base_url_variable());
  } else {
    return std::string(Fake::base_url_variable);
  }
}

// A loopback fake of a provider: it has an address.
template <class Fake>
concept ProviderFake = requires(const Fake& fake) {
  fake.base_url();
};

// Sets each fake's variable to its address in this process.
template <ProviderFake... Fakes>
void point_at(fakes::ScopedEnv& env, const Fakes&... fakes) {
  (env.set(base_url_variable_of(fakes), fakes.base_url()), ...);
}

// Sets the variable of `service` to `url` in this process.
void point_at(fakes::ScopedEnv& env, http::Service service, const std::string& url);

// The environment entry that points a child at `fake`.
template <class Fake>
std::string base_url_entry(const Fake& fake) {
  return base_url_variable_of(fake) + "=" + fake.base_url();
}

// The environment entry that points a child's `service` at `url`.
std::string base_url_entry(http::Service service, const std::string& url);

}  // namespace vexorant::test_support
