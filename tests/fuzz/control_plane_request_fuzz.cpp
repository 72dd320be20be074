// The control plane's request handling without its network layer: a hostile body, sent as a
// registration and as a signed call of a registered device, goes through parsing, the canonical
// form, validation and the signature check, and is answered in JSON. Never a crash, never an
// internal error, and never a registration: no fuzzed body carries a genuine signature, so a
// registration that succeeds was forged (as with a public key of small order).
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "control_plane/router.hpp"
#include "control_plane/server.hpp"
#include "control_plane/server_state.hpp"
#include "protocol/device_key.hpp"
#include "protocol/hashing.hpp"
#include "protocol/signing.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

using namespace qx_remote_control_plane;

constexpr std::int64_t kNow = 1'800'000'000;
// What our client sends; the control plane takes the device's program version from it.
constexpr const char* kUserAgent = "qx_remote-client/0.5.10";

// One server state over a store in a temporary directory, with one registered device.
class Service {
 public:
  Service() {
    char directory[] = "/tmp/qx_control_plane_fuzz.XXXXXX";
    QX_FUZZ_CHECK(::mkdtemp(directory) != nullptr);
    directory_ = directory;
    auto database = Database::open("sqlite:" + (directory_ / "control_plane.sqlite3").string());
    QX_FUZZ_CHECK(database.has_value());
    state_ = std::make_unique<ServerState>(
        std::move(*database), TurnSettings{}, [] { return kNow; }, std::chrono::seconds(60),
        ServerOptions{}.consent_window);
    device_id_ = register_device();
  }
  ~Service() {
    state_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  ApiResponse answer(const ApiRequest& request) { return handle_request(state_->context, request); }
  const std::string& device_id() const { return device_id_; }

 private:
  std::string register_device() {
    const auto key = qx_remote_protocol::DeviceKey::generate();
    const std::string nonce = qx_remote_protocol::random_nonce();
    nlohmann::json body{
        {"public_key", key.public_base64url()},      {"display_name", "Fuzz"}, {"platform", "linux"},
        {"legal_version", "2026-08-25-input-pilot"}, {"timestamp", kNow},      {"nonce", nonce}};
    body["signature"] =
        key.sign_base64url(*qx_remote_protocol::registration_signing_bytes(kNow, nonce, body));
    const ApiResponse registered = answer({"POST", "/v1/devices/register", {}, body.dump(), kUserAgent});
    QX_FUZZ_CHECK(registered.status == 200);
    return nlohmann::json::parse(registered.body).at("device_id").get<std::string>();
  }

  std::filesystem::path directory_;
  std::unique_ptr<ServerState> state_;
  std::string device_id_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Service service;
  const std::string body(reinterpret_cast<const char*>(data), size);
  const SignatureHeaders headers{service.device_id(), std::to_string(kNow), std::string(22, 'A'),
                                 std::string(86, 'A')};
  const ApiResponse registration = service.answer({"POST", "/v1/devices/register", {}, body, kUserAgent});
  QX_FUZZ_CHECK(registration.status >= 400 && registration.status < 500);
  const ApiResponse call = service.answer({"POST", "/v1/devices/heartbeat", headers, body, kUserAgent});
  QX_FUZZ_CHECK(call.status >= 200 && call.status < 500);
  // Whatever the body, the answer is a JSON object.
  for (const ApiResponse* response : {&registration, &call}) {
    QX_FUZZ_CHECK(nlohmann::json::parse(response->body, nullptr, false).is_object());
  }
  return 0;
}
