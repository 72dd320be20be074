#pragma once

#include <memory>
#include <string>

#include "agent/input/input_injector.hpp"
#include "protocol/error.hpp"

namespace qx_remote_agent {

// Applies input on an X display through the XTEST extension, as the desktop's own pointer and
// keyboard. Characters the keyboard map lacks are lent a keycode that has no symbol for the rest
// of the session; `release_all` gives those back. An empty display name means DISPLAY.
qx_remote_protocol::Result<std::unique_ptr<InputInjector>> open_x11_input_injector(
    const std::string& display_name = {});

// Whether `open_x11_input_injector` can succeed: the display answers and offers XTEST.
bool x11_input_available(const std::string& display_name = {});

}  // namespace qx_remote_agent
