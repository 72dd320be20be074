/*
 * Runs the built control plane executable and observes it from outside, through its ports, output
 * streams and exit status. One test restarts it on the same data directory and expects the stored
 * devices, pairings and groups back. Two tests send known secrets through it, stop it, and search
 * the complete log for them in the text and the JSON format. The last one starts it with bad
 * arguments and checks the status and message of each refusal.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include "protocol/hashing.hpp"

#include "tests/control_plane/live_session.hpp"
#include "tests/support/control_plane_process.hpp"

namespace qx_remote_control_plane_test {
namespace {

using qx_remote_test::ControlPlaneProcess;
using testing::HasSubstr;
using testing::Not;

// Each process has its own port, so a device that outlives a restart needs a new origin from here.
Origin origin_of(const ControlPlaneProcess& process) {
  return Origin{"127.0.0.1", process.port()};
}

TEST(ControlPlaneExecutable, KeepsDevicesPairingsAndGroupsAcrossARestart) {
  qx_remote_test::TemporaryDirectory data;
  // The devices start without an origin and live outside the block below, so their keys and ids
  // carry over from the first process to the second.
  TestDevice controller(Origin{}, system_clock);
  TestDevice target(Origin{}, system_clock);
  std::string group_id;
  {
    // The block ends this process before the second one opens the same state directory.
    ControlPlaneProcess first({{}, data.path() / "state"});
    ASSERT_EQ(first.failure(), "");
    controller.set_origin(origin_of(first));
    target.set_origin(origin_of(first));
    ASSERT_EQ(controller.register_as("Controller").status, 200);
    ASSERT_EQ(target.register_as("Target").status, 200);
    pair(controller, target);
    group_id =
        controller.call("POST", "/v1/address-book/groups", {{"name", "Office"}, {"parent_group_id", nullptr}})
            .body.value("id", "");
    // Stopped explicitly rather than by the destructor, so that the exit status and the final log
    // line can be checked.
    EXPECT_EQ(first.stop(), 0) << "clean shutdown on SIGTERM";
    EXPECT_THAT(first.standard_output(), HasSubstr("control_plane_stopped"));
  }
  ControlPlaneProcess second({{}, data.path() / "state"});
  ASSERT_EQ(second.failure(), "");
  // Only the controller talks to the second process and it does not register again; its signed
  // request works only if its key was stored. Of the target just the id is compared.
  controller.set_origin(origin_of(second));
  const HttpAnswer book = controller.call("GET", "/v1/address-book");
  ASSERT_EQ(book.status, 200) << book.text;
  ASSERT_EQ(book.body["devices"].size(), 1u);
  EXPECT_EQ(book.body["devices"][0]["public_id"], target.id());
  ASSERT_EQ(book.body["groups"].size(), 1u);
  // The id given out before the restart has to come back unchanged; a group created anew would not
  // be enough.
  EXPECT_EQ(book.body["groups"][0]["id"], group_id);
}

TEST(ControlPlaneExecutable, LogsOneLinePerRequestWithoutSecrets) {
  ControlPlaneProcess server;
  ASSERT_EQ(server.failure(), "");
  TestDevice device(origin_of(server), system_clock);
  ASSERT_EQ(device.register_as("Laptop").status, 200);
  const nlohmann::json body{{"name", "secret-looking group"}, {"parent_group_id", nullptr}};
  // The nonce and headers are made by hand instead of through the device's own call, so that their
  // values are known when the log is searched.
  const std::string nonce = qx_remote_protocol::random_nonce();
  const auto headers = signature_headers(device.key(), device.id(), "POST", "/v1/address-book/groups", body,
                                         static_cast<std::uint64_t>(system_clock()), nonce);
  ASSERT_EQ(http_request(origin_of(server), "POST", "/v1/address-book/groups", body.dump(), headers).status,
            200);
  // The server is stopped before its output is read, so the log is complete and a late line cannot
  // escape the checks.
  ASSERT_EQ(server.stop(), 0);
  const std::string log = server.standard_output();
  // The pattern stops at "ms=" because the duration differs from run to run.
  EXPECT_THAT(log, HasSubstr("request method=POST path=/v1/address-book/groups status=200 ms="));
  EXPECT_THAT(log, HasSubstr("device=" + device.id()));
  EXPECT_THAT(log, Not(HasSubstr(nonce)));
  // The header is picked by its position, so a change in the order of `signature_headers` would
  // change what is searched for here and in the JSON test.
  EXPECT_THAT(log, Not(HasSubstr(headers[3].second)));
  EXPECT_THAT(log, Not(HasSubstr("secret-looking")));
  EXPECT_THAT(log, Not(HasSubstr(device.key().public_base64url())));
}

TEST(ControlPlaneExecutable, WritesOneJsonObjectPerLineWithoutSecrets) {
  qx_remote_test::TemporaryDirectory files;
  const auto secret_file = files.path() / "turn-secret";
  // The trailing newline is what an editor would leave in such a file; the search below uses the
  // value without it.
  std::ofstream(secret_file) << "turn-shared-secret-value\n";
  // The TURN options are needed so that both sides of the session receive a credential the log can
  // be searched for.
  ControlPlaneProcess server({{"--log-format", "json", "--turn-url", "turn:127.0.0.1:3478",
                               "--turn-secret-file", secret_file.string()},
                              {}});
  ASSERT_EQ(server.failure(), "");
  TestDevice controller(origin_of(server), system_clock);
  TestDevice target(origin_of(server), system_clock);
  ASSERT_EQ(controller.register_as("Controller").status, 200);
  ASSERT_EQ(target.register_as("Target").status, 200);
  // Paired step by step instead of with `pair`, because the code itself is one of the secrets to
  // look for.
  const HttpAnswer code = target.call("POST", "/v1/pairing-codes");
  ASSERT_EQ(controller.call("POST", "/v1/pairings/claim", {{"code", code.body["code"]}}).status, 200);
  // Signed for another path, so the heartbeat is refused: a failed request must not put its
  // signature in the log either.
  const auto refused =
      signature_headers(controller.key(), controller.id(), "POST", "/v1/elsewhere", nullptr,
                        static_cast<std::uint64_t>(system_clock()), qx_remote_protocol::random_nonce());
  ASSERT_EQ(http_request(origin_of(server), "POST", "/v1/devices/heartbeat", {}, refused).status, 401);
  LiveSession live;
  open_live_session(live, controller, target,
                    {origin_of(server), origin_of(server), origin_of(server), origin_of(server)});
  // These are copies, so they stay valid when `live` is cleared below.
  const std::vector<std::string> secrets{code.body["code"].get<std::string>(),
                                         refused[3].second,
                                         live.acceptance.value("ticket", "?"),
                                         live.accepted.value("ticket", "?"),
                                         live.acceptance["turn"].value("credential", "?"),
                                         live.accepted["turn"].value("credential", "?"),
                                         "turn-shared-secret-value"};
  // Assigning an empty session destroys its four sockets, so none of them is still open when the
  // server is told to stop.
  live = {};
  ASSERT_EQ(server.stop(), 0);

  // Both streams are joined because the one-object-per-line rule is checked for standard error
  // too.
  const std::string log = server.standard_output() + server.standard_error();
  std::istringstream lines(log);
  int requests = 0;
  bool accept_names_its_device = false;
  for (std::string line; std::getline(lines, line);) {
    // With exceptions turned off, text that is not JSON gives a discarded value. That is not an
    // object, so the next line reports the offending log line.
    const auto entry = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(entry.is_object()) << line;
    EXPECT_TRUE(entry["time"].is_string() && entry["level"].is_string() && entry["instance"].is_string())
        << line;
    // Lines that do not belong to a request, such as those about starting and stopping, need only
    // the common fields above.
    if (!entry.contains("request_id")) continue;
    ++requests;
    EXPECT_TRUE(entry["route"].is_string() && entry["status"].is_number() && entry["latency_ms"].is_number())
        << line;
    // The route is logged as a pattern with a placeholder, so one comparison matches whatever id
    // the session got.
    if (entry["route"] == "/v1/sessions/{session}/accept") {
      accept_names_its_device = entry.value("device_id", "") == target.id();
    }
  }
  // Two registrations, a code, a claim, a refused heartbeat, the session's request and acceptance
  // and four socket upgrades make eleven, so the floor is reached only if upgrades are logged as
  // well.
  EXPECT_GE(requests, 10);
  EXPECT_TRUE(accept_names_its_device);
  for (const std::string& secret : secrets) {
    EXPECT_THAT(log, Not(HasSubstr(secret)));
  }
}

TEST(ControlPlaneExecutable, RefusesABadCommandLine) {
  // Only PATH is passed on, so other variables of the test run cannot influence the result.
  const qx_remote_test::SpawnedProcess::Environment environment{{"PATH", qx_remote_test::inherited_path()}};
  qx_remote_test::TemporaryDirectory data;
  struct Case {
    std::vector<std::string> arguments;
    int status;  // 2 for a usage error, 1 when the server cannot start with what it was given
    const char* says;
  };
  const std::vector<Case> cases{
      {{"--listen", "localhost"}, 1, "control_plane_error=listen address must be ADDR:PORT: localhost"},
      {{"--listen", "127.0.0.1:99999"}, 1, "control_plane_error=listen port is invalid: 127.0.0.1:99999"},
      {{"--turn-url", "turn:127.0.0.1:3478"}, 2, "--turn-url needs --turn-secret-file"},
      {{"--tls-cert", "/nonexistent/cert.pem"}, 1, "HTTPS needs both --tls-cert and --tls-key"},
      {{"--turn-ttl", "10"}, 2, "--turn-ttl"},
      {{"--no-such-option"}, 2, "--no-such-option"},
      {{"--log-format", "xml"}, 2, "--log-format"},
      {{"--metrics-listen", "nowhere"}, 1, "control_plane_error=listen address must be ADDR:PORT: nowhere"},
  };
  // `argv` is a copy that grows for each case: the executable, the common arguments, then those of
  // the case. The first case runs with --data-dir, the state path, --listen and localhost.
  const auto check = [&](const Case& c, std::vector<std::string> argv) {
    argv.insert(argv.begin(), QX_CONTROL_PLANE_EXECUTABLE);
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const auto completed = qx_remote_test::run_to_completion(argv, environment);
    EXPECT_EQ(completed.status, c.status) << c.arguments.front() << ": " << completed.out << completed.err;
    EXPECT_THAT(completed.err, HasSubstr(c.says)) << c.arguments.front();
  };
  for (const Case& c : cases) check(c, {"--data-dir", (data.path() / "state").string()});
  // A store named on the command line replaces the data directory.
  const std::vector<Case> stores{
      {{"--database", "mysql://127.0.0.1/qx"}, 1, "database must be sqlite:PATH or a postgresql:// URI"},
      {{"--database", "sqlite:"}, 1, "database must be sqlite:PATH or a postgresql:// URI"},
      {{"--database", "postgresql:///nowhere?host=/nonexistent"}, 1, "could not connect to the database"},
      {{"--database", "sqlite:" + (data.path() / "a.sqlite3").string(), "--data-dir", data.path().string()},
       2,
       "--data-dir"},
  };
  // No common arguments here: --database together with --data-dir is itself a usage error, as the
  // last entry shows, and would hide the messages the others expect.
  for (const Case& c : stores) check(c, {});
  const auto help = qx_remote_test::run_to_completion({QX_CONTROL_PLANE_EXECUTABLE, "--help"}, environment);
  // Asking for help is not an error: the text goes to standard output and the status is 0.
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("--turn-secret-file"));
}

}  // namespace
}  // namespace qx_remote_control_plane_test
