/*
 * Keeps one instance's counters, gauges and histograms in a private Prometheus registry and
 * renders them as text. Impl registers the families while it is constructed, and the recording
 * methods work through the references it keeps. Requests, refusals and relayed messages are
 * counted as they are reported, whereas the session figures are gauges overwritten from a snapshot
 * just before the registry is serialized.
 */
#include "control_plane/metrics.hpp"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <array>

#include "qx_remote/build_config.hpp"

namespace qx_remote_control_plane {

namespace {

using prometheus::Counter;
using prometheus::Family;
using prometheus::Gauge;
using prometheus::Histogram;

// Seconds, from a cached lookup to a slow store or a stalled client.
const Histogram::BucketBoundaries kLatencyBuckets{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                  0.05,   0.1,   0.25,   0.5,   1,    2.5};

// The session states of the store, each always exposed (zero included) so that no series vanishes.
constexpr std::array<const char*, 4> kSessionStates{"pending", "accepted", "rejected", "ended"};

}  // namespace

struct Metrics::Impl {
  // Has to stay the first member: the references below are initialized in declaration order by
  // registering with it, and what they refer to is owned by it.
  prometheus::Registry registry;
  Family<Counter>& requests = prometheus::BuildCounter()
                                  .Name("qx_control_plane_http_requests_total")
                                  .Help("HTTP requests answered, by route and status")
                                  .Register(registry);
  // The family carries no buckets of its own; they are passed when a series is added, in
  // request_served.
  Family<Histogram>& latency = prometheus::BuildHistogram()
                                   .Name("qx_control_plane_http_request_duration_seconds")
                                   .Help("Time from a request's arrival to the end of its answer, by route")
                                   .Register(registry);
  Family<Counter>& refusals = prometheus::BuildCounter()
                                  .Name("qx_control_plane_authentication_refusals_total")
                                  .Help("Signatures, replays and tickets refused, by reason")
                                  .Register(registry);
  Family<Counter>& rate_limits = prometheus::BuildCounter()
                                     .Name("qx_control_plane_rate_limit_refusals_total")
                                     .Help("Requests refused by a rate limit, by limit")
                                     .Register(registry);
  // A metric without labels is resolved to its single series here, so it is exposed at zero from
  // the start. The labelled families gain a series only when a label value is first used.
  Gauge& presence = prometheus::BuildGauge()
                        .Name("qx_control_plane_presence_sockets")
                        .Help("Authenticated presence sockets open on this instance")
                        .Register(registry)
                        .Add({});
  Family<Gauge>& sessions = prometheus::BuildGauge()
                                .Name("qx_control_plane_sessions")
                                .Help("Sessions in the store, by state")
                                .Register(registry);
  Gauge& relayed_sessions = prometheus::BuildGauge()
                                .Name("qx_control_plane_relay_sessions")
                                .Help("Sessions with a relay socket on this instance")
                                .Register(registry)
                                .Add({});
  Counter& relay_bytes = prometheus::BuildCounter()
                             .Name("qx_control_plane_relay_bytes_total")
                             .Help("Bytes of session messages relayed")
                             .Register(registry)
                             .Add({});
  Counter& relay_messages = prometheus::BuildCounter()
                                .Name("qx_control_plane_relay_messages_total")
                                .Help("Session messages relayed")
                                .Register(registry)
                                .Add({});
  Counter& database_errors = prometheus::BuildCounter()
                                 .Name("qx_control_plane_database_errors_total")
                                 .Help("Statements the store failed")
                                 .Register(registry)
                                 .Add({});
  Histogram& database_latency = prometheus::BuildHistogram()
                                    .Name("qx_control_plane_database_query_duration_seconds")
                                    .Help("Time the store took per statement")
                                    .Register(registry)
                                    .Add({}, kLatencyBuckets);

  Impl() {
    // The value stays 1 and the information is in the label. The reference is not kept, because
    // nothing changes this gauge later.
    prometheus::BuildGauge()
        .Name("qx_control_plane_build_info")
        .Help("The running version")
        .Register(registry)
        .Add({{"version", qx_remote::build_config::version}})
        .Set(1);
  }
};

Metrics::Metrics() : impl_(std::make_unique<Impl>()) {}
// Defined where Impl is complete, since unique_ptr needs the full type to delete it and the header
// only declares it.
Metrics::~Metrics() = default;

// Add returns the existing series for a set of labels or creates it. Two calls for one route with
// status 200 and one with 404 leave two counters, at 2 and 1, but a single histogram with three
// observations, since latency is labelled by route alone.
void Metrics::request_served(std::string_view route, int status, double seconds) {
  const std::string name(route);
  impl_->requests.Add({{"route", name}, {"status", std::to_string(status)}}).Increment();
  impl_->latency.Add({{"route", name}}, kLatencyBuckets).Observe(seconds);
}

// Each distinct reason opens a series that stays in the registry, so callers should pass one of a
// small fixed set and not text built from a request.
void Metrics::authentication_refused(std::string_view reason) {
  impl_->refusals.Add({{"reason", std::string(reason)}}).Increment();
}

void Metrics::rate_limited(std::string_view limit) {
  impl_->rate_limits.Add({{"limit", std::string(limit)}}).Increment();
}

void Metrics::presence_socket_opened() {
  impl_->presence.Increment();
}

// Has to be called once for each presence_socket_opened: the gauge is a running difference without
// a lower bound, so an extra call would take it below zero.
void Metrics::presence_socket_closed() {
  impl_->presence.Decrement();
}

// One call stands for one message, so the byte counter divided by the message counter gives the
// mean size.
void Metrics::relayed(std::size_t bytes) {
  impl_->relay_bytes.Increment(static_cast<double>(bytes));
  impl_->relay_messages.Increment();
}

// A failed statement is timed as well, so the error counter divided by the histogram's count is
// the share that failed.
void Metrics::query_ran(double seconds, bool failed) {
  impl_->database_latency.Observe(seconds);
  if (failed) impl_->database_errors.Increment();
}

std::string Metrics::exposition(const Snapshot& snapshot) {
  // Every listed state is written on each scrape; if absent ones were skipped, a state whose last
  // session went away would keep its old value. A snapshot with only pending = 3 gives 3, 0, 0, 0.
  // A state outside the list is not exposed.
  for (const char* state : kSessionStates) {
    const auto found = snapshot.sessions_by_state.find(state);
    impl_->sessions.Add({{"state", state}})
        .Set(found != snapshot.sessions_by_state.end() ? static_cast<double>(found->second) : 0.0);
  }
  impl_->relayed_sessions.Set(static_cast<double>(snapshot.relayed_sessions));
  return prometheus::TextSerializer().Serialize(impl_->registry.Collect());
}

}  // namespace qx_remote_control_plane
