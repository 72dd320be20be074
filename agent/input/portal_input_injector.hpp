#pragma once

#include <filesystem>
#include <memory>

#include "agent/input/input_injector.hpp"
#include "protocol/error.hpp"

namespace qx_remote_agent {

// Whether this desktop's session bus has the remote desktop portal (GNOME, KDE).
bool portal_input_available();

// Input through the remote desktop portal, in one portal session with the screen cast: the desktop
// asks its person once for both (now, blocking while it asks), keeping the permission in
// `restore_token_file` where the portal version allows. The injector offers the session's screen
// capture as its paired capture, and the sharing lasts while either of them is held.
qx_remote_protocol::Result<std::unique_ptr<InputInjector>> open_portal_input_injector(
    const std::filesystem::path& restore_token_file);

}  // namespace qx_remote_agent
