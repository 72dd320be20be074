/*
 * Gives DeviceRecord copies, moves and destruction that overwrite the seed and texts they leave
 * behind. The special members are built from wipe and take, so a new sensitive field must be added
 * to wipe, both moves and the copy assignment.
 */
#include "client_core/store/device_record.hpp"

#include <openssl/crypto.h>

#include "client_core/store/wipe.hpp"

namespace qx_remote_client_core::store {

namespace {

void wipe(std::optional<std::string>& text) {
  // The qualified name is needed because the overloads in this unnamed namespace hide the one for
  // plain strings.
  if (text) store::wipe(*text);
  text.reset();
}

void wipe(DeviceRecord& record) {
  // Unlike a plain memset, this is not optimised away when the memory is about to die.
  OPENSSL_cleanse(record.secret.data(), record.secret.size());
  wipe(record.device_id);
  wipe(record.accepted_legal_version);
}

// Moving a short string copies it out of the source's inline buffer, so the source is wiped too.
void take(std::optional<std::string>& target, std::optional<std::string>& source) {
  wipe(target);
  if (source) target.emplace(std::move(*source));
  wipe(source);
}

}  // namespace

DeviceRecord::DeviceRecord(DeviceRecord&& other) noexcept : secret(other.secret) {
  take(device_id, other.device_id);
  take(accepted_legal_version, other.accepted_legal_version);
  OPENSSL_cleanse(other.secret.data(), other.secret.size());
}

DeviceRecord& DeviceRecord::operator=(const DeviceRecord& other) {
  // Without this check, assigning a record to itself would wipe it before the copy.
  if (this == &other) return *this;
  wipe(*this);
  secret = other.secret;
  device_id = other.device_id;
  accepted_legal_version = other.accepted_legal_version;
  return *this;
}

DeviceRecord& DeviceRecord::operator=(DeviceRecord&& other) noexcept {
  if (this == &other) return *this;
  secret = other.secret;
  OPENSSL_cleanse(other.secret.data(), other.secret.size());
  take(device_id, other.device_id);
  take(accepted_legal_version, other.accepted_legal_version);
  return *this;
}

DeviceRecord::~DeviceRecord() {
  wipe(*this);
}

qx_remote_protocol::DeviceKey DeviceRecord::key() const {
  return qx_remote_protocol::DeviceKey::from_secret(secret);
}

void DeviceRecord::accept_current_legal() {
  wipe(accepted_legal_version);
  accepted_legal_version.emplace(current_legal_version);
}

}  // namespace qx_remote_client_core::store
