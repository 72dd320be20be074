#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "protocol/hashing.hpp"
#include "tests/control_plane/api_test_helpers.hpp"
#include "tests/control_plane/live_session.hpp"
#include "tests/support/control_plane_process.hpp"
#include "tests/support/haproxy_process.hpp"

namespace qx_remote_control_plane_test {
namespace {

using namespace std::chrono_literals;
using qx_remote_test::ControlPlaneProcess;
using qx_remote_test::HaproxyProcess;
using qx_remote_test::PostgresqlDatabase;

std::int64_t wall_clock() {
  return static_cast<std::int64_t>(qx_remote_protocol::unix_timestamp());
}

// Two instances of the executable on one PostgreSQL database behind HAProxy with the shipped
// configuration; the devices only know HAProxy.
class Cluster : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& instance : instances) {
      instance = std::make_unique<ControlPlaneProcess>(
          ControlPlaneProcess::Options{{"--database", database.uri(), "--drain-seconds", "1"}, {}});
      ASSERT_EQ(instance->failure(), "");
    }
    haproxy = std::make_unique<HaproxyProcess>(std::vector{instances[0]->port(), instances[1]->port()});
    ASSERT_EQ(haproxy->failure(), "");
    balancer.port = haproxy->port();
    controller.set_origin(balancer);
    target.set_origin(balancer);
    ASSERT_EQ(controller.register_as("Controller").status, 200);
    ASSERT_EQ(target.register_as("Target").status, 200);
    pair(controller, target);
  }

  // A session from `controller` to `target` through HAProxy, up to both session sockets meeting and
  // passing a message each way; returns the session id.
  std::string run_session() {
    std::string session;
    run_session_into(session);
    return session;
  }

  void run_session_into(std::string& session) {
    auto presence = TestSocket::open(balancer, "/v1/ws/presence");
    ASSERT_TRUE(presence);
    presence->send(controller.presence_authentication().dump());
    ASSERT_EQ((*presence->receive_json())["type"], "authenticated");
    session = request_session(controller, target);
    const HttpAnswer accepted = accept(target, session);
    ASSERT_EQ(accepted.status, 200) << accepted.text;
    const auto event = presence->receive_json(10s);
    ASSERT_TRUE(event);
    ASSERT_EQ((*event)["type"], "session.accepted");

    auto from_controller =
        TestSocket::open(balancer, "/v1/ws/session", (*event)["ticket"].get<std::string>());
    auto from_target =
        TestSocket::open(balancer, "/v1/ws/session", accepted.body["ticket"].get<std::string>());
    ASSERT_TRUE(from_controller && from_target);
    EXPECT_EQ(from_controller->receive_json(), (nlohmann::json{{"type", "ready"}}));
    EXPECT_EQ(from_target->receive_json(), (nlohmann::json{{"type", "ready"}}));
    EXPECT_EQ(from_controller->receive_json(), (nlohmann::json{{"type", "peer.ready"}}));
    EXPECT_EQ(from_target->receive_json(), (nlohmann::json{{"type", "peer.ready"}}));
    const std::string offer = R"({"payload":{"kind":"key"},"seq":1,"type":"signal"})";
    const std::string answer = R"({"payload":{"kind":"key"},"seq":2,"type":"signal"})";
    ASSERT_TRUE(from_controller->send(offer));
    EXPECT_EQ(from_target->receive(), offer);
    ASSERT_TRUE(from_target->send(answer));
    EXPECT_EQ(from_controller->receive(), answer);
    EXPECT_EQ(controller.call("POST", "/v1/sessions/" + session + "/end").status, 200);
  }

  // The instance whose log shows `line`.
  int instance_logging(const std::string& line) const {
    for (int i = 0; i < 2; ++i) {
      if (instances[i]->standard_output().find(line) != std::string::npos) return i;
    }
    return -1;
  }

  PostgresqlDatabase database;
  std::array<std::unique_ptr<ControlPlaneProcess>, 2> instances;
  std::unique_ptr<HaproxyProcess> haproxy;
  Origin balancer;
  // Registered and paired through the balancer.
  TestDevice controller{balancer, wall_clock};
  TestDevice target{balancer, wall_clock};
};

TEST_F(Cluster, AWholeSessionWorksWithTheDevicesOnDifferentInstances) {
  const std::string session = run_session();
  // The controller's presence socket held one instance, so the balancer (fewest connections) sent
  // the target's answer to the other: the event crossed instances.
  const int presence = instance_logging("presence_connected device=" + controller.id());
  const int answered = instance_logging("path=/v1/sessions/" + session + "/accept status=200");
  ASSERT_NE(presence, -1);
  ASSERT_NE(answered, -1);
  EXPECT_NE(presence, answered);
}

TEST_F(Cluster, DevicesCarryOnThroughTheOtherInstanceWhenOneDies) {
  run_session();

  instances[0]->kill();
  // Nothing stored is lost (the pairing is still there: a new session needs it), and the balancer
  // sends every connection to the survivor.
  run_session();
  const HttpAnswer book = controller.call("GET", "/v1/address-book");
  ASSERT_EQ(book.status, 200);
  ASSERT_EQ(book.body["devices"].size(), 1u);
  EXPECT_EQ(book.body["devices"][0]["public_id"], target.id());
}

TEST_F(Cluster, ARevokedDeviceIsCutOffOnEveryInstanceWithinOneSecond) {
  const Origin first{"127.0.0.1", instances[0]->port()};
  const Origin second{"127.0.0.1", instances[1]->port()};
  // Both presence sockets on the first instance, the session's relay on the second (the balancer
  // hashes both ends of a session to one instance): the revocation must reach both.
  LiveSession live;
  open_live_session(live, controller, target, {first, first, second, second});

  const auto revoked = ControlPlaneProcess::run_admin({"--database", database.uri(), "revoke", target.id()});
  ASSERT_EQ(revoked.status, 0) << revoked.err;
  const auto started = std::chrono::steady_clock::now();
  // The session ends on both devices, and the target's presence socket closes.
  EXPECT_TRUE(live.target_presence->closed_within(1s));
  EXPECT_TRUE(live.target_relay->closed_within(1s));
  EXPECT_TRUE(live.controller_relay->closed_within(1s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  for (const Origin& instance : {first, second}) {
    TestDevice direct = target;
    direct.set_origin(instance);
    EXPECT_EQ(direct.call("POST", "/v1/devices/heartbeat").status, 401) << "port " << instance.port;
    EXPECT_EQ(authenticated_presence(instance, target), nullptr) << "port " << instance.port;
  }
  const HttpAnswer book = controller.call("GET", "/v1/address-book");
  ASSERT_EQ(book.status, 200);
  EXPECT_EQ(book.body["devices"], nlohmann::json::array());
  // The controller's own presence socket stays open.
  EXPECT_FALSE(live.controller_presence->closed_within(200ms));
}

}  // namespace
}  // namespace qx_remote_control_plane_test
