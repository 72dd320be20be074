#pragma once

#include <string>

namespace qx_remote_control_plane {

// Every identifier and secret the server hands out, drawn from the operating system's CSPRNG.

// A public device id such as ABC-123-456D (letters without the look-alikes I, L and O).
std::string generate_device_id();
// A version-4 UUID in lowercase hyphenated text.
std::string random_uuid();
// Eight decimal digits, every code equally likely.
std::string random_pairing_code();
// 32 random bytes as base64url: a session ticket.
std::string random_ticket();

}  // namespace qx_remote_control_plane
