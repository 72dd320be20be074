/*
 * Owns the WebRTC factory that the process's peer connections share, and translates our settings
 * into the stack's configuration. The first use starts three threads and builds the factory on
 * them. Data channels get their receive window through a chain: the factory asks for an SCTP
 * transport, which is given a socket factory that overrides this one option.
 */
#include "client_core/transport/peer_connection_factory.hpp"

#include <memory>

#include <api/call/call_factory_interface.h>
#include <api/task_queue/default_task_queue_factory.h>
#include <media/sctp/dcsctp_transport.h>
#include <net/dcsctp/public/dcsctp_socket_factory.h>
#include <rtc_base/logging.h>
#include <rtc_base/thread.h>
#include <system_wrappers/include/clock.h>

namespace qx_remote_client_core::transport {

namespace {

// Receive window of each data-channel association: room for two whole 1 MiB messages.
constexpr std::size_t sctp_receive_buffer = 2097152;

// Changes the window and leaves the stack's other options as they came.
class ReceiveWindowSocketFactory : public dcsctp::DcSctpSocketFactory {
 public:
  std::unique_ptr<dcsctp::DcSctpSocketInterface> Create(
      absl::string_view log_prefix, dcsctp::DcSctpSocketCallbacks& callbacks,
      std::unique_ptr<dcsctp::PacketObserver> packet_observer,
      const dcsctp::DcSctpOptions& options) override {
    dcsctp::DcSctpOptions sized = options;
    sized.max_receiver_window_buffer_size = sctp_receive_buffer;
    // The qualified name calls the base class; a plain Create would call this override again
    // without end.
    return DcSctpSocketFactory::Create(log_prefix, callbacks, std::move(packet_observer), sized);
  }
};

class ReceiveWindowSctpFactory : public webrtc::SctpTransportFactoryInterface {
 public:
  // The thread is borrowed: it must outlive this factory and the transports made from it, which
  // holds because Stack is never destroyed.
  explicit ReceiveWindowSctpFactory(rtc::Thread* network_thread) : network_thread_(network_thread) {}

  std::unique_ptr<cricket::SctpTransportInternal> CreateSctpTransport(
      rtc::PacketTransportInternal* transport) override {
    return std::make_unique<webrtc::DcSctpTransport>(network_thread_, transport,
                                                     webrtc::Clock::GetRealTimeClock(),
                                                     std::make_unique<ReceiveWindowSocketFactory>());
  }

 private:
  rtc::Thread* network_thread_;
};

struct Stack {
  // Only the network thread gets a socket server, as it waits on sockets; the other two just run
  // the tasks posted to them.
  std::unique_ptr<rtc::Thread> network = rtc::Thread::CreateWithSocketServer();
  std::unique_ptr<rtc::Thread> worker = rtc::Thread::Create();
  std::unique_ptr<rtc::Thread> signalling = rtc::Thread::Create();
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory;

  Stack() {
    // The program's own output rules apply: the stack's diagnostics are not shown.
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    network->SetName("qx_rtc_network", nullptr);
    worker->SetName("qx_rtc_worker", nullptr);
    signalling->SetName("qx_rtc_signal", nullptr);
    // The threads must be running before the factory is created, because its setup is handed to
    // them and waited for.
    network->Start();
    worker->Start();
    signalling->Start();
    webrtc::PeerConnectionFactoryDependencies dependencies;
    dependencies.network_thread = network.get();
    dependencies.worker_thread = worker.get();
    dependencies.signaling_thread = signalling.get();
    dependencies.task_queue_factory = webrtc::CreateDefaultTaskQueueFactory();
    dependencies.call_factory = webrtc::CreateCallFactory();
    // Without this entry the stack would use its own SCTP factory and its default receive window.
    dependencies.sctp_factory = std::make_unique<ReceiveWindowSctpFactory>(network.get());
    factory = webrtc::CreateModularPeerConnectionFactory(std::move(dependencies));
  }
};

}  // namespace

// Initialization of the local static runs once even if several threads make the first call
// together; later calls return the same factory.
webrtc::PeerConnectionFactoryInterface& peer_connection_factory() {
  // Never destroyed: peer connections may still be closing on the stack's threads at exit.
  static Stack* const stack = new Stack();
  return *stack->factory;
}

webrtc::PeerConnectionInterface::RTCConfiguration peer_connection_configuration(
    const PeerConnectionSettings& settings) {
  webrtc::PeerConnectionInterface::RTCConfiguration configuration;
  configuration.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
  webrtc::PeerConnectionInterface::IceServer server;
  server.urls = settings.ice_server.urls;
  server.username = settings.ice_server.username;
  server.password = settings.ice_server.credential;
  configuration.servers.push_back(std::move(server));
  // With kRelay only TURN candidates are gathered, so no direct path can be chosen; kAll also
  // allows host and server-reflexive ones.
  configuration.type =
      settings.relay_only ? webrtc::PeerConnectionInterface::kRelay : webrtc::PeerConnectionInterface::kAll;
  return configuration;
}

}  // namespace qx_remote_client_core::transport
