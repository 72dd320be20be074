/*
 * Checks when a client's requests go through the proxy named in the environment. Each test runs
 * two loopback servers whose JSON answers say who they are, points the proxy variables at one,
 * builds a client from a list of origins and sends one GET. The "via" field and the requests
 * recorded by the servers show the route taken. The list as a whole decides: one https origin in
 * it sends even a request for a plain loopback origin through the proxy.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/client_core/api/scripted_http_server.hpp"
#include "tests/support/api_test_support.hpp"
#include "tests/support/scoped_environment.hpp"

namespace qx_remote_client_core::api {
namespace {

using qx_remote_test::ScriptedHttpServer;
using Request = ScriptedHttpServer::Request;

// Points the environment's proxy settings at `proxy_url`; set before any transfer thread exists.
void use_environment_proxy(qx_remote_test::ScopedEnvironment& environment, const std::string& proxy_url) {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    environment.set(name, proxy_url);
  }
  // An exclusion inherited from the machine that covers loopback would bypass the proxy by itself,
  // and the tests would no longer show what the client decides.
  for (const char* name : {"no_proxy", "NO_PROXY"}) environment.unset(name);
}

qx_remote_protocol::Result<nlohmann::json> get_unsigned(const ApiClient& client) {
  // The callback is handed a base URL and appends the path, so the target follows the origin being
  // tried.
  return qx_remote_test::run_awaitable(client.send_json([](std::string_view base_url) {
    return HttpRequest{"GET", std::string(base_url) + "/v1/address-book", {}, std::nullopt};
  }));
}

ScriptedHttpServer::Script answer_as(const char* who) {
  const std::string body = std::string(R"({"via":")") + who + R"("})";
  // The body is captured by value because the server calls the script on its own thread, after
  // this function has returned.
  return [body](const Request&) { return ScriptedHttpServer::Respond{200, body}; };
}

TEST(Proxy, LoopbackOnlyOriginsBypassTheEnvironmentProxy) {
  ScriptedHttpServer proxy(answer_as("proxy"));
  ScriptedHttpServer origin(answer_as("origin"));
  qx_remote_test::ScopedEnvironment environment;
  use_environment_proxy(environment, proxy.base_url());
  const ApiClient client = qx_remote_test::client_for({origin.base_url(), "http://localhost:1"});

  auto answer = get_unsigned(client);
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ((*answer)["via"], "origin");
  EXPECT_TRUE(proxy.requests().empty());
}

TEST(Proxy, AnHttpsOriginInTheListBringsTheEnvironmentProxyIn) {
  ScriptedHttpServer proxy(answer_as("proxy"));
  ScriptedHttpServer origin(answer_as("origin"));
  qx_remote_test::ScopedEnvironment environment;
  use_environment_proxy(environment, proxy.base_url());
  const ApiClient client = qx_remote_test::client_for({origin.base_url(), "https://cp.example.net"});

  auto answer = get_unsigned(client);
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ((*answer)["via"], "proxy");
  const auto forwarded = proxy.requests();
  ASSERT_EQ(forwarded.size(), 1u);
  // A request sent to a proxy carries the full URL as its target, not just the path, which shows
  // that the client knew it was talking to a proxy.
  EXPECT_EQ(forwarded[0].target, origin.base_url() + "/v1/address-book");
  EXPECT_TRUE(origin.requests().empty());
}

}  // namespace
}  // namespace qx_remote_client_core::api
