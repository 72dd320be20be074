#pragma once

// A TCP connection, with or without TLS, behind one type. Beast's HTTP and WebSocket algorithms are
// templates over the stream they run on: over this one type they are compiled once, instead of once
// per kind of connection (and over TLS, the dearer kind, the composed operations nest two deep).
// What differs between the kinds sits behind a virtual call per read or write in byte_stream.cpp.

#include <array>
#include <cstddef>
#include <memory>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace boost::beast {
template <class NextLayer>
class ssl_stream;
}  // namespace boost::beast

namespace qx_remote_net {

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// The first buffers of a sequence, as a sequence of one type. Reading or writing "some" bytes may
// move fewer than offered, so leaving out buffers past the first few changes nothing but the
// amount; Beast passes at most a handful.
template <typename Buffer>
class BufferList {
 public:
  template <typename Sequence>
  explicit BufferList(const Sequence& sequence) {
    const auto end = boost::asio::buffer_sequence_end(sequence);
    for (auto it = boost::asio::buffer_sequence_begin(sequence); it != end && count_ < capacity; ++it) {
      const Buffer buffer(*it);
      if (buffer.size() != 0) buffers_[count_++] = buffer;
    }
  }

  const Buffer* begin() const noexcept { return buffers_.data(); }
  const Buffer* end() const noexcept { return buffers_.data() + count_; }

 private:
  static constexpr std::size_t capacity = 16;
  std::array<Buffer, capacity> buffers_{};
  std::size_t count_ = 0;
};

class ByteStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using TransferHandler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
  using EndHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
  using MutableBuffers = BufferList<boost::asio::mutable_buffer>;
  using ConstBuffers = BufferList<boost::asio::const_buffer>;

  explicit ByteStream(boost::beast::tcp_stream plain);
  // After the TLS handshake: what the handshake needs (server name, verification) is set on the
  // TLS stream itself before.
  explicit ByteStream(TlsStream secured);
  ByteStream(ByteStream&&) noexcept;
  ByteStream& operator=(ByteStream&&) noexcept;
  ~ByteStream();

  executor_type get_executor() const noexcept;
  bool is_tls() const noexcept;
  // The TCP connection, under TLS too: its time limits and socket options apply to every read and
  // write of this stream.
  boost::beast::tcp_stream& tcp() noexcept;
  // Ends the TCP connection at once; waiting reads and writes fail.
  void close() noexcept;

  template <typename MutableBufferSequence, typename Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](TransferHandler handler, const MutableBuffers& list) { start_read(list, std::move(handler)); },
        token, MutableBuffers(buffers));
  }

  template <typename ConstBufferSequence, typename Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](TransferHandler handler, const ConstBuffers& list) { start_write(list, std::move(handler)); },
        token, ConstBuffers(buffers));
  }

  // The end of a WebSocket (after its close handshake) and of an HTTP connection over TLS: the
  // TLS close exchange, or the TCP half-close and reading to the end. Found by Beast through
  // argument-dependent lookup.
  template <typename Token>
  friend auto async_teardown(boost::beast::role_type role, ByteStream& stream, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [&stream, role](EndHandler handler) { stream.start_teardown(role, std::move(handler)); }, token);
  }

  // What Beast does when a WebSocket time limit passes.
  friend void beast_close_socket(ByteStream& stream) { stream.close(); }

  class Connection;

 private:
  void start_read(const MutableBuffers& buffers, TransferHandler handler);
  void start_write(const ConstBuffers& buffers, TransferHandler handler);
  void start_teardown(boost::beast::role_type role, EndHandler handler);

  std::unique_ptr<Connection> connection_;
};

}  // namespace qx_remote_net
