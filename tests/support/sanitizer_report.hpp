#pragma once

#include <string>
#include <string_view>

namespace qx_remote_test {

// The sanitizer report in a program's standard error, from its first line on; empty when there is
// none. A program can print one and still exit 0 (a report at exit, or a fault under a thread
// that the exit outran), so the whole-program tests judge this as well as the status.
std::string sanitizer_report(std::string_view standard_error);

}  // namespace qx_remote_test
