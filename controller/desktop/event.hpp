/*
 * Defines the messages that flow to the window, as plain structs gathered in one variant and
 * carried by a channel. Each owns its data, so the sending thread need not keep anything alive
 * after handing one over. Each also defines equality, which makes whole Event values comparable:
 * two are equal only if they hold the same alternative with equal fields.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "client_core/api/records.hpp"
#include "client_core/store/session_history.hpp"
#include "controller/desktop/unbounded_channel.hpp"

namespace qx_remote_controller::desktop {

// What the network worker and the controller session report to the window.
namespace event {
struct IdentityLoaded {
  std::optional<std::string> device_id;
  bool legal_accepted = false;
  friend bool operator==(const IdentityLoaded&, const IdentityLoaded&) = default;
};
struct AddressBookLoaded {
  qx_remote_client_core::api::AddressBook address_book;
  friend bool operator==(const AddressBookLoaded&, const AddressBookLoaded&) = default;
};
struct PairingCodeCreated {
  std::string code;
  std::uint64_t expires_in_seconds = 0;
  friend bool operator==(const PairingCodeCreated&, const PairingCodeCreated&) = default;
};
struct StatusText {
  std::string text;
  friend bool operator==(const StatusText&, const StatusText&) = default;
};
// Equality compares the whole pixel buffer when the sizes match, which is costly for large frames.
struct RemoteFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  std::uint16_t monitor_index = 0;
  std::uint16_t monitor_count = 0;
  friend bool operator==(const RemoteFrame&, const RemoteFrame&) = default;
};
struct TargetInfo {
  std::string target_client_version;
  // Empty when there is no profile to report, which differs from a profile that is an empty
  // string.
  std::optional<std::string> screen_profile;
  friend bool operator==(const TargetInfo&, const TargetInfo&) = default;
};
// The default is a refusal, so granting input has to be stated explicitly.
struct InputGranted {
  bool granted = false;
  friend bool operator==(const InputGranted&, const InputGranted&) = default;
};
// Carries no data, so any two compare equal.
struct SessionEnded {
  friend bool operator==(const SessionEnded&, const SessionEnded&) = default;
};
struct ErrorText {
  std::string text;
  friend bool operator==(const ErrorText&, const ErrorText&) = default;
};
// The error stands beside the entries and does not replace them, so a reader has to check it even
// when the list is filled.
struct SessionHistoryLoaded {
  std::vector<qx_remote_client_core::store::HistoryEntry> entries;  // newest first
  std::string folder;                                               // where the history file lives
  std::optional<std::string> error;                                 // the file could not be read or cleared
  friend bool operator==(const SessionHistoryLoaded&, const SessionHistoryLoaded&) = default;
};
}  // namespace event

using Event = std::variant<event::IdentityLoaded, event::AddressBookLoaded, event::PairingCodeCreated,
                           event::StatusText, event::RemoteFrame, event::TargetInfo, event::InputGranted,
                           event::SessionEnded, event::ErrorText, event::SessionHistoryLoaded>;

using EventSender = ChannelSender<Event>;
using EventReceiver = ChannelReceiver<Event>;

}  // namespace qx_remote_controller::desktop
