/*
 * Plays the target's end of a session inside a test process. accept_and_serve accepts on the
 * calling thread, then a worker thread drives Serving::run on its own io_context: connect the
 * socket, run the handshake, settle on the data channel or the relay, and then run the frame loop
 * and the channel reader side by side. What happens is written to log_ through record, which takes
 * the mutex and wakes wait_until. Stop and drop requests travel the other way as atomic flags that
 * the frame loop polls.
 */
#include "tests/support/scripted_target.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "agent/frame/capture_profile.hpp"
#include "agent/frame/frame_producer.hpp"
#include "client_core/api/operations.hpp"
#include "client_core/transport/negotiation_signals.hpp"
#include "client_core/transport/preferred_transport.hpp"
#include "client_core/transport/relay_message.hpp"
#include "client_core/transport/session_signal_connection.hpp"
#include "client_core/websocket/session_connection.hpp"
#include "client_core/websocket/session_handshake.hpp"
#include "protocol/input_records.hpp"
#include "tests/support/api_test_support.hpp"

namespace qx_remote_test {

namespace asio = boost::asio;
namespace api = qx_remote_client_core::api;
namespace transport = qx_remote_client_core::transport;
namespace websocket = qx_remote_client_core::websocket;
using namespace asio::experimental::awaitable_operators;
using nlohmann::json;

// Filters a copy out of the log. A message without "type" counts as having an empty one. With a
// kind given, a message lacking a payload is skipped; contains has to be asked first, because the
// const operator[] may not be used with a missing key.
std::vector<json> ScriptedTarget::Log::of_type(const std::string& type, const std::string& kind) const {
  std::vector<json> found;
  for (const auto& [at, message] : socket_messages) {
    if (message.value("type", "") != type) continue;
    if (!kind.empty() && (!message.contains("payload") || message["payload"].value("kind", "") != kind))
      continue;
    found.push_back(message);
  }
  return found;
}

// One accepted session on the target's own runtime.
struct ScriptedTarget::Serving {
  ScriptedTarget& target;
  api::SessionAccepted accepted;
  Options options;
  // These three pointers borrow from locals of run(), so they are valid only while that coroutine
  // is alive. channel stays null when the session uses the relay from the start.
  websocket::SessionConnection* socket = nullptr;
  qx_remote_protocol::SessionCiphers* ciphers = nullptr;
  transport::WebRtcTransport* channel = nullptr;
  // Goes from false to true once and never back. channel keeps pointing at the closed transport,
  // so the null check alone cannot tell whether it is still in use.
  bool channel_dropped = false;

  // Only records the outcome; it ends nothing. A caller that wants the session over has to
  // co_return itself, and a later call replaces the earlier text.
  void finish(std::string outcome) {
    target.record([&](Log& log) { log.outcome = std::move(outcome); });
  }

  // Shared by the socket loop and the channel reader. Both run on the one thread that runs the
  // io_context, so the input cipher needs no lock. A message that require_input turns down is
  // ignored, while unreadable and undecryptable input leave different texts in the outcome.
  void take_input(const json& message) {
    auto envelope = transport::require_input(message);
    if (!envelope) return;
    auto sealed = qx_remote_protocol::read_encrypted_input(*envelope);
    if (!sealed) return finish("unreadable input: " + sealed.error().to_string());
    auto event = ciphers->input.decrypt(*sealed);
    if (!event) return finish("undecryptable input: " + event.error().to_error().to_string());
    target.record([&](Log& log) { log.inputs.push_back(*event); });
  }

  // Without a channel it returns at once, so the && in run() then waits for stream() alone.
  asio::awaitable<void> read_channel() {
    if (channel == nullptr) co_return;
    while (auto message = co_await channel->receive()) take_input(*message);
  }

  asio::awaitable<void> produce_frames() {
    const bool synthetic = !options.screen;
    qx_remote_agent::FrameProducer producer(synthetic ? nullptr : options.screen());
    // Number of the next frame to send. It moves on only after a successful send, and the stop
    // message carries the number that the next frame would have had.
    std::uint64_t frame_seq = 1;
    std::uint16_t monitor = 0;
    for (;;) {
      // Looked at once per round, so a stop request may wait for the current next_within to
      // return. The stop message goes over the socket even when frames use the data channel.
      if (target.stop_requested_) {
        const json stop = {{"payload", json::object()}, {"seq", frame_seq}, {"type", "stop"}};
        auto sent = co_await socket->send(stop);
        {
          finish(sent ? "" : sent.error().to_string());
          co_return;
        }
      }
      if (target.drop_requested_ && channel != nullptr && !channel_dropped) {
        channel->close();
        channel_dropped = true;
        target.record([](Log& log) { log.on_data_channel = false; });
      }
      // Worked out anew each round, after the drop check, so a dropped channel changes both the
      // route and the capture profile in that same round.
      const bool on_channel = channel != nullptr && !channel_dropped;
      const auto& profile =
          on_channel ? qx_remote_agent::webrtc_capture_profile : qx_remote_agent::relay_capture_profile;
      const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(profile.frame_interval);
      // This wait also paces the frames. An error ends the session, a message is handled and the
      // loop starts over without sending a frame, and an empty result means the interval passed
      // quietly and a frame is due.
      auto message = co_await socket->next_within(interval);
      if (!message) {
        std::string failure = message.error().to_string();
        finish(std::move(failure));
        co_return;
      }
      if (*message) {
        const json& received = **message;
        // Logged before it is acted on, so a closing "stop" is in the log too. Messages from the
        // data channel do not come this way; they show up only as decrypted inputs.
        target.record([&](Log& log) { log.socket_messages.emplace_back(Clock::now(), received); });
        if (received.value("type", "") == "stop") {
          finish("");
          co_return;
        }
        take_input(received);
        continue;
      }
      // Taken before capture and encryption but stored only after the send succeeded, so
      // frames_started keeps one entry for each frame counted in frames_sent.
      const auto started = Clock::now();
      auto frame = producer.encrypted_frame_message(ciphers->frame, frame_seq, synthetic, monitor, profile);
      if (!frame) {
        finish(frame.error().to_string());
        co_return;
      }
      qx_remote_protocol::Status sent;
      if (on_channel) {
        sent = co_await channel->send_json(**frame);
        if (!sent) {
          // As the agent does: a failed channel send moves the session to the relay.
          channel->close();
          channel_dropped = true;
          // The signal carries the number of the frame that failed. If frame 7 fails on the
          // channel, the signal says 7 and, as frame_seq is not advanced, the next frame produced
          // goes over the socket as 7. Should the signal fail as well, the check below ends the
          // session.
          sent = co_await socket->send(
              transport::fallback_signal(frame_seq, "local WebRTC data channel became unavailable"));
          if (sent) continue;
        }
      } else {
        sent = co_await socket->send(**frame);
      }
      if (!sent) {
        finish(sent.error().to_string());
        co_return;
      }
      ++frame_seq;
      target.record([&](Log& log) {
        ++log.frames_sent;
        log.frames_started.push_back(started);
      });
    }
  }

  // Each co_return in produce_frames leads back here, so the channel is closed whichever way the
  // loop ended. Without that, read_channel would keep waiting and run() would not finish.
  asio::awaitable<void> stream() {
    co_await produce_frames();
    if (channel != nullptr) channel->close();
  }

  // Owns the connection, the keys and the chosen transport in its coroutine frame. The helpers use
  // them through pointers, which works because run() awaits both helpers before its locals go
  // away. A failed step records its error and returns before any frame is sent.
  asio::awaitable<void> run() {
    auto connection = co_await websocket::SessionConnection::connect(target.api_, accepted.ticket);
    if (!connection) {
      finish(connection.error().to_string());
      co_return;
    }
    auto keyed = co_await websocket::run_session_handshake(*connection, accepted.session_id,
                                                           websocket::HandshakeEnd::Target);
    if (!keyed) {
      finish(keyed.error().to_string());
      co_return;
    }
    socket = &*connection;
    ciphers = &keyed->ciphers;

    transport::SessionSignalConnection signals(*connection);
    std::optional<transport::PreferredTransport> chosen;
    if (options.refuse_webrtc) {
      if (auto sent = co_await transport::signal_fallback(signals, "WebRTC negotiation failed locally");
          !sent) {
        finish(sent.error().to_string());
        co_return;
      }
      chosen.emplace(transport::PreferredTransport{transport::RelayFallback{"refused"}});
    } else {
      const transport::IceServer turn{accepted.turn.urls, accepted.turn.username, accepted.turn.credential};
      auto negotiated = co_await transport::negotiate_preferred_transport(signals, turn, true);
      if (!negotiated) {
        finish(negotiated.error().to_string());
        co_return;
      }
      chosen.emplace(std::move(*negotiated));
    }
    // Points into chosen, so chosen must not be reassigned from here on. The result is null when
    // the choice holds the relay alternative, as it does after a refusal.
    channel = std::get_if<transport::WebRtcTransport>(&chosen->choice);
    target.record([&](Log& log) { log.on_data_channel = channel != nullptr; });
    // The channel reader ends when the frame loop closes the channel on its way out.
    co_await (stream() && read_channel());
  }
};

ScriptedTarget::ScriptedTarget(api::ApiClient api, qx_remote_client_core::store::DeviceRecord record)
    : api_(std::move(api)), record_(std::move(record)) {}

// The flag comes first, or join could wait for a session that nobody ends. The join is needed
// because the thread uses this object's members and because destroying a joinable std::thread
// terminates the program.
ScriptedTarget::~ScriptedTarget() {
  stop_requested_ = true;
  join();
}

// Polls with a 50 ms pause, treating a failed call as not there yet. On timeout the test is marked
// failed but the caller goes on with an empty vector, so check the size before indexing.
std::vector<api::PendingSession> ScriptedTarget::wait_for_pending(std::size_t count) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    auto pending = run_awaitable(api::pending_sessions(api_, record_));
    if (pending && pending->size() >= count) return std::move(*pending);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "fewer than " << count << " pending sessions";
  return {};
}

void ScriptedTarget::reject(const std::string& session_id) {
  const auto rejected = run_awaitable(api::reject_session(api_, record_, session_id));
  ASSERT_TRUE(rejected) << rejected.error().to_string();
}

void ScriptedTarget::accept_and_serve(const std::string& session_id, Options options) {
  auto accepted = run_awaitable(api::accept_session(api_, record_, session_id, options.allow_input));
  ASSERT_TRUE(accepted) << accepted.error().to_string();
  if (!options.join) return;
  // Waits for an earlier session to end, since assigning to a std::thread that is still joinable
  // terminates the program. The log is not cleared in between.
  join();
  // The lambda owns its copies because the caller's arguments are gone once this method returns.
  // context.run() returns when the session coroutine has no work left, which ends the thread.
  thread_ = std::thread([this, accepted = std::move(*accepted), options]() mutable {
    asio::io_context context;
    Serving serving{*this, std::move(accepted), options};
    asio::co_spawn(context, serving.run(), asio::detached);
    context.run();
  });
}

// The condition runs with mutex_ held, so it must not call snapshot() or anything else that locks
// it. It is tested before the first wait, so a condition that already holds returns at once.
bool ScriptedTarget::wait_until(const std::function<bool(const Log&)>& condition,
                                std::chrono::steady_clock::duration limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return condition(log_); });
}

ScriptedTarget::Log ScriptedTarget::snapshot() {
  const std::lock_guard lock(mutex_);
  return log_;
}

// Does not ask the session to stop; it blocks until the session ends by itself or by an earlier
// request. Does nothing when no thread was started or it was already joined.
void ScriptedTarget::join() {
  if (thread_.joinable()) thread_.join();
}

// Runs the change under the lock and notifies after releasing it, so a woken waiter can take the
// mutex straight away. The change must not call record again.
void ScriptedTarget::record(const std::function<void(Log&)>& change) {
  {
    const std::lock_guard lock(mutex_);
    change(log_);
  }
  changed_.notify_all();
}

}  // namespace qx_remote_test
