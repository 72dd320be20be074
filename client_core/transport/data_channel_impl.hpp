#pragma once

// Internal to client_core/transport: the data channel's link to the WebRTC stack. Every file
// including the stack's headers is compiled with DCHECK_ALWAYS_ON, as the packaged stack was.

#include <atomic>

#include <api/data_channel_interface.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "client_core/transport/data_channel.hpp"

namespace qx_remote_client_core::transport {

class DataChannel::Impl : public webrtc::DataChannelObserver {
 public:
  Impl(boost::asio::any_io_executor executor, rtc::scoped_refptr<webrtc::DataChannelInterface> channel);
  ~Impl() override;

  void OnStateChange() override;
  void OnMessage(const webrtc::DataBuffer& buffer) override;
  void OnBufferedAmountChange(uint64_t sent_data_size) override;

  using EventQueue =
      boost::asio::experimental::concurrent_channel<void(boost::system::error_code, DataChannelEvent)>;
  using RoomNotice = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  rtc::scoped_refptr<webrtc::DataChannelInterface> channel;
  EventQueue events;
  RoomNotice room;
  // Kept from the callbacks (which run on the signalling thread) so that sending does not ask
  // the signalling thread for the state every time.
  std::atomic<bool> open{false};
  bool ended = false;
  // Bytes of the messages in `events`; counted up by the stack's thread, down by the reader.
  std::atomic<std::size_t> held_bytes{0};
  // Set on the stack's thread once the bound was passed; later messages are dropped.
  bool overflowed = false;
};

}  // namespace qx_remote_client_core::transport
