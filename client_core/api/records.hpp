#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "protocol/error.hpp"

namespace qx_remote_client_core::api {

// Permission words of a session.
inline constexpr std::string_view screen_view_permission = "screen_view";
inline constexpr std::string_view remote_input_permission = "remote_input";
// The capability word of a target that can apply remote input.
inline constexpr std::string_view remote_input_capability = "remote_input";

// ["screen_view"]: the default wherever a permission list is missing, and the base to which
// "remote_input" is appended.
std::vector<std::string> screen_view_permissions();

// Records received from the control plane. Time texts and `state` are kept as the control plane
// wrote them; the program never computes with them.

struct PendingSession {
  std::string session_id;
  std::string controller_device_id;
  std::string controller_display_name;
  std::string requested_at;
  std::string expires_at;
  std::vector<std::string> requested_permissions;
  friend bool operator==(const PendingSession&, const PendingSession&) = default;
};

struct TurnCredential {
  std::string username;
  std::string credential;
  std::string realm;
  std::vector<std::string> urls;
  std::string expires_at;
  friend bool operator==(const TurnCredential&, const TurnCredential&) = default;
};

struct SessionAccepted {
  std::string session_id;
  std::string state;
  std::string ticket;
  TurnCredential turn;
  std::vector<std::string> requested_permissions;
  std::vector<std::string> granted_permissions;
  std::uint64_t expires_in_seconds = 0;
  friend bool operator==(const SessionAccepted&, const SessionAccepted&) = default;
};

struct AddressBookGroup {
  std::string id;
  std::string name;
  std::optional<std::string> parent_group_id;
  std::int32_t position = 0;
  friend bool operator==(const AddressBookGroup&, const AddressBookGroup&) = default;
};

struct AddressBookDevice {
  std::string public_id;
  std::string display_name;
  std::string platform;
  std::string last_seen_at;
  bool controllable = false;
  std::optional<std::string> alias;
  bool online = false;
  std::optional<std::string> group_id;
  std::int32_t position = 0;
  // The device said it can apply remote input (our control plane's "capabilities" member; absent
  // from others, which leaves it false).
  bool accepts_remote_input = false;
  friend bool operator==(const AddressBookDevice&, const AddressBookDevice&) = default;
};

struct AddressBook {
  std::vector<AddressBookGroup> groups;
  std::vector<AddressBookDevice> devices;
  std::string generated_at;
  friend bool operator==(const AddressBook&, const AddressBook&) = default;
};

// Readers: members may come in any order and unknown ones are ignored; a missing required member
// or a value of the wrong type or range fails with a message naming it.
qx_remote_protocol::Result<PendingSession> read_pending_session(const nlohmann::json& value);
qx_remote_protocol::Result<TurnCredential> read_turn_credential(const nlohmann::json& value);
qx_remote_protocol::Result<SessionAccepted> read_session_accepted(const nlohmann::json& value);
qx_remote_protocol::Result<AddressBook> read_address_book(const nlohmann::json& value);
// The member "sessions" of a pending-sessions answer; one bad element fails the whole list.
qx_remote_protocol::Result<std::vector<PendingSession>> read_pending_sessions(const nlohmann::json& answer);

}  // namespace qx_remote_client_core::api
