#pragma once

// Internal to client_core/transport, and to the benchmark that measures the WebRTC stack without
// our wrapper. Every file including it is compiled with DCHECK_ALWAYS_ON, as the packaged stack was.

#include <api/peer_connection_interface.h>

#include "client_core/transport/peer_connection.hpp"

namespace qx_remote_client_core::transport {

// The process-wide factory with its own network, worker and signalling threads, no media engine
// and the 2 MiB SCTP receive window; built on first use and kept for the life of the process.
webrtc::PeerConnectionFactoryInterface& peer_connection_factory();

// Unified Plan with the one ICE server of the session.
webrtc::PeerConnectionInterface::RTCConfiguration peer_connection_configuration(
    const PeerConnectionSettings& settings);

}  // namespace qx_remote_client_core::transport
