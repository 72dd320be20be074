/*
 * Bridges the WebRTC stack's observer callbacks and Asio coroutines. Callbacks put events into a
 * queue that next_event drains, and post room notices that wake a send_text waiting for buffer
 * space. The count of held bytes rises in OnMessage and falls in next_event, which ties the memory
 * bound to the reader's pace. Handing out a Close or Error ends the event stream for good.
 */
#include "client_core/transport/data_channel.hpp"

#include <limits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client_core/transport/data_channel_impl.hpp"

namespace qx_remote_client_core::transport {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using qx_remote_protocol::Error;
using qx_remote_protocol::fail;
using qx_remote_protocol::Status;

namespace {
// The stack closes a channel whose send queue grows past 16 MiB; staying well below keeps a few
// large messages in flight without coming near that.
constexpr std::uint64_t send_buffer_limit = 4 * 1024 * 1024;
// Received messages wait here only while the pump waits for the session loop to read (its queue of
// 16 texts is full); a peer that honours the loop's pace never comes near four whole messages more.
constexpr std::size_t held_bytes_limit = 4 * 1024 * 1024;
}  // namespace

// The event queue has no practical capacity limit, so try_send does not fail for lack of room. The
// room channel holds one notice: further ones may be lost, because a sender checks the buffer
// again after waking.
DataChannel::Impl::Impl(asio::any_io_executor executor,
                        rtc::scoped_refptr<webrtc::DataChannelInterface> stack_channel)
    : channel(std::move(stack_channel)),
      events(executor, std::numeric_limits<std::size_t>::max()),
      room(executor, 1) {
  // Registering comes before the state check, so an opening in between is not missed. It may then
  // be queued twice, which the pump tolerates.
  channel->RegisterObserver(this);
  // The channel may have opened before we listened.
  if (channel->state() == webrtc::DataChannelInterface::kOpen) OnStateChange();
}

DataChannel::Impl::~Impl() {
  // Synchronous with the signalling thread: no callback runs after this.
  channel->UnregisterObserver();
}

void DataChannel::Impl::OnStateChange() {
  using Kind = DataChannelEvent::Kind;
  const auto state = channel->state();
  open = state == webrtc::DataChannelInterface::kOpen;
  switch (state) {
    case webrtc::DataChannelInterface::kConnecting:
      return;
    case webrtc::DataChannelInterface::kOpen:
      events.try_send(boost::system::error_code{}, DataChannelEvent{Kind::Open, {}});
      break;
    case webrtc::DataChannelInterface::kClosing:
      events.try_send(boost::system::error_code{}, DataChannelEvent{Kind::Closing, {}});
      break;
    case webrtc::DataChannelInterface::kClosed:
      events.try_send(boost::system::error_code{},
                      DataChannelEvent{channel->error().ok() ? Kind::Close : Kind::Error, {}});
      break;
  }
  // Closing wakes a waiting sender too, so it finds the channel no longer open and fails at once
  // instead of waiting out its limit.
  room.try_send(boost::system::error_code{});
}

void DataChannel::Impl::OnMessage(const webrtc::DataBuffer& buffer) {
  if (overflowed) return;
  // With 4194000 bytes held, a message of 304 bytes still fits the bound of 4194304; one of 305
  // does not. The Error is queued behind the messages already held, so the reader gets those
  // first.
  if (held_bytes + buffer.size() > held_bytes_limit) {
    overflowed = true;
    events.try_send(
        boost::system::error_code{},
        DataChannelEvent{DataChannelEvent::Kind::Error, "peer sent more than this end holds unread"});
    channel->Close();
    return;
  }
  held_bytes += buffer.size();
  events.try_send(boost::system::error_code{},
                  DataChannelEvent{DataChannelEvent::Kind::Message,
                                   std::string(buffer.data.cdata<char>(), buffer.size()), buffer.binary});
}

void DataChannel::Impl::OnBufferedAmountChange(uint64_t) {
  room.try_send(boost::system::error_code{});
}

DataChannel::DataChannel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DataChannel::~DataChannel() = default;

std::string DataChannel::label() const {
  return impl_->channel->label();
}

asio::awaitable<std::optional<DataChannelEvent>> DataChannel::next_event() {
  // Nothing is read after the final event, even if the stack queued more behind it, such as the
  // Close that follows an overflow.
  if (impl_->ended) co_return std::nullopt;
  auto [error, event] = co_await impl_->events.async_receive(asio::as_tuple(asio::use_awaitable));
  if (error) co_return std::nullopt;
  if (event.kind == DataChannelEvent::Kind::Message) impl_->held_bytes -= event.data.size();
  if (event.kind == DataChannelEvent::Kind::Close || event.kind == DataChannelEvent::Kind::Error) {
    impl_->ended = true;
  }
  co_return std::move(event);
}

asio::awaitable<Status> DataChannel::send_text(std::string text, websocket::SendLimit limit) {
  for (;;) {
    if (!impl_->open) co_return fail("data channel is not open");
    const std::uint64_t buffered = impl_->channel->buffered_amount();
    // An empty buffer accepts a message of any size here, or one above 4 MiB would wait forever.
    // Otherwise 3 MiB buffered plus 1 MiB goes out, while 3 MiB plus 2 MiB waits.
    if (buffered == 0 || buffered + text.size() <= send_buffer_limit) break;
    // A stored notice can be older than this wait, so waking proves nothing by itself and the loop
    // tests state and space again.
    auto first = co_await (impl_->room.async_receive(asio::as_tuple(asio::use_awaitable)) ||
                           websocket::until_send_limit(limit));
    if (first.index() == 1) co_return std::unexpected(std::move(*std::get<1>(first)));
    if (auto [error] = std::get<0>(first); error) co_return fail("data channel send was cancelled");
  }
  // When the channel records no error of its own, the refusal is reported as a full queue.
  if (!impl_->channel->Send(webrtc::DataBuffer(text))) {
    const auto error = impl_->channel->error();
    co_return fail("data channel refused the message",
                   Error(error.ok() ? "send queue is full" : error.message()));
  }
  co_return Status{};
}

std::uint64_t DataChannel::buffered_amount() const {
  return impl_->channel->buffered_amount();
}

void DataChannel::close() {
  impl_->channel->Close();
}

}  // namespace qx_remote_client_core::transport
