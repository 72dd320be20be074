/*
 * Checks a status object shared by a thread that starts and ends sessions and one that displays
 * them and may ask for a stop. Activating sets the label and input mode and drops an earlier stop
 * request; clearing resets all of it. Three tests go through these steps on one thread, and the
 * last runs both sides at once.
 */
#include "client_core/session_status/visible_session_status.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using qx_remote_client_core::session_status::VisibleSessionStatus;

TEST(VisibleSessionStatus, LabelIsTheFirstEightCharactersNeverCutInsideOne) {
  // In the last row, eight bytes would end inside the second euro sign (2 + 2 + 3 + 1), whereas
  // the eight characters expected take 20 bytes. Shorter ids are kept whole.
  const struct {
    std::string session_id;
    std::string label;
  } cases[] = {
      {"0f3c2a9e-51b4-4c07-9d0e-6f7a8b9c0d1e", "0f3c2a9e"},
      {"abcde", "abcde"},
      {"", ""},
      {"éé€€😀😀ab-tail", "éé€€😀😀ab"},  // 2-, 3- and 4-byte characters
  };
  for (const auto& [session_id, label] : cases) {
    VisibleSessionStatus status;
    status.activate(session_id, false);
    EXPECT_EQ(status.snapshot().session_label, label);
  }
}

TEST(VisibleSessionStatus, ActivateAndClearMoveBetweenTheTwoStates) {
  VisibleSessionStatus status;
  EXPECT_FALSE(status.snapshot().active);
  status.activate("12345678-aaaa", true);
  auto shown = status.snapshot();
  EXPECT_TRUE(shown.active);
  EXPECT_TRUE(shown.input_allowed);
  status.activate("87654321-bbbb", false);  // a second activate replaces label and mode
  shown = status.snapshot();
  EXPECT_EQ(shown.session_label, "87654321");
  EXPECT_FALSE(shown.input_allowed);
  status.clear();
  shown = status.snapshot();
  EXPECT_FALSE(shown.active);
  EXPECT_FALSE(shown.session_label.has_value());
  EXPECT_FALSE(shown.input_allowed);
}

TEST(VisibleSessionStatus, StopRequestCountsOnlyWhileActive) {
  VisibleSessionStatus status;
  EXPECT_FALSE(status.request_stop());
  status.activate("session-1", false);
  EXPECT_FALSE(status.stop_requested()) << "a request made while idle must not end a later session";
  EXPECT_TRUE(status.request_stop());
  EXPECT_TRUE(status.stop_requested());
  // No clear comes in between: activating alone must drop the request made for the first session.
  status.activate("session-2", false);
  EXPECT_FALSE(status.stop_requested());
  EXPECT_TRUE(status.request_stop());
  status.clear();
  EXPECT_FALSE(status.stop_requested());
}

// The runner's thread activates and clears while the dashboard's thread draws and asks to stop.
// Run under ThreadSanitizer (the tsan preset) this also proves the absence of data races.
TEST(VisibleSessionStatus, ConcurrentRunnerAndDashboardSeeConsistentState) {
  VisibleSessionStatus status;
  std::atomic<bool> done{false};
  std::thread runner([&] {
    for (int round = 0; round < 20000; ++round) {
      status.activate(round % 2 == 0 ? "aaaaaaaa-even" : "bbbbbbbb-odd", round % 2 == 0);
      if (status.stop_requested()) status.clear();
      status.clear();
    }
    // Set after the last clear, so the loop below runs for as long as the state can change.
    done = true;
  });
  // Counted rather than asserted in the loop, because a fatal assertion would return while the
  // thread is still joinable, and that ends the program.
  int torn_labels = 0;
  while (!done) {
    const auto shown = status.snapshot();
    // No label is valid too, as the snapshot may fall between a clear and the next activate.
    if (shown.session_label && *shown.session_label != "aaaaaaaa" && *shown.session_label != "bbbbbbbb") {
      ++torn_labels;
    }
    (void)status.request_stop();
  }
  runner.join();
  EXPECT_EQ(torn_labels, 0);
  EXPECT_FALSE(status.snapshot().active);
}

}  // namespace
