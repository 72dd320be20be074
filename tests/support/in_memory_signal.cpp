/*
 * Joins two session socket ends through a crossed pair of Asio channels, with no network between
 * them. Sending writes the message as JSON text into the outbox, which is the other end's inbox,
 * where `next` takes it out and parses it. A destroyed end queues an end-of-file item behind its
 * texts, so the other end still reads those first.
 */
#include "tests/support/in_memory_signal.hpp"

#include <limits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qx_remote_test {

namespace asio = boost::asio;
using qx_remote_protocol::fail;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;

InMemorySignal::InMemorySignal(std::shared_ptr<Pipe> inbox, std::shared_ptr<Pipe> outbox)
    : inbox_(std::move(inbox)), outbox_(std::move(outbox)) {}

// The other end sees the socket close.
InMemorySignal::~InMemorySignal() {
  outbox_->try_send(asio::error::eof, std::string());
}

asio::awaitable<Result<nlohmann::json>> InMemorySignal::next() {
  if (ended_) co_return fail("session socket closed");
  auto [error, text] = co_await inbox_->async_receive(asio::as_tuple(asio::use_awaitable));
  if (error) {
    // The end marker is queued once, so later calls must fail at once instead of waiting for
    // another item.
    ended_ = true;
    co_return fail("session socket closed");
  }
  auto message = nlohmann::json::parse(text, nullptr, false);
  // Parsing throws nothing here; a malformed text fails this call alone, and the next call reads
  // on.
  if (message.is_discarded()) co_return fail("syntax error while parsing value");
  co_return message;
}

asio::awaitable<Status> InMemorySignal::send(nlohmann::json message,
                                             qx_remote_client_core::websocket::SendLimit) {
  if (!send_text(message.dump())) co_return fail("session socket closed");
  co_return Status{};
}

bool InMemorySignal::send_text(std::string text) {
  return outbox_->try_send(boost::system::error_code{}, std::move(text));
}

std::optional<std::string> InMemorySignal::try_take_text() {
  std::optional<std::string> taken;
  // The handler runs before try_receive returns, and only if an item was waiting. An end marker
  // yields nothing, like an empty pipe.
  inbox_->try_receive([&](boost::system::error_code error, std::string text) {
    if (!error) taken = std::move(text);
  });
  return taken;
}

std::pair<std::unique_ptr<InMemorySignal>, std::unique_ptr<InMemorySignal>> make_signal_pair(
    asio::any_io_executor executor) {
  constexpr auto unbounded = std::numeric_limits<std::size_t>::max();
  auto one_way = std::make_shared<InMemorySignal::Pipe>(executor, unbounded);
  auto other_way = std::make_shared<InMemorySignal::Pipe>(executor, unbounded);
  // One end's inbox is the other's outbox.
  return {std::make_unique<InMemorySignal>(one_way, other_way),
          std::make_unique<InMemorySignal>(other_way, one_way)};
}

}  // namespace qx_remote_test
