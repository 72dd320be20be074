#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "controller/desktop/unbounded_channel.hpp"
#include "protocol/input_event.hpp"

namespace qx_remote_controller::desktop {

// One user action, from the window to the network worker.
namespace command {
struct AcceptLegal {};
struct RegisterDevice {
  std::string display_name;
};
struct Refresh {};
struct CreatePairingCode {};
struct ClaimPairingCode {
  std::string code;  // already normalised
};
struct CreateGroup {
  std::string name;
  std::optional<std::string> parent_group_id;
};
struct MoveDevice {
  std::string public_id;
  std::optional<std::string> group_id;
  std::optional<std::string> alias;
};
struct ConnectTarget {
  std::string target_public_id;
  bool request_input = false;
};
struct SendInput {
  qx_remote_protocol::InputEvent event;
};
// The newest entries of this device's own session history (its target role's record).
struct LoadSessionHistory {
  std::size_t limit = 0;
};
struct ClearSessionHistory {};
}  // namespace command

using Command =
    std::variant<command::AcceptLegal, command::RegisterDevice, command::Refresh, command::CreatePairingCode,
                 command::ClaimPairingCode, command::CreateGroup, command::MoveDevice, command::ConnectTarget,
                 command::SendInput, command::LoadSessionHistory, command::ClearSessionHistory>;

using CommandSender = ChannelSender<Command>;
using CommandReceiver = ChannelReceiver<Command>;

}  // namespace qx_remote_controller::desktop
