#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/client_core/api/api_test_support.hpp"
#include "tests/client_core/api/scripted_http_server.hpp"

namespace qx_remote_client_core::api {
namespace {

using qx_remote_test::ScriptedHttpServer;
using Request = ScriptedHttpServer::Request;

// Points the environment's proxy settings at `proxy_url` for the life of the object.
class EnvironmentProxy {
 public:
  explicit EnvironmentProxy(const std::string& proxy_url) {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      set(name, proxy_url.c_str());
    }
    for (const char* name : {"no_proxy", "NO_PROXY"}) set(name, nullptr);
  }
  ~EnvironmentProxy() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

ScriptedHttpServer::Script answer_as(const char* who) {
  const std::string body = std::string(R"({"via":")") + who + R"("})";
  return [body](const Request&) { return ScriptedHttpServer::Respond{200, body}; };
}

TEST(Proxy, LoopbackOnlyOriginsBypassTheEnvironmentProxy) {
  ScriptedHttpServer proxy(answer_as("proxy"));
  ScriptedHttpServer origin(answer_as("origin"));
  EnvironmentProxy environment(proxy.base_url());
  const ApiClient client = qx_remote_test::client_for({origin.base_url(), "http://localhost:1"});

  auto answer = qx_remote_test::run_awaitable(client.send_json([](std::string_view base_url) {
    return HttpRequest{"GET", std::string(base_url) + "/v1/address-book", {}, std::nullopt};
  }));
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ((*answer)["via"], "origin");
  EXPECT_TRUE(proxy.requests().empty());
}

TEST(Proxy, AnHttpsOriginInTheListBringsTheEnvironmentProxyIn) {
  ScriptedHttpServer proxy(answer_as("proxy"));
  ScriptedHttpServer origin(answer_as("origin"));
  EnvironmentProxy environment(proxy.base_url());
  const ApiClient client = qx_remote_test::client_for({origin.base_url(), "https://cp.example.net"});

  auto answer = qx_remote_test::run_awaitable(client.send_json([](std::string_view base_url) {
    return HttpRequest{"GET", std::string(base_url) + "/v1/address-book", {}, std::nullopt};
  }));
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ((*answer)["via"], "proxy");
  const auto forwarded = proxy.requests();
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].target, origin.base_url() + "/v1/address-book");
  EXPECT_TRUE(origin.requests().empty());
}

}  // namespace
}  // namespace qx_remote_client_core::api
