#include "protocol/signing.hpp"

#include <nlohmann/json.hpp>

#include "protocol/canonical_json.hpp"
#include "protocol/hashing.hpp"

namespace qx_remote_protocol {
namespace {

std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace

ProtocolResult<std::string> request_signing_bytes(std::string_view method, std::string_view path,
                                                  std::uint64_t timestamp, std::string_view nonce,
                                                  const nlohmann::json& body) {
  auto canonical = canonical_json(body);
  if (!canonical) return std::unexpected(canonical.error());
  std::string text = "QX-REMOTE/1\n";
  text += ascii_upper(method);
  text += '\n';
  text += path;
  text += '\n';
  text += std::to_string(timestamp);
  text += '\n';
  text += nonce;
  text += '\n';
  text += sha256_hex(*canonical);
  return text;
}

ProtocolResult<std::string> registration_signing_bytes(std::uint64_t timestamp, std::string_view nonce,
                                                       const nlohmann::json& body) {
  auto canonical = canonical_json(body);
  if (!canonical) return std::unexpected(canonical.error());
  std::string text = "QX-REMOTE-REG/1\n";
  text += std::to_string(timestamp);
  text += '\n';
  text += nonce;
  text += '\n';
  text += sha256_hex(*canonical);
  return text;
}

}  // namespace qx_remote_protocol
