#include "app/process_end.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace qx_remote {

void end_process(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace qx_remote
