#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "client_core/api/api_client.hpp"
#include "client_core/api/records.hpp"
#include "client_core/store/device_record.hpp"
#include "protocol/device_key.hpp"
#include "protocol/error.hpp"

// Every call the program makes to the control plane. All but `register_device` are signed calls
// (ApiClient::signed_json): they fail with "device is not registered" when the record has no
// device id. None retries by itself and none changes local state.
namespace qx_remote_client_core::api {

template <typename T>
using Call = boost::asio::awaitable<qx_remote_protocol::Result<T>>;
using StatusCall = boost::asio::awaitable<qx_remote_protocol::Status>;

inline constexpr std::uint64_t default_pairing_code_lifetime_seconds = 300;

struct PairingCode {
  std::string code;
  std::uint64_t expires_in_seconds = default_pairing_code_lifetime_seconds;
};

struct SessionRequest {
  std::string session_id;
  // Absent when the answer gives no non-negative integer; the caller picks its own bound.
  std::optional<std::uint64_t> expires_in_seconds;
};

// The one unsigned call: the registration object carries its own signature. Returns the device id
// the control plane assigned; the caller stores it in the record.
Call<std::string> register_device(const ApiClient& api, const qx_remote_protocol::DeviceKey& key,
                                  std::string display_name);
StatusCall heartbeat(const ApiClient& api, const store::DeviceRecord& record);
// Always names the current legal version; the caller updates its record.
StatusCall accept_legal(const ApiClient& api, const store::DeviceRecord& record);
// Tells the control plane what this device can do as a target beyond viewing (whether it can apply
// remote input), so that its controllers offer it. A control plane that does not know the call
// refuses it, and its controllers offer viewing only.
StatusCall announce_capabilities(const ApiClient& api, const store::DeviceRecord& record, bool remote_input);

Call<PairingCode> create_pairing_code(const ApiClient& api, const store::DeviceRecord& record);
// `code` as normalize_pairing_code returned it. The paired device's id when the answer names one.
Call<std::optional<std::string>> claim_pairing_code(const ApiClient& api, const store::DeviceRecord& record,
                                                    std::string code);

Call<AddressBook> address_book(const ApiClient& api, const store::DeviceRecord& record);
StatusCall create_address_book_group(const ApiClient& api, const store::DeviceRecord& record,
                                     std::string name, std::optional<std::string> parent_group_id);
// Null alias clears it; null group moves the device to the top level.
StatusCall move_address_book_device(const ApiClient& api, const store::DeviceRecord& record,
                                    std::string public_id, std::optional<std::string> alias,
                                    std::optional<std::string> group_id);

Call<SessionRequest> request_session(const ApiClient& api, const store::DeviceRecord& record,
                                     std::string target_device_id, bool request_input);
Call<std::vector<PendingSession>> pending_sessions(const ApiClient& api, const store::DeviceRecord& record);
Call<SessionAccepted> accept_session(const ApiClient& api, const store::DeviceRecord& record,
                                     std::string session_id, bool allow_input);
StatusCall reject_session(const ApiClient& api, const store::DeviceRecord& record, std::string session_id);
StatusCall end_session(const ApiClient& api, const store::DeviceRecord& record, std::string session_id);
StatusCall report_connectivity(const ApiClient& api, const store::DeviceRecord& record,
                               std::string session_id, nlohmann::json report);

}  // namespace qx_remote_client_core::api
