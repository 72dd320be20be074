/*
 * Decides whether a session runs over WebRTC or the relay, and carries out a later move to the
 * relay. Negotiation races a timer; losing or failing yields a fixed reason that is both sent to
 * the peer and kept in the result. After that the choice can change only from WebRTC to the relay.
 */
#include "client_core/transport/preferred_transport.hpp"

#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client_core/transport/negotiation_signals.hpp"

namespace qx_remote_client_core::transport {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;

namespace {

// Racing needs a default-constructible result; the optional is never empty once it returns.
asio::awaitable<std::optional<Result<WebRtcTransport>>> negotiation(SignalConnection& session,
                                                                    const IceServer& turn, bool answerer,
                                                                    const NegotiationSettings& settings) {
  co_return co_await negotiate_webrtc(session, turn, answerer, settings);
}

}  // namespace

asio::awaitable<ConnectivityTelemetry> PreferredTransport::connectivity_telemetry() {
  // `webrtc` points into `choice`, so the choice must not be replaced while this call is
  // suspended.
  if (auto* webrtc = std::get_if<WebRtcTransport>(&choice)) {
    co_return co_await webrtc->connectivity_telemetry();
  }
  co_return relay_telemetry();
}

asio::awaitable<Result<PreferredTransport>> negotiate_preferred_transport(
    SignalConnection& session, const IceServer& turn, bool answerer, const NegotiationSettings& settings) {
  asio::steady_timer limit(co_await asio::this_coro::executor, settings.overall_limit);
  // When the limit wins, the negotiation is cancelled and everything it built is released
  // before the race completes.
  auto first = co_await (negotiation(session, turn, answerer, settings) ||
                         limit.async_wait(asio::as_tuple(asio::use_awaitable)));
  // Stands when the timer wins; index 0 below means the negotiation ended first, with a transport
  // or an error.
  std::string reason = "WebRTC negotiation timed out";
  if (first.index() == 0) {
    auto& negotiated = **std::get_if<0>(&first);
    if (negotiated) co_return PreferredTransport{std::move(*negotiated)};
    reason = sanitized_reason(negotiated.error());
  }
  // Sent even if the peer was the one to fall back.
  if (auto sent = co_await signal_fallback(session, reason); !sent) {
    co_return std::unexpected(std::move(sent.error()));
  }
  co_return PreferredTransport{RelayFallback{std::move(reason)}};
}

asio::awaitable<Status> switch_to_relay(PreferredTransport& transport, SignalConnection& session,
                                        std::string reason, std::uint64_t seq, websocket::SendLimit limit) {
  auto* webrtc = std::get_if<WebRtcTransport>(&transport.choice);
  if (webrtc == nullptr) co_return Status{};
  // Close comes first, because the assignment below destroys the object `webrtc` points to. The
  // choice changes before the send, so a failed send still leaves the transport on the relay.
  webrtc->close();
  transport.choice = RelayFallback{reason};
  co_return co_await session.send(fallback_signal(seq, reason), std::move(limit));
}

}  // namespace qx_remote_client_core::transport
