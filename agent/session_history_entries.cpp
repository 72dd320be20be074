/*
 * Turns a request's consent answer and the session's outcome into history entries and appends
 * them. Both kinds share the request's fields and differ in their time and in `what`, so an
 * accepted request whose session ran yields two entries with one session id.
 */
#include "agent/session_history_entries.hpp"

#include "agent/log_line.hpp"

namespace qx_remote_agent {

namespace store = qx_remote_client_core::store;
using qx_remote_client_core::api::PendingSession;

namespace {

// Leaves `what` empty for the caller to fill. `requested` keeps what was asked, not what was
// granted: an input request answered with viewing only still says ScreenAndInput.
store::HistoryEntry entry_for(const PendingSession& pending, bool input_requested, std::uint64_t at) {
  return {
      .at = at,
      .session_id = pending.session_id,
      .controller_name = pending.controller_display_name,
      .controller_device_id = pending.controller_device_id,
      .requested = input_requested ? store::RequestedAccess::ScreenAndInput : store::RequestedAccess::Screen,
      .what = {}};
}

// The order matters: a prompt that was not shown must not be recorded as the user's refusal, so
// `shown` is tested before `accepted`.
store::ConsentAnswer answer_of(const ConsentOutcome& consent) {
  if (!consent.shown) return store::ConsentAnswer::PromptNotShown;
  if (!consent.accepted) return store::ConsentAnswer::Declined;
  return consent.input_granted ? store::ConsentAnswer::ViewAndControl : store::ConsentAnswer::ViewOnly;
}

}  // namespace

store::HistoryEntry consent_entry(const PendingSession& pending, bool input_requested,
                                  const ConsentOutcome& consent, std::uint64_t asked_at) {
  store::HistoryEntry entry = entry_for(pending, input_requested, asked_at);
  entry.what = store::ConsentDecision{answer_of(consent)};
  return entry;
}

store::HistoryEntry session_entry(const PendingSession& pending, bool input_requested,
                                  std::uint64_t started_at, std::uint64_t ended_at,
                                  const VisibleSessionEnd& end) {
  store::SessionRun run{.ended_at = ended_at,
                        .ended_by = store::SessionEnd::Error,
                        .error = {},
                        .transport = end.transport,
                        .route = end.route,
                        .frames_sent = end.frames_sent};
  // `stopped_by` defaults to LocalUser, so reading it after a failure would record an error as a
  // local stop.
  if (!end.status) {
    run.error = end.status.error().to_string();
  } else {
    run.ended_by = end.stopped_by == SessionStopper::LocalUser ? store::SessionEnd::LocalStop
                                                               : store::SessionEnd::RemoteStop;
  }
  // Dated by the session's start; the end time is kept in `run`.
  store::HistoryEntry entry = entry_for(pending, input_requested, started_at);
  entry.what = std::move(run);
  return entry;
}

void record_in_history(const store::SessionHistory& history, const store::HistoryEntry& entry) {
  if (auto appended = history.append(entry); !appended)
    log_error("session_history_error=" + appended.error().to_string());
}

}  // namespace qx_remote_agent
