#pragma once

#include <string>
#include <string_view>

namespace qx_remote_control_plane {

// Every identifier and secret the server hands out, drawn from the operating system's CSPRNG.

// A public device id such as ABC-123-456D (letters without the look-alikes I, L and O).
std::string generate_device_id();
// A version-4 UUID in lowercase hyphenated text.
std::string random_uuid();
// Eight decimal digits, every code equally likely.
std::string random_pairing_code();
// 32 random bytes as base64url: the secret of a session ticket.
std::string random_ticket();
// A session ticket: the session id, ".", and a fresh secret. Both ends' tickets of one session start
// alike, so a load balancer in front of several instances can hash on that part and send both
// session sockets to the same instance, where the relay pairs them.
std::string session_ticket(std::string_view session_id);

}  // namespace qx_remote_control_plane
