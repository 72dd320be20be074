/*
 * Exercises the session history, a file with one JSON entry per line that is appended to, read
 * newest first, compacted to its bounds and cleared. The fixture builds a new SessionHistory for
 * each call, so what a test sees comes from the file and not from memory. Tests also write the
 * file directly to set up cut lines, wide permissions or a full history. The last one runs two
 * writers at once while compaction replaces the file.
 */
#include "client_core/store/session_history.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client_core/store/history_entry_json.hpp"
#include "tests/support/spawned_process.hpp"

namespace qx_remote_client_core::store {
namespace {

namespace fs = std::filesystem;

constexpr fs::perms owner_only = fs::perms::owner_read | fs::perms::owner_write;

std::string file_contents(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Counts line feeds, so an unfinished last line is not included.
std::size_t lines_of(const fs::path& path) {
  const std::string contents = file_contents(path);
  return static_cast<std::size_t>(std::ranges::count(contents, '\n'));
}

// An entry for a consent decision. 1000 + at % 1000 has four digits for each value of at, so the
// id keeps its length: 300 gives 1300 and 10,001 gives 1001. Ids repeat after a thousand, so tests
// tell entries apart by their time.
HistoryEntry asked(std::uint64_t at, std::string name, ConsentAnswer answer,
                   RequestedAccess requested = RequestedAccess::Screen) {
  return {at,
          "3f1c0a52-6a0e-4d43-9a43-0d2f0a7c" + std::to_string(1000 + at % 1000),
          std::move(name),
          "HTY-192-384P",
          requested,
          ConsentDecision{answer}};
}

// An entry for a session that ran: the same layout as asked(), but the last field holds a
// SessionRun instead of a ConsentDecision.
HistoryEntry session(std::uint64_t at, SessionRun run) {
  return {at,
          "9d0e7c11-2b7a-4c55-8f55-1e3a6b2d" + std::to_string(1000 + at % 1000),
          "Helpdesk",
          "HTY-192-384P",
          RequestedAccess::Screen,
          std::move(run)};
}

class SessionHistoryTest : public testing::Test {
 protected:
  fs::path path() const { return directory_.path() / "qx_remote" / "session_history.jsonl"; }
  SessionHistory history(HistoryBounds bounds = {}) const { return SessionHistory(path(), bounds); }

  // Reads with the default bounds, whatever bounds the entries were written with. On an error it
  // records a failure and returns an empty list, so the caller does not touch a missing value.
  std::vector<HistoryEntry> newest(std::size_t limit = 1000) const {
    auto entries = history().newest(limit);
    EXPECT_TRUE(entries) << entries.error().to_string();
    return entries ? *entries : std::vector<HistoryEntry>{};
  }

  qx_remote_test::TemporaryDirectory directory_;
};

TEST_F(SessionHistoryTest, LivesBesideTheIdentity) {
  EXPECT_EQ(SessionHistory::beside_identity(directory_.path() / "qx_remote" / "device.identity").path(),
            path());
  EXPECT_TRUE(newest().empty()) << "no file yet";
}

// Each way a request can go, written as it happens and read back newest first, exactly as
// recorded: the names of a hostile control plane included, one line each.
TEST_F(SessionHistoryTest, EveryDecisionAndSessionIsReadBackNewestFirstAndLiterally) {
  // Combines a line break, a right-to-left override, a format specifier and great length. The
  // entry must come back equal, so none of it may be changed, and the name has to stay within the
  // text limit.
  const std::string hostile = "Bank##hidden\nforged line \u202E.neercs %s " + std::string(10'000, 'W');
  const std::vector<HistoryEntry> written = {
      asked(100, "Helpdesk", ConsentAnswer::Declined),
      asked(200, "Helpdesk", ConsentAnswer::PromptNotShown, RequestedAccess::ScreenAndInput),
      asked(300, "Helpdesk", ConsentAnswer::ViewOnly, RequestedAccess::ScreenAndInput),
      session(301, {.ended_at = 420,
                    .ended_by = SessionEnd::LocalStop,
                    .error = "",
                    .transport = "WebRTC ICE (direct or TURN)",
                    .route = "direct udp",
                    .frames_sent = 640}),
      asked(500, "Helpdesk", ConsentAnswer::ViewAndControl),
      session(501, {.ended_at = 503,
                    .ended_by = SessionEnd::Error,
                    .error = "session socket closed: connection reset",
                    .transport = "encrypted WebSocket relay fallback",
                    .route = "relay unknown",
                    .frames_sent = 3}),
      session(600, {.ended_at = 660,
                    .ended_by = SessionEnd::RemoteStop,
                    .error = "",
                    .transport = "WebRTC ICE (direct or TURN)",
                    .route = "relay udp",
                    .frames_sent = 0}),
      asked(700, hostile, ConsentAnswer::Declined),
  };
  for (const auto& entry : written) ASSERT_TRUE(history().append(entry)) << history_line(entry);

  // Reverse iterators turn the written order into newest first; newest(2) must give the last two
  // appended.
  EXPECT_EQ(newest(), std::vector<HistoryEntry>(written.rbegin(), written.rend()));
  EXPECT_EQ(newest(2), std::vector<HistoryEntry>(written.rbegin(), written.rbegin() + 2));
  EXPECT_EQ(lines_of(path()), written.size()) << "a line break in a name forged a line";
  EXPECT_EQ(fs::status(path()).permissions(), owner_only);
}

TEST_F(SessionHistoryTest, ALineCutByACrashIsSkippedAndSwallowsNothingAfterIt) {
  const HistoryEntry first = asked(100, "Helpdesk", ConsentAnswer::Declined);
  const HistoryEntry later = asked(300, "Second desk", ConsentAnswer::ViewOnly);
  ASSERT_TRUE(history().append(first));
  const std::string cut = history_line(asked(200, "Cut", ConsentAnswer::ViewOnly));
  // Appends the first half of a line with no line feed, as a write broken off midway would leave
  // it.
  std::ofstream(path(), std::ios::app) << cut.substr(0, cut.size() / 2);

  EXPECT_EQ(newest(), std::vector<HistoryEntry>{first});
  // The append has to start on a line of its own; joined to the cut text, this entry would be
  // unreadable too.
  ASSERT_TRUE(history().append(later));
  EXPECT_EQ(newest(), (std::vector<HistoryEntry>{later, first}));
}

TEST_F(SessionHistoryTest, AFileLeftReadableByOthersIsNarrowedOnTheNextAppend) {
  fs::create_directories(path().parent_path());
  std::ofstream(path()) << history_line(asked(100, "Helpdesk", ConsentAnswer::Declined)) << '\n';
  // Compaction is not needed for two entries, so the narrowing has to come from the append itself.
  fs::permissions(path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(history().append(asked(200, "Helpdesk", ConsentAnswer::Declined)));
  EXPECT_EQ(fs::status(path()).permissions(), owner_only);
  EXPECT_EQ(newest().size(), 2U);
}

TEST_F(SessionHistoryTest, BothBoundsHoldAndTheNewestEntriesStay) {
  struct Case {
    const char* what;
    HistoryBounds bounds;
  };
  // In each case one bound is tight and the other is out of reach for 60 short entries, so each is
  // seen to work alone.
  for (const Case& c : {Case{"entries", {.max_entries = 20, .max_bytes = 1 << 20}},
                        Case{"bytes", {.max_entries = 1000, .max_bytes = 4096}}}) {
    fs::remove(path());
    for (std::uint64_t at = 1; at <= 60; ++at) {
      ASSERT_TRUE(history(c.bounds).append(asked(at, "Helpdesk", ConsentAnswer::Declined))) << c.what;
      // Checked after each append, not just at the end: the file may not pass its bound even for a
      // while between calls.
      ASSERT_LE(lines_of(path()), c.bounds.max_entries) << c.what << " after " << at;
      ASSERT_LE(fs::file_size(path()), c.bounds.max_bytes) << c.what << " after " << at;
    }
    const auto kept = newest();
    ASSERT_FALSE(kept.empty()) << c.what;
    // Newest first, without a gap: compaction drops the oldest only.
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].at, 60 - i) << c.what;
    EXPECT_EQ(fs::status(path()).permissions(), owner_only) << c.what;
  }
}

// The product's own bounds, with the file filled up beforehand rather than by ten thousand appends.
TEST_F(SessionHistoryTest, ADefaultHistoryKeepsAtMostTenThousandEntriesAndFiveMegabytes) {
  fs::create_directories(path().parent_path());
  {
    // The inner block closes the stream, so its buffered lines are on disk before append() looks
    // at the file.
    std::ofstream file(path());
    for (std::uint64_t at = 1; at <= 10'000; ++at)
      file << history_line(asked(at, "Helpdesk", ConsentAnswer::Declined)) << '\n';
  }
  // This is entry 10,001, one over the bound, so the append must drop older ones and still keep
  // the new one.
  ASSERT_TRUE(history().append(asked(10'001, "Helpdesk", ConsentAnswer::ViewOnly)));
  EXPECT_LE(lines_of(path()), 10'000U);
  EXPECT_EQ(newest(1).at(0).at, 10'001U);

  {
    // Opening without append mode empties the file, so the second half starts from nothing.
    std::ofstream file(path());
    // Names at the text limit reach five megabytes in far fewer than 10,000 lines, so here the
    // byte bound takes effect and not the entry bound.
    const std::string name(history_text_limit, 'N');
    for (std::uint64_t at = 1; fs::file_size(path()) < 5 * 1024 * 1024; ++at) {
      file << history_line(asked(at, name, ConsentAnswer::Declined)) << '\n';
      // file_size() in the loop condition sees only what has left the stream's buffer, so without
      // this the loop would run past its mark.
      file.flush();
    }
  }
  ASSERT_TRUE(history().append(asked(1'000'000, "Helpdesk", ConsentAnswer::ViewOnly)));
  EXPECT_LE(fs::file_size(path()), 5U * 1024 * 1024);
  EXPECT_EQ(newest(1).at(0).at, 1'000'000U);
}

// A name beyond the text limit is cut on a character boundary: the file stays valid UTF-8 and the
// entry stays readable.
TEST_F(SessionHistoryTest, AnOverlongNameIsCutOnACharacterBoundary) {
  std::string name;
  while (name.size() < 2 * history_text_limit) name += "é";
  name.insert(0, "x");  // the limit falls inside a two-byte character
  ASSERT_TRUE(history().append(asked(100, name, ConsentAnswer::Declined)));
  const auto entries = newest();
  ASSERT_EQ(entries.size(), 1U);
  const std::string& kept = entries[0].controller_name;
  // After the one-byte x, two-byte characters start at odd offsets, so a cut at an even limit
  // would split one. With a limit of 8, x and three characters make 7 bytes, and the fourth no
  // longer fits whole.
  EXPECT_EQ(kept.size(), history_text_limit - 1);
  EXPECT_EQ(kept, name.substr(0, kept.size()));
}

TEST_F(SessionHistoryTest, ClearingForgetsEverythingAndRecordingGoesOn) {
  // Clearing a history that was never written counts as success.
  ASSERT_TRUE(history().clear()) << "no file yet";
  ASSERT_TRUE(history().append(asked(100, "Helpdesk", ConsentAnswer::Declined)));
  ASSERT_TRUE(history().clear());
  EXPECT_TRUE(newest().empty());
  const HistoryEntry later = asked(200, "Helpdesk", ConsentAnswer::ViewOnly);
  ASSERT_TRUE(history().append(later));
  EXPECT_EQ(newest(), std::vector<HistoryEntry>{later});
}

// Two writers (two instances of the program for one user, or the supervisor while the dashboard
// clears) while compaction keeps replacing the file: a line appended to a file that a compaction
// has just replaced would be lost, so each writer's last entry must be there at the end, unless the
// bounds themselves dropped it (the other writer, running ahead of it under load, appended a whole
// history's worth after it).
TEST_F(SessionHistoryTest, WritersThatMeetACompactionLoseNoNewLines) {
  // Together the writers append 300 entries against a bound of 30, so the file is compacted again
  // and again while the other thread is appending.
  const HistoryBounds bounds{.max_entries = 30, .max_bytes = 1 << 20};
  constexpr std::uint64_t per_writer = 150;
  std::atomic<std::uint64_t> appended = 0;
  // Each thread writes its own slot, and the slots are read after join(), so the array needs no
  // atomics.
  std::array<std::uint64_t, 2> last_ticket{};
  const auto write = [&](std::size_t writer) {
    // Writer 0 uses times 1000 to 1149 and writer 1 uses 2000 to 2149, so a time identifies its
    // writer.
    const std::uint64_t first = 1000 * (writer + 1);
    for (std::uint64_t at = first; at < first + per_writer; ++at) {
      EXPECT_TRUE(
          history(bounds).append(asked(at, "Writer " + std::to_string(first), ConsentAnswer::Declined)));
      // Taken after append() has returned, so the final value tells how many appends were counted
      // after this one.
      last_ticket[writer] = ++appended;
    }
  };
  std::thread one(write, 0);
  std::thread two(write, 1);
  one.join();
  two.join();
  const auto entries = newest();
  EXPECT_LE(entries.size(), bounds.max_entries);
  for (std::size_t writer = 0; writer < 2; ++writer) {
    const std::uint64_t last = 1000 * (writer + 1) + per_writer - 1;
    // With 300 appends in all, a last ticket of 260 means 40 later entries, enough to push it out
    // of 30, so its absence proves nothing. The writer with ticket 300 has none after it, so at
    // least one writer is checked in each run.
    if (appended - last_ticket[writer] >= bounds.max_entries) continue;
    EXPECT_TRUE(std::ranges::any_of(entries, [&](const HistoryEntry& e) { return e.at == last; }))
        << last << ", " << appended - last_ticket[writer] << " entries appended after it";
  }
}

}  // namespace
}  // namespace qx_remote_client_core::store
