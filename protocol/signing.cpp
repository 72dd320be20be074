/*
 * Builds the texts that requests and registrations sign. The body enters only as the hash of its
 * canonical JSON, so member order and spacing in the sent text do not affect the signature. The
 * different first lines keep a signature for one kind of text from fitting the other.
 */
#include "protocol/signing.hpp"

#include <initializer_list>
#include <nlohmann/json.hpp>

#include "protocol/canonical_json.hpp"
#include "protocol/hashing.hpp"

namespace qx_remote_protocol {
namespace {

// Changes ASCII letters only and ignores the locale, so the signed method is the same on every
// machine: "post" becomes "POST".
std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// Both texts: their leading lines, each followed by a line feed, then the body hash as last line.
ProtocolResult<std::string> signing_text(std::initializer_list<std::string_view> leading_lines,
                                         const nlohmann::json& body) {
  auto canonical = canonical_json(body);
  if (!canonical) return std::unexpected(canonical.error());
  std::string text;
  for (const std::string_view line : leading_lines) {
    text += line;
    text += '\n';
  }
  text += sha256_hex(*canonical);
  return text;
}

}  // namespace

ProtocolResult<std::string> request_signing_bytes(std::string_view method, std::string_view path,
                                                  std::uint64_t timestamp, std::string_view nonce,
                                                  const nlohmann::json& body) {
  // The views in the list point into temporary strings, which live until this full expression ends
  // and so outlast the call.
  return signing_text({"QX-REMOTE/1", ascii_upper(method), path, std::to_string(timestamp), nonce}, body);
}

ProtocolResult<std::string> registration_signing_bytes(std::uint64_t timestamp, std::string_view nonce,
                                                       const nlohmann::json& body) {
  return signing_text({"QX-REMOTE-REG/1", std::to_string(timestamp), nonce}, body);
}

}  // namespace qx_remote_protocol
