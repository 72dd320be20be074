#include "client_core/transport/handler.hpp"

#include <limits>

#include "client_core/transport/data_channel.hpp"

namespace qx_remote_client_core::transport {

namespace {
// Asio channels are bounded; a capacity nothing can reach makes them the unbounded queues the
// stack's callbacks need (try_send never has to wait).
constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();
}  // namespace

Handler::Handler(std::shared_ptr<GatheringQueue> gathering, std::shared_ptr<RemoteChannelQueue> remote)
    : gathering_(std::move(gathering)), remote_(std::move(remote)) {}

Handler::~Handler() {
  if (gathering_) gathering_->close();
  if (remote_) remote_->close();
}

void Handler::on_ice_gathering_state_change(IceGatheringState state) {
  if (state == IceGatheringState::Complete) gathering_->try_send(boost::system::error_code{});
}

void Handler::on_data_channel(std::shared_ptr<DataChannel> channel) {
  // A closed queue means nobody waits for a channel any more: the channel is dropped.
  remote_->try_send(boost::system::error_code{}, std::move(channel));
}

std::shared_ptr<GatheringQueue> make_gathering_queue(boost::asio::any_io_executor executor) {
  return std::make_shared<GatheringQueue>(std::move(executor), unbounded);
}

std::shared_ptr<RemoteChannelQueue> make_remote_channel_queue(boost::asio::any_io_executor executor) {
  return std::make_shared<RemoteChannelQueue>(std::move(executor), unbounded);
}

}  // namespace qx_remote_client_core::transport
