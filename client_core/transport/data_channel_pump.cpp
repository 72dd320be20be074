/*
 * Runs a detached coroutine that moves a data channel's messages into the inbound queue and tells
 * a waiter whether the channel opened. Each way out of its loop leads through the same ending,
 * which settles the notice and finishes the queue.
 */
#include "client_core/transport/data_channel_pump.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "client_core/transport/sdp_message_size.hpp"
#include "protocol/json_text.hpp"

namespace qx_remote_client_core::transport {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> pump(std::shared_ptr<DataChannel> channel, std::shared_ptr<OpenedNotice> opened,
                           std::shared_ptr<InboundQueue> inbound) {
  using Kind = DataChannelEvent::Kind;
  bool opened_fired = false;
  std::string end_cause;
  for (;;) {
    auto event = co_await channel->next_event();
    // Taken before the break below, so that the reason reaches finish; the other endings leave it
    // empty.
    if (event && event->kind == Kind::Error) end_cause = std::move(event->data);
    if (!event || event->kind == Kind::Error || event->kind == Kind::Close) break;
    if (event->kind == Kind::Open) {
      if (!opened_fired) opened->try_send(boost::system::error_code{}, true);
      opened_fired = true;
      continue;
    }
    if (event->kind != Kind::Message) continue;
    if (event->data.size() > session_message_limit || !qx_remote_protocol::is_valid_utf8(event->data)) break;
    if (!co_await inbound->push(std::move(event->data))) break;
  }
  // Without this, whoever waits for the opening would learn of an early end only by timeout.
  if (!opened_fired) opened->try_send(boost::system::error_code{}, false);
  co_await inbound->finish(std::move(end_cause));
}

}  // namespace

std::shared_ptr<OpenedNotice> make_opened_notice(asio::any_io_executor executor) {
  // Capacity one lets the pump leave its notice before anyone waits for it.
  return std::make_shared<OpenedNotice>(std::move(executor), 1);
}

void start_data_channel_pump(std::shared_ptr<DataChannel> channel, std::shared_ptr<OpenedNotice> opened,
                             std::shared_ptr<InboundQueue> inbound) {
  // Read before opened is moved into the coroutine.
  const auto executor = opened->get_executor();
  asio::co_spawn(executor, pump(std::move(channel), std::move(opened), std::move(inbound)), asio::detached);
}

}  // namespace qx_remote_client_core::transport
