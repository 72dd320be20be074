/*
 * Converts control-plane answers into typed records. The inner converters read members strictly
 * and throw Mismatch at the first bad one, and nested converters add the place to the message. The
 * public readers run them through read_record, which turns that exception into an error result, so
 * a caller gets a complete record or an error, not a partly filled one.
 */
#include "client_core/api/records.hpp"

#include "client_core/api/json_members.hpp"

namespace qx_remote_client_core::api {

namespace members = json_members;
using qx_remote_protocol::Result;

namespace {

PendingSession pending_session_from(const nlohmann::json& value) {
  members::expect_object(value);
  // Braced initialisers run in written order, so with several bad members the error names the
  // first one listed here.
  return PendingSession{
      .session_id = members::text(value, "session_id"),
      .controller_device_id = members::text(value, "controller_device_id"),
      .controller_display_name = members::text(value, "controller_display_name"),
      .requested_at = members::text(value, "requested_at"),
      .expires_at = members::text(value, "expires_at"),
      .requested_permissions = members::permissions(value, "requested_permissions"),
  };
}

TurnCredential turn_credential_from(const nlohmann::json& value) {
  members::expect_object(value);
  return TurnCredential{
      .username = members::text(value, "username"),
      .credential = members::text(value, "credential"),
      .realm = members::text(value, "realm"),
      .urls = members::texts(value, "urls"),
      .expires_at = members::text(value, "expires_at"),
  };
}

// The nested credential, with its failures named as inside "turn".
TurnCredential turn_member(const nlohmann::json& value) {
  // Read outside the try block, so an absent member is reported as member "turn" is missing,
  // without the "turn: " prefix.
  const nlohmann::json& turn = members::required(value, "turn");
  try {
    return turn_credential_from(turn);
  } catch (const members::Mismatch& mismatch) {
    // A credential without a realm is reported as turn: member "realm" is missing, which tells it
    // apart from a member of the outer object.
    throw members::Mismatch(std::string("turn: ") + mismatch.what());
  }
}

SessionAccepted session_accepted_from(const nlohmann::json& value) {
  members::expect_object(value);
  return SessionAccepted{
      .session_id = members::text(value, "session_id"),
      .state = members::text(value, "state"),
      .ticket = members::text(value, "ticket"),
      .turn = turn_member(value),
      .requested_permissions = members::permissions(value, "requested_permissions"),
      .granted_permissions = members::permissions(value, "granted_permissions"),
      .expires_in_seconds = members::unsigned64(value, "expires_in_seconds"),
  };
}

AddressBookGroup address_book_group_from(const nlohmann::json& value) {
  members::expect_object(value);
  return AddressBookGroup{
      .id = members::text(value, "id"),
      .name = members::text(value, "name"),
      .parent_group_id = members::nullable_text(value, "parent_group_id"),
      .position = members::int32(value, "position"),
  };
}

// A capability list that is missing or malformed says nothing: the device is offered viewing only.
bool lists_remote_input(const nlohmann::json& device) {
  // Uses find and its own type checks instead of the strict readers, so a bad list cannot make the
  // device, and with it the whole address book, fail.
  const auto* capabilities = members::find(device, "capabilities");
  if (capabilities == nullptr || !capabilities->is_array()) return false;
  // Entries that are not strings are passed over, so a list such as [3, remote_input_capability]
  // still returns true.
  for (const auto& word : *capabilities)
    if (word.is_string() && word.get_ref<const std::string&>() == remote_input_capability) return true;
  return false;
}

AddressBookDevice address_book_device_from(const nlohmann::json& value) {
  members::expect_object(value);
  return AddressBookDevice{
      .public_id = members::text(value, "public_id"),
      .display_name = members::text(value, "display_name"),
      .platform = members::text(value, "platform"),
      .last_seen_at = members::text(value, "last_seen_at"),
      .controllable = members::boolean(value, "controllable"),
      .alias = members::nullable_text(value, "alias"),
      .online = members::boolean(value, "online"),
      .group_id = members::nullable_text(value, "group_id"),
      .position = members::int32(value, "position"),
      .accepts_remote_input = lists_remote_input(value),
  };
}

AddressBook address_book_from(const nlohmann::json& value) {
  members::expect_object(value);
  return AddressBook{
      .groups = members::list(value, "groups", address_book_group_from),
      .devices = members::list(value, "devices", address_book_device_from),
      .generated_at = members::text(value, "generated_at"),
  };
}

// The result type follows from what read returns, so one wrapper serves single records and
// vectors. Only Mismatch is caught; other exceptions, such as a failed allocation, pass through to
// the caller.
template <typename Read>
auto read_record(const nlohmann::json& value, Read read) -> Result<decltype(read(value))> {
  try {
    return read(value);
  } catch (const members::Mismatch& mismatch) {
    return qx_remote_protocol::fail(mismatch.what());
  }
}

}  // namespace

// Also the fallback that json_members::permissions uses for an absent list, so changing it changes
// how such answers are read.
std::vector<std::string> screen_view_permissions() {
  return {std::string(screen_view_permission)};
}

Result<PendingSession> read_pending_session(const nlohmann::json& value) {
  return read_record(value, pending_session_from);
}

Result<std::vector<PendingSession>> read_pending_sessions(const nlohmann::json& answer) {
  return read_record(answer, [](const nlohmann::json& value) {
    // The list sits inside an object, so an answer that is a bare array fails with "sessions"
    // reported as missing. An empty list is a valid answer and gives an empty vector.
    return members::list(value, "sessions", pending_session_from);
  });
}

Result<TurnCredential> read_turn_credential(const nlohmann::json& value) {
  return read_record(value, turn_credential_from);
}

Result<SessionAccepted> read_session_accepted(const nlohmann::json& value) {
  return read_record(value, session_accepted_from);
}

Result<AddressBook> read_address_book(const nlohmann::json& value) {
  return read_record(value, address_book_from);
}

}  // namespace qx_remote_client_core::api
