#pragma once

#include "tests/support/spawned_process.hpp"

namespace qx_remote_test {

// What a test gives a window program of ours so that the leak check at its exit reports only our
// leaks. Mesa's software GL driver, unloaded with the window at the exit, leaves allocations that
// only its own globals pointed to: preloaded, it stays to the end (the sanitizer runtime then no
// longer comes first, which it accepts when told). What libX11 keeps for the toolkit is suppressed.
void add_window_program_leak_settings(SpawnedProcess::Environment& environment);

}  // namespace qx_remote_test
