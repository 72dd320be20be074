// Data-channel throughput and one-way latency of 900 KB frame messages, and the time from the
// start of a negotiation to an open channel: through our wrapper and through the stack used
// directly, in the same run. Runs inside a private network namespace (root), since ICE ignores
// loopback.

#include <benchmark/benchmark.h>

#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "bench/transport/raw_data_channel.hpp"
#include "client_core/transport/negotiate_webrtc.hpp"
#include "client_core/transport/relay_message.hpp"
#include "protocol/canonical_json.hpp"
#include "protocol/json_text.hpp"
#include "protocol/strict_json.hpp"
#include "tests/support/in_memory_signal.hpp"
#include "tests/support/network_namespace.hpp"

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace qx_remote_client_core::transport;
using qx_remote_protocol::Result;

constexpr std::size_t frame_text_size = 900 * 1000;
constexpr int messages_per_batch = 8;

// A frame message whose JSON text is 900 KB, the size of a large screen frame.
std::string frame_text() {
  const auto empty = frame_message(1, {{"ciphertext", ""}}).dump().size();
  return frame_message(1, {{"ciphertext", std::string(frame_text_size - empty, 'A')}}).dump();
}

using Negotiated = std::optional<Result<WebRtcTransport>>;

asio::awaitable<Negotiated> negotiate_end(SignalConnection& session, bool answerer) {
  co_return co_await negotiate_webrtc(session, qx_remote_bench::unreachable_turn_server(), answerer);
}

// Both ends of one session negotiated through our wrapper over an in-memory signalling pair, each
// end on its own thread as two local processes would be.
struct WrapperPair {
  asio::io_context controller_context;
  asio::io_context target_context;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> controller_work{
      controller_context.get_executor()};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> target_work{
      target_context.get_executor()};
  std::jthread controller_thread{[this] { controller_context.run(); }};
  std::jthread target_thread{[this] { target_context.run(); }};
  std::unique_ptr<qx_remote_test::InMemorySignal> controller_socket;
  std::unique_ptr<qx_remote_test::InMemorySignal> target_socket;
  Negotiated controller;
  Negotiated target;

  WrapperPair() {
    std::tie(controller_socket, target_socket) =
        qx_remote_test::make_signal_pair(controller_context.get_executor());
    auto controller_done =
        asio::co_spawn(controller_context, negotiate_end(*controller_socket, false), asio::use_future);
    auto target_done = asio::co_spawn(target_context, negotiate_end(*target_socket, true), asio::use_future);
    controller = controller_done.get();
    target = target_done.get();
  }
  ~WrapperPair() {
    // Transports close on their own threads' contexts before those stop.
    asio::co_spawn(
        controller_context,
        [this]() -> asio::awaitable<void> {
          controller.reset();
          co_return;
        },
        asio::use_future)
        .get();
    asio::co_spawn(
        target_context,
        [this]() -> asio::awaitable<void> {
          target.reset();
          co_return;
        },
        asio::use_future)
        .get();
    controller_work.reset();
    target_work.reset();
  }
  bool open() const { return controller && *controller && target && *target; }

  // The target sends `count` frame messages while the controller receives them.
  bool transfer(const nlohmann::json& message, int count) {
    auto sent = asio::co_spawn(
        target_context,
        [&]() -> asio::awaitable<bool> {
          for (int i = 0; i < count; ++i) {
            if (!co_await (**target).send_json(message)) co_return false;
          }
          co_return true;
        },
        asio::use_future);
    auto received = asio::co_spawn(
        controller_context,
        [&]() -> asio::awaitable<bool> {
          for (int i = 0; i < count; ++i) {
            if (!co_await (**controller).receive()) co_return false;
          }
          co_return true;
        },
        asio::use_future);
    return sent.get() && received.get();
  }
};

bool in_private_network(benchmark::State& state) {
  const std::string failure = qx_remote_test::enter_private_network();
  if (!failure.empty()) state.SkipWithError(failure.c_str());
  return failure.empty();
}

void BM_WrapperTimeToOpen(benchmark::State& state) {
  if (!in_private_network(state)) return;
  for (auto _ : state) {
    WrapperPair pair;
    if (!pair.open()) state.SkipWithError("negotiation failed");
  }
}

void BM_RawTimeToOpen(benchmark::State& state) {
  if (!in_private_network(state)) return;
  for (auto _ : state) qx_remote_bench::RawDataChannelPair pair;
}

void BM_WrapperThroughput(benchmark::State& state) {
  if (!in_private_network(state)) return;
  WrapperPair pair;
  if (!pair.open()) return state.SkipWithError("negotiation failed");
  const nlohmann::json message = nlohmann::json::parse(frame_text());
  for (auto _ : state) {
    if (!pair.transfer(message, messages_per_batch)) return state.SkipWithError("delivery failed");
  }
  state.SetBytesProcessed(state.iterations() * messages_per_batch * frame_text_size);
}

void BM_RawThroughput(benchmark::State& state) {
  if (!in_private_network(state)) return;
  qx_remote_bench::RawDataChannelPair pair;
  const std::string text = frame_text();
  for (auto _ : state) {
    for (int i = 0; i < messages_per_batch; ++i) pair.send(text);
    for (int i = 0; i < messages_per_batch; ++i) benchmark::DoNotOptimize(pair.receive());
  }
  state.SetBytesProcessed(state.iterations() * messages_per_batch * frame_text_size);
}

// One message at a time: the time from the send call to the parsed message at the other end.
void BM_WrapperOneWayLatency(benchmark::State& state) {
  if (!in_private_network(state)) return;
  WrapperPair pair;
  if (!pair.open()) return state.SkipWithError("negotiation failed");
  const nlohmann::json message = nlohmann::json::parse(frame_text());
  for (auto _ : state) {
    if (!pair.transfer(message, 1)) return state.SkipWithError("delivery failed");
  }
}

void BM_RawOneWayLatency(benchmark::State& state) {
  if (!in_private_network(state)) return;
  qx_remote_bench::RawDataChannelPair pair;
  const std::string text = frame_text();
  for (auto _ : state) {
    pair.send(text);
    benchmark::DoNotOptimize(pair.receive());
  }
}

// The JSON work the message channel adds to every 900 KB message on top of the stack: one
// serialisation by the sender, one UTF-8 check and one strict parse by the receiver.
void BM_FrameMessageSerialise(benchmark::State& state) {
  const nlohmann::json message = nlohmann::json::parse(frame_text());
  for (auto _ : state) benchmark::DoNotOptimize(qx_remote_protocol::canonical_json(message));
  state.SetBytesProcessed(state.iterations() * frame_text_size);
}

void BM_FrameMessageUtf8Check(benchmark::State& state) {
  const std::string text = frame_text();
  for (auto _ : state) benchmark::DoNotOptimize(qx_remote_protocol::is_valid_utf8(text));
  state.SetBytesProcessed(state.iterations() * frame_text_size);
}

void BM_FrameMessageParse(benchmark::State& state) {
  const std::string text = frame_text();
  for (auto _ : state) benchmark::DoNotOptimize(qx_remote_protocol::parse_json_strict(text));
  state.SetBytesProcessed(state.iterations() * frame_text_size);
}

BENCHMARK(BM_WrapperTimeToOpen)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_RawTimeToOpen)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_WrapperThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WrapperOneWayLatency)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawOneWayLatency)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameMessageSerialise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameMessageUtf8Check)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameMessageParse)->Unit(benchmark::kMillisecond);

}  // namespace
