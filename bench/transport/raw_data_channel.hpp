#pragma once

#include <memory>
#include <string>

namespace qx_remote_bench {

// Two peer connections of the WebRTC stack used directly, without our wrapper, joined in this
// process by one data channel: the reference figure the wrapper is measured against. Opens in
// the constructor; blocking calls only.
class RawDataChannelPair {
 public:
  RawDataChannelPair();
  ~RawDataChannelPair();
  RawDataChannelPair(const RawDataChannelPair&) = delete;
  RawDataChannelPair& operator=(const RawDataChannelPair&) = delete;

  // Sends one text from the offering end once its send buffer has room.
  void send(const std::string& text);
  // The next text the answering end received.
  std::string receive();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qx_remote_bench
