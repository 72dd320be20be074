#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "client_core/transport/session_description.hpp"
#include "client_core/transport/signal_connection.hpp"
#include "protocol/error.hpp"

namespace qx_remote_client_core::transport {

inline constexpr std::string_view offer_kind = "webrtc.offer";
inline constexpr std::string_view answer_kind = "webrtc.answer";
// "seq" of a fallback signal sent while negotiating.
inline constexpr std::uint64_t negotiation_fallback_seq = 2;

boost::asio::awaitable<qx_remote_protocol::Status> send_description(SignalConnection& session,
                                                                    std::string_view kind,
                                                                    const SessionDescription& description);

// Reads (and consumes) session messages until the peer's description of `kind` arrives.
boost::asio::awaitable<qx_remote_protocol::Result<SessionDescription>> wait_for_description(
    SignalConnection& session, std::string_view kind);

// The fallback signal with the given "seq": 2 during negotiation, the session's own value later.
nlohmann::json fallback_signal(std::uint64_t seq, const std::string& reason);

boost::asio::awaitable<qx_remote_protocol::Status> signal_fallback(SignalConnection& session,
                                                                   const std::string& reason);

bool is_fallback_signal(const nlohmann::json& message);

// One of four fixed reasons, so that no local detail (addresses, SDP, stack texts) reaches the
// peer.
std::string sanitized_reason(const qx_remote_protocol::Error& error);

}  // namespace qx_remote_client_core::transport
