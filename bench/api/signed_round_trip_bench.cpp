// Cost of one signed control-plane request (sign, send over loopback, server verification, store
// update, answer, parse) next to the signature's own work on both ends, measured in one run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "client_core/api/api_client.hpp"
#include "client_core/api/operations.hpp"
#include "control_plane/server.hpp"
#include "protocol/device_key.hpp"
#include "protocol/hashing.hpp"
#include "protocol/signing.hpp"
#include "tests/support/run_coroutine.hpp"

namespace {

using qx_remote_client_core::api::ApiClient;

// One control plane on a free loopback port and one registered device, shared by the benchmarks.
struct LocalControlPlane {
  std::filesystem::path data_dir;
  std::unique_ptr<qx_remote_control_plane::Server> server;
  std::optional<ApiClient> client;
  qx_remote_client_core::store::DeviceRecord record;
  boost::asio::io_context io;

  LocalControlPlane() {
    data_dir =
        std::filesystem::temp_directory_path() / ("qx_api_bench_" + qx_remote_protocol::random_nonce());
    std::filesystem::create_directories(data_dir);
    qx_remote_control_plane::ServerOptions options;
    options.listen = {"127.0.0.1:0"};
    options.data_dir = data_dir;
    options.turn.secret = qx_remote_protocol::random_nonce();
    auto started = qx_remote_control_plane::Server::start(std::move(options));
    if (!started) throw std::runtime_error(started.error().to_string());
    server = std::move(*started);
    const std::vector<std::string> origins{"http://" + server->endpoints().front()};
    auto created = ApiClient::create(origins, std::chrono::seconds(15));
    if (!created) throw std::runtime_error(created.error().to_string());
    client = std::move(*created);
    record.secret = qx_remote_protocol::DeviceKey::generate().secret();
    auto device_id = qx_remote_test::run_coroutine(
        io, qx_remote_client_core::api::register_device(*client, record.key(), "bench"));
    if (!device_id) throw std::runtime_error(device_id.error().to_string());
    record.device_id = *device_id;
  }
  ~LocalControlPlane() {
    client.reset();
    server->stop();
    server.reset();
    std::filesystem::remove_all(data_dir);
  }
};

LocalControlPlane& control_plane() {
  static LocalControlPlane instance;
  return instance;
}

void BM_SignedHeartbeatRoundTrip(benchmark::State& state) {
  LocalControlPlane& local = control_plane();
  for (auto _ : state) {
    auto status = qx_remote_test::run_coroutine(
        local.io, qx_remote_client_core::api::heartbeat(*local.client, local.record));
    if (!status) state.SkipWithError(status.error().to_string().c_str());
  }
}
BENCHMARK(BM_SignedHeartbeatRoundTrip)->UseRealTime();

// The signature's own share of that round trip: the client builds the signing text and signs it,
// the server checks the signature. No unsigned request does the same server work (without the
// headers the server refuses at its first check), so no "bare" round trip is subtracted from it.
void BM_RequestSigningAndCheckOnly(benchmark::State& state) {
  const auto key = qx_remote_protocol::DeviceKey::generate();
  const std::string public_key = key.public_base64url();
  for (auto _ : state) {
    const auto text = qx_remote_protocol::request_signing_bytes("POST", "/v1/devices/heartbeat",
                                                                qx_remote_protocol::unix_timestamp(),
                                                                qx_remote_protocol::random_nonce(), nullptr);
    const std::string signature = key.sign_base64url(*text);
    if (!qx_remote_protocol::verify_signature_base64url(public_key, *text, signature))
      state.SkipWithError("signature did not verify");
  }
}
BENCHMARK(BM_RequestSigningAndCheckOnly);

}  // namespace
