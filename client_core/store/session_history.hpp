#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/error.hpp"

namespace qx_remote_client_core::store {

// What a controller asked to do with this device.
enum class RequestedAccess { Screen, ScreenAndInput };

// The local user's answer to one request. A prompt that could not be shown is a refusal too, but
// nobody saw it: the history must not say that the user declined.
enum class ConsentAnswer { Declined, ViewOnly, ViewAndControl, PromptNotShown };

// How an accepted session ended.
enum class SessionEnd { LocalStop, RemoteStop, Error };

// A request answered.
struct ConsentDecision {
  ConsentAnswer answer = ConsentAnswer::Declined;
  friend bool operator==(const ConsentDecision&, const ConsentDecision&) = default;
};

// An accepted session from its start to its end.
struct SessionRun {
  std::uint64_t ended_at = 0;  // seconds since the Unix epoch
  SessionEnd ended_by = SessionEnd::LocalStop;
  std::string error;      // why it ended, when it ended by an error
  std::string transport;  // empty when the session ended before it had one
  std::string route;
  std::uint64_t frames_sent = 0;
  friend bool operator==(const SessionRun&, const SessionRun&) = default;
};

// One line of the target's history: who asked, and either the answer or the session that followed.
struct HistoryEntry {
  using Record = std::variant<ConsentDecision, SessionRun>;
  std::uint64_t at = 0;  // when asked, or when the session started; seconds since the Unix epoch
  std::string session_id;
  // As the control plane named the controller: shown only through `display_text`.
  std::string controller_name;
  std::string controller_device_id;
  RequestedAccess requested = RequestedAccess::Screen;
  Record what;
  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// How much history is kept. Compaction keeps nine tenths of either bound, so that it runs once in
// many appends rather than at every one once the file is full.
struct HistoryBounds {
  std::size_t max_entries = 10'000;
  std::uint64_t max_bytes = 5 * 1024 * 1024;
};

// Longest text kept of one field (names, identifiers, errors): a name this long is already
// hostile, and one entry must stay far below the file's bound.
inline constexpr std::size_t history_text_limit = 16 * 1024;

// The target's record of who asked to see this screen, what was answered and how each session
// went: one JSON object per line in a file of its own beside the identity, owner-only (0600).
// Appends are single writes with O_APPEND, flushed to disk before they return, so a crash leaves
// at most one line cut short; readers skip such a line. Appends, compaction and clearing take an
// exclusive lock on the file, so two processes of this user (or the supervisor and the dashboard
// of one) never lose each other's lines.
class SessionHistory {
 public:
  explicit SessionHistory(std::filesystem::path path, HistoryBounds bounds = {})
      : path_(std::move(path)), bounds_(bounds) {}

  // The history that belongs to the identity at `identity_path`: the same directory.
  static SessionHistory beside_identity(const std::filesystem::path& identity_path);

  // Adds one entry (creating the file when there is none) and compacts the file once it has
  // grown past a bound. Texts longer than `history_text_limit` bytes are cut.
  qx_remote_protocol::Status append(const HistoryEntry& entry) const;
  // Up to `limit` entries, newest first. Lines that cannot be read (cut by a crash, or written by
  // a newer build in a form this one does not know) are skipped. No file is an empty history.
  qx_remote_protocol::Result<std::vector<HistoryEntry>> newest(std::size_t limit) const;
  // Forgets every entry.
  qx_remote_protocol::Status clear() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  HistoryBounds bounds_;
};

}  // namespace qx_remote_client_core::store
