#pragma once

#include <cstdint>

#include "agent/desktop_ui/consent_dialog.hpp"
#include "agent/run_visible_session.hpp"
#include "client_core/api/records.hpp"
#include "client_core/store/session_history.hpp"

namespace qx_remote_agent {

// What the target's history keeps of one request: who asked for what, when, and the answer.
qx_remote_client_core::store::HistoryEntry consent_entry(
    const qx_remote_client_core::api::PendingSession& pending, bool input_requested,
    const ConsentOutcome& consent, std::uint64_t asked_at);

// What it keeps of the session that followed a Yes: from its start to its end, and how it went.
qx_remote_client_core::store::HistoryEntry session_entry(
    const qx_remote_client_core::api::PendingSession& pending, bool input_requested, std::uint64_t started_at,
    std::uint64_t ended_at, const VisibleSessionEnd& end);

// Appends one entry. A history that cannot be written is logged ("session_history_error=") and
// changes nothing else: the session's consent never depends on the record of it.
void record_in_history(const qx_remote_client_core::store::SessionHistory& history,
                       const qx_remote_client_core::store::HistoryEntry& entry);

}  // namespace qx_remote_agent
