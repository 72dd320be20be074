#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "agent/supervisor.hpp"
#include "client_core/api/operations.hpp"
#include "client_core/store/device_store.hpp"
#include "client_core/store/session_history.hpp"
#include "client_core/transport/relay_message.hpp"
#include "client_core/websocket/presence_socket.hpp"
#include "tests/client_core/api/scripted_http_server.hpp"
#include "tests/support/api_test_support.hpp"
#include "tests/support/control_plane_process.hpp"
#include "tests/support/controller_end.hpp"
#include "tests/support/recorded_streams.hpp"
#include "tests/support/run_coroutine.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/secret_service_session.hpp"

namespace qx_remote_agent {
namespace {

namespace asio = boost::asio;
namespace api = qx_remote_client_core::api;
using qx_remote_client_core::store::DeviceRecord;
using qx_remote_client_core::store::DeviceStore;
namespace store = qx_remote_client_core::store;
using qx_remote_test::occurrences;
using qx_remote_test::run_awaitable;
using testing::HasSubstr;

constexpr const char* waiting_line =
    "qx_remote agent is visible and waiting. Every session requires local consent.\n";
constexpr auto patience = std::chrono::seconds(30);

// Short pauses keep the suite quick; their lengths are the supervisor's constants in production.
constexpr SupervisorPauses test_pauses{std::chrono::milliseconds(50), std::chrono::milliseconds(100),
                                       std::chrono::milliseconds(100), std::chrono::milliseconds(100)};

// Answers each prompt with the next line of "answers" ("yes" clicks Yes, anything else No) after a
// moment, and records when each prompt opened and closed with the first line of its message.
constexpr const char* stand_in_dialog = R"(#!/bin/sh
here=$(dirname "$0")
first_line=$(printf '%s\n' "$6" | head -n 1)
echo "open $first_line" >> "$here/prompts"
answer=$(head -n 1 "$here/answers" 2>/dev/null)
sed -i 1d "$here/answers" 2>/dev/null
sleep 0.2
echo "closed $first_line" >> "$here/prompts"
if [ "$answer" = yes ]; then echo Yes; else echo No; fi
exit 1
)";

// The supervisor on its own thread, as the target thread runs it, against our control plane (the
// real executable), with the identity in a real keyring and the consent dialog replaced by a
// script on PATH.
class SupervisorTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(keyring_.running());
    environment_.set_all(keyring_.environment());
    std::ofstream(dialog_dir_.path() / "zenity") << stand_in_dialog;
    std::filesystem::permissions(dialog_dir_.path() / "zenity", std::filesystem::perms::owner_all);
    environment_.set("PATH", dialog_dir_.path().string() + ":" + qx_remote_test::inherited_path());
    control_plane_.emplace();
    ASSERT_EQ(control_plane_->failure(), "");
    api_.emplace(qx_remote_test::client_for({control_plane_->origin()}, std::chrono::seconds(15)));
    identity_path_ = keyring_.root() / "qx_remote" / "device.identity";
  }

  void TearDown() override { stop_supervisor(); }

  void start_supervisor(std::optional<api::ApiClient> client = std::nullopt) {
    thread_ = std::thread([this, client = client.value_or(*api_)]() mutable {
      asio::co_spawn(
          context_, supervise_target_internal(std::move(client), identity_path_, true, status_, test_pauses),
          asio::bind_cancellation_slot(stop_.slot(), [this](std::exception_ptr) { ended_ = true; }));
      context_.run();
    });
  }

  // The supervisor never returns by itself: cancel its current wait, which ends it.
  void stop_supervisor() {
    if (!thread_.joinable()) return;
    asio::post(context_, [this] { stop_.emit(asio::cancellation_type::terminal); });
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!ended_ && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(ended_) << "the supervisor did not end when cancelled";
    context_.stop();
    thread_.join();
  }

  // The controller's sockets live on this runtime, driven by the test's thread between steps.
  template <typename T>
  T on_controller_side(asio::awaitable<T> operation) {
    // The runtime hands results over through a future, which needs a default value.
    auto optional = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
      co_return co_await std::move(inner);
    };
    return *qx_remote_test::run_coroutine(controller_context_, optional(std::move(operation)));
  }

  DeviceRecord registered(const std::string& name) {
    return qx_remote_test::register_new_device(*api_, name);
  }

  // A registered target whose user accepted the terms in the dashboard, saved where the
  // supervisor looks.
  DeviceRecord set_up_target() {
    DeviceRecord target = registered("Kitchen PC");
    target.accept_current_legal();
    EXPECT_TRUE(DeviceStore(identity_path_).save(target));
    return target;
  }

  DeviceRecord paired_controller(const std::string& name, const DeviceRecord& target) {
    DeviceRecord controller = registered(name);
    auto code = run_awaitable(api::create_pairing_code(*api_, target));
    EXPECT_TRUE(code);
    if (code) {
      EXPECT_TRUE(run_awaitable(api::claim_pairing_code(*api_, controller, code->code)));
    }
    return controller;
  }

  std::string request(const DeviceRecord& controller, const DeviceRecord& target, bool input = false) {
    auto requested = run_awaitable(api::request_session(*api_, controller, *target.device_id, input));
    EXPECT_TRUE(requested) << requested.error().to_string();
    return requested ? requested->session_id : std::string();
  }

  void answer(const std::string& answers) { std::ofstream(dialog_dir_.path() / "answers") << answers; }

  std::string prompts() const {
    std::ifstream file(dialog_dir_.path() / "prompts");
    return {std::istreambuf_iterator<char>(file), {}};
  }

  // The target's history beside its identity, newest first.
  std::vector<store::HistoryEntry> history() const {
    auto entries = store::SessionHistory::beside_identity(identity_path_).newest(100);
    EXPECT_TRUE(entries) << entries.error().to_string();
    return entries ? *entries : std::vector<store::HistoryEntry>{};
  }

  // Waits until the history holds `count` entries.
  std::vector<store::HistoryEntry> history_of(std::size_t count) const {
    EXPECT_TRUE(qx_remote_test::eventually([&] { return history().size() >= count; }, patience));
    return history();
  }

  static std::string request_line(const std::string& method, const std::string& path) {
    return "request method=" + method + " path=" + path + " status=";
  }

  qx_remote_test::SecretServiceSession keyring_;
  qx_remote_test::ScopedEnvironment environment_;
  qx_remote_test::TemporaryDirectory dialog_dir_;
  std::optional<qx_remote_test::ControlPlaneProcess> control_plane_;
  std::optional<api::ApiClient> api_;
  std::filesystem::path identity_path_;
  std::shared_ptr<qx_remote_client_core::session_status::VisibleSessionStatus> status_ =
      std::make_shared<qx_remote_client_core::session_status::VisibleSessionStatus>();
  qx_remote_test::RecordedStreams streams_;

  asio::io_context controller_context_;
  asio::io_context context_;
  asio::cancellation_signal stop_;
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

TEST_F(SupervisorTest, WaitsSilentlyUntilTheDeviceIsSetUpThenAcceptsTheTermsAndWaitsVisibly) {
  start_supervisor();
  const auto nothing_written = [&] { return streams_.out().empty() && streams_.err().empty(); };
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(nothing_written()) << "without an identity";

  DeviceRecord target = registered("Kitchen PC");
  ASSERT_TRUE(DeviceStore(identity_path_).save(target));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(nothing_written()) << "registered, terms not accepted";
  EXPECT_EQ(occurrences(control_plane_->standard_output(), "path=/v1/devices/legal-acceptance"), 0u);

  target.accept_current_legal();
  ASSERT_TRUE(DeviceStore(identity_path_).save(target));
  ASSERT_TRUE(streams_.wait_for_out(waiting_line, patience));
  EXPECT_EQ(streams_.out(), waiting_line);
  EXPECT_EQ(streams_.err(), "");
  // Polling (with its heartbeat) follows the announcement.
  EXPECT_TRUE(qx_remote_test::eventually(
      [&] {
        return occurrences(control_plane_->standard_output(),
                           request_line("GET", "/v1/sessions/pending") + "200") >= 2;
      },
      patience));
  EXPECT_THAT(control_plane_->standard_output(),
              HasSubstr(request_line("POST", "/v1/devices/heartbeat") + "200"));
}

TEST_F(SupervisorTest, FailedLegalAcceptanceIsLoggedAndRetriedWithoutAnnouncing) {
  set_up_target();
  // Nothing listens on the discard port.
  start_supervisor(qx_remote_test::client_for({"http://127.0.0.1:9"}, std::chrono::seconds(2)));
  ASSERT_TRUE(streams_.wait_for_err("target_supervisor_accept_legal_error=", patience, 2));
  EXPECT_EQ(streams_.out(), "");
  for (const auto& line : {std::string("target_supervisor_accept_legal_error=")}) {
    EXPECT_THAT(streams_.err(), testing::StartsWith(line));
  }
}

// A control plane chooses the text of its error answers, and the target logs them: whatever they
// hold (line breaks of every kind, a terminal command, a right-to-left override), each failure is
// one line of the log and forges none.
TEST_F(SupervisorTest, ControlPlaneAnswersCannotForgeLogLines) {
  set_up_target();
  qx_remote_test::ScriptedHttpServer hostile([](const qx_remote_test::ScriptedHttpServer::Request&) {
    return qx_remote_test::ScriptedHttpServer::Respond{
        503, "busy\ntarget_supervisor_fatal=forged\r\u0085\u2028\u2029\u009b2J\u202Eend"};
  });
  start_supervisor(qx_remote_test::client_for({hostile.base_url()}, std::chrono::seconds(2)));
  ASSERT_TRUE(streams_.wait_for_err("target_supervisor_accept_legal_error=", patience, 2));
  stop_supervisor();
  const std::string log = streams_.err();
  EXPECT_EQ(occurrences(log, "\n"), occurrences(log, "target_supervisor_accept_legal_error=")) << log;
  EXPECT_THAT(log, HasSubstr("busy?target_supervisor_fatal=forged?????2J?end\n"));
}

TEST_F(SupervisorTest, PendingRequestsArePromptedOneAfterTheOtherAndDeclinedOnesRejected) {
  const DeviceRecord target = set_up_target();
  const DeviceRecord helpdesk = paired_controller("Helpdesk", target);
  const DeviceRecord second_desk = paired_controller("Second desk", target);
  const std::string first = request(helpdesk, target);
  const std::string second = request(second_desk, target);
  answer("no\nno\n");
  start_supervisor();
  ASSERT_TRUE(streams_.wait_for_out("session_rejected=", patience, 2));

  const std::string out = streams_.out();
  const auto first_line = out.find("session_rejected=" + first + "\n");
  const auto second_line = out.find("session_rejected=" + second + "\n");
  ASSERT_NE(first_line, std::string::npos);
  ASSERT_NE(second_line, std::string::npos);
  const bool first_asked_first = first_line < second_line;
  // Each prompt closed before the next opened, in the order of the answers.
  const auto opened_and_closed = [](const std::string& name, const DeviceRecord& controller) {
    const std::string text =
        "--text=" + name + " (" + *controller.device_id + ") requests to view this screen.\n";
    return "open " + text + "closed " + text;
  };
  const std::string helpdesk_prompt = opened_and_closed("Helpdesk", helpdesk);
  const std::string second_desk_prompt = opened_and_closed("Second desk", second_desk);
  EXPECT_EQ(prompts(),
            first_asked_first ? helpdesk_prompt + second_desk_prompt : second_desk_prompt + helpdesk_prompt);
  // The server logs a request once it has answered it.
  EXPECT_TRUE(qx_remote_test::eventually(
      [&] {
        const std::string log = control_plane_->standard_output();
        return occurrences(log, request_line("POST", "/v1/sessions/" + first + "/reject") + "200") == 1 &&
               occurrences(log, request_line("POST", "/v1/sessions/" + second + "/reject") + "200") == 1;
      },
      patience));
  EXPECT_EQ(occurrences(control_plane_->standard_output(), "/accept"), 0u);
  EXPECT_EQ(streams_.err(), "");

  // Both answers in the target's history, the later one first, each naming who asked.
  const auto entries = history_of(2);
  ASSERT_EQ(entries.size(), 2u);
  const store::HistoryEntry& later = entries[0];
  const store::HistoryEntry& earlier = entries[1];
  EXPECT_EQ(later.session_id, first_asked_first ? second : first);
  EXPECT_EQ(earlier.session_id, first_asked_first ? first : second);
  for (const auto* entry : {&later, &earlier}) {
    const bool from_helpdesk = entry->session_id == first;
    EXPECT_EQ(entry->controller_name, from_helpdesk ? "Helpdesk" : "Second desk");
    EXPECT_EQ(entry->controller_device_id, from_helpdesk ? *helpdesk.device_id : *second_desk.device_id);
    EXPECT_EQ(entry->requested, store::RequestedAccess::Screen);
    EXPECT_EQ(entry->what,
              store::HistoryEntry::Record{store::ConsentDecision{store::ConsentAnswer::Declined}});
  }
  EXPECT_LE(earlier.at, later.at);
}

TEST_F(SupervisorTest, ApprovedInputRequestGrantsScreenViewOnlyAndAFailedSessionIsStillEnded) {
  const DeviceRecord target = set_up_target();
  const DeviceRecord controller = paired_controller("Helpdesk", target);
  auto presence =
      on_controller_side(qx_remote_client_core::websocket::PresenceSocket::open(*api_, controller));
  ASSERT_TRUE(presence) << presence.error().to_string();
  const std::string session = request(controller, target, /*input=*/true);
  answer("yes\n");
  start_supervisor();

  auto accepted = on_controller_side(presence->next_event());
  ASSERT_TRUE(accepted) << accepted.error().to_string();
  EXPECT_EQ(accepted->type, "session.accepted");
  EXPECT_EQ(accepted->members.at("granted_permissions"), nlohmann::json::array({"screen_view"}));

  // The controller goes away before it connects: the target's session fails.
  ASSERT_TRUE(streams_.wait_for_out(
      "ACTIVE SESSION " + session + ". SCREEN ONLY indicator is ON. Use Stop to end.\n", patience));
  ASSERT_TRUE(run_awaitable(api::end_session(*api_, controller, session)));
  ASSERT_TRUE(streams_.wait_for_err("session_error=" + session + " error=", patience));
  const std::string end_call = request_line("POST", "/v1/sessions/" + session + "/end");
  EXPECT_TRUE(qx_remote_test::eventually(
      [&] {
        return occurrences(control_plane_->standard_output(), end_call) >=
               2;  // the controller's and the target's
      },
      patience));
  EXPECT_FALSE(status_->snapshot().active);

  // Asked for input, allowed to view only; the session ended with its error.
  const auto entries = history_of(2);
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.session_id, session);
    EXPECT_EQ(entry.requested, store::RequestedAccess::ScreenAndInput);
  }
  EXPECT_EQ(entries[1].what,
            store::HistoryEntry::Record{store::ConsentDecision{store::ConsentAnswer::ViewOnly}});
  const auto* run = std::get_if<store::SessionRun>(&entries[0].what);
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->ended_by, store::SessionEnd::Error);
  EXPECT_THAT(streams_.err(), HasSubstr("session_error=" + session + " error=" + run->error + "\n"));
  EXPECT_EQ(run->frames_sent, 0u);
}

TEST_F(SupervisorTest, ApprovedSessionStreamsUntilTheLocalUserStopsItAndIsEnded) {
  const DeviceRecord target = set_up_target();
  const DeviceRecord controller = paired_controller("Helpdesk", target);
  auto presence =
      on_controller_side(qx_remote_client_core::websocket::PresenceSocket::open(*api_, controller));
  ASSERT_TRUE(presence) << presence.error().to_string();
  const std::string session = request(controller, target);
  answer("yes\n");
  start_supervisor();

  // The controller's side, on this thread, while the supervisor runs the target's on its own.
  std::size_t frames = 0;
  bool stopped = false;
  on_controller_side([&]() -> asio::awaitable<bool> {
    auto accepted = co_await presence->next_event();
    if (!accepted || accepted->type != "session.accepted") {
      ADD_FAILURE() << "no acceptance";
      co_return false;
    }
    auto end = co_await qx_remote_test::ControllerEnd::open(
        *api_, accepted->members.at("ticket").get<std::string>(), session);
    if (!end) {
      ADD_FAILURE() << end.error().to_string();
      co_return false;
    }
    {
      auto done = co_await (*end)->fall_back_to_relay("controller chose the relay");
      EXPECT_TRUE(done);
    }
    for (; frames < 2; ++frames) {
      auto frame = co_await (*end)->next_frame();
      if (!frame) co_return false;
    }
    EXPECT_TRUE(status_->snapshot().active);
    status_->request_stop();  // "Stop sharing now" in this device's dashboard
    for (;;) {
      auto message = co_await (*end)->next_socket_message();
      if (!message) break;
      stopped = stopped || qx_remote_client_core::transport::is_stop_message(*message);
    }
    co_return true;
  }());
  EXPECT_EQ(frames, 2u);
  EXPECT_TRUE(stopped);
  ASSERT_TRUE(streams_.wait_for_out("session_stopped=" + session + "\n", patience));
  const std::string end_call = request_line("POST", "/v1/sessions/" + session + "/end") + "200";
  EXPECT_TRUE(qx_remote_test::eventually(
      [&] { return occurrences(control_plane_->standard_output(), end_call) == 1; }, patience));
  EXPECT_FALSE(status_->snapshot().active);
  EXPECT_THAT(streams_.err(), testing::Not(HasSubstr("session_error=")));

  // The Yes, then the session: stopped here, on the relay the controller chose, with what it sent.
  const auto entries = history_of(2);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].what,
            store::HistoryEntry::Record{store::ConsentDecision{store::ConsentAnswer::ViewOnly}});
  EXPECT_EQ(entries[1].controller_name, "Helpdesk");
  const auto* run = std::get_if<store::SessionRun>(&entries[0].what);
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(entries[0].session_id, session);
  EXPECT_EQ(entries[0].controller_device_id, *controller.device_id);
  EXPECT_EQ(run->ended_by, store::SessionEnd::LocalStop);
  EXPECT_EQ(run->error, "");
  EXPECT_EQ(run->transport, "encrypted WebSocket relay fallback");
  EXPECT_THAT(streams_.out(), HasSubstr("session_route=" + run->route + "\n"));
  EXPECT_THAT(streams_.out(), HasSubstr("session_frames_sent=" + std::to_string(run->frames_sent) + "\n"));
  EXPECT_GE(run->frames_sent, 2u);
  EXPECT_LE(entries[1].at, entries[0].at);
  EXPECT_LE(entries[0].at, run->ended_at);
}

// Between the failure and the control plane's return the dashboard stores another identity (the
// device registered anew): the supervisor comes back as that device, not the one it started with.
TEST_F(SupervisorTest, ListenerFailureReloadsTheIdentityAndAcceptsTheTermsAgainBeforePolling) {
  set_up_target();
  DeviceRecord replacement = registered("Kitchen PC again");
  replacement.accept_current_legal();
  const DeviceRecord controller = paired_controller("Helpdesk", replacement);
  start_supervisor();
  ASSERT_TRUE(streams_.wait_for_out(waiting_line, patience));

  const std::uint16_t port = control_plane_->port();
  ASSERT_EQ(control_plane_->stop(), 0);
  ASSERT_TRUE(streams_.wait_for_err("target_supervisor_listener_error=", patience));
  ASSERT_TRUE(DeviceStore(identity_path_).save(replacement));
  // Two more failed starts: the second one surely read the file after it changed.
  const std::string legal_error = "target_supervisor_accept_legal_error=";
  ASSERT_TRUE(streams_.wait_for_err(legal_error, patience, occurrences(streams_.err(), legal_error) + 2));
  qx_remote_test::ControlPlaneProcess restarted(
      {{"--listen", "127.0.0.1:" + std::to_string(port)}, control_plane_->data_dir()});
  ASSERT_EQ(restarted.failure(), "");
  ASSERT_TRUE(streams_.wait_for_out(waiting_line, patience, 2));

  EXPECT_TRUE(qx_remote_test::eventually(
      [&] {
        return occurrences(restarted.standard_output(),
                           request_line("GET", "/v1/sessions/pending") + "200") >= 1;
      },
      patience));
  const std::string log = restarted.standard_output();
  const auto legal = log.find(request_line("POST", "/v1/devices/legal-acceptance") + "200");
  ASSERT_NE(legal, std::string::npos);
  EXPECT_LT(legal, log.find(request_line("GET", "/v1/sessions/pending")));

  // Only the new identity's polls list a request made to it.
  const std::string session = request(controller, replacement);
  ASSERT_TRUE(streams_.wait_for_out("session_rejected=" + session + "\n", patience)) << streams_.err();
  EXPECT_EQ(history().front().controller_device_id, *controller.device_id);
  stop_supervisor();
}

// The pauses, timed by the control plane's side: each request of a kind comes at least its pause
// after the answer that preceded it. A missing pause would bring the next request at once.
TEST_F(SupervisorTest, EachFailureAndEachPollIsFollowedByItsOwnPause) {
  set_up_target();
  constexpr SupervisorPauses pauses{std::chrono::milliseconds(50), std::chrono::milliseconds(300),
                                    std::chrono::milliseconds(200), std::chrono::milliseconds(400)};
  using Clock = std::chrono::steady_clock;
  struct Seen {
    std::string path;
    Clock::time_point at;
    unsigned status;
  };
  std::mutex mutex;
  std::vector<Seen> seen;
  // The terms fail twice, then three polls succeed and the fourth fails; then all over again.
  qx_remote_test::ScriptedHttpServer server([&](const qx_remote_test::ScriptedHttpServer::Request& request) {
    const std::scoped_lock lock(mutex);
    const auto count = [&](const std::string& path) { return std::ranges::count(seen, path, &Seen::path); };
    const std::string path = request.target;
    unsigned status = 200;
    std::string body = "{}";
    if (path == "/v1/devices/legal-acceptance") {
      status = count(path) % 3 < 2 ? 503 : 200;
    } else if (path == "/v1/sessions/pending") {
      status = count(path) % 4 < 3 ? 200 : 503;
      body = status == 200 ? R"({"sessions":[]})" : "{}";
    }
    seen.push_back({path, Clock::now(), status});
    return qx_remote_test::ScriptedHttpServer::Respond{status, body};
  });
  thread_ = std::thread([&] {
    asio::co_spawn(context_,
                   supervise_target_internal(qx_remote_test::client_for({server.base_url()}), identity_path_,
                                             true, status_, pauses),
                   asio::bind_cancellation_slot(stop_.slot(), [this](std::exception_ptr) { ended_ = true; }));
    context_.run();
  });
  const auto enough = [&] {
    const std::scoped_lock lock(mutex);
    return std::ranges::count(seen, std::string("/v1/sessions/pending"), &Seen::path) >= 8;
  };
  ASSERT_TRUE(qx_remote_test::eventually(enough, patience));
  stop_supervisor();

  // What the supervisor waited before each request, by what preceded it.
  std::size_t legal_retries = 0, polls = 0, listener_retries = 0;
  for (std::size_t index = 1; index < seen.size(); ++index) {
    const Seen& before = seen[index - 1];
    const Seen& now = seen[index];
    const auto waited = now.at - before.at;
    SCOPED_TRACE(before.path + " " + std::to_string(before.status) + " then " + now.path);
    if (before.path == "/v1/devices/legal-acceptance" && before.status != 200) {
      ++legal_retries;
      EXPECT_GE(waited, pauses.legal_retry);
    } else if (before.path == "/v1/sessions/pending" && before.status == 200) {
      ++polls;
      EXPECT_GE(waited, pauses.poll_interval);
    } else if (before.path == "/v1/sessions/pending") {
      ++listener_retries;
      EXPECT_GE(waited, pauses.listener_retry);
    }
  }
  EXPECT_GE(legal_retries, 4u);
  EXPECT_GE(polls, 5u);
  EXPECT_GE(listener_retries, 1u);
}

}  // namespace
}  // namespace qx_remote_agent
