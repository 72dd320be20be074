#pragma once

#include <map>
#include <optional>
#include <string>

namespace qx_remote_test {

// Changes environment variables of this process and puts back the earlier values (or their
// absence) on destruction. Only for single-threaded test code: setenv is not safe while other
// threads read the environment.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment();

  void set(const std::string& name, const std::string& value);
  void set_all(const std::map<std::string, std::string>& values);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);

  std::map<std::string, std::optional<std::string>> earlier_;
};

}  // namespace qx_remote_test
