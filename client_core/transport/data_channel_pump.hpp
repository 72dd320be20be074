#pragma once

#include <memory>

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "client_core/transport/data_channel.hpp"
#include "client_core/transport/inbound_queue.hpp"

namespace qx_remote_client_core::transport {

// One-shot notice of the pump: true once the channel opened, false if it ended before.
using OpenedNotice = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, bool)>;

std::shared_ptr<OpenedNotice> make_opened_notice(boost::asio::any_io_executor executor);

// Starts the task that drains the channel's events into the inbound queue and returns at once.
// The task ends on the channel's error or close, on an incoming message over 1 MiB or not UTF-8,
// or when the queue's reader is gone; the queue then ends after the texts already in it.
void start_data_channel_pump(std::shared_ptr<DataChannel> channel, std::shared_ptr<OpenedNotice> opened,
                             std::shared_ptr<InboundQueue> inbound);

}  // namespace qx_remote_client_core::transport
