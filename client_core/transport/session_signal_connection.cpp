/*
 * Passes reads and sends straight to the borrowed session socket and hands its results back
 * unchanged, adding no queue, retry or time limit of its own.
 */
#include "client_core/transport/session_signal_connection.hpp"

namespace qx_remote_client_core::transport {

namespace asio = boost::asio;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;

asio::awaitable<Result<nlohmann::json>> SessionSignalConnection::next() {
  co_return co_await session_.next();
}

asio::awaitable<Status> SessionSignalConnection::send(nlohmann::json message, websocket::SendLimit limit) {
  co_return co_await session_.send(message, std::move(limit));
}

}  // namespace qx_remote_client_core::transport
