#pragma once

#include <gtest/gtest.h>

#include <ctime>

#include "tests/control_plane/in_process_server.hpp"

namespace qx_remote_control_plane_test {

// The clock of a test against a server process, which reads the same one.
inline std::int64_t system_clock() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

// `controller` claims a fresh code of `target`: the target becomes controllable for the controller.
inline void pair(TestDevice& controller, TestDevice& target) {
  const HttpAnswer code = target.call("POST", "/v1/pairing-codes");
  ASSERT_EQ(code.status, 200) << code.text;
  const HttpAnswer claim = controller.call("POST", "/v1/pairings/claim", {{"code", code.body["code"]}});
  ASSERT_EQ(claim.status, 200) << claim.text;
}

// Creates a session request from `controller` to `target` and returns its id.
inline std::string request_session(TestDevice& controller, const TestDevice& target,
                                   const nlohmann::json& permissions = {"screen_view"}) {
  const HttpAnswer answer = controller.call(
      "POST", "/v1/sessions", {{"requested_permissions", permissions}, {"target_device_id", target.id()}});
  EXPECT_EQ(answer.status, 200) << answer.text;
  return answer.body.value("session_id", "");
}

inline HttpAnswer accept(TestDevice& target, const std::string& session_id,
                         const nlohmann::json& granted = {"screen_view"}) {
  return target.call("POST", "/v1/sessions/" + session_id + "/accept", {{"granted_permissions", granted}});
}

}  // namespace qx_remote_control_plane_test
