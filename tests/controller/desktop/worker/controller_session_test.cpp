// The controller session as the window drives it: the network worker on its own thread with the
// identity in a real keyring, our control plane (the executable), and a target end built from the
// program's own pieces, inside a private network namespace so that WebRTC finds host candidates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <future>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "agent/run_visible_session.hpp"

#include "client_core/store/device_store.hpp"
#include "client_core/transport/negotiation_signals.hpp"
#include "controller/desktop/worker/controller_messages.hpp"
#include "controller/desktop/worker/controller_session.hpp"
#include "protocol/hashing.hpp"
#include "tests/controller/desktop/worker/running_worker.hpp"
#include "tests/support/api_test_support.hpp"
#include "tests/support/control_plane_process.hpp"
#include "tests/support/network_namespace.hpp"
#include "tests/support/recorded_streams.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/scripted_target.hpp"
#include "tests/support/secret_service_session.hpp"

namespace qx_remote_controller::desktop {
namespace {

namespace api = qx_remote_client_core::api;
using namespace std::chrono_literals;
using nlohmann::json;
using qx_remote_protocol::InputEvent;
using qx_remote_test::RunningWorker;
using qx_remote_test::ScriptedTarget;
using Clock = std::chrono::steady_clock;

// Nobody listens there: host candidates carry the channel, as between two local ends.
constexpr const char* turn_url = "turn:198.18.0.2:3478?transport=tcp";

// The synthetic test pattern: red = x mod 256, green = y, blue = 128, opaque, 320 x 180.
bool shows_test_pattern(const event::RemoteFrame& frame) {
  if (frame.width != 320 || frame.height != 180 || frame.rgba.size() != 320u * 180 * 4) return false;
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    for (std::uint32_t x = 0; x < frame.width; ++x) {
      const std::uint8_t* pixel = &frame.rgba[(std::size_t{y} * frame.width + x) * 4];
      if (pixel[0] != x % 256 || pixel[1] != y || pixel[2] != 128 || pixel[3] != 255) return false;
    }
  }
  return true;
}

// The same within what the screen codec loses: a peak signal-to-noise ratio of 35 dB over red, green
// and blue, which a stale, shifted or wrongly coloured picture falls far below.
bool shows_test_pattern_closely(const event::RemoteFrame& frame) {
  if (frame.width != 320 || frame.height != 180 || frame.rgba.size() != 320u * 180 * 4) return false;
  double squared = 0;
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    for (std::uint32_t x = 0; x < frame.width; ++x) {
      const std::uint8_t* pixel = &frame.rgba[(std::size_t{y} * frame.width + x) * 4];
      const int expected[3] = {static_cast<int>(x % 256), static_cast<int>(y), 128};
      for (int channel = 0; channel < 3; ++channel) {
        const double difference = pixel[channel] - expected[channel];
        squared += difference * difference;
      }
    }
  }
  const double mean = squared / (320.0 * 180 * 3);
  return mean == 0 || 10 * std::log10(255.0 * 255.0 / mean) >= 35;
}

class ControllerSessionTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    network_failure_ = new std::string(qx_remote_test::enter_private_network());
  }

  void SetUp() override {
    ASSERT_EQ(*network_failure_, "");
    ASSERT_TRUE(keyring_.running());
    environment_.set_all(keyring_.environment());
    std::ofstream(keyring_.root() / "turn.secret") << qx_remote_protocol::random_nonce();
    std::vector<std::string> arguments{"--turn-url", turn_url, "--turn-secret-file",
                                       (keyring_.root() / "turn.secret").string()};
    arguments.insert(arguments.end(), control_plane_options_.begin(), control_plane_options_.end());
    control_plane_.emplace(qx_remote_test::ControlPlaneProcess::Options{arguments, {}});
    ASSERT_EQ(control_plane_->failure(), "");
    api_.emplace(qx_remote_test::client_for({control_plane_->origin()}, 15s));

    controller_ = qx_remote_test::register_new_device(*api_, "Helpdesk");
    target_record_ = qx_remote_test::register_new_device(*api_, "Kitchen PC");
    const auto& target = target_record_;
    target_id_ = target.device_id.value_or("");
    auto code = qx_remote_test::run_awaitable(api::create_pairing_code(*api_, target));
    ASSERT_TRUE(code) << code.error().to_string();
    ASSERT_TRUE(qx_remote_test::run_awaitable(api::claim_pairing_code(*api_, controller_, code->code)));
    const auto identity = keyring_.root() / "config" / "qx_remote" / "device.identity";
    ASSERT_TRUE(qx_remote_client_core::store::DeviceStore(identity).save(controller_));

    target_.emplace(*api_, target);
    worker_.emplace(*api_, identity);
    worker_->next<event::IdentityLoaded>();
  }

  void TearDown() override {
    if (target_) target_->stop_sharing();
    worker_.reset();
    target_.reset();
  }

  // Asks for a session and waits until the control plane lists it for the target.
  std::string request(bool input = false) {
    worker_->send(command::ConnectTarget{target_id_, input});
    EXPECT_EQ(worker_->next<event::StatusText>().text, "Waiting for visible consent on " + target_id_);
    // Requests cancelled before consent stay pending until they expire.
    for (const auto& pending : target_->wait_for_pending(requested_.size() + 1)) {
      if (requested_.insert(pending.session_id).second) return pending.session_id;
    }
    return "";
  }

  // The events of an opened session up to the active status, whose text is returned.
  std::string expect_opened(bool input_granted) {
    EXPECT_EQ(worker_->next<event::TargetInfo>(), (event::TargetInfo{"0.5.10", "adaptive-1920-v1"}));
    EXPECT_EQ(worker_->next<event::InputGranted>().granted, input_granted);
    return worker_->next<event::StatusText>().text;
  }

  // The worker answers again: the session is over and nothing of it is left in the queue.
  void expect_worker_free() {
    worker_->send(command::Refresh{});
    worker_->next<event::AddressBookLoaded>();
  }

  // Further options of the control plane, set by a fixture's constructor.
  std::vector<std::string> control_plane_options_;
  qx_remote_test::SecretServiceSession keyring_;
  qx_remote_test::ScopedEnvironment environment_;
  std::optional<qx_remote_test::ControlPlaneProcess> control_plane_;
  std::optional<api::ApiClient> api_;
  qx_remote_client_core::store::DeviceRecord controller_;
  qx_remote_client_core::store::DeviceRecord target_record_;
  std::string target_id_;
  std::set<std::string> requested_;
  std::optional<ScriptedTarget> target_;
  std::optional<RunningWorker> worker_;

  static inline std::string* network_failure_ = nullptr;
};

TEST_F(ControllerSessionTest, StreamsOverWebRtcForwardsOnlyMonitorSelectionAndStopsOnTheUsersRequest) {
  const auto session_id = request(false);
  target_->accept_and_serve(session_id, {});
  EXPECT_EQ(expect_opened(false),
            "ACTIVE session " + session_id + " — WebRTC ICE (direct or TURN) (direct) — screen only");
  EXPECT_TRUE(shows_test_pattern(worker_->next<event::RemoteFrame>()));

  // During the session the window's other commands are dropped, and input needs the grant.
  worker_->send(command::Refresh{});
  worker_->send(command::SendInput{{InputEvent::PointerMove{32768, 32768}}});
  worker_->send(command::SendInput{{InputEvent::SelectMonitor{3}}});
  ASSERT_TRUE(target_->wait_until([](const ScriptedTarget::Log& log) {
    return !log.inputs.empty() && log.of_type("signal", "controller.keepalive").size() >= 2;
  }));
  worker_->cancel_ = true;
  while (auto next = worker_->next_any(30s)) {
    if (std::holds_alternative<event::SessionEnded>(*next)) break;
    ASSERT_TRUE(std::holds_alternative<event::RemoteFrame>(*next)) << "event #" << next->index();
  }
  worker_->next<event::AddressBookLoaded>();  // the refresh after the orderly end
  target_->join();

  const auto log = target_->snapshot();
  EXPECT_EQ(log.outcome, "");
  ASSERT_EQ(log.inputs.size(), 1u);
  EXPECT_EQ(log.inputs[0], (InputEvent{InputEvent::SelectMonitor{3}}));
  const auto keepalives = log.of_type("signal", "controller.keepalive");
  EXPECT_EQ(keepalives[0], controller_keepalive(9000000000000000));
  EXPECT_EQ(keepalives[1], controller_keepalive(9000000000000001));
  Clock::time_point first, second;
  for (const auto& [at, message] : log.socket_messages) {
    if (message == keepalives[0]) first = at;
    if (message == keepalives[1]) second = at;
  }
  EXPECT_GE(second - first, 2900ms);
  EXPECT_LT(second - first, 5s);
  EXPECT_EQ(log.of_type("stop"),
            std::vector<json>{json::parse(R"({"payload":{},"seq":9007199254740991,"type":"stop"})")});
  EXPECT_TRUE(worker_->stop().empty()) << "the dropped Refresh never ran";
}

TEST_F(ControllerSessionTest, ADroppedDataChannelMovesTheSessionToTheRelayAndTheTargetStopsIt) {
  const auto session_id = request(true);
  target_->accept_and_serve(session_id, {.allow_input = true});
  EXPECT_EQ(expect_opened(true),
            "ACTIVE session " + session_id +
                " — WebRTC ICE (direct or TURN) (direct) — screen + input granted locally");
  worker_->next<event::RemoteFrame>();

  target_->drop_data_channel();
  std::vector<std::string> statuses;
  std::size_t frames_after = 0;
  while (frames_after == 0) {
    auto next = worker_->next_any(30s);
    ASSERT_TRUE(next) << "no frame over the relay";
    if (auto* status = std::get_if<event::StatusText>(&*next)) statuses.push_back(status->text);
    if (auto* frame = std::get_if<event::RemoteFrame>(&*next); frame && statuses.size() == 2) {
      EXPECT_TRUE(shows_test_pattern(*frame));
      ++frames_after;
    }
    ASSERT_FALSE(std::holds_alternative<event::ErrorText>(*next)) << std::get<event::ErrorText>(*next).text;
  }
  EXPECT_EQ(statuses,
            (std::vector<std::string>{
                "WebRTC channel unavailable locally: WebRTC data channel closed",
                "ACTIVE session " + session_id +
                    " — encrypted WebSocket relay fallback (local WebRTC data channel became unavailable)"}));
  // Input now travels on the session socket, and with the grant pointer input goes too.
  worker_->send(command::SendInput{{InputEvent::PointerMove{16384, 49152}}});
  ASSERT_TRUE(target_->wait_until([](const ScriptedTarget::Log& log) { return !log.inputs.empty(); }));

  target_->stop_sharing();
  while (auto next = worker_->next_any(30s)) {
    if (std::holds_alternative<event::SessionEnded>(*next)) break;
    ASSERT_TRUE(std::holds_alternative<event::RemoteFrame>(*next)) << "event #" << next->index();
  }
  worker_->next<event::AddressBookLoaded>();
  target_->join();
  const auto log = target_->snapshot();
  EXPECT_EQ(log.outcome, "");
  EXPECT_EQ(log.inputs, (std::vector<InputEvent>{{InputEvent::PointerMove{16384, 49152}}}));
  EXPECT_EQ(log.of_type("signal", "transport.fallback"),
            std::vector<json>{qx_remote_client_core::transport::fallback_signal(
                9007199254740990, "local WebRTC data channel became unavailable")});
  EXPECT_TRUE(log.of_type("stop").empty()) << "a stop from the target is not answered";
}

TEST_F(ControllerSessionTest, TheRelayCarriesTheSessionWhenTheTargetRefusesWebRtc) {
  const auto session_id = request(false);
  target_->accept_and_serve(session_id, {.refuse_webrtc = true});
  EXPECT_EQ(expect_opened(false),
            "ACTIVE session " + session_id + " — encrypted WebSocket relay fallback (relay) — screen only");
  EXPECT_TRUE(shows_test_pattern(worker_->next<event::RemoteFrame>()));
  worker_->send(command::SendInput{{InputEvent::SelectMonitor{1}}});
  ASSERT_TRUE(target_->wait_until([](const ScriptedTarget::Log& log) { return !log.inputs.empty(); }));
  worker_->cancel_ = true;
  while (auto next = worker_->next_any(30s)) {
    if (std::holds_alternative<event::SessionEnded>(*next)) break;
  }
  worker_->next<event::AddressBookLoaded>();
  target_->join();
  EXPECT_EQ(target_->snapshot().outcome, "");
}

TEST_F(ControllerSessionTest, AnAcceptanceOfAnotherSessionIsIgnoredAndARejectionEndsTheWait) {
  const auto session_id = request(false);
  // The same controller's second request, accepted: its event reaches the same presence socket.
  auto other = qx_remote_test::run_awaitable(api::request_session(*api_, controller_, target_id_, false));
  ASSERT_TRUE(other) << other.error().to_string();
  requested_.insert(other->session_id);
  target_->accept_and_serve(other->session_id, {.join = false});
  EXPECT_FALSE(worker_->next_any(1500ms)) << "the wait went on";
  target_->reject(session_id);
  EXPECT_EQ(worker_->next<event::ErrorText>().text, "target rejected the session");
  expect_worker_free();
}

// A stop asked for while the worker waits frees it within one polling slice.
TEST_F(ControllerSessionTest, CancelDuringTheConsentWaitAndDuringTheOpening) {
  struct Case {
    const char* name;
    bool accept;
    const char* error;
  };
  for (const Case& c :
       {Case{"consent wait", false, "connection cancelled before consent"},
        Case{"opening with a target that never joins", true, "connection cancelled during the opening"}}) {
    SCOPED_TRACE(c.name);
    const auto session_id = request(false);
    if (c.accept) {
      target_->accept_and_serve(session_id, {.join = false});
      std::this_thread::sleep_for(1s);  // the acceptance reaches the worker, which opens its socket
    }
    const auto cancelled_at = Clock::now();
    worker_->cancel_ = true;
    EXPECT_EQ(worker_->next<event::ErrorText>(5s).text, c.error);
    EXPECT_LT(Clock::now() - cancelled_at, 1500ms);
    expect_worker_free();
  }
}

// A control plane that gives the target's user one second to answer.
class ControllerSessionWithAShortConsentWindow : public ControllerSessionTest {
 protected:
  ControllerSessionWithAShortConsentWindow() { control_plane_options_ = {"--consent-window-seconds", "1"}; }
};

// Nobody answers: the controller gives up once the window the control plane announced, and the
// grace after it, have passed (1 + 5 seconds), and is free again.
TEST_F(ControllerSessionWithAShortConsentWindow, AnUnansweredRequestExpiresAtTheAnnouncedDeadline) {
  const auto requested_at = Clock::now();
  worker_->send(command::ConnectTarget{target_id_, false});
  EXPECT_EQ(worker_->next<event::StatusText>().text, "Waiting for visible consent on " + target_id_);
  EXPECT_EQ(worker_->next<event::ErrorText>(30s).text, "target consent request expired");
  EXPECT_GE(Clock::now() - requested_at, 6s);
  expect_worker_free();
}

// The real target's session runner, started as the target supervisor starts it once its user said
// Yes: the acceptance at the control plane, then the session on a multi-threaded runtime of its own.
class RealTarget {
 public:
  RealTarget(api::ApiClient api, qx_remote_client_core::store::DeviceRecord record,
             qx_remote_agent::VisibleSessionSettings settings)
      : api_(std::move(api)), record_(std::move(record)), settings_(std::move(settings)) {}

  void accept_and_run(const std::string& session_id) {
    auto accepted = qx_remote_test::run_awaitable(api::accept_session(api_, record_, session_id, false));
    ASSERT_TRUE(accepted) << accepted.error().to_string();
    accepted_ = std::move(*accepted);
    outcome_ = boost::asio::co_spawn(
        runtime_, qx_remote_agent::run_visible_session(api_, record_, accepted_, {}, true, status, settings_),
        boost::asio::use_future);
  }

  // The runner's result, once it has returned.
  qx_remote_protocol::Status outcome() {
    if (!outcome_.valid()) return qx_remote_protocol::fail("the session never started");
    return outcome_.get().status;
  }

  const std::shared_ptr<qx_remote_client_core::session_status::VisibleSessionStatus> status =
      std::make_shared<qx_remote_client_core::session_status::VisibleSessionStatus>();

 private:
  api::ApiClient api_;
  qx_remote_client_core::store::DeviceRecord record_;
  qx_remote_agent::VisibleSessionSettings settings_;
  api::SessionAccepted accepted_;
  boost::asio::thread_pool runtime_;  // last: its threads end before what the session reads goes
  std::future<qx_remote_agent::VisibleSessionEnd> outcome_;
};

// The real controller session against the real target runner: after the target's Yes, frames of the
// synthetic pattern reach the window (the controller's frame cipher refuses any frame out of
// order), and a Stop on either side ends the session on both with each side's orderly end.
TEST_F(ControllerSessionTest, TheRealTargetStreamsUntilEitherSideStops) {
  struct Case {
    const char* name;
    bool webrtc;
    bool target_stops;
  };
  // A target's stop also ends its data channel, whose end may reach the controller first.
  for (const Case& c : {Case{"relay, the controller's user stops", false, false},
                        Case{"relay, the target's user stops", false, true},
                        Case{"WebRTC, the controller's user stops", true, false},
                        Case{"WebRTC, the target's user stops", true, true}}) {
    SCOPED_TRACE(c.name);
    qx_remote_test::RecordedStreams streams;
    qx_remote_agent::VisibleSessionSettings settings;
    // A target whose negotiation runs out at once signals the relay before anything else.
    if (!c.webrtc) settings.negotiation.overall_limit = 0ms;
    // The pattern never changes: it comes again this often.
    settings.unchanged_refresh = 300ms;
    RealTarget target(*api_, target_record_, settings);
    const auto session_id = request(false);
    target.accept_and_run(session_id);
    requested_.erase(session_id);  // no longer pending
    const std::string route =
        c.webrtc ? "WebRTC ICE (direct or TURN) (direct)" : "encrypted WebSocket relay fallback (relay)";
    EXPECT_EQ(expect_opened(false), "ACTIVE session " + session_id + " — " + route + " — screen only");
    // Both ends speak the screen codec.
    for (int count = 0; count < 3; ++count)
      EXPECT_TRUE(shows_test_pattern_closely(worker_->next<event::RemoteFrame>()));
    EXPECT_THAT(streams.out(), testing::HasSubstr("session_frame_encoding=av1\n"));
    if (HasFailure()) {
      const auto outcome = target.outcome();
      FAIL() << "target output:\n"
             << streams.out() << streams.err()
             << "\ntarget outcome: " << (outcome ? "stopped" : outcome.error().to_string());
    }
    EXPECT_TRUE(target.status->snapshot().active);

    if (c.target_stops) {
      EXPECT_TRUE(target.status->request_stop());
    } else {
      worker_->cancel_ = true;
    }
    std::optional<Event> next;
    while ((next = worker_->next_any(30s)) && std::holds_alternative<event::RemoteFrame>(*next)) {
    }
    ASSERT_TRUE(next && std::holds_alternative<event::SessionEnded>(*next))
        << (next ? "event #" + std::to_string(next->index()) : "no SessionEnded") << "\ntarget output:\n"
        << streams.out() << streams.err();
    worker_->next<event::AddressBookLoaded>();

    const auto outcome = target.outcome();
    EXPECT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_FALSE(target.status->snapshot().active);
    const std::string out = streams.out();
    EXPECT_NE(out.find("ACTIVE SESSION " + session_id + ". SCREEN ONLY indicator is ON. Use Stop to end.\n"),
              std::string::npos);
    const std::string transport =
        c.webrtc ? "WebRTC ICE (direct or TURN)" : "encrypted WebSocket relay fallback";
    EXPECT_NE(out.find("session_transport=" + transport + "\n"), std::string::npos) << out;
    EXPECT_EQ(streams.err().find("transport_switched"), std::string::npos) << streams.err();
    EXPECT_NE(out.find("session_stopped=" + session_id + "\n"), std::string::npos) << out;
  }
}

TEST(ControllerMessages, KeepaliveStopAndConsentWait) {
  EXPECT_EQ(controller_keepalive(9000000000000000).dump(),
            R"({"payload":{"kind":"controller.keepalive"},"seq":9000000000000000,"type":"signal"})");
  EXPECT_EQ(controller_stop_message().dump(), R"({"payload":{},"seq":9007199254740991,"type":"stop"})");
  const std::pair<std::optional<std::uint64_t>, std::chrono::seconds> waits[] = {
      {0, 6s}, {std::nullopt, 125s}, {1000, 305s}, {1, 6s}, {300, 305s}, {30, 35s}};
  for (const auto& [lifetime, wait] : waits) EXPECT_EQ(consent_wait(lifetime), wait);
}

}  // namespace
}  // namespace qx_remote_controller::desktop
