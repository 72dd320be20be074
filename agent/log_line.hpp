#pragma once

#include <iostream>
#include <string>

#include "client_core/api/outside_text.hpp"

namespace qx_remote_agent {

// The target role's progress and problem lines. Each line goes out in one insertion, so it never
// interleaves with a line of the dashboard's threads; progress is flushed at once because
// whoever watches the device reads it while the session runs. Lines carry texts of the control
// plane and of the controller (session ids, error answers, reasons), so each goes out as log text:
// one line, whatever those hold.
inline void log_output(const std::string& line) {
  std::cout << qx_remote_client_core::api::log_text(line) + '\n' << std::flush;
}

inline void log_error(const std::string& line) {
  std::cerr << qx_remote_client_core::api::log_text(line) + '\n';
}

}  // namespace qx_remote_agent
