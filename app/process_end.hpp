#pragma once

namespace qx_remote {

// Ends the process with `status` once the dashboard has ended. The target supervisor, the network
// worker and their runtimes run on detached threads that nobody joins; letting `main` return
// would run the static destructors while they still use what those destroy. So the buffered
// output is written out and the process leaves without running destructors or exit handlers.
[[noreturn]] void end_process(int status);

}  // namespace qx_remote
