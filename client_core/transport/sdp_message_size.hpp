#pragma once

#include <cstddef>
#include <string>

namespace qx_remote_client_core::transport {

// The largest session message the data channel carries, in both directions.
inline constexpr std::size_t session_message_limit = 1048576;

// Returns the SDP with its data section announcing `size` as the largest message this end
// accepts: an existing "a=max-message-size:" line is replaced, otherwise one is added after
// "a=sctp-port:". Without the line a peer assumes a much smaller limit.
std::string with_max_message_size(const std::string& sdp, std::size_t size);

}  // namespace qx_remote_client_core::transport
