// Load on our control plane over loopback: signed requests from many keep-alive connections (on
// SQLite, and on PostgreSQL with one and with two instances sharing the database, the two reached
// directly or through HAProxy with the shipped configuration), and the relay's throughput for large
// messages between two session sockets. Each run is bounded in time.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <chrono>
#include <cstdio>
#include <thread>

#include "protocol/hashing.hpp"
#include "tests/control_plane/api_test_helpers.hpp"
#include "tests/support/haproxy_process.hpp"
#include "tests/support/postgresql_database.hpp"
#include "tests/support/spawned_process.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace qx_remote_control_plane_test;

constexpr int kDevices = 500;
constexpr int kConnections = 32;
constexpr auto kLoadDuration = std::chrono::seconds(20);

// One keep-alive HTTP connection sending signed requests as fast as answers come back.
class KeepAliveClient {
 public:
  explicit KeepAliveClient(const Origin& origin) : stream_(context_) {
    stream_.socket().connect({asio::ip::make_address(origin.host), origin.port});
    stream_.socket().set_option(asio::ip::tcp::no_delay(true));
  }

  // Returns the status code, 0 when the connection failed.
  int send(const TestDevice& device, const std::string& method, const std::string& path) {
    const auto headers =
        signature_headers(device.key(), device.id(), method, path, nullptr,
                          static_cast<std::uint64_t>(device.now()), qx_remote_protocol::random_nonce());
    http::request<http::string_body> request{http::string_to_verb(method), path, 11};
    request.set(http::field::host, "127.0.0.1");
    for (const auto& [name, value] : headers) request.set(name, value);
    if (method != "GET") request.body() = "null";
    request.prepare_payload();
    request.keep_alive(true);
    boost::system::error_code error;
    http::write(stream_, request, error);
    http::response<http::string_body> response;
    if (!error) http::read(stream_, buffer_, response, error);
    return error ? 0 : static_cast<int>(response.result_int());
  }

 private:
  asio::io_context context_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
};

// A PostgreSQL server for this run (the test fixture's script), stopped when the program ends.
class BenchPostgresql {
 public:
  BenchPostgresql() {
    const std::string script = QX_POSTGRESQL_SERVER_SCRIPT;
    const auto started = qx_remote_test::run_to_completion({script, "start", directory_.string()},
                                                           {{"PATH", qx_remote_test::inherited_path()}},
                                                           std::chrono::minutes(2));
    if (started.status != 0) std::fprintf(stderr, "%s", started.err.c_str());
  }
  std::string directory() const { return directory_.string(); }
  ~BenchPostgresql() {
    (void)qx_remote_test::run_to_completion({QX_POSTGRESQL_SERVER_SCRIPT, "stop", directory_.string()},
                                            {{"PATH", qx_remote_test::inherited_path()}});
  }

 private:
  std::filesystem::path directory_ = "/tmp/qx_remote_bench_postgresql_" + std::to_string(::getpid());
};

enum Store {
  kSqlite = 0,
  kPostgresqlOneInstance = 1,
  kPostgresqlTwoInstances = 2,
  kPostgresqlBehindHaproxy = 3
};

// The instances of one run: SQLite alone, or one or two instances on one fresh PostgreSQL database;
// the clients reach the two directly (spread evenly) or through HAProxy.
struct Deployment {
  explicit Deployment(Store store) {
    if (store == kSqlite) {
      sqlite = std::make_unique<InProcessServer>();
      instances.push_back(sqlite.get());
      entries.push_back(sqlite->origin());
      return;
    }
    static BenchPostgresql postgresql_server;
    database = std::make_unique<qx_remote_test::PostgresqlDatabase>(postgresql_server.directory());
    for (int i = 0; i < (store == kPostgresqlOneInstance ? 1 : 2); ++i) {
      shared.push_back(std::make_unique<InProcessServer>(*database));
      instances.push_back(shared.back().get());
      if (store != kPostgresqlBehindHaproxy) entries.push_back(shared.back()->origin());
    }
    if (store == kPostgresqlBehindHaproxy) {
      haproxy = std::make_unique<qx_remote_test::HaproxyProcess>(
          std::vector{instances[0]->origin().port, instances[1]->origin().port});
      if (!haproxy->failure().empty()) std::fprintf(stderr, "%s\n", haproxy->failure().c_str());
      entries.push_back(Origin{"127.0.0.1", haproxy->port()});
    }
  }
  std::unique_ptr<InProcessServer> sqlite;
  std::unique_ptr<qx_remote_test::PostgresqlDatabase> database;
  std::vector<std::unique_ptr<InProcessServer>> shared;
  std::vector<InProcessServer*> instances;
  std::unique_ptr<qx_remote_test::HaproxyProcess> haproxy;
  std::vector<Origin> entries;  // where the clients connect
};

void signed_requests_under_load(benchmark::State& state) {
  for (auto _ : state) {
    Deployment deployment(static_cast<Store>(state.range(0)));
    InProcessServer& server = *deployment.instances.front();
    std::vector<TestDevice> devices;
    devices.reserve(kDevices);
    for (int i = 0; i < kDevices; ++i) devices.push_back(server.registered("Device " + std::to_string(i)));

    std::atomic<bool> running{true};
    std::atomic<long> failures{0};
    std::vector<std::vector<double>> latencies(kConnections);
    std::vector<std::thread> clients;
    const auto started = std::chrono::steady_clock::now();
    for (int c = 0; c < kConnections; ++c) {
      clients.emplace_back([&, c] {
        // Connections spread evenly over the entry points (the instances, or HAProxy).
        KeepAliveClient client(deployment.entries[c % deployment.entries.size()]);
        for (std::size_t n = 0; running; ++n) {
          const TestDevice& device = devices[(c + n * kConnections) % devices.size()];
          const bool heartbeat = n % 2 == 0;
          const auto sent = std::chrono::steady_clock::now();
          const int status = client.send(device, heartbeat ? "POST" : "GET",
                                         heartbeat ? "/v1/devices/heartbeat" : "/v1/sessions/pending");
          const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - sent;
          // Only answered requests count as throughput; refusals and broken connections are
          // reported beside it.
          if (status != 200) {
            ++failures;
            if (status == 0) return;
            continue;
          }
          latencies[c].push_back(took.count());
        }
      });
    }
    std::this_thread::sleep_for(kLoadDuration);
    running = false;
    for (auto& client : clients) client.join();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;

    std::vector<double> all;
    for (const auto& part : latencies) all.insert(all.end(), part.begin(), part.end());
    std::sort(all.begin(), all.end());
    const auto percentile = [&](double p) {
      return all.empty() ? 0.0 : all[static_cast<std::size_t>(p * (all.size() - 1))];
    };
    state.counters["requests_per_second"] = static_cast<double>(all.size()) / elapsed.count();
    state.counters["p50_ms"] = percentile(0.50);
    state.counters["p99_ms"] = percentile(0.99);
    state.counters["succeeded"] = static_cast<double>(all.size());
    state.counters["failed"] = static_cast<double>(failures.load());
    state.SetIterationTime(elapsed.count());
  }
}
BENCHMARK(signed_requests_under_load)
    // 0: SQLite, 1: PostgreSQL, 2: PostgreSQL with two instances, 3: the two behind HAProxy
    ->ArgName("store")
    ->DenseRange(kSqlite, kPostgresqlBehindHaproxy)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Both ends on one instance: the load balancer sends a session's two sockets to the same instance.
void relay_throughput(benchmark::State& state) {
  constexpr int kMessages = 200;
  InProcessServer server;
  TestDevice controller = server.registered("Controller");
  TestDevice target = server.registered("Target");
  pair(controller, target);
  auto presence = TestSocket::open(server.origin(), "/v1/ws/presence");
  presence->send(controller.presence_authentication().dump());
  presence->receive();
  const std::string session_id = request_session(controller, target);
  const std::string target_ticket = accept(target, session_id).body["ticket"];
  const auto accepted = presence->receive_json();
  if (!accepted || !accepted->contains("ticket")) {
    state.SkipWithError("no acceptance with a ticket reached the controller's presence socket");
    return;
  }
  const std::string controller_ticket = (*accepted)["ticket"];
  auto sender = TestSocket::open(server.origin(), "/v1/ws/session", target_ticket);
  auto receiver = TestSocket::open(server.origin(), "/v1/ws/session", controller_ticket);
  for (auto* socket : {sender.get(), receiver.get(), sender.get(), receiver.get()})
    socket->receive();  // ready, peer.ready
  const std::string message(static_cast<std::size_t>(state.range(0)), 'f');
  for (auto _ : state) {
    std::thread writer([&] {
      for (int i = 0; i < kMessages; ++i) sender->send(message);
    });
    int received = 0;
    while (received < kMessages && receiver->receive(std::chrono::seconds(30))) ++received;
    writer.join();
    if (received != kMessages) state.SkipWithError("relay lost messages");
  }
  state.SetBytesProcessed(state.iterations() * kMessages * static_cast<std::int64_t>(message.size()));
}
BENCHMARK(relay_throughput)
    ->ArgName("message_bytes")
    ->Arg(900 * 1000)
    ->Arg(1024 * 1024)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
