// The window's state changes without a window: the event table, the periodic refresh, the
// pairing code's countdown and the sharing banner, with the test playing the network worker.
#include <gtest/gtest.h>

#include "tests/controller/desktop/state/desktop_app_fixture.hpp"

namespace {

using namespace qx_remote_test;
using namespace std::chrono_literals;

// Checks how the window's state reacts when worker events and the clock are fed to it by hand. A
// test builds a fixture, applies events or sets fields directly, and calls the per-frame functions
// with an explicit time. It then checks the state, the queued commands and the calls recorded by
// the fake texture and full-screen port. Taking the commands empties the queue, so a later count
// covers what was sent since the previous look.
TEST(DesktopAppState, StartsInTheLegalStateLoadingTheIdentity) {
  AppFixture f;
  EXPECT_EQ(window_state(f.app), WindowState::Legal);
  EXPECT_EQ(f.app.status, "Loading protected device identity...");
  EXPECT_EQ(f.app.register_name, "Linux support workstation");
  EXPECT_TRUE(f.app.fit_to_window);
  EXPECT_EQ(f.app.zoom, 1.0F);
  EXPECT_EQ(f.app.monitor_count, 1);
}

TEST(DesktopAppState, IdentityLoadedSetsStateStatusAndRefresh) {
  struct Case {
    std::optional<std::string> device_id;
    bool legal_accepted;
    WindowState state;
    std::string status;
    std::size_t refreshes;
  };
  // Legal acceptance is checked before registration: a device with an id but no acceptance still
  // lands in Legal. A Refresh goes out only when both are present.
  const Case cases[] = {
      {std::nullopt, false, WindowState::Legal,
       "Review and accept legal version 2026-08-25-input-pilot to continue", 0},
      {"dev-1", false, WindowState::Legal,
       "Review and accept legal version 2026-08-25-input-pilot to continue", 0},
      {std::nullopt, true, WindowState::Register, "Register this Linux device to continue", 0},
      {"dev-1", true, WindowState::Dashboard, "Identity ready", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status + " " + c.device_id.value_or("-"));
    AppFixture f;
    f.apply(event::IdentityLoaded{c.device_id, c.legal_accepted});
    // The periodic rule runs in the same frame and must not add a second Refresh.
    refresh_if_due(f.app, f.now);
    EXPECT_EQ(window_state(f.app), c.state);
    EXPECT_EQ(f.app.status, c.status);
    EXPECT_EQ(f.app.legal_confirmed, c.legal_accepted);
    EXPECT_EQ(count_of<command::Refresh>(f.sent()), c.refreshes);
  }
}

TEST(DesktopAppState, PeriodicRefreshNeedsStrictlyMoreThanTenSeconds) {
  AppFixture f;
  f.apply(event::IdentityLoaded{"dev-1", true});
  (void)f.sent();
  f.apply(event::AddressBookLoaded{});
  refresh_if_due(f.app, f.now + 10s);
  EXPECT_EQ(count_of<command::Refresh>(f.sent()), 0U) << "exactly ten seconds";
  refresh_if_due(f.app, f.now + 10s + 1ms);
  EXPECT_EQ(count_of<command::Refresh>(f.sent()), 1U);
  // The last refresh was at 10.001 s, so 4.999 s have passed here and nothing is due.
  refresh_if_due(f.app, f.now + 15s);
  EXPECT_EQ(count_of<command::Refresh>(f.sent()), 0U) << "the clock restarted at the refresh";

  f.app.session_busy = true;
  refresh_if_due(f.app, f.now + 60s);
  EXPECT_EQ(count_of<command::Refresh>(f.sent()), 0U) << "no refresh during a session";
}

TEST(DesktopAppState, FirstEligibleFrameRefreshesAtOnce) {
  AppFixture f;
  // The fields are set directly because IdentityLoaded would send a Refresh itself. With no
  // refresh behind it, the first check has no interval to wait for.
  f.app.device_id = "dev-1";
  f.app.legal_accepted = true;
  refresh_if_due(f.app, f.now);
  EXPECT_EQ(count_of<command::Refresh>(f.sent()), 1U);
}

TEST(DesktopAppState, StatusTextMarksBusyOnlyForActiveAndWaitingPrefixes) {
  // The match is on the start of the text and is case-sensitive: "active session" does not count,
  // and neither does "Wait", which is shorter than the prefix.
  const std::pair<std::string, bool> cases[] = {
      {"ACTIVE", true},
      {"ACTIVE session 1 — WebRTC ICE (direct or TURN) (direct) — screen only", true},
      {"Waiting for visible consent on ABC-123", true},
      {"Session ended", false},
      {"Wait", false},
      {"", false},
      {"active session", false},
  };
  for (const auto& [text, busy] : cases) {
    AppFixture f;
    f.app.error = "old error";
    // Starting from the opposite value proves that the event writes the flag in both directions.
    f.app.session_busy = !busy;
    f.apply(event::StatusText{text});
    EXPECT_EQ(f.app.session_busy, busy) << text;
    EXPECT_EQ(f.app.status, text);
    EXPECT_FALSE(f.app.error);
  }
}

TEST(DesktopAppState, RemoteFramesCreateTheTextureOnceThenReplaceIt) {
  AppFixture f;
  // The arguments are width, height, monitor index and monitor count. A count of 0 would read as
  // "1 of 0" in the toolbar, hence the minimum of 1.
  f.apply(AppFixture::frame(4, 2, 0, 0));
  ASSERT_TRUE(f.app.live_texture);
  EXPECT_EQ(f.app.monitor_count, 1) << "a count of 0 is stored as 1";
  EXPECT_TRUE(f.app.session_busy);
  f.apply(AppFixture::frame(4, 2, 1, 3));
  // The width changes from 4 to 8 and the texture is still replaced under the same handle: one
  // creation and two replacements for three frames.
  f.apply(AppFixture::frame(8, 2, 2, 3));
  EXPECT_EQ(f.port.created.size(), 1U);
  ASSERT_EQ(f.port.replaced.size(), 2U);
  EXPECT_EQ(f.port.replaced[1].texture, *f.app.live_texture);
  EXPECT_EQ(f.app.frame_width, 8U);
  EXPECT_EQ(f.app.monitor_index, 2);
  EXPECT_EQ(f.app.monitor_count, 3);
}

TEST(DesktopAppState, FrameWhoseBytesDoNotMatchItsSizeIsNotShown) {
  AppFixture f;
  auto frame = AppFixture::frame(4, 2);
  // A 4×2 picture at four bytes a pixel needs 32 bytes. With 31 an upload would read past the end
  // of the buffer, so the frame has to be dropped before it reaches the port.
  frame.rgba.pop_back();
  f.apply(std::move(frame));
  EXPECT_FALSE(f.app.live_texture);
  EXPECT_TRUE(f.port.created.empty());
}

TEST(DesktopAppState, ErrorTextKeepsPictureButEndsTheSession) {
  AppFixture f;
  f.apply(AppFixture::frame(4, 2, 1, 2));
  f.apply(event::TargetInfo{"0.5.10", "adaptive-1920-v1"});
  f.apply(event::InputGranted{true});
  f.apply(event::StatusText{"ACTIVE session"});
  // Set on the state alone, without a call to the port, so the one false recorded at the end comes
  // from closing the view.
  f.app.fullscreen = true;
  f.apply(event::ErrorText{"peer went away"});
  EXPECT_EQ(f.app.error, "peer went away");
  EXPECT_EQ(f.app.status, "Session ended") << "the status line no longer claims an active session";
  EXPECT_TRUE(f.app.live_texture);
  EXPECT_EQ(f.app.monitor_index, 1);
  EXPECT_EQ(f.app.monitor_count, 2);
  EXPECT_TRUE(f.app.fullscreen);
  EXPECT_FALSE(f.app.session_busy);
  // What belonged to the peer goes at once: the input permission, its version and its profile. The
  // last picture, the monitor position and full screen stay for the user to look at.
  EXPECT_FALSE(f.app.input_granted);
  EXPECT_FALSE(f.app.target_version);
  EXPECT_FALSE(f.app.target_profile);
  EXPECT_TRUE(f.port.released.empty());
  // The live view now offers the way back; taking it shows the devices again.
  EXPECT_TRUE(f.app.live_view_ended_by_error);
  close_live_view(f.app, f.port);
  EXPECT_EQ(window_state(f.app), WindowState::Legal);  // not registered in this fixture
  EXPECT_FALSE(f.app.live_texture);
  EXPECT_EQ(f.port.released.size(), 1U);
  EXPECT_EQ(f.port.fullscreen, std::vector<bool>{false});
}

// A session that ran for more than the refresh interval and then failed: the refresh that its end
// lets through at once must not take the error off the screen before the user has left the view.
TEST(DesktopAppState, FailedSessionsErrorStaysUntilTheUserLeavesTheLiveView) {
  AppFixture f;
  f.apply(event::IdentityLoaded{"ABC-123-456D", true});
  f.apply(event::AddressBookLoaded{});
  (void)f.sent();
  f.apply(event::StatusText{"ACTIVE session 1 — encrypted WebSocket relay fallback"});
  f.apply(AppFixture::frame(4, 2));
  f.now += 60s;
  refresh_if_due(f.app, f.now);
  EXPECT_EQ(count_of<command::Refresh>(f.sent()), 0U) << "no refresh while the session runs";

  f.apply(event::ErrorText{"target stopped answering"});
  // The error cleared the busy flag and 60 s have passed, so the overdue refresh goes out in this
  // very frame.
  refresh_if_due(f.app, f.now);
  ASSERT_EQ(count_of<command::Refresh>(f.sent()), 1U);
  // An arriving book normally clears the error shown. This one must not, because the error belongs
  // to a session whose last picture is still open.
  f.apply(event::AddressBookLoaded{});
  EXPECT_EQ(f.app.error, "target stopped answering");
  EXPECT_EQ(f.app.status, "Session ended");
  f.apply(event::PairingCodeCreated{"12345678", 300});
  f.now += 30s;
  refresh_if_due(f.app, f.now);
  f.apply(event::AddressBookLoaded{});
  EXPECT_EQ(f.app.error, "target stopped answering");
  // The kept texture holds the window in Live although the session is over.
  EXPECT_EQ(window_state(f.app), WindowState::Live);

  close_live_view(f.app, f.port);  // "Back to devices"
  EXPECT_EQ(window_state(f.app), WindowState::Dashboard);
  EXPECT_FALSE(f.app.error);
}

// The same for a request that fails before any picture: the error stays beside "Session ended"
// through the refreshes until the user's next action reports its own outcome.
TEST(DesktopAppState, FailedRequestsErrorStaysUntilTheNextOutcome) {
  AppFixture f;
  f.apply(event::IdentityLoaded{"ABC-123-456D", true});
  // This status makes the session busy before a frame exists, so the error that follows counts as
  // the session's and not as a refresh's.
  f.apply(event::StatusText{"Waiting for visible consent on XYZ-111-222Q"});
  f.apply(event::ErrorText{"target rejected the session"});
  EXPECT_EQ(f.app.status, "Session ended");
  f.now += 11s;
  refresh_if_due(f.app, f.now);
  f.apply(event::AddressBookLoaded{});
  EXPECT_EQ(f.app.error, "target rejected the session");
  f.apply(event::StatusText{"Paired with XYZ-111-222Q"});
  EXPECT_FALSE(f.app.error);
  // An error of a refresh, not of a session, goes with the next book as before.
  f.apply(event::ErrorText{"control plane returned 503 Service Unavailable: busy"});
  EXPECT_EQ(f.app.status, "Paired with XYZ-111-222Q");
  f.apply(event::AddressBookLoaded{});
  EXPECT_FALSE(f.app.error);
}

TEST(DesktopAppState, ErrorWithoutPictureOffersNoWayBack) {
  AppFixture f;
  f.apply(event::ErrorText{"target rejected the session"});
  EXPECT_FALSE(f.app.live_view_ended_by_error);
}

TEST(DesktopAppState, SessionEndedReleasesThePictureAndLeavesFullScreen) {
  AppFixture f;
  f.apply(AppFixture::frame(4, 2, 2, 3));
  f.apply(event::TargetInfo{"0.5.10", std::nullopt});
  f.apply(event::InputGranted{true});
  f.app.fullscreen = true;
  // Copied out first, because ending the session empties the optional and the handle would be lost
  // for the comparison.
  const TextureHandle texture = *f.app.live_texture;
  // Unlike an error, a regular end takes the picture away without a further step by the user. The
  // monitor index goes from 2 back to 0 and the count from 3 to 1.
  f.apply(event::SessionEnded{});
  EXPECT_FALSE(f.app.live_texture);
  EXPECT_EQ(f.port.released, std::vector<TextureHandle>{texture});
  EXPECT_EQ(f.port.fullscreen, std::vector<bool>{false});
  EXPECT_FALSE(f.app.fullscreen);
  EXPECT_EQ(f.app.status, "Session ended");
  EXPECT_FALSE(f.app.session_busy);
  EXPECT_FALSE(f.app.input_granted);
  EXPECT_FALSE(f.app.target_version);
  EXPECT_EQ(f.app.monitor_index, 0);
  EXPECT_EQ(f.app.monitor_count, 1);
  // The next session gets a texture of its own.
  f.apply(AppFixture::frame(4, 2));
  EXPECT_EQ(f.port.created.size(), 2U);
}

TEST(DesktopAppState, EventsAreDrainedInArrivalOrder) {
  AppFixture f;
  ASSERT_TRUE(f.events_in.send(event::StatusText{"first"}));
  ASSERT_TRUE(f.events_in.send(event::ErrorText{"second"}));
  ASSERT_TRUE(f.events_in.send(event::StatusText{"third"}));
  // One drain handles the three waiting events in a row. If the error were handled last, it would
  // still be set afterwards.
  drain_events(f.app, f.now, f.port);
  EXPECT_EQ(f.app.status, "third");
  EXPECT_FALSE(f.app.error) << "the later status cleared the error";
}

TEST(DesktopAppState, PairingCodeCountsDownAndExpires) {
  AppFixture f;
  f.apply(event::PairingCodeCreated{"12345678", 300});
  EXPECT_EQ(f.app.status, "One-time pairing code created");
  EXPECT_EQ(pairing_seconds_left(f.app, f.now), 300U);
  EXPECT_EQ(pairing_seconds_left(f.app, f.now + 1500ms), 298U) << "rounded down";
  expire_pairing_code(f.app, f.now + 299s);
  EXPECT_TRUE(f.app.pairing_code);
  // The end itself counts as expired: at 299 s the code is kept, at exactly 300 s it is removed.
  // From then on the countdown reads 0.
  expire_pairing_code(f.app, f.now + 300s);
  EXPECT_FALSE(f.app.pairing_code);
  EXPECT_EQ(pairing_seconds_left(f.app, f.now + 400s), 0U);

  f.apply(event::PairingCodeCreated{"87654321", 0});
  expire_pairing_code(f.app, f.now);
  EXPECT_FALSE(f.app.pairing_code) << "a lifetime of 0 ends at the next frame";
}

// A code can be claimed once, and the claim puts the claiming controller into this device's book:
// the code goes with the first refresh that shows a device the book did not hold before.
TEST(DesktopAppState, PairingCodeGoesOnceItsClaimerAppearsInTheBook) {
  using Ids = std::vector<std::string>;
  struct Case {
    const char* name;
    std::optional<Ids> book_before_code;
    std::vector<Ids> books_after_code;
    bool code_shown;
  };
  // The comparison looks for additions: going from A to A, B removes the code, going from A, B to
  // A keeps it. Without an earlier book, the first one after the code cannot tell a claimer from
  // an old entry, so it sets the baseline and a later one decides.
  const Case cases[] = {
      {"a new device", Ids{"A"}, {Ids{"A", "B"}}, false},
      {"the same devices", Ids{"A"}, {Ids{"A"}, Ids{"A"}}, true},
      {"a device gone", Ids{"A", "B"}, {Ids{"A"}}, true},
      {"no book before the code: the first one is the baseline", std::nullopt, {Ids{"A"}}, true},
      {"no book before the code, then a new device", std::nullopt, {Ids{"A"}, Ids{"A", "C"}}, false},
  };
  const auto book = [](const Ids& ids) {
    event::AddressBookLoaded loaded;
    for (const auto& id : ids) loaded.address_book.devices.emplace_back().public_id = id;
    return loaded;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture f;
    if (c.book_before_code) f.apply(book(*c.book_before_code));
    f.apply(event::PairingCodeCreated{"12345678", 300});
    for (const auto& ids : c.books_after_code) f.apply(book(ids));
    EXPECT_EQ(f.app.pairing_code.has_value(), c.code_shown);
    // Code and deadline have to vanish together, or a countdown would be left for nothing.
    EXPECT_EQ(f.app.pairing_expires.has_value(), c.code_shown);
  }
  // A newer code starts from the book as it is then.
  AppFixture f;
  f.apply(book({"A"}));
  f.apply(event::PairingCodeCreated{"12345678", 300});
  f.apply(book({"A", "B"}));
  f.apply(event::PairingCodeCreated{"87654321", 300});
  // B was in the book when the second code was made, so its presence is no claim. Against the
  // first code's baseline of A alone, this same book removed the code.
  f.apply(book({"A", "B"}));
  EXPECT_EQ(f.app.pairing_code, "87654321");
}

TEST(DesktopAppState, RegisterSendsTheTrimmedName) {
  AppFixture f;
  f.app.register_name = "  Front desk \t";
  press_register(f.app);
  // A name of spaces trims to nothing and sends no command, so the two presses yield one
  // RegisterDevice.
  f.app.register_name = "   ";
  press_register(f.app);
  const auto sent = f.sent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(std::get<command::RegisterDevice>(sent[0]).display_name, "Front desk");
}

TEST(DesktopAppState, SharingTitleAndBanner) {
  using qx_remote_client_core::session_status::VisibleSessionSnapshot;
  EXPECT_EQ(title_for(VisibleSessionSnapshot{}), "qx_remote 0.5.10 - Remote support");
  EXPECT_EQ(title_for(VisibleSessionSnapshot{"ab12cd34", true, false}),
            "qx_remote 0.5.10 — ACTIVE SCREEN SHARING — use Stop");
  EXPECT_EQ(sharing_banner_text(VisibleSessionSnapshot{"ab12cd34", true, true}),
            "Session ab12cd34 — SCREEN + INPUT");
  EXPECT_EQ(sharing_banner_text(VisibleSessionSnapshot{std::nullopt, true, false}),
            "Session active — SCREEN ONLY");
  // The label is the control plane's session id.
  EXPECT_EQ(sharing_banner_text(VisibleSessionSnapshot{"ab12\n\u202Ecd34", true, false}),
            "Session ab12 cd34 — SCREEN ONLY");
}

}  // namespace
