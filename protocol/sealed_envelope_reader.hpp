#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "protocol/json_members.hpp"

namespace qx_remote_protocol {

// Frames and inputs travel in the same envelope: "header" (read by `read_header`), "nonce" and
// "ciphertext". Errors read "<failure>: <member at fault>".
template <typename Envelope, typename ReadHeader>
Result<Envelope> read_sealed_envelope(const nlohmann::json& value, const char* failure,
                                      ReadHeader read_header) {
  const auto invalid = [failure](Error cause) { return fail(failure, std::move(cause)); };
  auto header = required_member(value, "header");
  if (!header) return invalid(header.error());
  auto header_members = read_header(**header);
  if (!header_members) return invalid(Error("member \"header\" is invalid", header_members.error()));
  auto nonce = string_member(value, "nonce");
  if (!nonce) return invalid(nonce.error());
  auto ciphertext = string_member(value, "ciphertext");
  if (!ciphertext) return invalid(ciphertext.error());
  return Envelope{std::move(*header_members), std::move(*nonce), std::move(*ciphertext)};
}

}  // namespace qx_remote_protocol
