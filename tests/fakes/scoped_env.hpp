// Sets or clears environment variables for the life of a test and puts the old values
// back afterwards (the proxy variables, the service base-URL variables).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vexorant::fakes {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace vexorant::fakes
