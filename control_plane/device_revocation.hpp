#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control_plane/session_events.hpp"
#include "control_plane/sql_connection.hpp"

namespace qx_remote_control_plane {

// A revoked device keeps its row, so that the session history still names it, but nothing it signs
// counts any more (request_authenticator.cpp), its key cannot register again, it leaves every
// address book (its own and the others'), its running and waiting sessions end, and its pairing
// code is deleted: a code it handed out before it was revoked can no longer be claimed.
struct Revocation {
  std::int64_t revoked_at = 0;
  bool already_revoked = false;  // revoked before; the store is tidied again, nothing else changes
};

// Revokes the device in one transaction; nothing when no device has this id.
Result<std::optional<Revocation>> revoke_device(SqlConnection& db, std::string_view device_id,
                                                std::int64_t now);

// What a revocation means for the live sockets of an instance.
struct RevocationEffects {
  std::vector<std::string> ended_sessions;
  // (controller id, session id): requests that were waiting for the revoked target's answer.
  std::vector<std::pair<std::string, std::string>> refused_requests;
};

Result<RevocationEffects> revocation_effects(SqlConnection& db, std::string_view device_id,
                                             std::int64_t revoked_at);

// Closes the device's presence sockets and its sessions' relays, and tells each waiting controller
// that its request was rejected.
void announce_revocation(SessionEvents& events, std::string_view device_id, const RevocationEffects& effects);

// For an instance without a notification channel (SQLite, where the operator's command runs in
// another process): finds the revocations it has not applied yet, from the store, and applies them.
class RevocationWatch {
 public:
  Status poll(SqlConnection& db, SessionEvents& events);

 private:
  std::int64_t watermark_ = 0;          // the latest revocation time applied
  std::set<std::string> at_watermark_;  // the devices revoked at exactly that time, already applied
};

}  // namespace qx_remote_control_plane
