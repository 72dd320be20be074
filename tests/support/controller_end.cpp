/*
 * Plays the controller in a session with a real target. accept_new_session prepares the devices,
 * the pairing and the ticket; open or open_as_forger turns that ticket into a connected socket
 * with session ciphers. Until negotiate has brought up WebRTC, and again after fall_back_to_relay,
 * frames and input travel over the session socket; in between they use the data channel.
 * on_webrtc() makes that choice for next_frame and send_sealed, and the same ciphers serve both
 * paths.
 */
#include "tests/support/controller_end.hpp"

#include "client_core/api/operations.hpp"
#include "client_core/media/decode_frame_payload.hpp"
#include "client_core/media/frame_encodings.hpp"
#include "client_core/transport/negotiation_signals.hpp"
#include "client_core/transport/relay_message.hpp"
#include "client_core/transport/session_signal_connection.hpp"
#include "client_core/websocket/presence_socket.hpp"
#include "client_core/websocket/session_handshake.hpp"
#include "protocol/base64.hpp"
#include "protocol/hashing.hpp"
#include "protocol/sealed_record.hpp"
#include "protocol/x25519.hpp"

namespace qx_remote_test {

namespace asio = boost::asio;
namespace api = qx_remote_client_core::api;
namespace transport = qx_remote_client_core::transport;
namespace websocket = qx_remote_client_core::websocket;
using nlohmann::json;
using qx_remote_client_core::store::DeviceRecord;
using qx_remote_protocol::fail;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;

namespace {

// Errors travel back in the Result instead of being reported to the test framework, so the calling
// coroutine decides what to do. The secret has to be set before key() is taken, because the
// registered key must belong to the stored secret.
asio::awaitable<Result<DeviceRecord>> registered(const api::ApiClient& api, const std::string& name) {
  DeviceRecord record;
  record.secret = qx_remote_protocol::DeviceKey::generate().secret();
  const auto key = record.key();
  auto device_id = co_await api::register_device(api, key, name);
  if (!device_id) co_return std::unexpected(device_id.error());
  record.device_id = *device_id;
  record.accept_current_legal();
  co_return record;
}

// The session socket as the negotiation sees it, with the offer's announced message limit
// replaced on the way out.
class OfferAnnouncingLimit : public transport::SignalConnection {
 public:
  // Keeps a reference, so the wrapped connection must outlive this object.
  OfferAnnouncingLimit(transport::SignalConnection& inner, std::size_t limit)
      : inner_(inner), limit_(limit) {}

  asio::awaitable<Result<json>> next() override { co_return co_await inner_.next(); }

  // Changes offers and passes other messages on untouched. The message is taken by value, so the
  // edit stays out of the caller's copy.
  asio::awaitable<Status> send(json message, websocket::SendLimit limit) override {
    const json* payload = message.contains("payload") ? &message["payload"] : nullptr;
    if (payload != nullptr && payload->value("kind", "") == transport::offer_kind) {
      json& sdp = message["payload"]["description"]["sdp"];
      sdp = transport::with_max_message_size(sdp.get<std::string>(), limit_);
    }
    // The move comes last because payload and sdp refer into message.
    co_return co_await inner_.send(std::move(message), std::move(limit));
  }

 private:
  transport::SignalConnection& inner_;
  std::size_t limit_;
};

}  // namespace

// Walks through the setup in the order in which each step needs the one before: registration gives
// the device ids, the pairing code is created by the target and claimed by the controller, then
// the session is requested and accepted. The first error ends the walk and is returned.
asio::awaitable<Result<AcceptedSession>> accept_new_session(const api::ApiClient& api) {
  auto controller = co_await registered(api, "Helpdesk");
  if (!controller) co_return std::unexpected(controller.error());
  auto target = co_await registered(api, "Kitchen PC");
  if (!target) co_return std::unexpected(target.error());
  auto code = co_await api::create_pairing_code(api, *target);
  if (!code) co_return std::unexpected(code.error());
  if (auto claimed = co_await api::claim_pairing_code(api, *controller, code->code); !claimed) {
    co_return std::unexpected(claimed.error());
  }
  // Opened before the request, so that the controller is already listening when the target
  // accepts.
  auto presence = co_await websocket::PresenceSocket::open(api, *controller);
  if (!presence) co_return std::unexpected(presence.error());
  auto requested = co_await api::request_session(api, *controller, *target->device_id, false);
  if (!requested) co_return std::unexpected(requested.error());
  auto accepted = co_await api::accept_session(api, *target, requested->session_id, false);
  if (!accepted) co_return std::unexpected(accepted.error());
  // Reads exactly one event. If something other than session.accepted arrives first, the setup
  // fails rather than skipping it.
  auto event = co_await presence->next_event();
  if (!event) co_return std::unexpected(event.error());
  if (event->type != "session.accepted") co_return fail("unexpected presence event " + event->type);
  const auto ticket = event->members.find("ticket");
  // Checked here because get<std::string>() throws on a JSON value of another type.
  if (ticket == event->members.end() || !ticket->second.is_string()) co_return fail("no controller ticket");
  co_return AcceptedSession{std::move(*controller), std::move(*target), std::move(*accepted),
                            ticket->second.get<std::string>()};
}

ControllerEnd::ControllerEnd(websocket::SessionConnection connection,
                             qx_remote_protocol::SessionCiphers ciphers)
    : connection_(std::move(connection)), ciphers_(std::move(ciphers)) {
  // Uses the member, since the parameter of nearly the same name has been moved from by now.
  signal_ = std::make_unique<transport::SessionSignalConnection>(*connection_);
}

asio::awaitable<Result<std::unique_ptr<ControllerEnd>>> ControllerEnd::open(const api::ApiClient& api,
                                                                            std::string ticket,
                                                                            std::string session_id,
                                                                            bool screen_codec) {
  auto connection = co_await websocket::SessionConnection::connect(api, std::move(ticket));
  if (!connection) co_return std::unexpected(connection.error());
  // The handshake runs on the local connection, which moves into the new object only after the
  // keys are agreed; a failed handshake therefore leaves no half-built ControllerEnd behind.
  auto keyed = co_await websocket::run_session_handshake(
      *connection, std::move(session_id), websocket::HandshakeEnd::Controller, {},
      qx_remote_client_core::media::decodable_frame_encodings(screen_codec));
  if (!keyed) co_return std::unexpected(keyed.error());
  // The constructor is private, which std::make_unique could not reach.
  co_return std::unique_ptr<ControllerEnd>(
      new ControllerEnd(std::move(*connection), std::move(keyed->ciphers)));
}

// Does the key exchange with plain messages: wait for the peer, send a public key, wait for the
// target's key, then derive. Choosing the private key here is what makes it possible to derive the
// input key a second time and keep it.
asio::awaitable<Result<std::unique_ptr<ControllerEnd>>> ControllerEnd::open_as_forger(
    const api::ApiClient& api, std::string ticket, std::string session_id) {
  const auto uuid = qx_remote_protocol::SessionUuid::parse(session_id);
  if (!uuid) co_return fail("session id is not a UUID");
  auto connection = co_await websocket::SessionConnection::connect(api, std::move(ticket));
  if (!connection) co_return std::unexpected(connection.error());
  // Whatever arrives before peer.ready is dropped; a socket error is the other way out of the
  // loop.
  for (;;) {
    auto message = co_await connection->next();
    if (!message) co_return std::unexpected(message.error());
    if (message->value("type", "") == "peer.ready") break;
  }
  std::array<std::uint8_t, 32> private_key{};
  qx_remote_protocol::fill_random(private_key);
  const auto public_key = qx_remote_protocol::x25519_public_key(private_key);
  const json key_message = {{"type", "signal"},
                            {"seq", 0},
                            {"payload",
                             {{"kind", "key"},
                              {"public_key", qx_remote_protocol::base64url_encode(public_key)},
                              {"client_version", websocket::client_version},
                              {"screen_profile", websocket::screen_profile}}}};
  if (auto sent = co_await connection->send(key_message); !sent) co_return std::unexpected(sent.error());
  std::vector<std::uint8_t> peer_key;
  // Other messages and signals of another kind are passed over until the target's key comes.
  for (;;) {
    auto message = co_await connection->next();
    if (!message) co_return std::unexpected(message.error());
    const auto& payload = message->value("payload", json::object());
    if (message->value("type", "") != "signal" || payload.value("kind", "") != "key") continue;
    auto decoded = qx_remote_protocol::base64url_decode(payload.value("public_key", ""));
    // The length must be settled here, because first<32>() below requires at least 32 bytes.
    if (!decoded || decoded->size() != 32) co_return fail("bad target key");
    peer_key = std::move(*decoded);
    break;
  }
  // Both derivations start from the same private key, peer key and session id. The first gives the
  // ciphers every ControllerEnd has; the second gives the bare keys, of which only the input key
  // is kept.
  auto ciphers =
      qx_remote_protocol::EphemeralSecret::from_bytes(private_key).derive_session_ciphers(peer_key, *uuid);
  if (!ciphers) co_return std::unexpected(ciphers.error().to_error());
  const auto shared = qx_remote_protocol::x25519_shared_secret(private_key, std::span(peer_key).first<32>());
  if (!shared) co_return fail("no shared secret");
  auto keys = qx_remote_protocol::derive_session_keys(*shared, *uuid);
  if (!keys) co_return std::unexpected(keys.error().to_error());
  std::unique_ptr<ControllerEnd> end(new ControllerEnd(std::move(*connection), std::move(*ciphers)));
  end->forging_key_.emplace(std::move(keys->input));
  co_return end;
}

asio::awaitable<Status> ControllerEnd::send_forged_selection(std::uint16_t index) {
  // The key is set by open_as_forger alone, so an end made by open() stops here.
  if (!forging_key_) co_return fail("this end keeps no key");
  // Far above any number the program's own cipher has used, so only the content is at fault.
  const std::uint64_t sequence = 1'000'000 + input_seq_;
  // Index 3 becomes {"kind":"select_monitor","index":3}; written by hand, the text meets no check
  // on the index.
  const std::string plaintext = R"({"kind":"select_monitor","index":)" + std::to_string(index) + "}";
  const qx_remote_protocol::SessionUuid session = ciphers_.input.session_id();
  std::vector<std::uint8_t> scratch;
  // Session, sequence and kind enter the associated data here and the record's header below. They
  // must match, or the target could not open the record and would never get to its content.
  auto sealed = qx_remote_protocol::seal_record(
      *forging_key_, qx_remote_protocol::NoncePrefix{}, sequence,
      qx_remote_protocol::input_aad(session, sequence, "select_monitor"),
      std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()), scratch);
  if (!sealed) co_return std::unexpected(sealed.error().to_error());
  qx_remote_protocol::EncryptedInput forged{
      {session, sequence, "select_monitor"}, std::move(sealed->nonce), std::move(sealed->ciphertext)};
  co_return co_await send_sealed(std::move(forged));
}

asio::awaitable<Status> ControllerEnd::negotiate(transport::IceServer turn,
                                                 transport::NegotiationSettings settings,
                                                 std::size_t message_limit) {
  // Lives in this coroutine's frame, which lasts until the awaited negotiation has finished. It
  // needs signal_, so negotiate must come before close_socket().
  OfferAnnouncingLimit announcing(*signal_, message_limit);
  auto negotiated = co_await transport::negotiate_preferred_transport(announcing, turn, false, settings);
  if (!negotiated) co_return std::unexpected(negotiated.error());
  transport_.emplace(std::move(*negotiated));
  co_return Status{};
}

asio::awaitable<Status> ControllerEnd::fall_back_to_relay(std::string reason) {
  // Set before the send, so this end has switched to the relay even if the signal fails to go out.
  // transport_ stays, which lets close_webrtc() still close the channel later.
  relay_ = true;
  co_return co_await signal_->send(transport::fallback_signal(transport::negotiation_fallback_seq, reason));
}

// False before negotiate has succeeded, when the negotiation chose something other than WebRTC,
// and after a fallback.
bool ControllerEnd::on_webrtc() const {
  return !relay_ && transport_ && std::holds_alternative<transport::WebRtcTransport>(transport_->choice);
}

asio::awaitable<Result<ControllerEnd::Frame>> ControllerEnd::next_frame() {
  for (;;) {
    Result<json> message;
    // Asked anew for each message, so a fallback takes effect at the next read; a receive already
    // waiting stays on the data channel.
    if (on_webrtc()) {
      message = co_await std::get<transport::WebRtcTransport>(transport_->choice).receive();
    } else {
      message = co_await connection_->next();
    }
    if (!message) co_return std::unexpected(message.error());
    auto envelope = transport::require_frame(*message);
    if (!envelope) {
      // Kept in order of arrival, so a test can look at them after the frame it waited for.
      skipped.push_back(std::move(*message));
      continue;
    }
    auto sealed = qx_remote_protocol::read_encrypted_frame(*envelope);
    if (!sealed) co_return std::unexpected(sealed.error());
    // Decryption comes before decoding, so a record that fails to open does not reach a decoder.
    auto payload = ciphers_.frame.decrypt(*sealed);
    if (!payload) co_return std::unexpected(payload.error().to_error());
    std::vector<std::uint8_t> rgba;
    if (sealed->header.pixel_format == qx_remote_client_core::media::av1_pixel_format) {
      // The decoder is a member because AV1 pictures may build on earlier ones; frames should
      // therefore pass through here in order. The other branch decodes each payload by itself.
      if (auto decoded = codec_.decode_into(sealed->header, *payload, rgba); !decoded)
        co_return std::unexpected(decoded.error());
    } else {
      auto whole = qx_remote_client_core::media::decode_frame_payload(sealed->header, *payload);
      if (!whole) co_return std::unexpected(whole.error());
      rgba = std::move(*whole);
    }
    co_return Frame{message->at("seq").get<std::uint64_t>(), sealed->header, std::move(*payload),
                    std::move(rgba)};
  }
}

// Reads the socket whichever transport is in use. On the relay it takes from the same stream as
// next_frame, so a frame read here is gone for that method.
asio::awaitable<Result<json>> ControllerEnd::next_socket_message() {
  co_return co_await connection_->next();
}

asio::awaitable<Result<qx_remote_protocol::EncryptedInput>> ControllerEnd::send_input(
    qx_remote_protocol::InputEvent event) {
  auto sealed = ciphers_.input.encrypt(event);
  if (!sealed) co_return std::unexpected(sealed.error().to_error());
  // Sends a copy and returns the original, which a test can hand to send_sealed to repeat the very
  // same record.
  if (auto sent = co_await send_sealed(*sealed); !sent) co_return std::unexpected(sent.error());
  co_return std::move(*sealed);
}

asio::awaitable<Status> ControllerEnd::send_sealed(qx_remote_protocol::EncryptedInput input) {
  // The message number is used up even when sending fails. A record sent twice goes out as, say,
  // messages 1 and 2, while the sequence sealed inside it stays the same.
  const json message = transport::input_message(input_seq_++, json(input));
  if (on_webrtc())
    co_return co_await std::get<transport::WebRtcTransport>(transport_->choice).send_json(message);
  co_return co_await connection_->send(message);
}

// Sends the message as given: no number is added, nothing is sealed, and the transport in use
// plays no part.
asio::awaitable<Status> ControllerEnd::send_on_socket(json message) {
  co_return co_await connection_->send(message);
}

void ControllerEnd::close_webrtc() {
  if (transport_) {
    // Does nothing when the negotiation chose another transport. transport_ itself is kept, so
    // on_webrtc() answers as it did before.
    if (auto* webrtc = std::get_if<transport::WebRtcTransport>(&transport_->choice)) webrtc->close();
  }
}

void ControllerEnd::close_socket() {
  // The signal connection was built on *connection_, so it goes first. Afterwards, calls that use
  // the socket must not be made; next_frame and send_sealed do without it while on_webrtc() holds.
  signal_.reset();
  connection_.reset();
}

}  // namespace qx_remote_test
