/*
 * Tests the operator's command against a control plane that is serving at the same time. The
 * server and the command are separate processes that share one SQLite file, so whatever the
 * command changes must reach the server through that store. The tests set up devices and sessions
 * over HTTP and WebSocket, run the command, and then check its output and exit status along with
 * what devices can still do on the running server. Sessions have to be open before a command is
 * run that ends, lists or prunes them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "protocol/hashing.hpp"
#include "tests/control_plane/live_session.hpp"
#include "tests/support/control_plane_process.hpp"

namespace qx_remote_control_plane_test {
namespace {

using namespace std::chrono_literals;
using qx_remote_test::ControlPlaneProcess;
using testing::HasSubstr;

// One instance on SQLite with two paired devices; the operator's command runs in another process
// on the same file while the instance serves.
class AdminCommand : public ::testing::Test {
 protected:
  // The server must have started before the devices can register. The controller registers first,
  // and the listing test relies on that order.
  void SetUp() override {
    ASSERT_EQ(server.failure(), "");
    ASSERT_EQ(controller.register_as("Help desk").status, 200);
    ASSERT_EQ(target.register_as("Lost laptop").status, 200);
    pair(controller, target);
  }

  // Puts the server's own data directory in front of the arguments, so that the command opens the
  // file the server is using.
  qx_remote_test::Completed admin(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"--data-dir", server.data_dir().string()});
    return ControlPlaneProcess::run_admin(arguments);
  }

  // "--json" goes before the subcommand as well. Output that is not JSON gives a discarded value
  // instead of an exception.
  nlohmann::json admin_json(const std::vector<std::string>& arguments) const {
    std::vector<std::string> with_json{"--json"};
    with_json.insert(with_json.end(), arguments.begin(), arguments.end());
    const auto completed = admin(with_json);
    EXPECT_EQ(completed.status, 0) << completed.err;
    return nlohmann::json::parse(completed.out, nullptr, false);
  }

  // The order matters: `origin` needs the port of the running server, and both devices need
  // `origin`.
  ControlPlaneProcess server;
  Origin origin{"127.0.0.1", server.port()};
  TestDevice controller{origin, system_clock};
  TestDevice target{origin, system_clock};
};

// Follows one revocation through everything the device held: its open sockets, its session, its
// right to sign requests, its place in the address book and its unused pairing code.
TEST_F(AdminCommand, RevokingADeviceInASessionEndsEverythingItHeldOnARunningSqliteInstance) {
  LiveSession live;
  // All connections of the session go to the same instance, as there is only one here.
  open_live_session(live, controller, target, {origin, origin, origin, origin});
  // Its pairing code would otherwise let it be paired again.
  const HttpAnswer code = target.call("POST", "/v1/pairing-codes");
  ASSERT_EQ(code.status, 200);

  const auto revoked = admin({"revoke", target.id()});
  ASSERT_EQ(revoked.status, 0) << revoked.err;
  EXPECT_THAT(revoked.out, HasSubstr("revoked device " + target.id()));
  EXPECT_THAT(revoked.out, HasSubstr("sessions ended: 1"));

  // The instance learns of it from the store: sockets and the relay close within a second.
  EXPECT_TRUE(live.target_presence->closed_within(1s));
  EXPECT_TRUE(live.target_relay->closed_within(1s));
  EXPECT_TRUE(live.controller_relay->closed_within(1s));
  // An ordinary request from the revoked device is not authenticated (401), while registering the
  // same key again is refused outright (403).
  EXPECT_EQ(target.call("POST", "/v1/devices/heartbeat").status, 401);
  EXPECT_EQ(authenticated_presence(origin, target), nullptr);
  EXPECT_EQ(target.register_as("Lost laptop").status, 403) << "its key cannot come back";
  EXPECT_EQ(controller.call("GET", "/v1/address-book").body["devices"], nlohmann::json::array());
  // A fresh device tries the code issued before the revocation. It gets 404, so the code is gone
  // along with the device that asked for it.
  TestDevice stranger(origin, system_clock);
  ASSERT_EQ(stranger.register_as("Stranger").status, 200);
  EXPECT_EQ(stranger.call("POST", "/v1/pairings/claim", {{"code", code.body["code"]}}).status, 404);
  // The controller itself carries on.
  EXPECT_EQ(controller.call("POST", "/v1/devices/heartbeat").status, 200);

  // Revoking twice is not an error: the status stays 0 and only the text differs, so a script can
  // safely repeat the command.
  const auto again = admin({"revoke", target.id()});
  EXPECT_EQ(again.status, 0);
  EXPECT_THAT(again.out, HasSubstr("was already revoked"));

  const nlohmann::json devices = admin_json({"devices"})["devices"];
  // The controller, the target and the stranger: a revoked device stays in the list, marked with
  // the time, offline and without pairings.
  ASSERT_EQ(devices.size(), 3u);
  const auto revoked_entry = std::find_if(
      devices.begin(), devices.end(), [&](const nlohmann::json& d) { return d["device_id"] == target.id(); });
  ASSERT_NE(revoked_entry, devices.end());
  EXPECT_TRUE((*revoked_entry)["revoked_at"].is_string());
  EXPECT_EQ((*revoked_entry)["online"], false);
  EXPECT_EQ((*revoked_entry)["paired_with"], nlohmann::json::array());
  const nlohmann::json sessions = admin_json({"sessions"})["sessions"];
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["session_id"], live.session_id);
  // The session was accepted before the revocation cut it off, so it counts as ended and not as
  // rejected.
  EXPECT_EQ(sessions[0]["outcome"], "ended");
  EXPECT_EQ(sessions[0]["accepted"], true);
}

// Sets up one running and one declined session, so that the lists show both outcomes and pruning
// has one to remove and one to keep.
TEST_F(AdminCommand, ListsDevicesAndSessionsForPeopleAndScriptsAndPrunesWhatIsOver) {
  LiveSession live;
  open_live_session(live, controller, target, {origin, origin, origin, origin});
  ASSERT_EQ(target
                .call("POST", "/v1/sessions/" + live.session_id + "/connectivity",
                      {{"transport", "encrypted_websocket_relay"}, {"route", "relay"}})
                .status,
            200);
  const std::string declined = request_session(controller, target);
  ASSERT_EQ(target.call("POST", "/v1/sessions/" + declined + "/reject").status, 200);
  // The program names its version in its user agent.
  Headers heartbeat =
      signature_headers(controller.key(), controller.id(), "POST", "/v1/devices/heartbeat", nullptr,
                        static_cast<std::uint64_t>(system_clock()), qx_remote_protocol::random_nonce());
  heartbeat.emplace_back("user-agent", "qx_remote-client/0.5.10");
  ASSERT_EQ(http_request(origin, "POST", "/v1/devices/heartbeat", {}, heartbeat).status, 200);

  const nlohmann::json devices = admin_json({"devices"})["devices"];
  ASSERT_EQ(devices.size(), 2u);
  // The controller registered first and is listed first; the rows of the table below keep the same
  // order.
  EXPECT_EQ(devices[0]["display_name"], "Help desk");
  EXPECT_EQ(devices[0]["client_version"], "0.5.10") << "from the user agent of its heartbeat";
  EXPECT_EQ(devices[0]["online"], true);
  // A pairing has a direction. The controller may control the target, while the same pairing seen
  // from the target is not controllable.
  EXPECT_EQ(devices[0]["paired_with"],
            (nlohmann::json{{{"controllable", true}, {"device_id", target.id()}}}));
  EXPECT_EQ(devices[1]["paired_with"],
            (nlohmann::json{{{"controllable", false}, {"device_id", controller.id()}}}));

  // "--since" takes a span back from now, such as "1h", or a date. The date in 2099 used below
  // lies ahead of every session, so the list is empty.
  const nlohmann::json sessions = admin_json({"sessions", "--since", "1h"})["sessions"];
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0]["session_id"], declined) << "newest first";
  EXPECT_EQ(sessions[0]["outcome"], "rejected");
  EXPECT_EQ(sessions[0]["accepted"], false);
  EXPECT_EQ(sessions[1]["outcome"], "running");
  EXPECT_EQ(sessions[1]["route"], "encrypted_websocket_relay relay");
  EXPECT_EQ(sessions[1]["granted_permissions"], (nlohmann::json{"screen_view"}));
  EXPECT_EQ(sessions[1]["controller"]["display_name"], "Help desk");
  EXPECT_EQ(admin_json({"sessions", "--since", "2099-01-01"})["sessions"], nlohmann::json::array());

  // For people: a header and one row per device, each column starting at the same place.
  const auto table = admin({"devices"});
  ASSERT_EQ(table.status, 0) << table.err;
  std::istringstream lines(table.out);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  // One header and two devices.
  ASSERT_EQ(rows.size(), 3u) << table.out;
  EXPECT_THAT(rows[0], testing::StartsWith("DEVICE"));
  // The position is taken from the header and then used on a data row, which shows that the
  // columns line up without fixing their width.
  const auto status_column = rows[0].find("STATUS");
  EXPECT_EQ(rows[1].substr(status_column, 6), "online");
  EXPECT_EQ(rows[2].find(target.id()), 0u);

  // Pruning leaves what is still running.
  ASSERT_EQ(admin_json({"prune", "--older-than", "0"})["pruned_sessions"], 1);
  const nlohmann::json left = admin_json({"sessions"})["sessions"];
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["session_id"], live.session_id);
}

// The statuses let a script tell the cases apart: 3 for a device that does not exist, 2 for
// arguments that make no sense, 1 when there is no store to open.
TEST_F(AdminCommand, ExitStatusesTellScriptsWhatHappened) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* says;
  };
  const std::vector<Case> cases{
      {{"revoke", "ABC-123-456D"}, 3, "no device has the id ABC-123-456D"},
      {{"revoke", "not-an-id"}, 2, "not a device id"},
      {{"revoke"}, 2, "DEVICE_ID"},
      {{"sessions", "--since", "yesterday"}, 2, "--since: not a time"},
      {{"prune"}, 2, "--older-than"},
      {{"frobnicate"}, 2, ""},
  };
  for (const Case& c : cases) {
    const auto completed = admin(c.arguments);
    EXPECT_EQ(completed.status, c.status) << c.arguments.front() << ": " << completed.out << completed.err;
    EXPECT_THAT(completed.err, HasSubstr(c.says)) << c.arguments.front();
  }
  qx_remote_test::TemporaryDirectory empty;
  // Calls run_admin directly, because admin() would add the data directory of the running server.
  const auto missing = ControlPlaneProcess::run_admin({"--data-dir", empty.path().string(), "devices"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("no store at"));
  // A mistyped directory must give an error and not a new, empty store that looks like a control
  // plane without devices.
  EXPECT_FALSE(std::filesystem::exists(empty.path() / "control_plane.sqlite3")) << "nothing was created";
}

}  // namespace
}  // namespace qx_remote_control_plane_test
