#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fstream>
#include <random>

#include "tests/control_plane/api_test_helpers.hpp"
#include "tests/support/control_plane_process.hpp"
#include "tests/support/coturn_server.hpp"

namespace qx_remote_control_plane_test {
namespace {

using qx_remote_test::ControlPlaneProcess;
using qx_remote_test::CoturnServer;

// A loopback port free for UDP at the moment of asking.
bool can_bind(int type, int port) {
  const int socket_fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool bound = ::bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(socket_fd);
  return bound;
}

// A port that coturn can listen on with both UDP and TCP. It is chosen below the kernel's
// ephemeral range (32768 and up), from which the sockets of the tests running beside this one are
// numbered, so none of them can take it between this check and coturn's start.
int free_turn_port() {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(20000, 32000);
  for (;;) {
    const int port = pick(random);
    if (can_bind(SOCK_DGRAM, port) && can_bind(SOCK_STREAM, port)) return port;
  }
}

// One allocation with a relayed round trip through the TURN server; true when it worked.
bool allocation_succeeds(int port, const std::string& username, const std::string& password) {
  const auto completed = qx_remote_test::run_to_completion(
      {"turnutils_uclient", "-y", "-n", "1", "-m", "1", "-u", username, "-w", password, "-p",
       std::to_string(port), "-e", "127.0.0.1", "127.0.0.1"},
      {{"PATH", qx_remote_test::inherited_path()}}, std::chrono::seconds(30));
  return completed.status == 0;
}

// The target's TURN credential from an accepted session on `server`.
nlohmann::json accepted_turn_credential(const ControlPlaneProcess& server) {
  const Origin origin{"127.0.0.1", server.port()};
  TestDevice controller(origin, system_clock);
  TestDevice target(origin, system_clock);
  EXPECT_EQ(controller.register_as("Controller").status, 200);
  EXPECT_EQ(target.register_as("Target").status, 200);
  pair(controller, target);
  const HttpAnswer accepted = accept(target, request_session(controller, target));
  EXPECT_EQ(accepted.status, 200) << accepted.text;
  return accepted.body["turn"];
}

TEST(TurnCredentials, ARealTurnServerAcceptsWhatTheControlPlaneIssuesAndNothingElse) {
  const int port = free_turn_port();
  CoturnServer turn("127.0.0.1", port);
  ASSERT_EQ(turn.failure(), "");
  qx_remote_test::TemporaryDirectory files;
  const auto write_secret = [&](const std::string& name, const std::string& secret) {
    const auto path = files.path() / name;
    std::ofstream(path) << secret << "\n";
    ::chmod(path.c_str(), 0600);
    return path.string();
  };

  std::vector<std::string> arguments{"--turn-secret-file", write_secret("secret", turn.secret()),
                                     "--turn-realm", "qx-remote.test"};
  for (const auto& url : turn.urls()) arguments.insert(arguments.end(), {"--turn-url", url});
  ControlPlaneProcess server({arguments, {}});
  ASSERT_EQ(server.failure(), "");
  const nlohmann::json credential = accepted_turn_credential(server);
  EXPECT_EQ(credential["urls"], nlohmann::json(turn.urls()));
  EXPECT_EQ(credential["realm"], "qx-remote.test");
  const std::string username = credential["username"];
  EXPECT_GT(std::stoll(username.substr(0, username.find(':'))), system_clock());
  EXPECT_TRUE(allocation_succeeds(port, credential["username"], credential["credential"]));

  arguments[1] = write_secret("other", "not-the-turn-servers-secret");
  ControlPlaneProcess misconfigured({arguments, {}});
  ASSERT_EQ(misconfigured.failure(), "");
  const nlohmann::json wrong = accepted_turn_credential(misconfigured);
  EXPECT_FALSE(allocation_succeeds(port, wrong["username"], wrong["credential"]));
  EXPECT_THAT(server.standard_output() + misconfigured.standard_output(),
              testing::Not(testing::HasSubstr(turn.secret())));
}

}  // namespace
}  // namespace qx_remote_control_plane_test
