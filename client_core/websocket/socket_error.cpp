/*
 * Keeps the caller's message on top and nests the library's description beneath it as the cause.
 */
#include "client_core/websocket/socket_error.hpp"

namespace qx_remote_client_core::websocket {

qx_remote_protocol::Error socket_error(std::string message, const boost::system::error_code& error) {
  return qx_remote_protocol::Error(std::move(message), qx_remote_protocol::Error(error.message()));
}

}  // namespace qx_remote_client_core::websocket
