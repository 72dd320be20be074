#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "client_core/api/api_client.hpp"
#include "client_core/api/records.hpp"
#include "client_core/media/av1_frame_decoder.hpp"
#include "client_core/store/device_record.hpp"
#include "client_core/transport/preferred_transport.hpp"
#include "client_core/transport/sdp_message_size.hpp"
#include "client_core/websocket/session_connection.hpp"
#include "protocol/ephemeral_secret.hpp"
#include "protocol/error.hpp"
#include "protocol/frame_records.hpp"
#include "protocol/input_event.hpp"
#include "protocol/input_records.hpp"

namespace qx_remote_test {

// A session the target has just accepted on a control plane: two fresh registered devices, paired,
// the controller's request, the target's acceptance record and the controller's ticket from its
// presence socket.
struct AcceptedSession {
  qx_remote_client_core::store::DeviceRecord controller;
  qx_remote_client_core::store::DeviceRecord target;
  qx_remote_client_core::api::SessionAccepted accepted;
  std::string controller_ticket;
};

boost::asio::awaitable<qx_remote_protocol::Result<AcceptedSession>> accept_new_session(
    const qx_remote_client_core::api::ApiClient& api);

// The controller's half of a session, built from the program's own pieces: the session socket,
// the handshake as controller, the negotiation as offerer and the session ciphers. Tests drive it
// step by step against a real target.
class ControllerEnd {
 public:
  // One received frame message: its relay "seq", the authenticated header, the opened payload and
  // the decoded RGBA.
  struct Frame {
    std::uint64_t seq = 0;
    qx_remote_protocol::FrameHeader header;
    std::vector<std::uint8_t> payload;
    std::vector<std::uint8_t> rgba;
  };

  // Offers the screen codec when `screen_codec` is true; otherwise asks for whole pictures, as every
  // controller does.
  static boost::asio::awaitable<qx_remote_protocol::Result<std::unique_ptr<ControllerEnd>>> open(
      const qx_remote_client_core::api::ApiClient& api, std::string ticket, std::string session_id,
      bool screen_codec = false);
  // The same opening done by hand with a key this end keeps, so that it can also seal input that
  // the program's own cipher refuses to seal (a hostile controller).
  static boost::asio::awaitable<qx_remote_protocol::Result<std::unique_ptr<ControllerEnd>>> open_as_forger(
      const qx_remote_client_core::api::ApiClient& api, std::string ticket, std::string session_id);

  // Offers WebRTC as the controller does; the relay when that fails. The offer announces
  // `message_limit` as the largest message this end takes (a peer built by others may take less).
  // Arguments are taken by value throughout: g++ 12 may destroy a temporary bound to a reference
  // parameter of a coroutine twice.
  boost::asio::awaitable<qx_remote_protocol::Status> negotiate(
      qx_remote_client_core::transport::IceServer turn,
      qx_remote_client_core::transport::NegotiationSettings settings = {},
      std::size_t message_limit = qx_remote_client_core::transport::session_message_limit);
  // Sends the fallback signal and reads and writes on the relay from now on. The data channel stays
  // open until the target closes it, as a peer that keeps its side until the switch is done.
  boost::asio::awaitable<qx_remote_protocol::Status> fall_back_to_relay(std::string reason);
  bool on_webrtc() const;

  // The next frame on the transport in use; socket messages that are not frames are skipped and
  // kept in `skipped`.
  boost::asio::awaitable<qx_remote_protocol::Result<Frame>> next_frame();
  // The next message of the session socket.
  boost::asio::awaitable<qx_remote_protocol::Result<nlohmann::json>> next_socket_message();

  // Seals the event and sends it on the transport in use.
  boost::asio::awaitable<qx_remote_protocol::Result<qx_remote_protocol::EncryptedInput>> send_input(
      qx_remote_protocol::InputEvent event);
  // Seals a monitor selection without validating it (only after open_as_forger) and sends it.
  boost::asio::awaitable<qx_remote_protocol::Status> send_forged_selection(std::uint16_t index);
  // Sends an already sealed event (again) on the transport in use.
  boost::asio::awaitable<qx_remote_protocol::Status> send_sealed(qx_remote_protocol::EncryptedInput input);
  boost::asio::awaitable<qx_remote_protocol::Status> send_on_socket(nlohmann::json message);
  // Closes the data channel and the peer connection, as a controller that goes away does.
  void close_webrtc();
  // Closes the session socket.
  void close_socket();

  std::vector<nlohmann::json> skipped;

 private:
  ControllerEnd(qx_remote_client_core::websocket::SessionConnection connection,
                qx_remote_protocol::SessionCiphers ciphers);

  std::optional<qx_remote_client_core::websocket::SessionConnection> connection_;
  std::unique_ptr<qx_remote_client_core::transport::SignalConnection> signal_;
  qx_remote_protocol::SessionCiphers ciphers_;
  std::optional<qx_remote_client_core::transport::PreferredTransport> transport_;
  std::optional<qx_remote_protocol::SessionKey> forging_key_;
  bool relay_ = false;
  qx_remote_client_core::media::Av1FrameDecoder codec_;
  std::uint64_t input_seq_ = 1;
};

}  // namespace qx_remote_test
