/*
 * Sets up a WebRTC connection over a signalling session and returns a transport with an open data
 * channel. One side creates the channel and sends an offer; the other answers and receives the
 * channel from its peer. Both wait for ICE gathering before sending their description, then share
 * the last step, which starts the pump and waits for the opening. Each wait races a timer, and
 * expected failures travel back as results, while exceptions are turned into one at the outermost
 * function.
 */
#include "client_core/transport/negotiate_webrtc.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client_core/transport/data_channel_pump.hpp"
#include "client_core/transport/negotiation_signals.hpp"

namespace qx_remote_client_core::transport {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using qx_remote_protocol::Error;
using qx_remote_protocol::fail;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;

namespace {

// Delivers an operation's error code as the first tuple element instead of throwing it, so the
// waits below can tell a closed queue from a timeout.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// The losing branch of a race. When the other operation finishes first the timer wait is
// cancelled, and its error code is deliberately ignored.
asio::awaitable<void> sleep_for(std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  co_await timer.async_wait(as_result);
}

asio::awaitable<Result<std::shared_ptr<DataChannel>>> wait_for_remote_channel(
    RemoteChannelQueue& remote, std::chrono::milliseconds limit) {
  auto first = co_await (remote.async_receive(as_result) || sleep_for(limit));
  // Index 1 is the second operand of the race, the timer.
  if (first.index() == 1) co_return fail("timed out waiting for the remote WebRTC data channel");
  auto [error, channel] = std::get<0>(std::move(first));
  // The handler closes this queue when it is destroyed along with its peer connection, which ends
  // the wait early.
  if (error) co_return fail("peer connection closed before creating a data channel");
  co_return channel;
}

// Starts the pump and waits for the channel to open. On failure the pump is told to stop and the
// channel is closed; the caller's peer connection goes with the caller.
asio::awaitable<Result<WebRtcTransport>> open_transport(std::shared_ptr<PeerConnection> connection,
                                                        std::shared_ptr<DataChannel> channel,
                                                        std::chrono::milliseconds limit) {
  const auto executor = co_await asio::this_coro::executor;
  auto opened = make_opened_notice(executor);
  auto inbound = std::make_shared<InboundQueue>(executor);
  // The pump has to run before the wait, since it reads the channel's Open event and posts the
  // notice.
  start_data_channel_pump(channel, opened, inbound);
  auto first = co_await (opened->async_receive(as_result) || sleep_for(limit));
  const bool timed_out = first.index() == 1;
  // The timeout test comes first because the variant holds no receive result after a timeout, and
  // std::get<0> would throw. The inner index 1 picks the flag behind the error code; false means
  // the channel ended before it opened.
  const bool open = !timed_out && std::get<1>(std::get<0>(first));
  if (open) co_return WebRtcTransport(std::move(connection), std::move(channel), inbound);
  // Closing the reader makes the pump's next push fail, and closing the channel brings the event
  // that ends a pump still waiting. The pump holds its own shared pointers, so both objects
  // outlive this return until it is done.
  inbound->close_reader();
  channel->close();
  if (timed_out) co_return fail("timed out waiting for WebRTC data channel to open");
  co_return fail("WebRTC data channel closed before opening");
}

// Reads the local description only after gathering has completed, so that it contains the gathered
// candidates; the description is sent once and no candidates follow separately. The caller's text
// in unavailable names the role in the failure message.
asio::awaitable<Result<SessionDescription>> gathered_description(PeerConnection& connection,
                                                                 GatheringQueue& gathering,
                                                                 std::chrono::milliseconds limit,
                                                                 const char* unavailable) {
  if (auto gathered = co_await wait_for_gathering(gathering, limit); !gathered) {
    co_return std::unexpected(std::move(gathered.error()));
  }
  auto description = connection.local_description();
  if (!description) co_return fail(unavailable);
  co_return std::move(*description);
}

asio::awaitable<Result<WebRtcTransport>> offer(std::shared_ptr<PeerConnection> connection,
                                               SignalConnection& session, GatheringQueue& gathering,
                                               const NegotiationSettings& settings) {
  // Created before the offer, because an offer describes only what the connection already has;
  // without a channel it would carry no data section.
  auto channel = connection->create_data_channel(std::string(data_channel_label));
  if (!channel) co_return fail("could not create WebRTC data channel", std::move(channel.error()));
  auto offer = co_await connection->create_offer();
  if (!offer) co_return std::unexpected(std::move(offer.error()));
  // Applying the local description starts gathering. A completion that arrives before the wait
  // below stays in the queue, so it is not missed.
  if (auto set = co_await connection->set_local_description(*offer); !set) {
    co_return std::unexpected(std::move(set.error()));
  }
  auto local = co_await gathered_description(*connection, gathering, settings.gathering_limit,
                                             "WebRTC offer is unavailable after ICE gathering");
  if (!local) co_return std::unexpected(std::move(local.error()));
  if (auto sent = co_await send_description(session, offer_kind, *local); !sent) {
    co_return std::unexpected(std::move(sent.error()));
  }
  // No limit from settings applies to this wait; it ends with the session or with cancellation
  // from outside.
  auto answer = co_await wait_for_description(session, answer_kind);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (auto set = co_await connection->set_remote_description(*answer); !set) {
    co_return std::unexpected(std::move(set.error()));
  }
  co_return co_await open_transport(std::move(connection), std::move(*channel), settings.open_limit);
}

// Mirrors offer with the order reversed: the remote offer has to be applied before an answer can
// be created from it. No channel is created here, because the peer's own channel arrives through
// the remote queue.
asio::awaitable<Result<WebRtcTransport>> answer(std::shared_ptr<PeerConnection> connection,
                                                SignalConnection& session, GatheringQueue& gathering,
                                                RemoteChannelQueue& remote,
                                                const NegotiationSettings& settings) {
  auto offer = co_await wait_for_description(session, offer_kind);
  if (!offer) co_return std::unexpected(std::move(offer.error()));
  if (auto set = co_await connection->set_remote_description(*offer); !set) {
    co_return std::unexpected(std::move(set.error()));
  }
  auto answer = co_await connection->create_answer();
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (auto set = co_await connection->set_local_description(*answer); !set) {
    co_return std::unexpected(std::move(set.error()));
  }
  auto local = co_await gathered_description(*connection, gathering, settings.gathering_limit,
                                             "WebRTC answer is unavailable after ICE gathering");
  if (!local) co_return std::unexpected(std::move(local.error()));
  if (auto sent = co_await send_description(session, answer_kind, *local); !sent) {
    co_return std::unexpected(std::move(sent.error()));
  }
  // Waited for only after the answer is sent, since the peer cannot connect without it. A channel
  // that arrived earlier is already queued.
  auto channel = co_await wait_for_remote_channel(remote, settings.remote_channel_limit);
  if (!channel) co_return std::unexpected(std::move(channel.error()));
  co_return co_await open_transport(std::move(connection), std::move(*channel), settings.open_limit);
}

// The queues are shared with the connection's handler and also held in this frame. Because the
// role coroutines are awaited here, the references passed to them stay valid until they finish.
asio::awaitable<Result<WebRtcTransport>> negotiate(SignalConnection& session, const IceServer& turn,
                                                   bool answerer, const NegotiationSettings& settings) {
  const auto executor = co_await asio::this_coro::executor;
  auto gathering = make_gathering_queue(executor);
  auto remote = make_remote_channel_queue(executor);
  auto connection = PeerConnection::create(executor, {turn, settings.relay_only}, Handler(gathering, remote));
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  if (answerer) {
    co_return co_await answer(std::move(*connection), session, *gathering, *remote, settings);
  }
  // The offering side uses the channel it creates itself, so it is not given the remote queue.
  co_return co_await offer(std::move(*connection), session, *gathering, settings);
}

}  // namespace

asio::awaitable<Status> wait_for_gathering(GatheringQueue& gathering, std::chrono::milliseconds limit) {
  auto first = co_await (gathering.async_receive(as_result) || sleep_for(limit));
  if (first.index() == 1) co_return fail("ICE gathering timed out");
  // The outer get selects the receive branch, the inner one its error code. A set code means the
  // queue was closed before completion was reported.
  if (std::get<0>(std::get<0>(first))) co_return fail("ICE gathering event stream closed");
  co_return Status{};
}

// The session and settings are held by reference across suspensions, so the caller has to keep
// them alive until the result arrives.
asio::awaitable<Result<WebRtcTransport>> negotiate_webrtc(SignalConnection& session, const IceServer& turn,
                                                          bool answerer,
                                                          const NegotiationSettings& settings) {
  std::string interruption;
  try {
    co_return co_await negotiate(session, turn, answerer, settings);
  } catch (const std::exception& error) {
    // Only cancellation (the overall limit) gets here: Asio reports it by exception.
    interruption = error.what();
  }
  co_return fail("WebRTC negotiation was interrupted", Error(interruption));
}

}  // namespace qx_remote_client_core::transport
