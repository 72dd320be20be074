#include "app/process_end.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "agent/input_applier.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace qx_remote {

void end_process(int status) {
  // The sessions are not unwound on the way out: what their remote input holds is released here.
  qx_remote_agent::finish_all_remote_input();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  // _Exit skips the exit handlers, and with them the leak check of a sanitizer build: run it here.
  // What the detached threads still hold is reachable from their stacks and is not reported.
  __lsan_do_leak_check();
#endif
  std::_Exit(status);
}

}  // namespace qx_remote
