#pragma once

#include "protocol/error.hpp"

namespace qx_remote {

// Shows the startup failure in a blocking error dialog, or on standard error when no dialog can
// be shown (no display, no dialog program).
void show_startup_failure(const qx_remote_protocol::Error& error);

}  // namespace qx_remote
