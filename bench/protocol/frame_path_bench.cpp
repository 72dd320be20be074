// One screen frame through the protocol, step by step, on both sides: a 665,600-byte payload
// (the frame producer's limit) sealed, base64url-encoded and written as a relay frame message, then
// parsed, read, decoded and opened. Raw-library steps run beside ours for the ratio.
//
// The totals depend on the heap's history: after other ~1 MB allocations glibc may hand the pages
// of each frame's buffers back to the system and fault them in again (hundreds of thousands of page
// faults per run). GLIBC_TUNABLES=glibc.malloc.trim_threshold=33554432:glibc.malloc.mmap_threshold=33554432
// keeps them, and shows the cost of the steps themselves.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "protocol/base64.hpp"
#include "protocol/canonical_json.hpp"
#include "protocol/chacha20_poly1305.hpp"
#include "protocol/frame_cipher.hpp"
#include "protocol/strict_json.hpp"

namespace qx_remote_protocol {
namespace {

constexpr std::size_t kPayloadSize = 665'600;
const FrameDescription kDescription{"jpeg", 1920, 1080, 0, 1, false};

std::vector<std::uint8_t> payload() {
  std::vector<std::uint8_t> bytes(kPayloadSize);
  std::uint32_t state = 12345;
  for (auto& byte : bytes) {
    state = state * 1664525 + 1013904223;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

FrameCipher cipher() {
  std::array<std::uint8_t, 32> key{};
  key.fill(7);
  std::array<std::uint8_t, 16> session{};
  session.fill(0x5A);
  return FrameCipher(SessionKey(key), SessionUuid(session), NoncePrefix{1, 2, 3, 4});
}

// The relay frame message as the session channel builds it.
nlohmann::json frame_message(std::uint64_t sequence, nlohmann::json envelope) {
  return {{"type", "relay"},
          {"seq", sequence},
          {"payload", {{"kind", "frame"}, {"envelope", std::move(envelope)}}}};
}

struct Fixture {
  std::vector<std::uint8_t> plain = payload();
  FrameCipher sender = cipher();
  EncryptedFrame frame = *sender.encrypt_frame(kDescription, plain);
  std::vector<std::uint8_t> sealed = *base64url_decode(frame.ciphertext);
  std::string message_text = *canonical_json(frame_message(12, frame));
};

const Fixture& fixture() {
  static const Fixture instance;
  return instance;
}

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayloadSize));
}

// --- sender ---

void BM_Send_RawChaCha20Poly1305Seal(benchmark::State& state) {
  const auto& f = fixture();
  const std::array<std::uint8_t, 32> key{7};
  std::vector<std::uint8_t> out(kPayloadSize + kAeadTagSize);
  for (auto _ : state) {
    benchmark::DoNotOptimize(chacha20_poly1305_seal(key, AeadNonce{}, "aad", f.plain, out));
  }
  set_bytes(state);
}

void BM_Send_Base64urlEncode(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(base64url_encode(f.sealed));
  set_bytes(state);
}

void BM_Send_EncryptFrame(benchmark::State& state) {
  const auto& f = fixture();
  FrameCipher sender = cipher();
  for (auto _ : state) benchmark::DoNotOptimize(sender.encrypt_frame(kDescription, f.plain));
  set_bytes(state);
}

void BM_Send_WriteFrameMessage(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(canonical_json(frame_message(12, f.frame)));
  set_bytes(state);
}

// The same work as the step above (build the message from the frame, then write it), with the
// document type's own writer.
void BM_Send_RawDocumentDump(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(frame_message(12, f.frame).dump());
  set_bytes(state);
}

void BM_Send_Total(benchmark::State& state) {
  const auto& f = fixture();
  FrameCipher sender = cipher();
  std::uint64_t sequence = 1;
  for (auto _ : state) {
    auto frame = sender.encrypt_frame(kDescription, f.plain);
    benchmark::DoNotOptimize(canonical_json(frame_message(sequence++, std::move(*frame))));
  }
  set_bytes(state);
}

// --- receiver ---

void BM_Receive_ParseFrameMessage(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(parse_json_strict(f.message_text));
  set_bytes(state);
}

void BM_Receive_RawDocumentParse(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(f.message_text));
  set_bytes(state);
}

void BM_Receive_ReadEncryptedFrame(benchmark::State& state) {
  const auto& f = fixture();
  const nlohmann::json message = *parse_json_strict(f.message_text);
  for (auto _ : state) benchmark::DoNotOptimize(read_encrypted_frame(message["payload"]["envelope"]));
  set_bytes(state);
}

void BM_Receive_Base64urlDecode(benchmark::State& state) {
  const auto& f = fixture();
  std::vector<std::uint8_t> out;
  for (auto _ : state) benchmark::DoNotOptimize(base64url_decode_into(f.frame.ciphertext, out));
  set_bytes(state);
}

void BM_Receive_RawChaCha20Poly1305Open(benchmark::State& state) {
  const auto& f = fixture();
  const std::array<std::uint8_t, 32> key{7};
  std::vector<std::uint8_t> sealed(kPayloadSize + kAeadTagSize), out(kPayloadSize);
  chacha20_poly1305_seal(key, AeadNonce{}, "aad", f.plain, sealed);
  for (auto _ : state) benchmark::DoNotOptimize(chacha20_poly1305_open(key, AeadNonce{}, "aad", sealed, out));
  set_bytes(state);
}

void BM_Receive_DecryptFrame(benchmark::State& state) {
  const auto& f = fixture();
  const FrameCipher receiver = cipher();
  std::vector<std::uint8_t> out, scratch;
  for (auto _ : state) benchmark::DoNotOptimize(receiver.decrypt_into(f.frame, out, scratch));
  set_bytes(state);
}

void BM_Receive_Total(benchmark::State& state) {
  const auto& f = fixture();
  const FrameCipher receiver = cipher();
  std::vector<std::uint8_t> out, scratch;
  for (auto _ : state) {
    auto message = parse_json_strict(f.message_text);
    auto frame = read_encrypted_frame((*message)["payload"]["envelope"]);
    benchmark::DoNotOptimize(receiver.decrypt_into(*frame, out, scratch));
  }
  set_bytes(state);
}

BENCHMARK(BM_Send_RawChaCha20Poly1305Seal)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Send_Base64urlEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Send_EncryptFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Send_WriteFrameMessage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Send_Total)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Receive_ParseFrameMessage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Receive_ReadEncryptedFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Receive_Base64urlDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Receive_RawChaCha20Poly1305Open)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Receive_DecryptFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Receive_Total)->Unit(benchmark::kMicrosecond);
// The document type's own writer and parser, for comparison. They run last because their
// allocation pattern leaves glibc's heap returning and re-faulting the pages of later ~1 MB
// buffers, which would inflate the figures of the steps above.
BENCHMARK(BM_Send_RawDocumentDump)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Receive_RawDocumentParse)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qx_remote_protocol
