/*
 * Fills a child's environment map: the preload and the sanitizer's link-order option go in
 * together, only when the driver file exists, while the leak suppressions are set in either case.
 */
#include "tests/support/window_program_environment.hpp"

#include <filesystem>

namespace qx_remote_test {

namespace {
constexpr const char* software_gl_driver = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so";
}  // namespace

void add_window_program_leak_settings(SpawnedProcess::Environment& environment) {
  if (std::error_code ignored; std::filesystem::exists(software_gl_driver, ignored)) {
    environment["LD_PRELOAD"] = software_gl_driver;
    environment["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  }
  environment["LSAN_OPTIONS"] = "suppressions=" QX_LSAN_SUPPRESSIONS ":print_suppressions=0";
}

}  // namespace qx_remote_test
