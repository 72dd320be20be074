/*
 * Saves a variable's state before its first change, and the destructor restores each saved one.
 */
#include "tests/support/scoped_environment.hpp"

#include <cstdlib>

namespace qx_remote_test {

ScopedEnvironment::~ScopedEnvironment() {
  for (const auto& [name, value] : earlier_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

void ScopedEnvironment::remember(const std::string& name) {
  // Only the first change saves: after set("A", "1") and set("A", "2"), the value from before both
  // comes back.
  if (earlier_.contains(name)) return;
  const char* current = std::getenv(name.c_str());
  // nullopt marks a variable that was absent, which is distinct from one set to an empty string.
  earlier_[name] = current != nullptr ? std::optional<std::string>(current) : std::nullopt;
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::set_all(const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) set(name, value);
}

void ScopedEnvironment::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
}

}  // namespace qx_remote_test
