#include "controller/desktop/worker/streaming_loop.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>

#include "client_core/transport/negotiation_signals.hpp"
#include "client_core/transport/relay_message.hpp"
#include "client_core/transport/session_reader.hpp"
#include "client_core/transport/session_signal_connection.hpp"
#include "controller/desktop/worker/controller_messages.hpp"
#include "controller/desktop/worker/frame_receiver.hpp"
#include "protocol/input_records.hpp"

namespace qx_remote_controller::desktop {

namespace asio = boost::asio;
namespace transport = qx_remote_client_core::transport;
namespace websocket = qx_remote_client_core::websocket;
using nlohmann::json;
using qx_remote_protocol::fail;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::chrono::seconds keepalive_interval{3};
// Bounds input latency: the window's commands are drained at least this often.
constexpr std::chrono::milliseconds loop_tick{200};
// How long a session whose relay cannot be reached still looks on its socket for the target's stop.
constexpr std::chrono::milliseconds stop_wait{500};

using transport::MessageSource;

struct Received {
  MessageSource source;
  Result<json> message;
};

class StreamingLoop {
 public:
  explicit StreamingLoop(const StreamingSession& session)
      : s_(session), signals_(s_.socket), reader_(s_.socket, s_.transport) {}

  asio::awaitable<Status> run() {
    auto next_keepalive = Clock::now();
    for (;;) {
      if (Clock::now() >= next_keepalive) {
        if (auto sent = co_await s_.socket.send(controller_keepalive(keepalive_seq_), send_limit()); !sent)
          co_return sent;
        ++keepalive_seq_;
        next_keepalive = Clock::now() + keepalive_interval;
      }
      if (s_.cancel.load()) co_return co_await send_stop();
      if (auto drained = co_await forward_commands(); !drained) co_return drained;

      auto received = co_await next_received();
      if (!received) continue;
      if (received->source == MessageSource::Channel && !received->message) {
        // A dead channel is not the end of the session: the relay carries on.
        (void)s_.events.send(
            event::StatusText{"WebRTC channel unavailable locally: " + received->message.error().message()});
        if (auto switched = co_await switch_to_relay(transport::local_channel_unavailable_reason); !switched)
          co_return co_await stopped_or(std::move(switched));
        continue;
      }
      if (!received->message) co_return std::unexpected(std::move(received->message.error()));
      const json& message = *received->message;
      if (transport::is_stop_message(message)) co_return Status{};
      if (transport::is_fallback_signal(message)) {
        if (auto switched = co_await switch_to_relay(transport::peer_fallback_reason); !switched)
          co_return switched;
        continue;
      }
      if (auto shown = show_frame(message); !shown) co_return shown;
      if (auto asked = co_await ask_for_key_frame_if_due(); !asked) co_return asked;
    }
  }

 private:
  transport::WebRtcTransport* data_channel() {
    return std::get_if<transport::WebRtcTransport>(&s_.transport.choice);
  }

  // The channel ends only once the target has taken the stop sent on it.
  asio::awaitable<Status> send_stop() {
    auto sent = co_await reader_.send_stop(controller_stop_message());
    if (auto* channel = data_channel()) co_await channel->close_after_sent(transport::channel_close_limit);
    co_return sent;
  }

  asio::awaitable<Status> forward_commands() {
    while (auto command = s_.commands.try_receive()) {
      // Anything else the window asks for during a session is dropped.
      const auto* input = std::get_if<command::SendInput>(&*command);
      if (input == nullptr) continue;
      // Choosing which screen to watch is part of viewing; everything else needs the grant.
      if (input->event.kind() != "select_monitor" && !s_.input_granted) continue;
      if (auto sent = co_await forward(input->event); !sent) co_return sent;
    }
    co_return Status{};
  }

  asio::awaitable<Status> forward(const qx_remote_protocol::InputEvent& input) {
    auto sealed = s_.ciphers.input.encrypt(input);
    if (!sealed) co_return std::unexpected(sealed.error().to_error());
    if (input_seq_ == std::numeric_limits<std::uint64_t>::max())
      co_return fail("input relay sequence exhausted");
    const json message = transport::input_message(input_seq_++, json(*sealed));
    // A failed input send ends the session; only the receiving side switches to the relay.
    if (auto* channel = data_channel()) co_return co_await channel->send_json(message, send_limit());
    co_return co_await s_.socket.send(message, send_limit());
  }

  // One message from the socket or the data channel, or nothing when the tick passed. When both
  // hold one, either comes first with the same chance.
  asio::awaitable<std::optional<Received>> next_received() {
    co_await reader_.wait(loop_tick);
    const bool both = reader_.holds(MessageSource::Socket) && reader_.holds(MessageSource::Channel);
    if (!reader_.holds_any()) co_return std::nullopt;
    const bool socket_first =
        both ? std::bernoulli_distribution(0.5)(random_) : reader_.holds(MessageSource::Socket);
    const MessageSource source = socket_first ? MessageSource::Socket : MessageSource::Channel;
    co_return Received{source, reader_.take(source)};
  }

  asio::awaitable<Status> switch_to_relay(std::string_view why) {
    const std::string reason(why);
    Status switched;
    if (data_channel() != nullptr) {
      switched = co_await transport::switch_to_relay(s_.transport, signals_, reason, streaming_fallback_seq,
                                                     send_limit());
    } else {
      switched =
          co_await s_.socket.send(transport::fallback_signal(streaming_fallback_seq, reason), send_limit());
    }
    if (!switched) co_return switched;
    // Whatever the closed channel still held is never read.
    reader_.forget_channel();
    co_return s_.events.send(event::StatusText{"ACTIVE session " + s_.session_id +
                                               " — encrypted WebSocket relay fallback (" + reason + ")"});
  }

  // A target that stops ends its channel and its socket at once, so the channel's end can come
  // first and the switch then fails on a socket that is closing: a stop that the socket still
  // holds makes that the end of the session rather than the failure.
  asio::awaitable<Status> stopped_or(Status failure) {
    for (;;) {
      if (!reader_.holds(MessageSource::Socket)) {
        auto next = co_await s_.socket.next_within(stop_wait);
        if (!next || !*next) co_return failure;
        if (transport::is_stop_message(**next)) co_return Status{};
        continue;
      }
      auto received = reader_.take(MessageSource::Socket);
      if (!received) co_return failure;
      if (transport::is_stop_message(*received)) co_return Status{};
    }
  }

  // A target or control plane that stops reading must not hold the session, and the user's stop
  // wins even while a send waits.
  websocket::SendLimit send_limit() const {
    return websocket::SendLimit::within(websocket::default_send_limit,
                                        [&cancel = s_.cancel] { return cancel.load(); });
  }

  Status show_frame(const json& message) {
    auto frame = frames_.receive(message, s_.ciphers.frame);
    if (!frame) return std::unexpected(std::move(frame.error()));
    if (!*frame) return {};
    return s_.events.send(std::move(**frame));
  }

  // A frame of the screen codec did not decode: the target (which speaks the codec, or it would not
  // have sent one) is asked for a key frame, and again while none has come.
  asio::awaitable<Status> ask_for_key_frame_if_due() {
    if (!frames_.key_frame_request_due(Clock::now())) co_return Status{};
    co_return co_await forward(
        qx_remote_protocol::InputEvent{qx_remote_protocol::InputEvent::KeyFrameRequest{}});
  }

  StreamingSession s_;
  transport::SessionSignalConnection signals_;
  std::uint64_t keepalive_seq_ = first_keepalive_seq;
  std::uint64_t input_seq_ = 1;
  transport::SessionReader reader_;
  FrameReceiver frames_;
  std::minstd_rand random_{std::random_device{}()};
};

}  // namespace

asio::awaitable<Status> stream_frames(const StreamingSession& session) {
  StreamingLoop loop(session);
  co_return co_await loop.run();
}

}  // namespace qx_remote_controller::desktop
