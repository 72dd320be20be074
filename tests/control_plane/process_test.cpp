#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>

#include "tests/control_plane/api_test_helpers.hpp"
#include "tests/support/control_plane_process.hpp"
#include "tests/support/postgresql_database.hpp"

namespace qx_remote_control_plane_test {
namespace {

using qx_remote_test::ControlPlaneProcess;
using testing::HasSubstr;
using testing::Not;

std::int64_t system_clock() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

Origin origin_of(const ControlPlaneProcess& process) {
  return Origin{"127.0.0.1", process.port()};
}

TEST(ControlPlaneExecutable, KeepsDevicesPairingsAndGroupsAcrossARestart) {
  qx_remote_test::TemporaryDirectory data;
  // The store of this run: SQLite in the data directory, or a PostgreSQL database when there is one.
  std::optional<qx_remote_test::PostgresqlDatabase> database;
  if (qx_remote_test::PostgresqlDatabase::available()) database.emplace();
  const ControlPlaneProcess::Options store =
      database ? ControlPlaneProcess::Options{{"--database", database->uri()}, {}}
               : ControlPlaneProcess::Options{{}, data.path() / "state"};
  TestDevice controller(Origin{}, system_clock);
  TestDevice target(Origin{}, system_clock);
  std::string group_id;
  {
    ControlPlaneProcess first(store);
    ASSERT_EQ(first.failure(), "");
    controller.set_origin(origin_of(first));
    target.set_origin(origin_of(first));
    ASSERT_EQ(controller.register_as("Controller").status, 200);
    ASSERT_EQ(target.register_as("Target").status, 200);
    pair(controller, target);
    group_id =
        controller.call("POST", "/v1/address-book/groups", {{"name", "Office"}, {"parent_group_id", nullptr}})
            .body.value("id", "");
    EXPECT_EQ(first.stop(), 0) << "clean shutdown on SIGTERM";
    EXPECT_THAT(first.standard_output(), HasSubstr("control_plane_stopped"));
  }
  ControlPlaneProcess second(store);
  ASSERT_EQ(second.failure(), "");
  controller.set_origin(origin_of(second));
  const HttpAnswer book = controller.call("GET", "/v1/address-book");
  ASSERT_EQ(book.status, 200) << book.text;
  ASSERT_EQ(book.body["devices"].size(), 1u);
  EXPECT_EQ(book.body["devices"][0]["public_id"], target.id());
  ASSERT_EQ(book.body["groups"].size(), 1u);
  EXPECT_EQ(book.body["groups"][0]["id"], group_id);
}

TEST(ControlPlaneExecutable, LogsOneLinePerRequestWithoutSecrets) {
  ControlPlaneProcess server;
  ASSERT_EQ(server.failure(), "");
  TestDevice device(origin_of(server), system_clock);
  ASSERT_EQ(device.register_as("Laptop").status, 200);
  const nlohmann::json body{{"name", "secret-looking group"}, {"parent_group_id", nullptr}};
  const auto headers =
      signature_headers(device.key(), device.id(), "POST", "/v1/address-book/groups", body,
                        static_cast<std::uint64_t>(system_clock()), "nonce-that-must-not-show");
  ASSERT_EQ(http_request(origin_of(server), "POST", "/v1/address-book/groups", body.dump(), headers).status,
            200);
  ASSERT_EQ(server.stop(), 0);
  const std::string log = server.standard_output();
  EXPECT_THAT(log, HasSubstr("request method=POST path=/v1/address-book/groups status=200 ms="));
  EXPECT_THAT(log, HasSubstr("device=" + device.id()));
  EXPECT_THAT(log, Not(HasSubstr("nonce-that-must-not-show")));
  EXPECT_THAT(log, Not(HasSubstr(headers[3].second)));
  EXPECT_THAT(log, Not(HasSubstr("secret-looking")));
  EXPECT_THAT(log, Not(HasSubstr(device.key().public_base64url())));
}

TEST(ControlPlaneExecutable, RefusesABadCommandLine) {
  const qx_remote_test::SpawnedProcess::Environment environment{{"PATH", qx_remote_test::inherited_path()}};
  qx_remote_test::TemporaryDirectory data;
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--listen", "localhost"},
                                                    {"--listen", "127.0.0.1:99999"},
                                                    {"--turn-url", "turn:127.0.0.1:3478"},
                                                    {"--tls-cert", "/nonexistent/cert.pem"},
                                                    {"--no-such-option"}}) {
    std::vector<std::string> argv{QX_CONTROL_PLANE_EXECUTABLE, "--data-dir",
                                  (data.path() / "state").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto completed = qx_remote_test::run_to_completion(argv, environment);
    EXPECT_NE(completed.status, 0) << arguments.front() << ": " << completed.out << completed.err;
  }
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--database", "mysql://127.0.0.1/qx"},
        {"--database", "sqlite:"},
        {"--database", "postgresql:///nowhere?host=/nonexistent"},
        {"--database", "sqlite:" + (data.path() / "a.sqlite3").string(), "--data-dir",
         data.path().string()}}) {
    std::vector<std::string> argv{QX_CONTROL_PLANE_EXECUTABLE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto completed = qx_remote_test::run_to_completion(argv, environment);
    EXPECT_NE(completed.status, 0) << arguments[1] << ": " << completed.out << completed.err;
  }
  const auto help = qx_remote_test::run_to_completion({QX_CONTROL_PLANE_EXECUTABLE, "--help"}, environment);
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("--turn-secret-file"));
}

}  // namespace
}  // namespace qx_remote_control_plane_test
