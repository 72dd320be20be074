/*
 * Carries the reads, writes and teardown of a ByteStream to a plain TCP or a TLS stream through a
 * virtual interface. The constructor chosen decides the kind and moves the stream into the object
 * behind connection_. Handlers are moved down layer by layer and bound to the connection's
 * executor just before the Beast call. A moved-from ByteStream has no connection, so it may only
 * be destroyed or assigned to.
 */
#include "net/byte_stream.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace qx_remote_net {

class ByteStream::Connection {
 public:
  virtual ~Connection() = default;
  virtual boost::beast::tcp_stream& tcp() noexcept = 0;
  virtual bool is_tls() const noexcept = 0;
  virtual void read(const MutableBuffers& buffers, TransferHandler handler) = 0;
  virtual void write(const ConstBuffers& buffers, TransferHandler handler) = 0;
  virtual void teardown(boost::beast::role_type role, EndHandler handler) = 0;
};

namespace {

template <typename Stream>
class StreamConnection final : public ByteStream::Connection {
 public:
  explicit StreamConnection(Stream stream) : stream_(std::move(stream)) {}

  // For a plain stream this is stream_ itself, for TLS the TCP stream beneath it, so limits set on
  // the result cover both kinds.
  boost::beast::tcp_stream& tcp() noexcept override { return boost::beast::get_lowest_layer(stream_); }
  // Settled by the type alone: whatever is not a bare tcp_stream counts as TLS.
  bool is_tls() const noexcept override { return !std::is_same_v<Stream, boost::beast::tcp_stream>; }

  void read(const ByteStream::MutableBuffers& buffers, ByteStream::TransferHandler handler) override {
    // The list holds only pointers and sizes; the memory they refer to must stay valid until the
    // handler runs.
    stream_.async_read_some(buffers, on_connection_executor(std::move(handler)));
  }

  void write(const ByteStream::ConstBuffers& buffers, ByteStream::TransferHandler handler) override {
    stream_.async_write_some(buffers, on_connection_executor(std::move(handler)));
  }

  void teardown(boost::beast::role_type role, ByteStream::EndHandler handler) override {
    using boost::beast::async_teardown;
    using boost::beast::websocket::async_teardown;
    // The overloads from both namespaces are visible here, and the type of stream_ selects the
    // matching one.
    async_teardown(role, stream_, on_connection_executor(std::move(handler)));
  }

 private:
  // An erased handler's own executor cannot be asked for a never-blocking post, which the layers
  // below need (for a completion that is ready at once); the connection's executor can, and it is
  // where every caller of this stream runs.
  template <typename Handler>
  auto on_connection_executor(Handler handler) {
    return boost::asio::bind_executor(tcp().get_executor(), std::move(handler));
  }

  Stream stream_;
};

}  // namespace

ByteStream::ByteStream(boost::beast::tcp_stream plain)
    : connection_(std::make_unique<StreamConnection<boost::beast::tcp_stream>>(std::move(plain))) {}

ByteStream::ByteStream(TlsStream secured)
    : connection_(std::make_unique<StreamConnection<TlsStream>>(std::move(secured))) {}

// Defaulted here rather than in the header, because destroying the unique_ptr needs the complete
// Connection.
ByteStream::ByteStream(ByteStream&&) noexcept = default;
ByteStream& ByteStream::operator=(ByteStream&&) noexcept = default;
ByteStream::~ByteStream() = default;

ByteStream::executor_type ByteStream::get_executor() const noexcept {
  return connection_->tcp().get_executor();
}

bool ByteStream::is_tls() const noexcept {
  return connection_->is_tls();
}

boost::beast::tcp_stream& ByteStream::tcp() noexcept {
  return connection_->tcp();
}

void ByteStream::close() noexcept {
  // Goes straight to the TCP layer, so TLS gets no closing exchange; start_teardown is the way to
  // an orderly end.
  connection_->tcp().close();
}

void ByteStream::start_read(const MutableBuffers& buffers, TransferHandler handler) {
  connection_->read(buffers, std::move(handler));
}

void ByteStream::start_write(const ConstBuffers& buffers, TransferHandler handler) {
  connection_->write(buffers, std::move(handler));
}

void ByteStream::start_teardown(boost::beast::role_type role, EndHandler handler) {
  connection_->teardown(role, std::move(handler));
}

}  // namespace qx_remote_net
