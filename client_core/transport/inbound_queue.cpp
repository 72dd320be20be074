#include "client_core/transport/inbound_queue.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qx_remote_client_core::transport {

namespace asio = boost::asio;

InboundQueue::InboundQueue(asio::any_io_executor executor) : channel_(executor, capacity) {}

asio::awaitable<bool> InboundQueue::push(std::string text) {
  auto [error] = co_await channel_.async_send(boost::system::error_code{}, std::move(text),
                                              asio::as_tuple(asio::use_awaitable));
  co_return !error;
}

asio::awaitable<void> InboundQueue::finish(std::string cause) {
  co_await channel_.async_send(asio::error::eof, std::move(cause), asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<std::optional<std::string>> InboundQueue::pop() {
  auto [error, text] = co_await channel_.async_receive(asio::as_tuple(asio::use_awaitable));
  // The end stays visible to every later pop: a reader that raced this pop against other events
  // and was cancelled just as the end arrived learns of it at its next pop.
  if (error == asio::error::eof) {
    end_cause_ = std::move(text);
    channel_.close();
  }
  if (error) co_return std::nullopt;
  co_return std::move(text);
}

void InboundQueue::close_reader() {
  channel_.close();
}

}  // namespace qx_remote_client_core::transport
