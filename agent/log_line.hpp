#pragma once

#include <iostream>
#include <string>

namespace qx_remote_agent {

// The target role's progress and problem lines. Each line goes out in one insertion, so it never
// interleaves with a line of the dashboard's threads; progress is flushed at once because
// whoever watches the device reads it while the session runs.
inline void log_output(const std::string& line) {
  std::cout << line + '\n' << std::flush;
}

inline void log_error(const std::string& line) {
  std::cerr << line + '\n';
}

}  // namespace qx_remote_agent
