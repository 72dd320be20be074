#include "agent/run_visible_session.hpp"

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "agent/capture/open_screen_capture.hpp"
#include "agent/frame/frame_producer.hpp"
#include "agent/handle_input_message.hpp"
#include "agent/input_applier.hpp"
#include "agent/log_line.hpp"
#include "agent/visible_session_guard.hpp"
#include "client_core/api/operations.hpp"
#include "client_core/transport/negotiation_signals.hpp"
#include "client_core/transport/preferred_transport.hpp"
#include "client_core/transport/relay_message.hpp"
#include "client_core/transport/session_reader.hpp"
#include "client_core/transport/session_signal_connection.hpp"
#include "client_core/websocket/session_handshake.hpp"
#include "protocol/session_uuid.hpp"

namespace qx_remote_agent {

namespace asio = boost::asio;
namespace api = qx_remote_client_core::api;
namespace transport = qx_remote_client_core::transport;
namespace websocket = qx_remote_client_core::websocket;
using nlohmann::json;
using qx_remote_protocol::fail;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;
using transport::MessageSource;
using Clock = std::chrono::steady_clock;

namespace {

// What one loop step handles: a message (or read error) of the session socket or of the data
// channel, or the frame timer.
enum class Source { Socket, Channel, Timer };

struct Event {
  Source source;
  Result<json> message;
};

enum class Next { Continue, LocalStop, RemoteStop };

// While the data channel still holds this much, the screen codec's next frame waits: the viewer gets
// the newest picture when the network has room again instead of a queue of old ones.
constexpr std::uint64_t screen_codec_backlog_limit = 128 * 1024;

constexpr std::string_view webrtc_transport_name = "WebRTC ICE (direct or TURN)";
constexpr std::string_view relay_transport_name = "encrypted WebSocket relay fallback";

std::string route_text(const transport::ConnectivityTelemetry& telemetry) {
  return telemetry.route + " protocol=" + telemetry.protocol.value_or("unknown");
}

// One accepted session from socket opening to its end. Members are declared so that destruction
// closes the transport first, then wipes the keys, closes the socket and last turns the indicator
// off: the order every way out takes.
class VisibleSession {
 public:
  VisibleSession(const api::ApiClient& api, const qx_remote_client_core::store::DeviceRecord& record,
                 const api::SessionAccepted& accepted, SessionInput input, bool synthetic_capture,
                 VisibleSessionGuard::StatusHandle status, VisibleSessionSettings settings)
      : api_(api),
        record_(record),
        accepted_(accepted),
        input_granted_(input.granted),
        synthetic_capture_(synthetic_capture),
        settings_(std::move(settings)),
        guard_(std::move(status), accepted.session_id, input.granted),
        random_(std::random_device{}()) {
    if (input.granted && input.injector) {
      paired_capture_ = input.injector->take_paired_capture();
      input_.emplace(std::move(input.injector));
    }
  }

  asio::awaitable<Status> run() {
    // The desktop is asked first: it may show its own prompt, and a refusal ends the session
    // before the controller is kept waiting for frames that never come.
    // A desktop that granted the screens with the input (its remote desktop portal) was asked already.
    std::unique_ptr<ScreenCapture> capture = synthetic_capture_ ? nullptr : std::move(paired_capture_);
    if (!synthetic_capture_ && !capture) {
      auto opened = open_screen_capture();
      if (!opened) co_return std::unexpected(std::move(opened.error()));
      capture = std::move(*opened);
    }
    producer_.emplace(std::move(capture), settings_.unchanged_refresh);
    if (auto opened = co_await open(); !opened) co_return opened;
    for (;;) {
      auto next = co_await step();
      if (!next) co_return std::unexpected(std::move(next.error()));
      if (*next == Next::Continue) continue;
      stopped_by_ = *next == Next::LocalStop ? SessionStopper::LocalUser : SessionStopper::Controller;
      break;
    }
    if (auto* webrtc = webrtc_transport()) co_await webrtc->close_after_sent(transport::channel_close_limit);
    // The supervisor ends the session at the control plane next, which would drop a stop that the
    // control plane has not yet read.
    co_await connection_->finish();
    log_output("session_stopped=" + accepted_.session_id);
    // For support and for the long-running measurements: how many frames this session sent.
    log_output("session_frames_sent=" + std::to_string(frame_counter_ - 1));
    co_return Status{};
  }

  // What the session got to before it ended with `status`.
  VisibleSessionEnd end(Status status) const {
    return {std::move(status), stopped_by_, transport_name_, route_, frame_counter_ - 1};
  }

 private:
  transport::WebRtcTransport* webrtc_transport() {
    return transport_ ? std::get_if<transport::WebRtcTransport>(&transport_->choice) : nullptr;
  }

  // Socket, opening and negotiation up to the first loop step.
  asio::awaitable<Status> open() {
    if (!qx_remote_protocol::SessionUuid::parse(accepted_.session_id)) {
      co_return fail("session id is not a UUID");
    }
    auto connection = co_await websocket::SessionConnection::connect(api_, accepted_.ticket);
    if (!connection) co_return std::unexpected(std::move(connection.error()));
    connection_.emplace(std::move(*connection));
    auto keyed = co_await websocket::run_session_handshake(*connection_, accepted_.session_id,
                                                           websocket::HandshakeEnd::Target);
    if (!keyed) co_return std::unexpected(std::move(keyed.error()));
    ciphers_.emplace(std::move(keyed->ciphers));
    signal_.emplace(*connection_);
    if (settings_.screen_codec &&
        qx_remote_client_core::media::offers_screen_codec(keyed->peer_frame_encodings))
      producer_->use_screen_codec();
    log_output(std::string("session_frame_encoding=") +
               (producer_->uses_screen_codec() ? "av1" : "whole pictures"));

    frame_counter_ = 1;
    const transport::IceServer turn{accepted_.turn.urls, accepted_.turn.username, accepted_.turn.credential};
    auto negotiated = co_await transport::negotiate_preferred_transport(*signal_, turn, /*answerer=*/true,
                                                                        settings_.negotiation);
    if (!negotiated) co_return std::unexpected(std::move(negotiated.error()));
    transport_.emplace(std::move(*negotiated));
    reader_.emplace(*connection_, *transport_);
    const auto* relay = std::get_if<transport::RelayFallback>(&transport_->choice);
    transport_name_ = relay ? relay_transport_name : webrtc_transport_name;
    log_output("session_transport=" + transport_name_);
    if (relay) log_error("transport_fallback_reason=" + relay->reason);
    co_await report_connectivity();
    co_return Status{};
  }

  asio::awaitable<void> report_connectivity() {
    const auto telemetry = co_await transport_->connectivity_telemetry();
    route_ = route_text(telemetry);
    log_output("session_route=" + route_);
    next_frame_at_ = Clock::now();
    auto reported =
        co_await api::report_connectivity(api_, record_, accepted_.session_id, transport::to_json(telemetry));
    if (!reported) log_error("connectivity_telemetry_error=" + reported.error().to_string());
  }

  asio::awaitable<Result<Next>> step() {
    if (guard_.stop_requested()) {
      auto sent = co_await reader_->send_stop(transport::stop_message(frame_counter_),
                                              websocket::SendLimit::within(settings_.send_limit));
      if (!sent) co_return std::unexpected(std::move(sent.error()));
      co_return Next::LocalStop;
    }
    const bool on_webrtc = webrtc_transport() != nullptr;
    const CaptureProfile& profile = on_webrtc ? webrtc_capture_profile : relay_capture_profile;
    // Frames keep their pace whatever else the steps handle: the person helping moves the pointer far
    // more often than frames go out, and must see what it does. The screen codec runs on an absolute
    // schedule; a whole picture waits a full interval after the end of the step that sent the last one.
    const bool codec = producer_->uses_screen_codec();
    const Clock::time_point deadline = next_frame_at_;
    auto event = co_await next_event(deadline);
    const bool frame_due = event.source == Source::Timer;
    if (frame_due && codec) next_frame_at_ = std::max(deadline, Clock::now()) + screen_codec_frame_interval;
    // Plain statements around each co_await: g++ 12 mishandles the temporaries of a co_await
    // inside a conditional expression.
    Result<Next> next = Next::Continue;
    if (on_webrtc) {
      next = co_await handle_on_webrtc(std::move(event), profile);
    } else {
      next = co_await handle_on_relay(std::move(event), profile);
    }
    if (frame_due && !codec) next_frame_at_ = Clock::now() + profile.frame_interval;
    if (!next || *next != Next::Continue || !switch_reason_) co_return next;

    // The one-way move to the relay; the messages the data channel still held are never read.
    reader_->forget_channel();
    const std::string reason = std::move(*switch_reason_);
    switch_reason_.reset();
    if (auto switched =
            co_await transport::switch_to_relay(*transport_, *signal_, reason, frame_counter_, send_limit());
        !switched) {
      co_return std::unexpected(std::move(switched.error()));
    }
    log_error("transport_switched=encrypted_websocket_relay reason=" + reason);
    transport_name_ += ", then ";
    transport_name_ += relay_transport_name;
    // The frame that failed on the channel may never have been shown.
    producer_->refresh_next_frame();
    co_return Next::Continue;
  }

  // The first event by `deadline`; when several are ready, each has the same chance. Events not
  // chosen stay held for the following steps, so nothing read is ever dropped.
  asio::awaitable<Event> next_event(Clock::time_point deadline) {
    for (;;) {
      if (!reader_->holds_any()) {
        co_await reader_->wait(std::max(deadline - Clock::now(), Clock::duration::zero()));
      }
      std::vector<Source> ready;
      if (reader_->holds(MessageSource::Socket)) ready.push_back(Source::Socket);
      if (reader_->holds(MessageSource::Channel)) ready.push_back(Source::Channel);
      if (Clock::now() >= deadline) ready.push_back(Source::Timer);
      if (ready.empty()) continue;
      const Source chosen = ready[std::uniform_int_distribution<std::size_t>(0, ready.size() - 1)(random_)];
      if (chosen == Source::Timer) co_return Event{chosen, json()};
      co_return Event{
          chosen, reader_->take(chosen == Source::Socket ? MessageSource::Socket : MessageSource::Channel)};
    }
  }

  asio::awaitable<Result<Next>> handle_on_webrtc(Event event, const CaptureProfile& profile) {
    switch (event.source) {
      case Source::Channel:
        if (!event.message) co_return std::unexpected(std::move(event.message.error()));
        // The controller's stop comes first on the channel, ahead of the channel's end.
        if (transport::is_stop_message(*event.message)) co_return Next::RemoteStop;
        if (auto handled = handle_input(*event.message); !handled) co_return std::unexpected(handled.error());
        co_return Next::Continue;
      case Source::Socket:
        if (!event.message) co_return std::unexpected(std::move(event.message.error()));
        if (transport::is_stop_message(*event.message)) co_return Next::RemoteStop;
        // Relay input on the socket is not read while the data channel carries the session.
        if (transport::is_fallback_signal(*event.message)) {
          switch_reason_ = std::string(transport::peer_fallback_reason);
        }
        co_return Next::Continue;
      case Source::Timer:
        break;
    }
    if (producer_->uses_screen_codec() && webrtc_transport()->buffered_amount() > screen_codec_backlog_limit)
      co_return Next::Continue;
    auto frame = produce_frame(profile);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    if (!*frame) co_return Next::Continue;
    if (auto sent = co_await webrtc_transport()->send_json(**frame, send_limit()); !sent) {
      // The counter stays: the first frame on the relay carries the number of the one that failed.
      log_error("local_webrtc_send_error=" + sent.error().to_string());
      switch_reason_ = std::string(transport::local_channel_unavailable_reason);
      co_return Next::Continue;
    }
    ++frame_counter_;
    co_return Next::Continue;
  }

  asio::awaitable<Result<Next>> handle_on_relay(Event event, const CaptureProfile& profile) {
    if (event.source != Source::Timer) {
      if (!event.message) co_return std::unexpected(std::move(event.message.error()));
      if (transport::is_stop_message(*event.message)) co_return Next::RemoteStop;
      if (auto handled = handle_input(*event.message); !handled) co_return std::unexpected(handled.error());
      co_return Next::Continue;
    }
    auto frame = produce_frame(profile);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    if (!*frame) co_return Next::Continue;
    if (auto sent = co_await connection_->send(**frame, send_limit()); !sent) {
      // The local Stop cut the send short, and the socket went with it: the session ends as stopped,
      // without a stop message that could no longer be sent.
      if (guard_.stop_requested()) co_return Next::LocalStop;
      co_return std::unexpected(std::move(sent.error()));
    }
    ++frame_counter_;
    co_return Next::Continue;
  }

  // A controller or control plane that stops reading must not hold the session, and the local Stop
  // wins even while a send waits.
  websocket::SendLimit send_limit() const {
    return websocket::SendLimit::within(settings_.send_limit, [this] { return guard_.stop_requested(); });
  }

  Status handle_input(const json& message) {
    auto handled = handle_input_message(message, ciphers_->input, input_granted_, selected_monitor_);
    if (!handled) return std::unexpected(std::move(handled.error()));
    // The viewer asked for a monitor, or could not decode a frame: the next picture goes out even if
    // it looks like the last, as a key frame.
    if (handled->effect != InputEffect::None) producer_->refresh_next_frame();
    if (handled->to_apply && input_) input_->post(std::move(*handled->to_apply), producer_->shown_monitor());
    return Status{};
  }

  // Nothing when the screen has not changed since the last frame sent.
  Result<std::optional<json>> produce_frame(const CaptureProfile& profile) {
    auto frame = producer_->encrypted_frame_message(ciphers_->frame, frame_counter_, synthetic_capture_,
                                                    selected_monitor_, profile);
    // A still screen is looked at less often than a moving one.
    if (frame && !*frame && producer_->uses_screen_codec())
      next_frame_at_ = std::max(next_frame_at_, Clock::now() + screen_codec_still_interval);
    return frame;
  }

  const api::ApiClient& api_;
  const qx_remote_client_core::store::DeviceRecord& record_;
  const api::SessionAccepted& accepted_;
  const bool input_granted_;
  const bool synthetic_capture_;
  const VisibleSessionSettings settings_;

  VisibleSessionGuard guard_;
  std::optional<websocket::SessionConnection> connection_;
  std::optional<transport::SessionSignalConnection> signal_;
  std::optional<qx_remote_protocol::SessionCiphers> ciphers_;
  std::optional<transport::PreferredTransport> transport_;

  std::optional<FrameProducer> producer_;
  std::uint64_t frame_counter_ = 1;
  Clock::time_point next_frame_at_ = Clock::now();
  std::uint16_t selected_monitor_ = 0;
  std::optional<std::string> switch_reason_;
  std::optional<transport::SessionReader> reader_;
  SessionStopper stopped_by_ = SessionStopper::LocalUser;
  std::string transport_name_;
  std::string route_;
  std::minstd_rand random_;
  // Until the session's run takes it.
  std::unique_ptr<ScreenCapture> paired_capture_;
  // Last, so that it goes first: every key and button the input pressed is released before the
  // transport closes, whichever way the session ends.
  std::optional<InputApplier> input_;
};

}  // namespace

asio::awaitable<VisibleSessionEnd> run_visible_session(
    const api::ApiClient& api, const qx_remote_client_core::store::DeviceRecord& record,
    const api::SessionAccepted& accepted, SessionInput input, bool synthetic_capture,
    VisibleSessionGuard::StatusHandle status, VisibleSessionSettings settings) {
  log_output("ACTIVE SESSION " + accepted.session_id + ". " +
             (input.granted ? "SCREEN + INPUT" : "SCREEN ONLY") + " indicator is ON. Use Stop to end.");
  VisibleSession session(api, record, accepted, std::move(input), synthetic_capture, std::move(status),
                         std::move(settings));
  // One step at a time, on whatever runtime the supervisor gives us: the racing waits of the
  // session start each branch as a coroutine of its own, and on a multi-threaded runtime without a
  // strand those branches (and the cancellation one sends the other) would run on two threads at
  // once. The session socket opened on it shares this strand.
  const auto strand = asio::make_strand(co_await asio::this_coro::executor);
  Status ran = co_await asio::co_spawn(strand, session.run(), asio::use_awaitable);
  co_return session.end(std::move(ran));
}

}  // namespace qx_remote_agent
