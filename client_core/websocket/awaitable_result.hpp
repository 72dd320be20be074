#pragma once

#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "protocol/error.hpp"

namespace qx_remote_client_core::websocket {

// Awaits an operation and gives its error code as a value instead of throwing it.
inline constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

// Runs `operation` and turns an exception escaping it into an error value with `message`. Asio
// throws into a coroutine that was cancelled by its caller; nothing may throw out of this module.
template <typename T>
boost::asio::awaitable<qx_remote_protocol::Result<T>> without_exceptions(
    boost::asio::awaitable<qx_remote_protocol::Result<T>> operation, const char* message) {
  try {
    co_return co_await std::move(operation);
  } catch (const std::exception& exception) {
    co_return std::unexpected(
        qx_remote_protocol::Error(message, qx_remote_protocol::Error(exception.what())));
  }
}

// An operation that has already failed, for functions that return an awaitable.
template <typename T>
boost::asio::awaitable<qx_remote_protocol::Result<T>> already_failed(qx_remote_protocol::Error error) {
  co_return std::unexpected(std::move(error));
}

}  // namespace qx_remote_client_core::websocket
