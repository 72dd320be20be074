/*
 * Checks the metrics endpoint of a control plane that runs as its own process with a second
 * listener for metrics. The fixture starts the process and waits until the metrics port is known,
 * since a scrape needs it. One test validates the exposition with promtool and checks which routes
 * each port serves. The other scrapes a baseline, sends signed requests, refused requests and a
 * relayed session through the public port, and compares later scrapes with that baseline.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "protocol/hashing.hpp"
#include "tests/control_plane/live_session.hpp"
#include "tests/support/control_plane_process.hpp"

namespace qx_remote_control_plane_test {
namespace {

using namespace std::chrono_literals;
using qx_remote_test::ControlPlaneProcess;
using testing::HasSubstr;

// The value of one series in an exposition ("name{labels}" as written), 0 when it is absent.
double sample(const std::string& exposition, const std::string& series) {
  std::istringstream lines(exposition);
  for (std::string line; std::getline(lines, line);) {
    // The space after the name forces a whole match: asking for "a_total" finds "a_total 5" and
    // yields 5, but passes over "a_total_more 7" and "a_total{x="y"} 9".
    if (line.starts_with(series + " ")) return std::stod(line.substr(series.size() + 1));
  }
  return 0;
}

class Metrics : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server.failure(), "");
    // The metrics port reads 0 until the process has made it known, so this polls up to 100 times
    // at 20 ms, about two seconds.
    for (int waited = 0; server.metrics_port() == 0 && waited < 100; ++waited)
      std::this_thread::sleep_for(20ms);
    ASSERT_NE(server.metrics_port(), 0) << server.standard_output();
    metrics_origin.port = server.metrics_port();
  }

  std::string scrape() const {
    const HttpAnswer answer = http_request(metrics_origin, "GET", "/metrics");
    EXPECT_EQ(answer.status, 200);
    return answer.text;
  }

  // Port 0 lets the system pick a free metrics port. The server must stay declared before `api`,
  // whose initializer reads the server's port; the metrics port is filled in later by SetUp.
  ControlPlaneProcess server{{{"--metrics-listen", "127.0.0.1:0"}, {}}};
  Origin api{"127.0.0.1", server.port()};
  Origin metrics_origin{"127.0.0.1", 0};
};

TEST_F(Metrics, ThePrometheusTextPassesPromtoolAndStaysOffThePublicPort) {
  TestDevice device(api, system_clock);
  ASSERT_EQ(device.register_as("Laptop").status, 200);
  const std::string text = scrape();
  // promtool reads the exposition from its standard input and exits with 0 only when the text
  // parses and its lint rules find nothing to report.
  qx_remote_test::SpawnedProcess promtool({"promtool", "check", "metrics"},
                                          {{"PATH", qx_remote_test::inherited_path()}}, text);
  EXPECT_EQ(promtool.wait_for_exit(20s), 0) << promtool.standard_output() << promtool.standard_error();
  EXPECT_THAT(text, HasSubstr("qx_control_plane_build_info{version=\"0.5.10\"} 1"));
  EXPECT_GT(sample(text, "qx_control_plane_database_query_duration_seconds_count"), 0);

  EXPECT_EQ(http_request(api, "GET", "/metrics").status, 404);
  EXPECT_EQ(http_request(metrics_origin, "GET", "/healthz").status, 404);
  // 405 rather than 404 shows that the path exists on this listener and only the method is
  // refused.
  EXPECT_EQ(http_request(metrics_origin, "POST", "/metrics").status, 405);
}

TEST_F(Metrics, CountersMoveWithSignedRequestsRefusalsAndARelayedSession) {
  TestDevice controller(api, system_clock);
  TestDevice target(api, system_clock);
  ASSERT_EQ(controller.register_as("Controller").status, 200);
  ASSERT_EQ(target.register_as("Target").status, 200);
  pair(controller, target);
  // Taken after registration and pairing, so the requests of the setup drop out of the differences
  // below.
  const std::string before = scrape();

  for (int i = 0; i < 5; ++i) ASSERT_EQ(controller.call("POST", "/v1/devices/heartbeat").status, 200);
  // A signature for another path, then one request sent twice.
  const auto wrong =
      signature_headers(controller.key(), controller.id(), "POST", "/v1/address-book/groups", nullptr,
                        static_cast<std::uint64_t>(system_clock()), qx_remote_protocol::random_nonce());
  // The nonce and timestamp are fresh and only the signed path differs, so this lands under
  // "signature does not verify".
  EXPECT_EQ(http_request(api, "POST", "/v1/devices/heartbeat", {}, wrong).status, 401);
  const auto once =
      signature_headers(controller.key(), controller.id(), "POST", "/v1/devices/heartbeat", nullptr,
                        static_cast<std::uint64_t>(system_clock()), qx_remote_protocol::random_nonce());
  EXPECT_EQ(http_request(api, "POST", "/v1/devices/heartbeat", {}, once).status, 200);
  // The identical headers passed a moment ago, so nothing but the used nonce can refuse them now.
  EXPECT_EQ(http_request(api, "POST", "/v1/devices/heartbeat", {}, once).status, 401);
  // Guessing pairing codes runs into the limit.
  int limited = 0;
  for (int i = 0; i < 6; ++i) {
    limited += controller.call("POST", "/v1/pairings/claim", {{"code", "00000000"}}).status == 429;
  }
  // Exactly one of the six claims is over the limit of five misses a minute; the other five are
  // refused for the wrong code instead.
  EXPECT_EQ(limited, 1);

  LiveSession live;
  open_live_session(live, controller, target, {api, api, api, api});
  const std::string offer = R"({"payload":{"kind":"offer"},"seq":1,"type":"signal"})";
  const std::string answer = R"({"payload":{"kind":"answer"},"seq":1,"type":"signal"})";
  ASSERT_TRUE(live.controller_relay->send(offer));
  ASSERT_EQ(live.target_relay->receive(), offer);
  ASSERT_TRUE(live.target_relay->send(answer));
  ASSERT_EQ(live.controller_relay->receive(), answer);
  // A relayed message is counted once it is handed on, which can be a moment after the peer has it.
  const auto relayed_messages = [&](const std::string& exposition) {
    return sample(exposition, "qx_control_plane_relay_messages_total") -
           sample(before, "qx_control_plane_relay_messages_total");
  };
  std::string during = scrape();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // If the count never reaches 2 the loop ends after five seconds, and the exact check further
  // down reports the shortfall.
  while (relayed_messages(during) < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    during = scrape();
  }

  // Counters are compared as differences from the baseline. The gauges for sockets and sessions
  // state the present, so they are read directly from `during`.
  const auto moved = [&](const std::string& series) {
    return sample(during, series) - sample(before, series);
  };
  // Six successes are the five heartbeats of the loop plus the first sending of `once`; the two
  // 401s are the wrong path and the replay.
  EXPECT_EQ(moved(R"(qx_control_plane_http_requests_total{route="/v1/devices/heartbeat",status="200"})"), 6);
  EXPECT_EQ(moved(R"(qx_control_plane_http_requests_total{route="/v1/devices/heartbeat",status="401"})"), 2);
  // The duration histogram is labelled by route alone, so it covers both outcomes: 6 + 2 = 8.
  EXPECT_GE(moved(R"(qx_control_plane_http_request_duration_seconds_count{route="/v1/devices/heartbeat"})"),
            8);
  EXPECT_EQ(moved(R"(qx_control_plane_authentication_refusals_total{reason="signature does not verify"})"),
            1);
  EXPECT_EQ(moved(R"(qx_control_plane_authentication_refusals_total{reason="nonce replayed"})"), 1);
  EXPECT_EQ(moved(R"(qx_control_plane_rate_limit_refusals_total{limit="/v1/pairings/claim"})"), 1);
  EXPECT_EQ(sample(during, "qx_control_plane_presence_sockets"), 2);
  EXPECT_EQ(sample(during, "qx_control_plane_relay_sessions"), 1);
  EXPECT_EQ(sample(during, R"(qx_control_plane_sessions{state="accepted"})"), 1);
  EXPECT_EQ(moved("qx_control_plane_relay_messages_total"), 2);
  // Each message counts once with the length of its text, although it passes through two sockets.
  EXPECT_EQ(moved("qx_control_plane_relay_bytes_total"), static_cast<double>(offer.size() + answer.size()));
  // 101 is the answer to a successful WebSocket upgrade, one for each of the two session sockets.
  EXPECT_EQ(moved(R"(qx_control_plane_http_requests_total{route="/v1/ws/session",status="101"})"), 2);

  EXPECT_EQ(controller.call("POST", "/v1/sessions/" + live.session_id + "/end").status, 200);
  // Waiting for the relay socket to close makes sure the end of the session has reached the relay
  // before the last scrape.
  ASSERT_TRUE(live.target_relay->closed_within(5s));
  const std::string after = scrape();
  EXPECT_EQ(sample(after, R"(qx_control_plane_sessions{state="ended"})"), 1);
}

}  // namespace
}  // namespace qx_remote_control_plane_test
