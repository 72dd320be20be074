// The panel "Session history" without a window: what each entry reads as, when the worker is asked
// for the entries, and the two-step clearing.
#include "controller/desktop/state/session_history_panel.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include "tests/controller/desktop/state/desktop_app_fixture.hpp"
#include "tests/support/scoped_environment.hpp"

namespace {

using namespace qx_remote_test;
namespace store = qx_remote_client_core::store;

// Checks the session history panel: how a stored entry becomes a row of text, when the entries are
// requested again, and how clearing is confirmed. Two small helpers build the entries around one
// fixed time, so the expected strings can be written out in full. The loading and clearing tests
// change the app state through the panel's functions and then look at the command queue, with the
// time passed in by hand.
constexpr std::uint64_t asked_at = 1'797'413'400;  // 2026-12-16 09:30:00 UTC

store::HistoryEntry entry(std::string name, store::RequestedAccess requested,
                          store::HistoryEntry::Record what) {
  return {asked_at,       "3f1c0a52-6a0e-4d43-9a43-0d2f0a7c1001", std::move(name), "HTY-192-384P", requested,
          std::move(what)};
}

store::SessionRun run(store::SessionEnd ended_by, std::string error, std::string transport, std::string route,
                      std::uint64_t frames) {
  // A run ends 749 seconds after the request, which is 12 min 29 s and takes 09:30:00 to 09:42:29.
  return {asked_at + 749, ended_by, std::move(error), std::move(transport), std::move(route), frames};
}

class SessionHistoryPanelTest : public testing::Test {
 protected:
  void SetUp() override {
    // The rows show local time, so the zone is pinned to UTC; tzset makes the C library take up
    // the changed variable.
    environment_.set("TZ", "UTC");
    tzset();
  }
  void TearDown() override { tzset(); }

  ScopedEnvironment environment_;
};

TEST_F(SessionHistoryPanelTest, EachEntryReadsAsWhoAskedForWhatAndHowItWent) {
  using store::ConsentAnswer;
  using store::ConsentDecision;
  using store::RequestedAccess;
  using store::SessionEnd;
  // The name carries a line break, a direction mark, format characters and sheer length. The ##
  // and %s stay as plain text; 17 cleaned characters and 46 W make 63, and the ellipsis makes 64.
  const std::string hostile = "Bank##x\nforged \u202E%s" + std::string(10'000, 'W');
  // The row's last value marks trouble: it is true when the prompt could not be shown or the
  // session ended in an error, and false for an answer or a stop, which are someone's choice. An
  // empty transport or route drops its sentence, and 1 frame is written in the singular.
  const struct {
    store::HistoryEntry entry;
    HistoryRow row;
  } cases[] = {
      {entry("Helpdesk", RequestedAccess::Screen, ConsentDecision{ConsentAnswer::Declined}),
       {"2026-12-16 09:30:00", "Helpdesk (HTY-192-384P)", "Screen", "Declined", false}},
      {entry("Helpdesk", RequestedAccess::ScreenAndInput, ConsentDecision{ConsentAnswer::ViewOnly}),
       {"2026-12-16 09:30:00", "Helpdesk (HTY-192-384P)", "Screen + input", "Allowed: view only", false}},
      {entry("Helpdesk", RequestedAccess::ScreenAndInput, ConsentDecision{ConsentAnswer::ViewAndControl}),
       {"2026-12-16 09:30:00", "Helpdesk (HTY-192-384P)", "Screen + input", "Allowed: view and control",
        false}},
      {entry("Helpdesk", RequestedAccess::Screen, ConsentDecision{ConsentAnswer::PromptNotShown}),
       {"2026-12-16 09:30:00", "Helpdesk (HTY-192-384P)", "Screen", "Refused: the prompt could not be shown",
        true}},
      {entry("Helpdesk", RequestedAccess::Screen,
             run(SessionEnd::LocalStop, "", "WebRTC ICE (direct or TURN)", "direct protocol=udp", 640)),
       {"2026-12-16 09:30:00", "Helpdesk (HTY-192-384P)", "Screen",
        "Session until 09:42:29 (12 min 29 s), stopped on this device. Transport: WebRTC ICE (direct or "
        "TURN). Route: direct protocol=udp. 640 frames sent.",
        false}},
      {entry("Helpdesk", RequestedAccess::Screen,
             run(SessionEnd::RemoteStop, "", "encrypted WebSocket relay fallback", "relay protocol=unknown",
                 1)),
       {"2026-12-16 09:30:00", "Helpdesk (HTY-192-384P)", "Screen",
        "Session until 09:42:29 (12 min 29 s), stopped by the controller. Transport: encrypted WebSocket "
        "relay fallback. Route: relay protocol=unknown. 1 frame sent.",
        false}},
      // Ended before a transport was chosen; the error came from the control plane.
      {entry("Helpdesk", RequestedAccess::Screen,
             run(SessionEnd::Error, "session socket closed:\nforged\u202E", "", "", 0)),
       {"2026-12-16 09:30:00", "Helpdesk (HTY-192-384P)", "Screen",
        "Session until 09:42:29 (12 min 29 s), ended by an error: session socket closed: forged. 0 frames "
        "sent.",
        true}},
      {entry(hostile, RequestedAccess::Screen, ConsentDecision{ConsentAnswer::Declined}),
       {"2026-12-16 09:30:00", "Bank##x forged %s" + std::string(46, 'W') + "… (HTY-192-384P)", "Screen",
        "Declined", false}},
  };
  for (const auto& c : cases) EXPECT_EQ(history_row(c.entry), c.row) << c.row.outcome;
}

TEST_F(SessionHistoryPanelTest, TheFolderIsOneAddressWhateverItsName) {
  EXPECT_EQ(folder_url("/home/ana/.config/qx_remote"), "file:///home/ana/.config/qx_remote");
  // Slashes stay, while special bytes become % and two hex digits, so é, two bytes in UTF-8, gives
  // %C3%A9. Left alone, # or ? would end the path early and a space could split the address.
  EXPECT_EQ(folder_url("/home/a b/x#y%z?é;$(id)"), "file:///home/a%20b/x%23y%25z%3F%C3%A9%3B%24%28id%29");
}

TEST_F(SessionHistoryPanelTest, EntriesAreAskedForWhileThePanelIsShownAndThenEveryFewSeconds) {
  AppFixture f;
  reload_history_if_due(f.app, f.now);
  EXPECT_TRUE(f.sent().empty()) << "hidden panel";

  show_session_history(f.app, true);
  // Showing the panel makes a load due at once, without waiting for an interval first.
  reload_history_if_due(f.app, f.now);
  const auto first = f.sent();
  ASSERT_EQ(first.size(), 1U);
  EXPECT_EQ(std::get<command::LoadSessionHistory>(first[0]).limit, 200U);
  reload_history_if_due(f.app, f.now + history_reload_interval);
  EXPECT_TRUE(f.sent().empty()) << "not yet due";
  // The comparison is strict: exactly one interval is not enough, one millisecond more is.
  reload_history_if_due(f.app, f.now + history_reload_interval + std::chrono::milliseconds(1));
  EXPECT_EQ(count_of<command::LoadSessionHistory>(f.sent()), 1U);

  // Entries, folder and error arrive together, and an error does not keep the rows away. The line
  // break in the error becomes a space.
  f.apply(event::SessionHistoryLoaded{{entry("Helpdesk", store::RequestedAccess::Screen,
                                             store::ConsentDecision{store::ConsentAnswer::Declined})},
                                      "/home/ana/.config/qx_remote",
                                      "cannot read session history:\nforged"});
  ASSERT_EQ(f.app.history.rows.size(), 1U);
  EXPECT_EQ(f.app.history.rows[0].outcome, "Declined");
  EXPECT_EQ(f.app.history.folder, "/home/ana/.config/qx_remote");
  EXPECT_EQ(f.app.history.error, "cannot read session history: forged");
}

TEST_F(SessionHistoryPanelTest, ClearingTakesAConfirmation) {
  AppFixture f;
  show_session_history(f.app, true);
  confirm_clear_history(f.app);
  EXPECT_EQ(count_of<command::ClearSessionHistory>(f.sent()), 0U) << "confirmed without being asked";

  ask_to_clear_history(f.app);
  cancel_clear_history(f.app);
  confirm_clear_history(f.app);
  EXPECT_EQ(count_of<command::ClearSessionHistory>(f.sent()), 0U) << "cancelled";

  ask_to_clear_history(f.app);
  // Hiding the panel withdraws the question, so a confirmation after coming back cannot clear the
  // history on the strength of an earlier one.
  show_session_history(f.app, false);
  show_session_history(f.app, true);
  confirm_clear_history(f.app);
  EXPECT_EQ(count_of<command::ClearSessionHistory>(f.sent()), 0U) << "the panel was left";

  ask_to_clear_history(f.app);
  EXPECT_TRUE(f.app.history.confirming_clear);
  // The first confirmation uses up the question, so a double click sends one command.
  confirm_clear_history(f.app);
  confirm_clear_history(f.app);
  EXPECT_EQ(count_of<command::ClearSessionHistory>(f.sent()), 1U);
  EXPECT_FALSE(f.app.history.confirming_clear);
}

}  // namespace
