#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include <linux/input-event-codes.h>
#include <signal.h>
#include <wayland-client-protocol.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/capture/synthetic_pattern.hpp"
#include "agent/frame/capture_profile.hpp"
#include "agent/frame/frame_change_gate.hpp"
#include "agent/input/open_input_injector.hpp"
#include "agent/run_visible_session.hpp"
#include "client_core/media/av1_frame_decoder.hpp"
#include "client_core/transport/negotiation_signals.hpp"
#include "client_core/transport/relay_message.hpp"
#include "protocol/hashing.hpp"
#include "tests/support/api_test_support.hpp"
#include "tests/support/control_plane_process.hpp"
#include "tests/support/controller_end.hpp"
#include "tests/support/gnome_desktop.hpp"
#include "tests/support/network_namespace.hpp"
#include "tests/support/picture_diagnosis.hpp"
#include "tests/support/private_session_bus.hpp"
#include "tests/support/recorded_streams.hpp"
#include "tests/support/run_coroutine.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/wayland_desktop.hpp"
#include "tests/support/wayland_input_recorder.hpp"
#include "tests/support/x11_input_recorder.hpp"
#include "tests/support/xvfb_display.hpp"

namespace qx_remote_agent {
namespace {

namespace asio = boost::asio;
namespace transport = qx_remote_client_core::transport;
using namespace asio::experimental::awaitable_operators;
using nlohmann::json;
using qx_remote_protocol::InputEvent;
using qx_remote_protocol::Status;
using qx_remote_test::ControllerEnd;
using qx_remote_test::occurrences;
using testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// Nobody listens there: host candidates carry the channel between the two local ends.
constexpr const char* turn_url = "turn:198.18.0.2:3478?transport=tcp";

using Script = std::function<asio::awaitable<void>(ControllerEnd&)>;

std::vector<std::uint8_t> synthetic_rgba() {
  CapturedImage image;
  draw_synthetic_pattern(image);
  return image.rgba;
}

// Both ends on one accepted session of our control plane (the real executable), inside a private
// network namespace (ICE ignores loopback). The target runs the real session runner; the test's
// script plays the controller.
class RunVisibleSessionTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    network_failure_ = new std::string(qx_remote_test::enter_private_network());
  }

  void SetUp() override {
    ASSERT_EQ(*network_failure_, "");
    std::ofstream(turn_dir_.path() / "turn.secret") << qx_remote_protocol::random_nonce();
    control_plane_.emplace(qx_remote_test::ControlPlaneProcess::Options{
        {"--turn-url", turn_url, "--turn-secret-file", (turn_dir_.path() / "turn.secret").string()}, {}});
    ASSERT_EQ(control_plane_->failure(), "");
    api_.emplace(qx_remote_test::client_for({control_plane_->origin()}, std::chrono::seconds(15)));
    auto session = qx_remote_test::run_awaitable(qx_remote_test::accept_new_session(*api_));
    ASSERT_TRUE(session) << session.error().to_string();
    session_.emplace(std::move(*session));
  }

  const std::string& session_id() const { return session_->accepted.session_id; }

  transport::IceServer turn() const {
    return {session_->accepted.turn.urls, session_->accepted.turn.username,
            session_->accepted.turn.credential};
  }

  // Runs the target's session beside the controller's script; the runner's result.
  enum class Opening { Program, Forger };

  VisibleSessionEnd run_session(Script script, bool synthetic_capture = true,
                                Opening opening = Opening::Program) {
    auto target = [&]() -> asio::awaitable<VisibleSessionEnd> {
      // The supervisor opens the desktop's input for a granted session that shows the desktop.
      SessionInput input{.granted = input_granted_, .injector = nullptr};
      if (input_granted_ && !synthetic_capture) {
        auto injector = open_input_injector();
        EXPECT_TRUE(injector) << injector.error().to_string();
        if (injector) input.injector = std::move(*injector);
      }
      co_return co_await run_visible_session(*api_, session_->target, session_->accepted, std::move(input),
                                             synthetic_capture, status_, settings_);
    };
    auto controller = [&]() -> asio::awaitable<void> {
      qx_remote_protocol::Result<std::unique_ptr<ControllerEnd>> end;
      if (opening == Opening::Program) {
        end = co_await ControllerEnd::open(*api_, session_->controller_ticket, session_id(),
                                           controller_offers_codec_);
      } else {
        end = co_await ControllerEnd::open_as_forger(*api_, session_->controller_ticket, session_id());
      }
      if (!end) {
        ADD_FAILURE() << end.error().to_string();
        co_return;
      }
      co_await script(**end);
    };
    return qx_remote_test::run_coroutine(context_, target() && controller());
  }

  asio::io_context context_;
  qx_remote_test::TemporaryDirectory turn_dir_;
  std::optional<qx_remote_test::ControlPlaneProcess> control_plane_;
  std::optional<qx_remote_client_core::api::ApiClient> api_;
  std::optional<qx_remote_test::AcceptedSession> session_;
  qx_remote_agent::VisibleSessionSettings settings_;
  bool controller_offers_codec_ = false;
  bool input_granted_ = false;
  std::shared_ptr<qx_remote_client_core::session_status::VisibleSessionStatus> status_ =
      std::make_shared<qx_remote_client_core::session_status::VisibleSessionStatus>();
  qx_remote_test::RecordedStreams streams_;

  static inline std::string* network_failure_ = nullptr;
};

// Reads frames until one arrives; the failure text otherwise.
asio::awaitable<std::optional<ControllerEnd::Frame>> expect_frame(ControllerEnd& end) {
  auto frame = co_await end.next_frame();
  if (!frame) {
    ADD_FAILURE() << frame.error().to_string();
    co_return std::nullopt;
  }
  co_return std::move(*frame);
}

// Reads the socket until the target's "stop" arrives; that message, or null. `last_frame` follows
// the frames passed on the way.
asio::awaitable<json> expect_stop(ControllerEnd& end, std::uint64_t& last_frame) {
  for (;;) {
    auto message = co_await end.next_socket_message();
    if (!message) {
      ADD_FAILURE() << message.error().to_string();
      co_return json();
    }
    if (transport::is_stop_message(*message)) co_return std::move(*message);
    if (transport::require_frame(*message)) last_frame = (*message)["seq"].get<std::uint64_t>();
  }
}

// Holds the controller's side open until the target has closed the socket, so that the end the
// test provoked is the one the target sees.
asio::awaitable<void> until_target_left(ControllerEnd& end) {
  for (;;) {
    auto message = co_await end.next_socket_message();
    if (!message) co_return;
  }
}

// Sends each event in turn. Plain statements around each co_await, and named arguments: g++ 12
// mishandles the temporaries of a co_await inside a conditional expression, such as an assertion's.
asio::awaitable<void> send_all(ControllerEnd& end, const std::vector<InputEvent>& events) {
  for (const InputEvent& event : events) {
    const auto sent = co_await end.send_input(event);
    EXPECT_TRUE(sent) << sent.error().to_string();
  }
}

asio::awaitable<void> pause(Clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// What the X client saw once `done` holds for it (or after ten seconds), without holding up the
// session that runs on the same thread.
using Recorded = std::function<bool(const std::vector<qx_remote_test::X11RecordedInput>&)>;

asio::awaitable<std::vector<qx_remote_test::X11RecordedInput>> recorded(
    qx_remote_test::X11InputRecorder& recorder, const Recorded& done) {
  std::vector<qx_remote_test::X11RecordedInput> events;
  for (const auto until = Clock::now() + std::chrono::seconds(10); !done(events) && Clock::now() < until;) {
    co_await pause(std::chrono::milliseconds(20));
    auto more = recorder.take_until([](const auto&) { return true; }, std::chrono::milliseconds(0));
    events.insert(events.end(), more.begin(), more.end());
  }
  co_return events;
}

TEST_F(RunVisibleSessionTest, RelayStreamsThePatternFromSeqOneDiscardsPointerInputAndStopsLocally) {
  json stop;
  std::uint64_t last_seq = 0;
  const auto outcome = run_session([&](ControllerEnd& end) -> asio::awaitable<void> {
    {
      auto done = co_await end.fall_back_to_relay("controller chose the relay");
      EXPECT_TRUE(done);
    }
    for (std::uint64_t seq = 1; seq <= 3; ++seq) {
      auto frame = co_await expect_frame(end);
      if (!frame) co_return;
      EXPECT_EQ(frame->seq, seq);
      EXPECT_EQ(frame->header.width, 320u);
      EXPECT_EQ(frame->header.monitor_count, 1u);
      EXPECT_TRUE(frame->rgba == synthetic_rgba());
      last_seq = frame->seq;
    }
    const auto snapshot = status_->snapshot();
    EXPECT_TRUE(snapshot.active);
    EXPECT_EQ(snapshot.session_label, session_id().substr(0, 8));

    {
      auto done = co_await end.send_input(InputEvent{InputEvent::PointerMove{100, 200}});
      EXPECT_TRUE(done);
    }
    // The session goes on after the discarded input.
    if (auto frame = co_await expect_frame(end)) last_seq = frame->seq;
    EXPECT_TRUE(status_->request_stop());
    stop = co_await expect_stop(end, last_seq);
  });
  ASSERT_TRUE(outcome.status) << outcome.status.error().to_string();
  EXPECT_EQ(stop, transport::stop_message(last_seq + 1));
  EXPECT_FALSE(status_->snapshot().active);
  // What the target's history keeps of it.
  EXPECT_EQ(outcome.stopped_by, SessionStopper::LocalUser);
  EXPECT_EQ(outcome.transport, "encrypted WebSocket relay fallback");
  EXPECT_EQ(outcome.route, "relay protocol=unknown");
  EXPECT_EQ(outcome.frames_sent, last_seq);

  const std::string out = streams_.out();
  EXPECT_THAT(
      out, HasSubstr("ACTIVE SESSION " + session_id() + ". SCREEN ONLY indicator is ON. Use Stop to end.\n"));
  EXPECT_THAT(out, HasSubstr("controller_client_version=0.5.10\n"));
  EXPECT_THAT(out, HasSubstr("session_transport=encrypted WebSocket relay fallback\n"));
  EXPECT_THAT(out, HasSubstr("session_route=relay protocol=unknown\n"));
  EXPECT_THAT(out, HasSubstr("session_stopped=" + session_id() + "\n"));
  const std::string err = streams_.err();
  EXPECT_THAT(err, HasSubstr("transport_fallback_reason=peer selected encrypted WebSocket fallback\n"));
  EXPECT_THAT(err, HasSubstr("remote_input_discarded=permission_not_granted\n"));
  EXPECT_THAT(err, testing::Not(HasSubstr("connectivity_telemetry_error")));
}

// The test pattern never changes: after the first frame only a renewal sends another. A monitor
// selection and the move to the relay each renew the picture at once; with no renewal asked for,
// none comes (the refresh is an hour away). The frames the timer would have sent meanwhile are
// not sent, so the counter goes on from where it was.
TEST_F(RunVisibleSessionTest, AnUnchangedScreenIsSentAgainOnlyWhenTheViewerNeedsANewPicture) {
  settings_.unchanged_refresh = std::chrono::hours(1);
  const auto outcome = run_session([&](ControllerEnd& end) -> asio::awaitable<void> {
    {
      auto done = co_await end.negotiate(turn());
      EXPECT_TRUE(done);
    }
    EXPECT_TRUE(end.on_webrtc());
    auto first = co_await expect_frame(end);
    if (!first) co_return;
    EXPECT_EQ(first->seq, 1u);
    // Eight frame intervals of the data channel.
    co_await pause(8 * webrtc_capture_profile.frame_interval);
    {
      auto done = co_await end.send_input(InputEvent{InputEvent::SelectMonitor{0}});
      EXPECT_TRUE(done);
    }
    auto selected = co_await expect_frame(end);
    if (!selected) co_return;
    EXPECT_EQ(selected->seq, 2u);
    {
      auto done = co_await end.fall_back_to_relay("controller chose the relay");
      EXPECT_TRUE(done);
    }
    auto relayed = co_await expect_frame(end);
    if (!relayed) co_return;
    EXPECT_EQ(relayed->seq, 3u);
    EXPECT_TRUE(relayed->rgba == synthetic_rgba());
    EXPECT_TRUE(status_->request_stop());
    std::uint64_t last_seq = relayed->seq;
    const json stop = co_await expect_stop(end, last_seq);
    EXPECT_EQ(stop, transport::stop_message(4));
  });
  ASSERT_TRUE(outcome.status) << outcome.status.error().to_string();
  EXPECT_THAT(streams_.out(), HasSubstr("session_frames_sent=3\n"));
}

// While nothing changes, the same picture still goes out every two seconds (the default), not at
// the relay's pace of one every 450 ms.
TEST_F(RunVisibleSessionTest, AnUnchangedScreenIsRefreshedEveryTwoSeconds) {
  const auto outcome = run_session([&](ControllerEnd& end) -> asio::awaitable<void> {
    {
      auto done = co_await end.fall_back_to_relay("controller chose the relay");
      EXPECT_TRUE(done);
    }
    auto first = co_await expect_frame(end);
    if (!first) co_return;
    const auto first_at = Clock::now();
    auto refreshed = co_await expect_frame(end);
    if (!refreshed) co_return;
    EXPECT_GE(Clock::now() - first_at, std::chrono::milliseconds(1900));
    EXPECT_EQ(refreshed->seq, 2u);
    EXPECT_TRUE(refreshed->rgba == first->rgba);
    EXPECT_TRUE(status_->request_stop());
    std::uint64_t last_seq = refreshed->seq;
    co_await expect_stop(end, last_seq);
  });
  ASSERT_TRUE(outcome.status) << outcome.status.error().to_string();
}

TEST_F(RunVisibleSessionTest, WebRtcStreamsOnTheDataChannelUntilTheControllerStops) {
  const auto outcome = run_session([&](ControllerEnd& end) -> asio::awaitable<void> {
    {
      auto done = co_await end.negotiate(turn());
      EXPECT_TRUE(done);
    }
    EXPECT_TRUE(end.on_webrtc());
    for (std::uint64_t seq = 1; seq <= 3; ++seq) {
      auto frame = co_await expect_frame(end);
      if (!frame) co_return;
      EXPECT_EQ(frame->seq, seq);
      EXPECT_TRUE(frame->rgba == synthetic_rgba());
    }
    {
      auto done = co_await end.send_on_socket(transport::stop_message(1));
      EXPECT_TRUE(done);
    }
    co_await until_target_left(end);
  });
  ASSERT_TRUE(outcome.status) << outcome.status.error().to_string();
  EXPECT_EQ(outcome.stopped_by, SessionStopper::Controller);
  EXPECT_EQ(outcome.transport, "WebRTC ICE (direct or TURN)");
  EXPECT_THAT(outcome.route, testing::StartsWith("direct protocol="));
  EXPECT_GE(outcome.frames_sent, 3u);
  EXPECT_FALSE(status_->snapshot().active);
  const std::string out = streams_.out();
  EXPECT_THAT(out, HasSubstr("session_transport=WebRTC ICE (direct or TURN)\n"));
  EXPECT_THAT(out, HasSubstr("session_route=direct protocol="));
  EXPECT_THAT(out, HasSubstr("session_stopped=" + session_id() + "\n"));
}

// A screen that does not change is not sent again (the refresh is an hour away), so the target has
// nothing to send after the first frame: only the end of the channel, read by its pump, can tell it
// that the controller closed the channel, and that ends the session.
TEST_F(RunVisibleSessionTest, ClosedDataChannelEndsTheSession) {
  settings_.unchanged_refresh = std::chrono::hours(1);
  const auto outcome = run_session([&](ControllerEnd& end) -> asio::awaitable<void> {
    {
      auto done = co_await end.negotiate(turn());
      EXPECT_TRUE(done);
    }
    co_await expect_frame(end);
    end.close_webrtc();
    co_await until_target_left(end);
  });
  ASSERT_FALSE(outcome.status);
  EXPECT_EQ(outcome.status.error().to_string(), "WebRTC data channel closed");
  EXPECT_EQ(outcome.frames_sent, 1u);
  EXPECT_THAT(streams_.err(), testing::Not(HasSubstr("local_webrtc_send_error=")));
  EXPECT_THAT(streams_.out(), testing::Not(HasSubstr("session_stopped=")));
  EXPECT_FALSE(status_->snapshot().active);
}

// The controller takes messages of 64 KiB at most. A black screen fits; once noise covers it, the
// next frame does not, and its send fails on the target's side with the channel still open: the
// session moves to the relay, and as that frame was never sent, the first frame on the relay
// carries its number.
TEST_F(RunVisibleSessionTest, FailedSendOnTheDataChannelMovesTheSessionToTheRelayWithThatFramesNumber) {
  qx_remote_test::XvfbDisplay display("800x600x24");
  ASSERT_TRUE(display.running());
  qx_remote_test::ScopedEnvironment environment;
  environment.set("DISPLAY", display.name());
  environment.unset("XDG_SESSION_TYPE");
  environment.unset("WAYLAND_DISPLAY");
  settings_.unchanged_refresh = std::chrono::hours(1);
  constexpr std::size_t controller_limit = 65536;

  std::vector<std::uint64_t> on_channel;
  json target_fallback;
  std::optional<std::uint64_t> first_on_relay;
  const auto outcome = run_session(
      [&](ControllerEnd& end) -> asio::awaitable<void> {
        {
          auto done = co_await end.negotiate(turn(), {}, controller_limit);
          EXPECT_TRUE(done);
        }
        EXPECT_TRUE(end.on_webrtc());
        auto black = co_await expect_frame(end);
        if (!black) co_return;
        on_channel.push_back(black->seq);
        std::vector<std::uint32_t> noise(std::size_t{800} * 600);
        std::minstd_rand random(7);
        for (auto& pixel : noise) pixel = random() & 0xffffffu;
        EXPECT_TRUE(display.draw_pixels(0, 0, 800, 600, noise));
        for (;;) {
          auto message = co_await end.next_socket_message();
          if (!message) {
            ADD_FAILURE() << message.error().to_string();
            co_return;
          }
          if (transport::is_fallback_signal(*message)) {
            target_fallback = std::move(*message);
            break;
          }
        }
        {
          auto done = co_await end.fall_back_to_relay("controller follows the target");
          EXPECT_TRUE(done);
        }
        auto relayed = co_await expect_frame(end);
        if (!relayed) co_return;
        first_on_relay = relayed->seq;
        {
          auto done = co_await end.send_on_socket(transport::stop_message(1));
          EXPECT_TRUE(done);
        }
        co_await until_target_left(end);
      },
      /*synthetic_capture=*/false);
  ASSERT_TRUE(outcome.status) << outcome.status.error().to_string();
  EXPECT_EQ(outcome.stopped_by, SessionStopper::Controller);
  EXPECT_EQ(outcome.transport, "WebRTC ICE (direct or TURN), then encrypted WebSocket relay fallback");
  ASSERT_EQ(on_channel, std::vector<std::uint64_t>{1});
  EXPECT_EQ(target_fallback,
            transport::fallback_signal(2, std::string(transport::local_channel_unavailable_reason)));
  EXPECT_EQ(first_on_relay, 2u);
  EXPECT_EQ(occurrences(streams_.err(), "local_webrtc_send_error="), 1u) << streams_.err();
  EXPECT_THAT(streams_.err(), HasSubstr("exceeds the peer's message size limit"));
  EXPECT_THAT(streams_.err(), HasSubstr("transport_switched=encrypted_websocket_relay reason=" +
                                        std::string(transport::local_channel_unavailable_reason) + "\n"));
}

TEST_F(RunVisibleSessionTest, PeerFallbackMovesTheFramesToTheRelayWithTheNextCounter) {
  std::uint64_t last_on_channel = 0;
  std::optional<std::uint64_t> first_on_relay;
  json target_fallback;
  const auto outcome = run_session([&](ControllerEnd& end) -> asio::awaitable<void> {
    {
      auto done = co_await end.negotiate(turn());
      EXPECT_TRUE(done);
    }
    for (int count = 0; count < 2; ++count) {
      if (auto frame = co_await expect_frame(end)) last_on_channel = frame->seq;
    }
    {
      auto done = co_await end.fall_back_to_relay("controller lost its channel");
      EXPECT_TRUE(done);
    }
    auto frame = co_await expect_frame(end);
    if (!frame) co_return;
    first_on_relay = frame->seq;
    EXPECT_TRUE(frame->rgba == synthetic_rgba());
    for (const auto& message : end.skipped) {
      if (transport::is_fallback_signal(message)) target_fallback = message;
    }
    {
      auto done = co_await end.send_on_socket(transport::stop_message(1));
      EXPECT_TRUE(done);
    }
    co_await until_target_left(end);
  });
  ASSERT_TRUE(outcome.status) << outcome.status.error().to_string();
  ASSERT_TRUE(first_on_relay);
  EXPECT_GT(*first_on_relay, last_on_channel);
  EXPECT_EQ(outcome.stopped_by, SessionStopper::Controller);
  EXPECT_EQ(outcome.transport, "WebRTC ICE (direct or TURN), then encrypted WebSocket relay fallback");
  // The target's own fallback signal carries the counter of the first relay frame.
  EXPECT_EQ(target_fallback,
            transport::fallback_signal(*first_on_relay, std::string(transport::peer_fallback_reason)));
  EXPECT_THAT(
      streams_.err(),
      HasSubstr("transport_switched=encrypted_websocket_relay reason=peer requested encrypted WebSocket "
                "fallback\n"));
  EXPECT_FALSE(status_->snapshot().active);
}

TEST_F(RunVisibleSessionTest, MonitorSelectionIsAppliedAndReplayedInputEndsTheSession) {
  qx_remote_test::XvfbDisplay display("1920x400x24");
  ASSERT_TRUE(display.running());
  ASSERT_TRUE(display.set_monitors({{"QX-LEFT", 0, 0, 640, 400, true},
                                    {"QX-MIDDLE", 640, 0, 640, 400, false},
                                    {"QX-RIGHT", 1280, 0, 640, 360, false}}));
  qx_remote_test::ScopedEnvironment environment;
  environment.set("DISPLAY", display.name());
  environment.unset("XDG_SESSION_TYPE");
  environment.unset("WAYLAND_DISPLAY");

  const auto outcome = run_session(
      [&](ControllerEnd& end) -> asio::awaitable<void> {
        {
          auto done = co_await end.negotiate(turn());
          EXPECT_TRUE(done);
        }
        auto frame = co_await expect_frame(end);
        if (!frame) co_return;
        EXPECT_EQ(frame->header.monitor_count, 3u);
        EXPECT_EQ(frame->header.monitor_index, 0u);

        // 31 is a valid index that no monitor has: logged, then the first monitor is shown again.
        {
          auto done = co_await end.send_input(InputEvent{InputEvent::SelectMonitor{31}});
          EXPECT_TRUE(done);
        }
        auto select_right = co_await end.send_input(InputEvent{InputEvent::SelectMonitor{2}});
        EXPECT_TRUE(select_right);
        for (int count = 0; count < 20; ++count) {
          frame = co_await expect_frame(end);
          if (!frame || frame->header.monitor_index == 2) break;
        }
        if (!frame) co_return;
        EXPECT_EQ(frame->header.monitor_index, 2u);
        EXPECT_EQ(frame->header.height, 360u);

        if (select_right) {
          {
            auto done = co_await end.send_sealed(*select_right);
            EXPECT_TRUE(done);
          }
        }
        co_await until_target_left(end);
      },
      /*synthetic_capture=*/false);
  ASSERT_FALSE(outcome.status);
  EXPECT_THAT(outcome.status.error().to_string(), HasSubstr("input event was replayed or reordered"));
  EXPECT_THAT(streams_.out(), HasSubstr("selected_monitor=31\n"));
  EXPECT_THAT(streams_.out(), HasSubstr("selected_monitor=2\n"));
  EXPECT_FALSE(status_->snapshot().active);
}

TEST_F(RunVisibleSessionTest, MonitorIndexBeyondTheLimitEndsTheSession) {
  const auto outcome = run_session(
      [&](ControllerEnd& end) -> asio::awaitable<void> {
        {
          auto done = co_await end.fall_back_to_relay("controller chose the relay");
          EXPECT_TRUE(done);
        }
        co_await expect_frame(end);
        // The highest index is taken, the next one fails decryption's validation.
        {
          auto done = co_await end.send_forged_selection(31);
          EXPECT_TRUE(done);
        }
        {
          auto done = co_await end.send_forged_selection(32);
          EXPECT_TRUE(done);
        }
        co_await until_target_left(end);
      },
      true, Opening::Forger);
  ASSERT_FALSE(outcome.status);
  EXPECT_EQ(outcome.status.error().to_string(), "input event is invalid");
  EXPECT_THAT(streams_.out(), HasSubstr("selected_monitor=31\n"));
  EXPECT_FALSE(status_->snapshot().active);
}

TEST_F(RunVisibleSessionTest, WaylandDesktopIsStreamedThroughTheScreenCastPortal) {
  qx_remote_test::WaylandDesktop desktop;
  ASSERT_TRUE(desktop.running()) << desktop.logs();
  qx_remote_test::ScopedEnvironment environment;
  environment.set_all(desktop.environment());
  environment.unset("DISPLAY");
  // The desktop sends a picture when its screen changes: someone keeps working on it (the same
  // colour again and again, so every picture after the first shows it). Each change draws a whole
  // screen in software: once a second keeps a loaded machine from falling behind.
  constexpr std::uint32_t colour = 0x336699;
  std::atomic<bool> session_over = false;
  std::thread someone_working([&] {
    const std::vector<std::uint32_t> screen(std::size_t{1920} * 1080, colour);
    while (!session_over) {
      desktop.show_image("HEADLESS-1", 1920, 1080, screen);
      for (int slice = 0; slice < 10 && !session_over; ++slice)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  const auto outcome = run_session(
      [&](ControllerEnd& end) -> asio::awaitable<void> {
        {
          auto done = co_await end.fall_back_to_relay("controller chose the relay");
          EXPECT_TRUE(done);
        }
        std::optional<ControllerEnd::Frame> frame;
        const std::vector<std::uint8_t> coloured = [&] {
          std::vector<std::uint8_t> rgba;
          for (std::size_t i = 0; i < std::size_t{1920} * 1080; ++i)
            rgba.insert(rgba.end(), {0x33, 0x66, 0x99, 0xff});
          return rgba;
        }();
        // Long enough for a loaded machine; ends with the first coloured frame.
        const auto give_up = Clock::now() + std::chrono::seconds(40);
        while (Clock::now() < give_up) {
          frame = co_await expect_frame(end);
          if (!frame || frame->rgba == coloured) break;
        }
        if (!frame) co_return;
        EXPECT_EQ(frame->header.width, 1920u);
        EXPECT_EQ(frame->header.height, 1080u);
        EXPECT_EQ(frame->header.monitor_count, 1u);
        EXPECT_TRUE(frame->rgba == coloured)
            << "the desktop's screen never arrived; "
            << qx_remote_test::keep_failed_picture("WaylandDesktopIsStreamedThroughTheScreenCastPortal",
                                                   frame->header.width, frame->header.height, frame->rgba)
            << "\n"
            << desktop.logs();
        EXPECT_TRUE(status_->request_stop());
        std::uint64_t last_seq = frame->seq;
        co_await expect_stop(end, last_seq);
      },
      /*synthetic_capture=*/false);
  session_over = true;
  someone_working.join();
  ASSERT_TRUE(outcome.status) << outcome.status.error().to_string() << desktop.logs();
  EXPECT_THAT(streams_.out(), HasSubstr("session_stopped=" + session_id() + "\n"));
}

// A controller that goes on answering but takes nothing more: on the data channel its DTLS records
// are dropped, on the relay the control plane itself stops. The target's buffers fill and a send
// waits; the local Stop still ends the session within one frame interval and the send limit.
TEST_F(RunVisibleSessionTest, LocalStopEndsTheSessionWhileTheControllerTakesNothing) {
  qx_remote_test::XvfbDisplay display("800x600x24");
  ASSERT_TRUE(display.running());
  // Noise does not compress: every frame comes close to the size limit, so a few fill the buffers.
  std::vector<std::uint32_t> noise(std::size_t{800} * 600);
  std::minstd_rand random(7);
  for (auto& pixel : noise) pixel = random() & 0xffffffu;
  ASSERT_TRUE(display.draw_pixels(0, 0, 800, 600, noise));
  qx_remote_test::ScopedEnvironment environment;
  environment.set("DISPLAY", display.name());
  environment.unset("XDG_SESSION_TYPE");
  environment.unset("WAYLAND_DISPLAY");

  struct Case {
    const char* name;
    bool webrtc;
    Clock::duration frame_interval;
  };
  const Case cases[] = {{"data channel", true, webrtc_capture_profile.frame_interval},
                        {"relay", false, relay_capture_profile.frame_interval}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (&c != &cases[0]) SetUp();
    const Clock::duration bound = c.frame_interval + qx_remote_client_core::websocket::default_send_limit;
    std::optional<Clock::time_point> stop_requested_at;
    std::optional<Clock::duration> took;

    // Fails the case instead of hanging when the session does not end.
    auto watchdog = [&]() -> asio::awaitable<bool> {
      while (!stop_requested_at) co_await pause(std::chrono::milliseconds(50));
      co_await pause(bound + std::chrono::seconds(5));
      co_return true;
    };
    auto target = [&]() -> asio::awaitable<Status> {
      SessionInput view_only;
      auto first =
          co_await (run_visible_session(*api_, session_->target, session_->accepted, std::move(view_only),
                                        /*synthetic_capture=*/false, status_) ||
                    watchdog());
      if (stop_requested_at) took = Clock::now() - *stop_requested_at;
      if (c.webrtc) {
        EXPECT_EQ(qx_remote_test::clear_private_network_filters(), "");
      } else {
        ::kill(control_plane_->pid(), SIGCONT);
      }
      if (first.index() == 1) co_return qx_remote_protocol::fail("the session did not end after the Stop");
      co_return std::move(std::get<0>(first).status);
    };
    auto stop = [&] {
      EXPECT_TRUE(status_->request_stop());
      stop_requested_at = Clock::now();
    };
    auto controller = [&]() -> asio::awaitable<void> {
      auto end = co_await ControllerEnd::open(*api_, session_->controller_ticket, session_id());
      if (!end) {
        ADD_FAILURE() << end.error().to_string();
        co_return stop();
      }
      Status chosen;
      if (c.webrtc) {
        chosen = co_await (*end)->negotiate(turn());
      } else {
        chosen = co_await (*end)->fall_back_to_relay("controller chose the relay");
      }
      EXPECT_TRUE(chosen);
      EXPECT_EQ((*end)->on_webrtc(), c.webrtc);
      if (!co_await expect_frame(**end)) co_return stop();
      if (c.webrtc) {
        EXPECT_EQ(qx_remote_test::drop_dtls_data_in_private_network(), "");
      } else {
        ::kill(control_plane_->pid(), SIGSTOP);
      }
      // Time for a few frames to fill the buffers; were they not full yet, the Stop would only have
      // it easier.
      co_await pause(std::chrono::seconds(6));
      stop();
      co_await (until_target_left(**end) || pause(bound + std::chrono::seconds(10)));
    };
    const auto outcome = qx_remote_test::run_coroutine(context_, target() && controller());
    EXPECT_TRUE(outcome) << outcome.error().to_string();
    ASSERT_TRUE(took);
    EXPECT_LT(*took, bound);
    EXPECT_FALSE(status_->snapshot().active);
    EXPECT_THAT(streams_.out(), HasSubstr("session_stopped=" + session_id() + "\n"));
  }
}

// The person helping moves the pointer far more often than frames go out: the frames keep their pace
// meanwhile, and the local Stop ends the session at the next step, however many moves still wait.
TEST_F(RunVisibleSessionTest, FramesKeepTheirPaceAndTheStopWinsDuringAFloodOfPointerMoves) {
  input_granted_ = true;
  settings_.unchanged_refresh = FrameChangeGate::every_picture;
  std::uint64_t frames_during_flood = 0;
  std::uint64_t last_seq = 0;
  std::uint64_t seen_at_stop = 0;
  std::optional<Clock::duration> stop_took;
  json stop;
  const auto outcome = run_session([&](ControllerEnd& end) -> asio::awaitable<void> {
    const auto relayed = co_await end.fall_back_to_relay("controller chose the relay");
    EXPECT_TRUE(relayed);
    const auto first = co_await expect_frame(end);
    if (!first) co_return;
    bool flooding = true;
    auto flood = [&]() -> asio::awaitable<void> {
      for (std::uint16_t step = 0; flooding; step += 97) {
        auto sent = co_await end.send_input(InputEvent{InputEvent::PointerMove{step, step}});
        if (!sent) co_return;  // the target left
        co_await pause(std::chrono::milliseconds(2));
      }
    };
    auto watch = [&]() -> asio::awaitable<void> {
      for (const auto until = Clock::now() + std::chrono::seconds(3); Clock::now() < until;) {
        auto frame = co_await expect_frame(end);
        if (!frame) break;
        ++frames_during_flood;
        last_seq = frame->seq;
      }
      seen_at_stop = last_seq;
      const auto asked = Clock::now();
      EXPECT_TRUE(status_->request_stop());
      stop = co_await expect_stop(end, last_seq);
      stop_took = Clock::now() - asked;
      flooding = false;
    };
    co_await (flood() && watch());
  });
  ASSERT_TRUE(outcome.status) << outcome.status.error().to_string();
  EXPECT_EQ(outcome.stopped_by, SessionStopper::LocalUser);
  // Three seconds at one frame per 450 ms; none at all if every move restarted the frame's wait.
  EXPECT_GE(frames_during_flood, 3u);
  // At most the frame of the step in progress went out after the Stop.
  ASSERT_TRUE(stop.is_object());
  EXPECT_LE(stop["seq"].get<std::uint64_t>(), seen_at_stop + 2);
  ASSERT_TRUE(stop_took);
  EXPECT_LT(*stop_took,
            relay_capture_profile.frame_interval + qx_remote_client_core::websocket::default_send_limit);
}

// Control granted on an X11 desktop of three monitors: the controller's pointer lands on the edge pixels
// of the monitor it sees, keys with Shift and text off the keyboard map arrive at an X client, and a
// controller that vanishes with Ctrl and a button held leaves nothing pressed.
TEST_F(RunVisibleSessionTest, ControlOnAnX11DesktopLandsWhereTheControllerPointsAndEndsWithNothingHeld) {
  qx_remote_test::XvfbDisplay display("1600x1000x24");
  ASSERT_TRUE(display.running());
  ASSERT_TRUE(display.set_monitors({{"QX-LEFT", 0, 0, 640, 480, false},
                                    {"QX-MAIN", 640, 0, 800, 600, true},
                                    {"QX-LOW", 0, 600, 320, 240, false}}));
  qx_remote_test::ScopedEnvironment environment;
  environment.set("DISPLAY", display.name());
  environment.unset("XDG_SESSION_TYPE");
  environment.unset("WAYLAND_DISPLAY");
  qx_remote_test::X11InputRecorder recorder(display.name());
  ASSERT_TRUE(recorder.ready());
  input_granted_ = true;

  using qx_remote_test::X11RecordedInput;
  const auto motions = [](const std::vector<X11RecordedInput>& events) {
    std::vector<std::pair<int, int>> at;
    for (const auto& event : events)
      if (event.kind == X11RecordedInput::Kind::Motion) at.emplace_back(event.x, event.y);
    return at;
  };
  // Monitors as the controller numbers them: the primary first, then left to right, top to bottom.
  const std::vector<std::pair<std::pair<int, int>, std::pair<int, int>>> corners = {
      {{640, 0}, {1439, 599}}, {{0, 0}, {639, 479}}, {{0, 600}, {319, 839}}};
  std::vector<std::pair<int, int>> landed;
  std::string typed;
  // Shift+a, then text of which only the last character is on the keyboard map; then Ctrl and the
  // left button, held when the controller goes away.
  const std::vector<InputEvent> typing = {{InputEvent::Key{0xA0, true}},
                                          {InputEvent::Key{0x41, true}},
                                          {InputEvent::Key{0x41, false}},
                                          {InputEvent::Key{0xA0, false}},
                                          {InputEvent::Text{"é€😀x"}}};
  const std::vector<InputEvent> held = {{InputEvent::Key{0xA2, true}},
                                        {InputEvent::Button{qx_remote_protocol::PointerButton::Left, true}}};
  // One move at a time: moves that wait for the desktop merge into the newest.
  const std::vector<std::vector<InputEvent>> corner_moves = {{{InputEvent::PointerMove{0, 0}}},
                                                             {{InputEvent::PointerMove{65535, 65535}}}};
  const Recorded one_move = [&](const auto& seen) { return !motions(seen).empty(); };
  const Recorded all_typed = [](const auto& seen) { return qx_remote_test::typed_text(seen).size() >= 11; };
  const Recorded pressed = [](const auto& seen) {
    return std::ranges::any_of(
        seen, [](const auto& event) { return event.kind == X11RecordedInput::Kind::ButtonPress; });
  };
  const auto outcome = run_session(
      [&](ControllerEnd& end) -> asio::awaitable<void> {
        const auto negotiated = co_await end.negotiate(turn());
        EXPECT_TRUE(negotiated);
        for (std::uint16_t monitor = 0; monitor < corners.size(); ++monitor) {
          const std::vector<InputEvent> selection{{InputEvent::SelectMonitor{monitor}}};
          co_await send_all(end, selection);
          for (;;) {  // the frames of the monitor chosen, so the positions refer to it
            auto frame = co_await expect_frame(end);
            if (!frame) co_return;
            EXPECT_EQ(frame->header.monitor_count, 3u);
            if (frame->header.monitor_index == monitor) break;
          }
          for (const auto& move : corner_moves) {
            co_await send_all(end, move);
            const auto events = co_await recorded(recorder, one_move);
            if (const auto at = motions(events); !at.empty()) landed.push_back(at.back());
          }
        }
        co_await send_all(end, typing);
        const auto keys = co_await recorded(recorder, all_typed);
        typed = qx_remote_test::typed_text(keys);
        co_await send_all(end, held);
        co_await recorded(recorder, pressed);
        end.close_webrtc();
        end.close_socket();
      },
      /*synthetic_capture=*/false);
  EXPECT_FALSE(outcome.status) << "the controller vanished";
  const std::vector<std::pair<int, int>> expected = {corners[0].first,  corners[0].second, corners[1].first,
                                                     corners[1].second, corners[2].first,  corners[2].second};
  EXPECT_EQ(landed, expected);
  EXPECT_EQ(typed, "Aé€😀x");
  const auto state = qx_remote_test::x11_input_state(display.name());
  EXPECT_FALSE(state.any_key_down);
  EXPECT_EQ(state.pointer_state & 0xff0d, 0) << "no button and neither Shift nor Ctrl";
  EXPECT_THAT(streams_.out(), HasSubstr("SCREEN + INPUT indicator is ON"));
}

// Peak signal-to-noise ratio of two RGBA pictures of one size over red, green and blue.
double rgb_psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double squared = 0;
  std::size_t samples = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 3) continue;
    const double difference = double(a[i]) - double(b[i]);
    squared += difference * difference;
    ++samples;
  }
  if (squared == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (squared / double(samples)));
}

// A key frame is the one frame that a decoder which has seen nothing before can decode.
bool is_key_frame(const ControllerEnd::Frame& frame) {
  qx_remote_client_core::media::Av1FrameDecoder fresh;
  std::vector<std::uint8_t> rgba;
  return fresh.decode_into(frame.header, frame.payload, rgba).has_value();
}

// Where a point of the shared 1920x1080 output lies in the 0..65535 positions of input events.
InputEvent pointer_at(int x, int y) {
  return {InputEvent::PointerMove{static_cast<std::uint16_t>(x * 65535 / 1919),
                                  static_cast<std::uint16_t>(y * 65535 / 1079)}};
}

// How many pixels of the rectangle [from, to) differ between two pictures of the same size.
std::size_t changed_pixels(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after,
                           std::uint32_t width, std::pair<int, int> from, std::pair<int, int> to) {
  std::size_t changed = 0;
  for (int y = from.second; y < to.second; ++y)
    for (int x = from.first; x < to.first; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
      changed += !std::equal(before.begin() + at, before.begin() + at + 3, after.begin() + at);
    }
  return changed;
}

// Reads frames until `done` holds for one or `limit` has passed (an unchanged screen is sent again
// every two seconds, so no read waits longer); the last frame read.
using FrameCheck = std::function<bool(const ControllerEnd::Frame&)>;
asio::awaitable<std::optional<ControllerEnd::Frame>> frame_until(ControllerEnd& end, const FrameCheck& done,
                                                                 Clock::duration limit) {
  std::optional<ControllerEnd::Frame> last;
  for (const auto until = Clock::now() + limit; Clock::now() < until;) {
    auto frame = co_await expect_frame(end);
    if (!frame) break;
    last = std::move(frame);
    if (done(*last)) break;
  }
  co_return last;
}

// The person helping works in a text editor on a wlroots desktop (headless sway): types a line,
// copies it with Ctrl+A and Ctrl+C, and opens the editor's Edit menu with a click, all through the
// session's input. The pictures the controller received are kept beside the test.
TEST_F(RunVisibleSessionTest, ControlOnHeadlessSwayTypesIntoAnEditorAndOpensItsMenu) {
  qx_remote_test::WaylandDesktop desktop;
  ASSERT_TRUE(desktop.running()) << desktop.logs();
  qx_remote_test::ScopedEnvironment environment;
  environment.set_all(desktop.environment());
  environment.unset("DISPLAY");
  auto client_environment = desktop.environment();
  client_environment.insert({{"PATH", qx_remote_test::inherited_path()},
                             {"GDK_BACKEND", "wayland"},
                             {"GSETTINGS_BACKEND", "memory"},
                             {"NO_AT_BRIDGE", "1"}});
  qx_remote_test::SpawnedProcess editor({"mousepad"}, client_environment);
  const std::string editor_window = "[title=\"Mousepad\"]";
  ASSERT_TRUE(qx_remote_test::eventually(
      [&] {
        return desktop.sway_command({editor_window, "focus"});
      },
      std::chrono::seconds(30)))
      << editor.standard_error() << desktop.logs();
  // The editor fills the shared output, without a title bar, so that its menu is where it would be
  // on a bare X server.
  ASSERT_TRUE(desktop.sway_command({editor_window, "move", "container", "to", "output", "HEADLESS-1"}));
  ASSERT_TRUE(desktop.sway_command({editor_window, "border", "none"}));
  ASSERT_TRUE(desktop.sway_command({editor_window, "focus"}));
  // The screen-cast sends a picture when the screen changes: the cursor moves over the editor until
  // the first one has arrived.
  std::atomic<bool> first_picture = false;
  std::thread nudge([&] {
    for (int step = 0; !first_picture; ++step) {
      desktop.sway_command({"seat", "seat0", "cursor", "set", std::to_string(900 + step % 2 * 20), "600"});
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  input_granted_ = true;
  const std::filesystem::path screens = std::filesystem::path(QX_SCREENS_DIR) / "control_on_headless_sway";
  const std::string typed = "Hello from the helper: 42 (OK)";
  std::string copied;
  std::size_t menu_pixels = 0;
  const auto clipboard = [&] {
    return qx_remote_test::run_to_completion({"timeout", "5", "wl-paste", "--no-newline"}, client_environment)
        .out;
  };
  const auto outcome = run_session(
      [&](ControllerEnd& end) -> asio::awaitable<void> {
        const auto first = co_await expect_frame(end);
        first_picture = true;
        if (!first) co_return;
        EXPECT_EQ(first->header.width, 1920u);
        EXPECT_EQ(first->header.height, 1080u);
        const std::vector<InputEvent> click_into_page = {
            pointer_at(640, 480),
            {InputEvent::Button{qx_remote_protocol::PointerButton::Left, true}},
            {InputEvent::Button{qx_remote_protocol::PointerButton::Left, false}}};
        co_await send_all(end, click_into_page);
        const std::vector<InputEvent> type_and_copy = {
            {InputEvent::Text{typed}},      {InputEvent::Key{0xA2, true}}, {InputEvent::Key{0x41, true}},
            {InputEvent::Key{0x41, false}}, {InputEvent::Key{0x43, true}}, {InputEvent::Key{0x43, false}},
            {InputEvent::Key{0xA2, false}}};
        co_await send_all(end, type_and_copy);
        const FrameCheck any = [](const ControllerEnd::Frame&) { return false; };
        std::optional<ControllerEnd::Frame> typed_frame;
        for (const auto until = Clock::now() + std::chrono::seconds(30); Clock::now() < until;) {
          // Frames keep coming meanwhile: the editor draws what arrives.
          if (auto frame = co_await frame_until(end, any, std::chrono::milliseconds(500)))
            typed_frame = frame;
          copied = clipboard();
          if (copied == typed) break;
        }
        if (typed_frame)
          qx_remote_test::keep_picture(screens / "1_typed_into_the_editor.ppm", typed_frame->header.width,
                                       typed_frame->header.height, typed_frame->rgba);
        if (!typed_frame) co_return;

        // The Edit menu drops down below its name once clicked.
        const std::vector<InputEvent> click_edit_menu = {
            pointer_at(59, 12),
            {InputEvent::Button{qx_remote_protocol::PointerButton::Left, true}},
            {InputEvent::Button{qx_remote_protocol::PointerButton::Left, false}}};
        co_await send_all(end, click_edit_menu);
        const std::vector<std::uint8_t> before = typed_frame->rgba;
        const FrameCheck menu_open = [&](const ControllerEnd::Frame& frame) {
          menu_pixels = changed_pixels(before, frame.rgba, frame.header.width, {40, 25}, {280, 325});
          return menu_pixels > 10000;
        };
        const auto opened = co_await frame_until(end, menu_open, std::chrono::seconds(20));
        if (opened)
          qx_remote_test::keep_picture(screens / "2_edit_menu_open.ppm", opened->header.width,
                                       opened->header.height, opened->rgba);
        const std::vector<InputEvent> close_menu = {{InputEvent::Key{0x1B, true}},
                                                    {InputEvent::Key{0x1B, false}}};
        co_await send_all(end, close_menu);
        EXPECT_TRUE(status_->request_stop());
        std::uint64_t last_seq = opened ? opened->seq : typed_frame->seq;
        co_await expect_stop(end, last_seq);
      },
      /*synthetic_capture=*/false);
  first_picture = true;
  nudge.join();
  ASSERT_TRUE(outcome.status) << outcome.status.error().to_string() << desktop.logs();
  EXPECT_EQ(copied, typed) << "the editor's text, copied to the clipboard";
  EXPECT_GT(menu_pixels, 10000u) << "the Edit menu did not open";
  EXPECT_THAT(streams_.out(), HasSubstr("SCREEN + INPUT indicator is ON"));
}

// What the Wayland client saw once `done` holds for it (or after ten seconds), without holding up
// the session that runs on the same thread.
using WaylandRecorded = std::function<bool(const std::vector<qx_remote_test::WaylandRecordedInput>&)>;

asio::awaitable<std::vector<qx_remote_test::WaylandRecordedInput>> recorded(
    const qx_remote_test::WaylandInputRecorder& recorder, std::size_t from, const WaylandRecorded& done) {
  std::vector<qx_remote_test::WaylandRecordedInput> events;
  for (const auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until;) {
    const auto all = recorder.events();
    events.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
    if (done(events)) break;
    co_await pause(std::chrono::milliseconds(20));
  }
  co_return events;
}

// Control granted on a GNOME desktop: the desktop's one dialog grants the screen and the input
// together (the session asks nothing more), the controller's pointer lands on the monitor's corner
// pixels, buttons, wheel notches, keys and the text the layout has arrive at a Wayland client, and a
// controller that vanishes with Ctrl and a button held leaves nothing pressed.
TEST_F(RunVisibleSessionTest, ControlOnHeadlessGnomeAsksOnceAndArrivesAtAWaylandClient) {
  qx_remote_test::GnomeDesktop desktop;
  ASSERT_TRUE(desktop.running()) << desktop.logs();
  qx_remote_test::ScopedEnvironment environment;
  environment.set_all(desktop.environment());
  environment.unset("DISPLAY");
  qx_remote_test::WaylandInputRecorder recorder(desktop.environment());
  ASSERT_TRUE(recorder.wait_until_ready(std::chrono::seconds(20))) << recorder.failure();
  desktop.answer_next_dialog(qx_remote_test::GnomeDesktop::Answer::ShareWithControl);
  input_granted_ = true;

  using qx_remote_test::WaylandRecordedInput;
  using Kind = WaylandRecordedInput::Kind;
  const auto of_kind = [](const std::vector<WaylandRecordedInput>& events, Kind kind) {
    std::vector<WaylandRecordedInput> matching;
    std::ranges::copy_if(events, std::back_inserter(matching), [&](const auto& e) { return e.kind == kind; });
    return matching;
  };
  const auto typed_text = [](const std::vector<WaylandRecordedInput>& events) {
    std::string text;
    for (const auto& e : events) text += e.text;
    return text;
  };
  std::vector<std::pair<int, int>> landed;
  std::vector<std::pair<std::uint32_t, bool>> buttons;
  std::vector<std::pair<std::uint32_t, std::int32_t>> notches;
  std::string typed;
  const std::vector<InputEvent> pointing = {
      {InputEvent::Button{qx_remote_protocol::PointerButton::Left, true}},
      {InputEvent::Button{qx_remote_protocol::PointerButton::Left, false}},
      {InputEvent::Button{qx_remote_protocol::PointerButton::Right, true}},
      {InputEvent::Button{qx_remote_protocol::PointerButton::Right, false}},
      {InputEvent::Wheel{0, -4}},
      {InputEvent::Wheel{4, 0}}};
  // Shift+a, then text of which é is not on the desktop's layout.
  const std::vector<InputEvent> typing = {{InputEvent::Key{0xA0, true}},
                                          {InputEvent::Key{0x41, true}},
                                          {InputEvent::Key{0x41, false}},
                                          {InputEvent::Key{0xA0, false}},
                                          {InputEvent::Text{"é€x\n"}}};
  const std::vector<InputEvent> held = {{InputEvent::Key{0xA2, true}},
                                        {InputEvent::Button{qx_remote_protocol::PointerButton::Left, true}}};
  const std::vector<std::vector<InputEvent>> corner_moves = {{pointer_at(0, 0)}, {pointer_at(1919, 1079)}};
  const auto outcome = run_session(
      [&](ControllerEnd& end) -> asio::awaitable<void> {
        const auto first = co_await expect_frame(end);
        if (!first) co_return;
        EXPECT_EQ(first->header.width, 1920u);
        EXPECT_EQ(first->header.height, 1080u);
        EXPECT_EQ(first->header.monitor_count, 1u);
        // One move at a time: moves that wait for the desktop merge into the newest.
        for (const auto& corner : corner_moves) {
          const std::size_t from = recorder.events().size();
          co_await send_all(end, corner);
          const auto events = co_await recorded(
              recorder, from, [&](const auto& seen) { return !of_kind(seen, Kind::Motion).empty(); });
          if (const auto motions = of_kind(events, Kind::Motion); !motions.empty())
            landed.emplace_back(static_cast<int>(motions.back().x), static_cast<int>(motions.back().y));
        }
        std::size_t from = recorder.events().size();
        co_await send_all(end, pointing);
        auto events = co_await recorded(recorder, from, [&](const auto& seen) {
          return of_kind(seen, Kind::Button).size() >= 4 && of_kind(seen, Kind::Axis).size() >= 2;
        });
        for (const auto& e : of_kind(events, Kind::Button)) buttons.emplace_back(e.code, e.pressed);
        for (const auto& e : of_kind(events, Kind::Axis)) notches.emplace_back(e.code, e.discrete);
        from = recorder.events().size();
        co_await send_all(end, typing);
        events =
            co_await recorded(recorder, from, [&](const auto& seen) { return typed_text(seen) == "A€x\r"; });
        typed = typed_text(events);
        from = recorder.events().size();
        co_await send_all(end, held);
        co_await recorded(recorder, from, [&](const auto& seen) {
          return !of_kind(seen, Kind::Button).empty() && !of_kind(seen, Kind::Key).empty();
        });
        end.close_webrtc();
        end.close_socket();
      },
      /*synthetic_capture=*/false);
  EXPECT_FALSE(outcome.status) << "the controller vanished";
  EXPECT_TRUE(desktop.dialog_answered());
  EXPECT_EQ(desktop.dialogs_opened(), 1u) << "the screen was asked for a second time";
  EXPECT_EQ(landed, (std::vector<std::pair<int, int>>{{0, 0}, {1919, 1079}}));
  EXPECT_EQ(buttons, (std::vector<std::pair<std::uint32_t, bool>>{
                         {BTN_LEFT, true}, {BTN_LEFT, false}, {BTN_RIGHT, true}, {BTN_RIGHT, false}}));
  EXPECT_EQ(notches, (std::vector<std::pair<std::uint32_t, std::int32_t>>{
                         {WL_POINTER_AXIS_VERTICAL_SCROLL, -1}, {WL_POINTER_AXIS_HORIZONTAL_SCROLL, -1}}));
  EXPECT_EQ(typed, "A€x\r");
  EXPECT_TRUE(qx_remote_test::wait_until(
      [&] { return recorder.held_keys().empty() && recorder.held_buttons().empty(); },
      std::chrono::seconds(10)))
      << "still held: " << recorder.held_keys().size() << " keys, " << recorder.held_buttons().size()
      << " buttons";
  EXPECT_THAT(streams_.out(), HasSubstr("SCREEN + INPUT indicator is ON"));
}

// A controller that offers the screen codec gets it: the pattern comes as AV1 close to the source,
// key frames only at the start, after a monitor selection, when the controller asks for one and
// after the move to the relay; the two-second renewal of the unchanged pattern is an inter frame.
TEST_F(RunVisibleSessionTest, AControllerThatOffersTheScreenCodecGetsKeyFramesOnlyWhenNeeded) {
  controller_offers_codec_ = true;
  settings_.unchanged_refresh = std::chrono::milliseconds(300);
  const auto outcome = run_session([&](ControllerEnd& end) -> asio::awaitable<void> {
    {
      auto done = co_await end.negotiate(turn());
      EXPECT_TRUE(done);
    }
    auto first = co_await expect_frame(end);
    if (!first) co_return;
    EXPECT_EQ(first->header.pixel_format, "av1");
    EXPECT_FALSE(first->header.compressed);
    EXPECT_TRUE(is_key_frame(*first));
    EXPECT_GT(rgb_psnr(first->rgba, synthetic_rgba()), 35.0);

    auto renewed = co_await expect_frame(end);
    if (!renewed) co_return;
    EXPECT_FALSE(is_key_frame(*renewed)) << "an unchanged picture needs no key frame";

    const InputEvent asks[] = {InputEvent{InputEvent::KeyFrameRequest{}},
                               InputEvent{InputEvent::SelectMonitor{0}}};
    for (const auto& ask : asks) {
      {
        auto done = co_await end.send_input(ask);
        EXPECT_TRUE(done);
      }
      // The renewal may already have been on its way; the frame after the request is a key frame.
      bool key_frame_came = false;
      for (int count = 0; count < 3 && !key_frame_came; ++count) {
        auto frame = co_await expect_frame(end);
        if (!frame) co_return;
        key_frame_came = is_key_frame(*frame);
      }
      EXPECT_TRUE(key_frame_came) << ask.kind();
    }
    {
      auto done = co_await end.fall_back_to_relay("controller chose the relay");
      EXPECT_TRUE(done);
    }
    auto relayed = co_await expect_frame(end);
    if (!relayed) co_return;
    EXPECT_EQ(relayed->header.pixel_format, "av1");
    EXPECT_TRUE(is_key_frame(*relayed));
    EXPECT_TRUE(status_->request_stop());
    std::uint64_t last_seq = relayed->seq;
    (void)co_await expect_stop(end, last_seq);
  });
  ASSERT_TRUE(outcome.status) << outcome.status.error().to_string();
  EXPECT_THAT(streams_.out(), HasSubstr("session_frame_encoding=av1\n"));
}

// A target with the codec switched off sends whole pictures to a controller that offers it.
TEST_F(RunVisibleSessionTest, ATargetWithTheScreenCodecOffSendsWholePictures) {
  controller_offers_codec_ = true;
  settings_.screen_codec = false;
  const auto outcome = run_session([&](ControllerEnd& end) -> asio::awaitable<void> {
    {
      auto done = co_await end.fall_back_to_relay("controller chose the relay");
      EXPECT_TRUE(done);
    }
    auto frame = co_await expect_frame(end);
    if (!frame) co_return;
    EXPECT_NE(frame->header.pixel_format, "av1");
    EXPECT_TRUE(frame->rgba == synthetic_rgba());
    EXPECT_TRUE(status_->request_stop());
    std::uint64_t last_seq = frame->seq;
    (void)co_await expect_stop(end, last_seq);
  });
  ASSERT_TRUE(outcome.status) << outcome.status.error().to_string();
  EXPECT_THAT(streams_.out(), HasSubstr("session_frame_encoding=whole pictures\n"));
}

}  // namespace
}  // namespace qx_remote_agent
