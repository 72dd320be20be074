// Ed25519 request signing and verification as every signed control-plane call pays them: the client
// signs one signing text, the control plane verifies it against the stored base64url public key.
#include <benchmark/benchmark.h>

#include <string>

#include "protocol/device_key.hpp"

namespace {

using qx_remote_protocol::DeviceKey;

// The size of a typical signing text (method, path, timestamp, nonce, body digest).
const std::string kSigningText(180, 's');

void BM_SignRequest(benchmark::State& state) {
  const DeviceKey key = DeviceKey::generate();
  for (auto _ : state) benchmark::DoNotOptimize(key.sign_base64url(kSigningText));
}

void BM_VerifyRequest(benchmark::State& state) {
  const DeviceKey key = DeviceKey::generate();
  const std::string public_key = key.public_base64url();
  const std::string signature = key.sign_base64url(kSigningText);
  for (auto _ : state) {
    const bool valid = qx_remote_protocol::verify_signature_base64url(public_key, kSigningText, signature);
    if (!valid) state.SkipWithError("signature did not verify");
  }
}

}  // namespace

BENCHMARK(BM_SignRequest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VerifyRequest)->Unit(benchmark::kMicrosecond);
