#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

namespace qx_remote_client_core::transport {

class DataChannel;

// Unbounded queues filled from the stack's threads and read by the negotiation.
using GatheringQueue = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
using RemoteChannelQueue = boost::asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                                              std::shared_ptr<DataChannel>)>;

enum class IceGatheringState { New, Gathering, Complete };

// The peer connection's event handler: posts a notice when gathering completes and hands over
// every data channel the peer opens. It never blocks the stack's thread. Dropping it (with the
// peer connection) closes both queues, so their readers see the end.
class Handler {
 public:
  Handler(std::shared_ptr<GatheringQueue> gathering, std::shared_ptr<RemoteChannelQueue> remote);
  Handler(Handler&&) = default;
  Handler& operator=(Handler&&) = default;
  ~Handler();

  void on_ice_gathering_state_change(IceGatheringState state);
  void on_data_channel(std::shared_ptr<DataChannel> channel);

 private:
  std::shared_ptr<GatheringQueue> gathering_;
  std::shared_ptr<RemoteChannelQueue> remote_;
};

std::shared_ptr<GatheringQueue> make_gathering_queue(boost::asio::any_io_executor executor);
std::shared_ptr<RemoteChannelQueue> make_remote_channel_queue(boost::asio::any_io_executor executor);

}  // namespace qx_remote_client_core::transport
