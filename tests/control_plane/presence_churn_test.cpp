#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "tests/control_plane/test_client.hpp"
#include "tests/support/control_plane_process.hpp"

namespace qx_remote_control_plane_test {
namespace {

using namespace std::chrono_literals;
using qx_remote_test::ControlPlaneProcess;
using testing::HasSubstr;
using testing::Not;

// The resident memory of a process in KiB (VmRSS), or -1 when it cannot be read.
std::int64_t resident_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6));
  }
  return -1;
}

// One round of sockets that end before authenticating: `silent` of them are left to the
// authentication deadline while `closed` others are opened and closed again without a word.
void churn(const Origin& origin, int silent, int closed) {
  std::vector<std::unique_ptr<TestSocket>> waiting;
  for (int i = 0; i < silent; ++i) waiting.push_back(TestSocket::open(origin, "/v1/ws/presence"));
  for (int i = 0; i < closed; ++i) {
    auto socket = TestSocket::open(origin, "/v1/ws/presence");
    ASSERT_TRUE(socket) << "socket " << i;
    socket->close();
  }
  for (auto& socket : waiting) {
    ASSERT_TRUE(socket);
    EXPECT_TRUE(socket->closed_within(15s)) << "not dropped at the authentication deadline";
  }
}

TEST(PresenceChurn, SocketsThatEndBeforeAuthenticatingLeaveNothingBehind) {
  // A small quarantine of freed memory under AddressSanitizer, so that what the server frees shows
  // in its resident memory (other builds ignore the variable).
  ControlPlaneProcess server({{}, {}, {{"ASAN_OPTIONS", "quarantine_size_mb=2"}}});
  ASSERT_EQ(server.failure(), "");
  const Origin origin{"127.0.0.1", server.port()};
  // A first round brings the allocator's pools to their working size.
  churn(origin, 200, 1000);
  const std::int64_t before = resident_kib(server.pid());
  ASSERT_GT(before, 0);
  for (int round = 0; round < 2; ++round) churn(origin, 200, 1000);

  // A socket whose state is never released keeps about 8 KiB: the 2,400 sockets since `before`
  // would hold some 20 MiB, five times the margin. The last ones may take a moment to go.
  constexpr std::int64_t kMarginKib = 4 * 1024;
  std::int64_t after = resident_kib(server.pid());
  for (int attempt = 0; attempt < 50 && after - before > kMarginKib; ++attempt) {
    std::this_thread::sleep_for(100ms);
    after = resident_kib(server.pid());
  }
  EXPECT_LE(after - before, kMarginKib) << "before " << before << " KiB, after " << after << " KiB";

  EXPECT_EQ(http_request(origin, "GET", "/healthz").status, 200);
  EXPECT_EQ(server.stop(), 0);
  EXPECT_THAT(server.standard_error(), Not(HasSubstr("Sanitizer")));
  EXPECT_THAT(server.standard_error(), Not(HasSubstr("runtime error")));
}

}  // namespace
}  // namespace qx_remote_control_plane_test
