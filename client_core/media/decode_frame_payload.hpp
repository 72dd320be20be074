#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "protocol/error.hpp"
#include "protocol/frame_records.hpp"

namespace qx_remote_client_core::media {

// Largest image the controller accepts: 32 MiB of RGBA (4096 x 2048), checked before a single
// payload byte is looked at.
inline constexpr std::size_t max_decoded_frame_bytes = 33'554'432;

// The RGBA length (width * height * 4) of a frame of the header's dimensions, or an error when it is
// zero or beyond max_decoded_frame_bytes: what every decoder checks before reading a payload.
qx_remote_protocol::Result<std::size_t> decoded_frame_bytes(const qx_remote_protocol::FrameHeader& header);

// Turns an opened frame payload into RGBA (width * height * 4 bytes, alpha 255 for JPEG), trusting
// nothing in it beyond the authenticated header.
qx_remote_protocol::Result<std::vector<std::uint8_t>> decode_frame_payload(
    const qx_remote_protocol::FrameHeader& header, std::span<const std::uint8_t> payload);

// The same into `rgba`, reusing its storage from frame to frame. Left empty on failure.
qx_remote_protocol::Status decode_frame_payload_into(const qx_remote_protocol::FrameHeader& header,
                                                     std::span<const std::uint8_t> payload,
                                                     std::vector<std::uint8_t>& rgba);

}  // namespace qx_remote_client_core::media
