/*
 * Turns the WebRTC stack's callback-driven peer connection into coroutines and plain types. An
 * asynchronous operation creates a Completion, gives a copy to a reference-counted observer,
 * starts the stack call and awaits what the observer delivers from the stack's thread. Impl
 * receives the connection's own events and passes gathering changes and new data channels to the
 * handler. The stack keeps a plain pointer to Impl, so the connection is closed before Impl goes
 * away.
 */
#include "client_core/transport/peer_connection.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

#include <api/jsep.h>
#include <api/stats/rtc_stats_collector_callback.h>
#include <api/stats/rtc_stats_report.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client_core/transport/data_channel_impl.hpp"
#include "client_core/transport/peer_connection_factory.hpp"
#include "client_core/transport/sdp_message_size.hpp"

namespace qx_remote_client_core::transport {

namespace asio = boost::asio;
using qx_remote_protocol::Error;
using qx_remote_protocol::fail;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;

namespace {

// Carries one result from a stack callback (on the stack's thread) to the awaiting coroutine.
template <typename T>
class Completion {
 public:
  explicit Completion(asio::any_io_executor executor)
      : state_(std::make_shared<State>(std::move(executor))) {}

  // The value is stored before the notice is sent, so a waiter woken by the notice finds it in
  // place.
  void deliver(T value) const {
    {
      const std::lock_guard lock(state_->mutex);
      state_->value = std::move(value);
    }
    // try_send returns at once, so the stack's thread never waits for the coroutine.
    state_->notice.try_send(boost::system::error_code{});
  }

  // Good for one wait per delivery: the notice is consumed and the value moved out. A receive that
  // ends in an error, such as a cancelled one, returns before touching the value, which may still
  // be empty.
  asio::awaitable<Result<T>> wait() const {
    auto [error] = co_await state_->notice.async_receive(asio::as_tuple(asio::use_awaitable));
    if (error) co_return fail("WebRTC operation was abandoned");
    const std::lock_guard lock(state_->mutex);
    co_return std::move(*state_->value);
  }

 private:
  struct State {
    // Room for one notice lets deliver() run before wait() has started; without the buffer
    // try_send would find no receiver and the notice would be lost.
    explicit State(asio::any_io_executor executor) : notice(std::move(executor), 1) {}
    std::mutex mutex;
    std::optional<T> value;
    asio::experimental::concurrent_channel<void(boost::system::error_code)> notice;
  };
  // Shared between the coroutine and the observer: if the coroutine is cancelled and destroyed, a
  // late callback still writes into live state.
  std::shared_ptr<State> state_;
};

// The stack's own outcome, or the abandoned wait.
template <typename T>
asio::awaitable<Result<T>> outcome(Completion<Result<T>> done) {
  // There are two layers here: the outer result says whether the wait ended normally, the inner
  // one is what the stack reported. Both failures come out as a single error.
  auto delivered = co_await done.wait();
  if (!delivered) co_return std::unexpected(std::move(delivered.error()));
  co_return *std::move(delivered);
}

Error stack_error(const webrtc::RTCError& error) {
  return Error(error.message());
}

class DescriptionCreated : public webrtc::CreateSessionDescriptionObserver {
 public:
  explicit DescriptionCreated(Completion<Result<SessionDescription>> done) : done_(std::move(done)) {}
  void OnSuccess(webrtc::SessionDescriptionInterface* created) override {
    // The stack hands over ownership through the raw pointer, so it is wrapped first and freed on
    // return.
    const std::unique_ptr<webrtc::SessionDescriptionInterface> owned(created);
    SessionDescription description{owned->type(), {}};
    owned->ToString(&description.sdp);
    done_.deliver(std::move(description));
  }
  void OnFailure(webrtc::RTCError error) override { done_.deliver(std::unexpected(stack_error(error))); }

 private:
  Completion<Result<SessionDescription>> done_;
};

// Serves both directions because each reports a single RTCError; one instance is passed to one set
// call and so delivers once.
class DescriptionSet : public webrtc::SetLocalDescriptionObserverInterface,
                       public webrtc::SetRemoteDescriptionObserverInterface {
 public:
  explicit DescriptionSet(Completion<Status> done) : done_(std::move(done)) {}
  void OnSetLocalDescriptionComplete(webrtc::RTCError error) override { complete(error); }
  void OnSetRemoteDescriptionComplete(webrtc::RTCError error) override { complete(error); }

 private:
  void complete(const webrtc::RTCError& error) {
    done_.deliver(error.ok() ? Status{} : std::unexpected(stack_error(error)));
  }
  Completion<Status> done_;
};

// Scalars keep their JSON type, so a uint64 counter stays a number. Other members, such as
// sequences, take the default branch and arrive as one string, not as a JSON array.
nlohmann::json member_value(const webrtc::RTCStatsMemberInterface& member) {
  using Type = webrtc::RTCStatsMemberInterface::Type;
  switch (member.type()) {
    case Type::kBool:
      return *member.cast_to<webrtc::RTCStatsMember<bool>>();
    case Type::kInt32:
      return *member.cast_to<webrtc::RTCStatsMember<int32_t>>();
    case Type::kUint32:
      return *member.cast_to<webrtc::RTCStatsMember<uint32_t>>();
    case Type::kInt64:
      return *member.cast_to<webrtc::RTCStatsMember<int64_t>>();
    case Type::kUint64:
      return *member.cast_to<webrtc::RTCStatsMember<uint64_t>>();
    case Type::kDouble:
      return *member.cast_to<webrtc::RTCStatsMember<double>>();
    case Type::kString:
      return *member.cast_to<webrtc::RTCStatsMember<std::string>>();
    default:
      return member.ValueToString();
  }
}

nlohmann::json stats_to_json(const webrtc::RTCStatsReport& report) {
  auto entries = nlohmann::json::array();
  for (const webrtc::RTCStats& stats : report) {
    nlohmann::json entry = {{"id", stats.id()}, {"type", stats.type()}};
    for (const webrtc::RTCStatsMemberInterface* member : stats.Members()) {
      // An undefined member has no value to read, so its key is left out; readers must expect
      // absent keys.
      if (member->is_defined()) entry[member->name()] = member_value(*member);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

class StatsDelivered : public webrtc::RTCStatsCollectorCallback {
 public:
  explicit StatsDelivered(Completion<nlohmann::json> done) : done_(std::move(done)) {}
  // The report is converted here on the stack's thread, so the coroutine gets plain JSON and holds
  // no reference to stack objects.
  void OnStatsDelivered(const rtc::scoped_refptr<const webrtc::RTCStatsReport>& report) override {
    done_.deliver(stats_to_json(*report));
  }

 private:
  Completion<nlohmann::json> done_;
};

IceGatheringState gathering_state(webrtc::PeerConnectionInterface::IceGatheringState state) {
  switch (state) {
    case webrtc::PeerConnectionInterface::kIceGatheringNew:
      return IceGatheringState::New;
    case webrtc::PeerConnectionInterface::kIceGatheringGathering:
      return IceGatheringState::Gathering;
    case webrtc::PeerConnectionInterface::kIceGatheringComplete:
      return IceGatheringState::Complete;
  }
  // Reached only for a value outside the three named states.
  return IceGatheringState::New;
}

// Type and SDP are both checked before the connection is touched, so a malformed description
// leaves the connection's state as it was.
Result<std::unique_ptr<webrtc::SessionDescriptionInterface>> stack_description(
    const SessionDescription& description) {
  const auto type = webrtc::SdpTypeFromString(description.type);
  if (!type) return fail("unknown session description type");
  webrtc::SdpParseError parse_error;
  auto parsed = webrtc::CreateSessionDescription(*type, description.sdp, &parse_error);
  if (!parsed) return fail("unreadable SDP", Error(parse_error.description));
  return parsed;
}

}  // namespace

class PeerConnection::Impl : public webrtc::PeerConnectionObserver {
 public:
  Impl(asio::any_io_executor executor, Handler handler)
      : executor(std::move(executor)), handler(std::move(handler)) {}
  // Closing in the destructor body keeps the handler alive for callbacks that arrive while Close
  // runs; members are destroyed only afterwards.
  ~Impl() override { close(); }

  // May be called repeatedly: the first call clears `connection`, so later ones, including the
  // destructor's, do nothing.
  void close() {
    // Close is synchronous: no observer call follows it, so the handler can go afterwards.
    if (connection) connection->Close();
    connection = nullptr;
  }

  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
  // Candidates are not passed on one by one; they reach the peer inside the text that
  // local_description() returns once they are gathered.
  void OnIceCandidate(const webrtc::IceCandidateInterface*) override {}
  // The handler is called directly on the stack's thread, not through `executor`.
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState state) override {
    handler.on_ice_gathering_state_change(gathering_state(state));
  }
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel) override {
    handler.on_data_channel(
        std::make_shared<DataChannel>(std::make_unique<DataChannel::Impl>(executor, std::move(channel))));
  }

  asio::any_io_executor executor;
  Handler handler;
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> connection;
};

PeerConnection::PeerConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PeerConnection::~PeerConnection() = default;

Result<std::shared_ptr<PeerConnection>> PeerConnection::create(asio::any_io_executor executor,
                                                               const PeerConnectionSettings& settings,
                                                               Handler handler) {
  // Impl must exist first, because its address is the observer given to the stack, and it stays on
  // the heap so that address never changes. If creation fails, Impl is destroyed with a null
  // connection and its close does nothing.
  auto impl = std::make_unique<Impl>(std::move(executor), std::move(handler));
  auto created = peer_connection_factory().CreatePeerConnectionOrError(
      peer_connection_configuration(settings), webrtc::PeerConnectionDependencies(impl.get()));
  if (!created.ok()) {
    return fail("could not create WebRTC peer connection", stack_error(created.error()));
  }
  impl->connection = created.MoveValue();
  return std::make_shared<PeerConnection>(std::move(impl));
}

Result<std::shared_ptr<DataChannel>> PeerConnection::create_data_channel(const std::string& label) {
  // The default settings give an ordered, reliable channel.
  const webrtc::DataChannelInit defaults;
  auto created = impl_->connection->CreateDataChannelOrError(label, &defaults);
  if (!created.ok()) return std::unexpected(stack_error(created.error()));
  return std::make_shared<DataChannel>(
      std::make_unique<DataChannel::Impl>(impl_->executor, created.MoveValue()));
}

asio::awaitable<Result<SessionDescription>> PeerConnection::create_offer() {
  const Completion<Result<SessionDescription>> done(impl_->executor);
  // The observer goes in as a raw pointer: the temporary reference lasts until the call returns,
  // and by then the stack holds its own.
  impl_->connection->CreateOffer(rtc::make_ref_counted<DescriptionCreated>(done).get(), {});
  co_return co_await outcome(done);
}

// The remote offer has to be set first; without it the stack reports a failure, which comes back
// as the error.
asio::awaitable<Result<SessionDescription>> PeerConnection::create_answer() {
  const Completion<Result<SessionDescription>> done(impl_->executor);
  impl_->connection->CreateAnswer(rtc::make_ref_counted<DescriptionCreated>(done).get(), {});
  co_return co_await outcome(done);
}

asio::awaitable<Status> PeerConnection::set_local_description(const SessionDescription& description) {
  // The size limit is written into the SDP before the stack parses it, so the description in force
  // can differ from the one create_offer() or create_answer() returned. Take the text for the peer
  // from local_description().
  auto parsed =
      stack_description({description.type, with_max_message_size(description.sdp, session_message_limit)});
  if (!parsed) co_return std::unexpected(parsed.error());
  const Completion<Status> done(impl_->executor);
  impl_->connection->SetLocalDescription(std::move(*parsed), rtc::make_ref_counted<DescriptionSet>(done));
  co_return co_await outcome(done);
}

// The peer's SDP goes in unchanged, since its announced message size feeds peer_message_limit().
asio::awaitable<Status> PeerConnection::set_remote_description(const SessionDescription& description) {
  auto parsed = stack_description(description);
  if (!parsed) co_return std::unexpected(parsed.error());
  const Completion<Status> done(impl_->executor);
  impl_->connection->SetRemoteDescription(std::move(*parsed), rtc::make_ref_counted<DescriptionSet>(done));
  co_return co_await outcome(done);
}

// Gives nothing after close() or before a local description is set. The text is written anew on
// each call, so a later call can contain more candidates than an earlier one.
std::optional<SessionDescription> PeerConnection::local_description() const {
  if (!impl_->connection) return std::nullopt;
  const webrtc::SessionDescriptionInterface* local = impl_->connection->local_description();
  if (local == nullptr) return std::nullopt;
  SessionDescription description{local->type(), {}};
  local->ToString(&description.sdp);
  return description;
}

std::optional<std::uint64_t> PeerConnection::peer_message_limit() const {
  // There is no SCTP transport until a data channel has been negotiated.
  const auto sctp = impl_->connection->GetSctpTransport();
  if (!sctp) return std::nullopt;
  const auto size = sctp->Information().MaxMessageSize();
  // Zero stands for "no limit" in a description.
  if (!size || !std::isfinite(*size) || *size < 1) return std::nullopt;
  // The cap keeps the conversion inside the range of uint64, about 1.8e19, beyond which casting a
  // double is undefined. 262144.0 becomes 262144, while 1e20 becomes 1e18.
  return static_cast<std::uint64_t>(std::min(*size, 1e18));
}

// An empty array stands for a closed connection as well as for an abandoned wait, so callers get
// no error from here.
asio::awaitable<nlohmann::json> PeerConnection::statistics() {
  if (!impl_->connection) co_return nlohmann::json::array();
  const Completion<nlohmann::json> done(impl_->executor);
  impl_->connection->GetStats(rtc::make_ref_counted<StatsDelivered>(done).get());
  auto report = co_await done.wait();
  co_return report ? *std::move(report) : nlohmann::json::array();
}

void PeerConnection::close() {
  impl_->close();
}

}  // namespace qx_remote_client_core::transport
