#pragma once

#include <string>

#include <boost/system/error_code.hpp>

#include "protocol/error.hpp"

namespace qx_remote_client_core::websocket {

// An error whose cause is the socket library's description of `error`.
qx_remote_protocol::Error socket_error(std::string message, const boost::system::error_code& error);

}  // namespace qx_remote_client_core::websocket
