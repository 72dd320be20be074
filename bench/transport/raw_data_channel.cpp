/*
 * Joins two peer connections inside one process and passes texts one way over a single data
 * channel. The constructor carries the offer and the answer across as plain strings, each read
 * only once its candidates are gathered, so no candidate is exchanged singly. The stack's
 * callbacks fulfil promises or update a ChannelWatch under its mutex, and the calling thread
 * blocks on those until the step it needs has happened. After that, send works on the answering
 * end's watch and receive on the offering end's.
 */
#include "bench/transport/raw_data_channel.hpp"

#include <api/jsep.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>

#include "client_core/transport/peer_connection_factory.hpp"
#include "client_core/transport/sdp_message_size.hpp"

namespace qx_remote_bench {

namespace {

using qx_remote_client_core::transport::peer_connection_configuration;
using qx_remote_client_core::transport::peer_connection_factory;
using qx_remote_client_core::transport::session_message_limit;
using qx_remote_client_core::transport::with_max_message_size;

// The same send-buffer bound as our wrapper keeps, below the stack's 16 MiB closing point.
constexpr std::uint64_t send_buffer_limit = 4 * 1024 * 1024;

// Each promise can be fulfilled once, and a second set_value throws. An Observer therefore serves
// one connection that gathers once and is given at most one channel by its peer.
class Observer : public webrtc::PeerConnectionObserver {
 public:
  std::promise<void> gathered;
  std::promise<rtc::scoped_refptr<webrtc::DataChannelInterface>> remote_channel;

  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
  void OnIceCandidate(const webrtc::IceCandidateInterface*) override {}
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState state) override {
    if (state == webrtc::PeerConnectionInterface::kIceGatheringComplete) gathered.set_value();
  }
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel) override {
    remote_channel.set_value(channel);
  }
};

class Created : public webrtc::CreateSessionDescriptionObserver {
 public:
  std::promise<std::string> sdp;
  void OnSuccess(webrtc::SessionDescriptionInterface* description) override {
    std::string text;
    description->ToString(&text);
    // The callback takes over ownership of the raw pointer, so the description is freed here once
    // its text has been copied out.
    delete description;
    sdp.set_value(text);
  }
  void OnFailure(webrtc::RTCError error) override {
    // Rethrown by get() in local_description, so a failed offer or answer leaves the
    // RawDataChannelPair constructor as an exception.
    sdp.set_exception(std::make_exception_ptr(std::runtime_error(error.message())));
  }
};

class Applied : public webrtc::SetLocalDescriptionObserverInterface,
                public webrtc::SetRemoteDescriptionObserverInterface {
 public:
  std::promise<void> done;
  void OnSetLocalDescriptionComplete(webrtc::RTCError) override { done.set_value(); }
  void OnSetRemoteDescriptionComplete(webrtc::RTCError) override { done.set_value(); }
};

// Watches one channel: open state, buffered amount and received messages. The channel's own
// getters are calls to the signalling thread, so they are made only inside the callbacks (which
// run there) and never while a waiter holds the lock.
class ChannelWatch : public webrtc::DataChannelObserver {
 public:
  explicit ChannelWatch(rtc::scoped_refptr<webrtc::DataChannelInterface> watched)
      : channel(std::move(watched)) {
    channel->RegisterObserver(this);
    // Checked after registering, because a channel that opened earlier sends no further state
    // change and wait_open would then block for good. The answering end can meet this case, as its
    // watch is made only after the offering end is open.
    if (channel->state() == webrtc::DataChannelInterface::kOpen) OnStateChange();
  }
  // Unregistering comes before the mutex and the queue are destroyed, so no later callback can
  // reach them.
  ~ChannelWatch() override { channel->UnregisterObserver(); }

  void OnStateChange() override {
    const bool now_open = channel->state() == webrtc::DataChannelInterface::kOpen;
    {
      const std::lock_guard lock(mutex);
      open = now_open;
    }
    changed.notify_all();
  }
  void OnBufferedAmountChange(uint64_t) override {
    const std::uint64_t now_buffered = channel->buffered_amount();
    {
      const std::lock_guard lock(mutex);
      // The channel's own figure replaces the running sum that send adds to, which is how room
      // appears again as data leaves.
      buffered = now_buffered;
    }
    changed.notify_all();
  }
  void OnMessage(const webrtc::DataBuffer& buffer) override {
    {
      const std::lock_guard lock(mutex);
      // Copied by length, so a zero byte inside a text does not cut it short.
      received.emplace_back(buffer.data.cdata<char>(), buffer.size());
    }
    changed.notify_all();
  }

  void wait_open() {
    std::unique_lock lock(mutex);
    // Returns at once if the channel is already open; otherwise it waits with no time limit.
    changed.wait(lock, [&] { return open; });
  }

  rtc::scoped_refptr<webrtc::DataChannelInterface> channel;
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  std::uint64_t buffered = 0;
  std::deque<std::string> received;
};

// Blocks three times: until the description is created, until it is applied and until gathering
// ends. It must not run on the signalling thread, which delivers the callbacks it waits for. The
// observer must belong to the same connection and be fresh, because a future can be taken from its
// promise only once.
std::string local_description(webrtc::PeerConnectionInterface& connection, bool offer, Observer& observer) {
  auto created = rtc::make_ref_counted<Created>();
  if (offer) {
    connection.CreateOffer(created.get(), {});
  } else {
    connection.CreateAnswer(created.get(), {});
  }
  // Edited before it is applied, since the text returned at the end is read back from the applied
  // description.
  const std::string sdp = with_max_message_size(created->sdp.get_future().get(), session_message_limit);
  auto applied = rtc::make_ref_counted<Applied>();
  connection.SetLocalDescription(
      webrtc::CreateSessionDescription(offer ? webrtc::SdpType::kOffer : webrtc::SdpType::kAnswer, sdp),
      applied);
  applied->done.get_future().get();
  observer.gathered.get_future().get();
  std::string gathered;
  // Read again because the text created above predates gathering and lacks the candidates, which
  // the other end gets in no other way.
  connection.local_description()->ToString(&gathered);
  return gathered;
}

void set_remote(webrtc::PeerConnectionInterface& connection, webrtc::SdpType type, const std::string& sdp) {
  auto applied = rtc::make_ref_counted<Applied>();
  connection.SetRemoteDescription(webrtc::CreateSessionDescription(type, sdp), applied);
  applied->done.get_future().get();
}

}  // namespace

qx_remote_client_core::transport::IceServer unreachable_turn_server() {
  return {{"turn:198.18.0.2:3478?transport=tcp"}, "bench", "bench"};
}

// The connections keep plain pointers to the observers. Members are destroyed in reverse order, so
// declaring the observers first makes them outlive both connections.
struct RawDataChannelPair::State {
  Observer offer_observer;
  Observer answer_observer;
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> offerer;
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> answerer;
  // Frames travel from the target (answering) to the controller (offering), as through the
  // wrapper: the direction changes the stack's figures.
  std::unique_ptr<ChannelWatch> offering_end;
  std::unique_ptr<ChannelWatch> answering_end;

  ~State() {
    // The watches go first, so that they unregister while their connections are still open.
    offering_end.reset();
    answering_end.reset();
    offerer->Close();
    answerer->Close();
  }
};

RawDataChannelPair::RawDataChannelPair() : state_(std::make_unique<State>()) {
  // The same stack set-up as our wrapper's.
  const auto configuration = peer_connection_configuration({unreachable_turn_server()});
  state_->offerer = peer_connection_factory()
                        .CreatePeerConnectionOrError(
                            configuration, webrtc::PeerConnectionDependencies(&state_->offer_observer))
                        .MoveValue();
  state_->answerer = peer_connection_factory()
                         .CreatePeerConnectionOrError(
                             configuration, webrtc::PeerConnectionDependencies(&state_->answer_observer))
                         .MoveValue();
  // The channel has to exist before the offer is made, or the offer would have no data section to
  // negotiate. The null settings mean the defaults, a reliable and ordered channel.
  state_->offering_end =
      std::make_unique<ChannelWatch>(state_->offerer->CreateDataChannelOrError("raw", nullptr).MoveValue());
  const std::string offer = local_description(*state_->offerer, true, state_->offer_observer);
  set_remote(*state_->answerer, webrtc::SdpType::kOffer, offer);
  // An answer can be created only once the offer has been applied as the remote description.
  const std::string answer = local_description(*state_->answerer, false, state_->answer_observer);
  set_remote(*state_->offerer, webrtc::SdpType::kAnswer, answer);
  state_->offering_end->wait_open();
  state_->answering_end =
      std::make_unique<ChannelWatch>(state_->answer_observer.remote_channel.get_future().get());
  state_->answering_end->wait_open();
}

RawDataChannelPair::~RawDataChannelPair() = default;

void RawDataChannelPair::send(const std::string& text) {
  ChannelWatch& watch = *state_->answering_end;
  {
    std::unique_lock lock(watch.mutex);
    // With 4,000,000 bytes buffered, a text of 100,000 goes out at once, while one of 200,000
    // would pass the limit of 4,194,304 and waits. The test for zero lets a text larger than the
    // whole limit through on an empty buffer; without it that text would wait for ever.
    watch.changed.wait(
        lock, [&] { return watch.buffered == 0 || watch.buffered + text.size() <= send_buffer_limit; });
    // Counted under the same lock as the test, so the next send sees these bytes even before the
    // channel reports them.
    watch.buffered += text.size();
  }
  // Called with the lock released: the callbacks take the same mutex, so waiting on their thread
  // while holding it could deadlock.
  watch.channel->Send(webrtc::DataBuffer(text));
}

// Hands out texts in order of arrival, one for each call, and blocks without a time limit while
// none is queued.
std::string RawDataChannelPair::receive() {
  ChannelWatch& watch = *state_->offering_end;
  std::unique_lock lock(watch.mutex);
  watch.changed.wait(lock, [&] { return !watch.received.empty(); });
  std::string text = std::move(watch.received.front());
  watch.received.pop_front();
  return text;
}

}  // namespace qx_remote_bench
