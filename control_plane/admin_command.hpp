#pragma once

#include <cstdio>

#include "control_plane/admin_options.hpp"

namespace qx_remote_control_plane {

// Runs one operator's command against the store, writing the answer to `out` and problems to `err`;
// returns the exit status (admin_options.hpp).
int run_admin(const AdminOptions& options, std::FILE* out, std::FILE* err);

}  // namespace qx_remote_control_plane
