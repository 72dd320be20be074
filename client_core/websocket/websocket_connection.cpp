#include "client_core/websocket/websocket_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "client_core/websocket/awaitable_result.hpp"
#include "client_core/websocket/send_limit.hpp"
#include "client_core/websocket/socket_error.hpp"
#include "client_core/websocket/websocket_stream.hpp"

namespace qx_remote_client_core::websocket {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace asio::experimental::awaitable_operators;
using qx_remote_protocol::Error;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;

// A peer that goes away without a close frame has still ended the socket rather than broken it.
bool is_end_of_stream(const boost::system::error_code& error) {
  return error == beast::websocket::error::closed || error == asio::error::eof ||
         error == asio::ssl::error::stream_truncated;
}

asio::awaitable<void> read_until_end(std::shared_ptr<WebSocketConnection::State> state) {
  for (;;) {
    beast::flat_buffer buffer;
    auto [read_error, size] = co_await state->socket.async_read(buffer, use_tuple);
    Incoming message;
    if (!read_error) {
      message = {state->socket.got_text() ? Incoming::Kind::Text : Incoming::Kind::Binary,
                 beast::buffers_to_string(buffer.data())};
    }
    // Fails only when the owner has dropped the connection and closed the inbox.
    auto [queue_error] = co_await state->inbox.async_send(read_error, std::move(message), use_tuple);
    if (read_error || queue_error) co_return;
  }
}

// The wait for the inbox was cancelled; the inbox and the socket are untouched.
bool was_cancelled(const boost::system::error_code& error) {
  return error == asio::experimental::channel_errc::channel_cancelled;
}

// Takes one item of the inbox; the first end or error is kept and repeated to later callers.
Result<Incoming> settle(WebSocketConnection::State& state, const boost::system::error_code& read_error,
                        Incoming message) {
  if (!read_error) return message;
  if (is_end_of_stream(read_error)) {
    state.end = Incoming{Incoming::Kind::Closed, {}};
  } else {
    state.end = std::unexpected(socket_error("websocket read failed", read_error));
  }
  return *state.end;
}

asio::awaitable<Result<Incoming>> take_incoming(std::shared_ptr<WebSocketConnection::State> state,
                                                std::optional<std::chrono::steady_clock::duration> limit) {
  if (state->end) co_return *state->end;
  if (!limit) {
    auto [read_error, message] = co_await state->inbox.async_receive(use_tuple);
    if (was_cancelled(read_error)) co_return qx_remote_protocol::fail("websocket wait was cancelled");
    co_return settle(*state, read_error, std::move(message));
  }
  // Both waits always finish before the group does, so a message that arrived just as the limit
  // passed is still in `message` and is returned rather than dropped.
  asio::steady_timer timer(state->strand, *limit);
  auto [order, read_error, message, timer_error] =
      co_await asio::experimental::make_parallel_group(state->inbox.async_receive(asio::deferred),
                                                       timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (was_cancelled(read_error)) {
    if (timer_error) co_return qx_remote_protocol::fail("websocket wait was cancelled");
    co_return Incoming{Incoming::Kind::TimeLimit, {}};
  }
  co_return settle(*state, read_error, std::move(message));
}

// Ends the socket when `limit` is reached before the operation it races finishes (and cancels it),
// which ends that write or close handshake in whatever layer below it waits. A socket that took
// part of a message can carry nothing more, and the peer learns at once that this end has gone.
asio::awaitable<std::optional<Error>> cut_off_at(std::shared_ptr<WebSocketConnection::State> state,
                                                 SendLimit limit) {
  auto reached = co_await until_send_limit(std::move(limit));
  if (!reached) co_return reached;
  state->end = std::unexpected(Error("websocket write failed", *reached));
  state->socket.next_layer().close();
  co_return reached;
}

asio::awaitable<Status> write_text(std::shared_ptr<WebSocketConnection::State> state, std::string text,
                                   SendLimit limit) {
  if (state->end && !*state->end) co_return std::unexpected(state->end->error());
  state->socket.text(true);
  auto first = co_await (state->socket.async_write(asio::buffer(text), use_tuple) ||
                         cut_off_at(state, std::move(limit)));
  const auto* written = std::get_if<0>(&first);
  if (written != nullptr && !std::get<0>(*written)) co_return Status{};
  // Cut off at the limit: why, whichever side of the race finished first (the write then ends
  // with the closed socket's error).
  if (state->end && !*state->end) co_return std::unexpected(state->end->error());
  if (written != nullptr)
    co_return std::unexpected(socket_error("websocket write failed", std::get<0>(*written)));
  co_return qx_remote_protocol::fail("websocket write was cancelled");
}

asio::awaitable<void> close_gracefully(std::shared_ptr<WebSocketConnection::State> state) {
  // Stops a reader that waits for room in the inbox; the close below ends one that waits on the
  // socket. The close handshake is bounded by the socket's handshake time limit.
  state->inbox.close();
  if (state->end) co_return;
  co_await state->socket.async_close(beast::websocket::close_code::normal, use_tuple);
}

asio::awaitable<void> close_within(std::shared_ptr<WebSocketConnection::State> state,
                                   std::chrono::steady_clock::duration limit) {
  co_await (close_gracefully(state) || cut_off_at(state, SendLimit::within(limit)));
}

}  // namespace

WebSocketConnection::WebSocketConnection(std::shared_ptr<State> state) : state_(std::move(state)) {
  asio::co_spawn(state_->strand, read_until_end(state_), asio::detached);
}

WebSocketConnection& WebSocketConnection::operator=(WebSocketConnection&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

WebSocketConnection::~WebSocketConnection() {
  close();
}

void WebSocketConnection::close() {
  if (!state_) return;
  const auto strand = state_->strand;
  asio::co_spawn(strand, close_gracefully(std::move(state_)), asio::detached);
}

asio::awaitable<void> WebSocketConnection::finish(std::chrono::steady_clock::duration limit) {
  if (!state_) co_return;
  auto state = std::move(state_);
  const auto strand = state->strand;
  co_await asio::co_spawn(strand, close_within(std::move(state), limit), asio::use_awaitable);
}

asio::awaitable<Result<Incoming>> WebSocketConnection::receive(
    std::optional<std::chrono::steady_clock::duration> limit) {
  return without_exceptions(asio::co_spawn(state_->strand, take_incoming(state_, limit), asio::use_awaitable),
                            "websocket wait was cancelled");
}

asio::awaitable<Status> WebSocketConnection::send_text(std::string text, SendLimit limit) {
  return without_exceptions(
      asio::co_spawn(state_->strand, write_text(state_, std::move(text), std::move(limit)),
                     asio::use_awaitable),
      "websocket write was cancelled");
}

}  // namespace qx_remote_client_core::websocket
