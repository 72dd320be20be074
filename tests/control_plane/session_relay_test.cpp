/*
 * Checks the relay's bookkeeping directly, with in-memory sinks in place of sockets. A test joins
 * one sink per side under a shared session id, forwards text or ends the session, then reads what
 * each sink received and whether it was closed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "control_plane/session_relay.hpp"

namespace qx_remote_control_plane {
namespace {

// A socket that records what it was given, with a room for so many messages.
class RecordingSink : public MessageSink {
 public:
  // The room counts every stored message, including the relay's own "peer.ready".
  explicit RecordingSink(std::size_t room = 100) : room_(room) {}
  bool send(std::string text) override {
    // False means the text was not kept, either because the sink is closed or because it is full;
    // the slow-peer test relies on this to make the relay give up.
    if (closed || received.size() >= room_) return false;
    received.push_back(std::move(text));
    return true;
  }
  void close() override { closed = true; }

  std::vector<std::string> received;
  bool closed = false;

 private:
  std::size_t room_;
};

using Side = SessionRelay::Side;
constexpr const char* kSession = "7d444840-9dc0-11d1-b245-5ffdce74fad2";

TEST(SessionRelay, AnnouncesThePeerAndForwardsOnlyOnceBothAreThere) {
  SessionRelay relay;
  auto controller = std::make_shared<RecordingSink>();
  auto target = std::make_shared<RecordingSink>();
  relay.join(kSession, Side::Controller, controller);
  EXPECT_FALSE(relay.has_peer(kSession, Side::Controller));
  // Returns true although nobody is there to receive it. The text is dropped, not queued: "early"
  // is missing from the target's messages below.
  EXPECT_TRUE(relay.forward(kSession, Side::Controller, "early"));
  relay.join(kSession, Side::Target, target);
  EXPECT_TRUE(relay.has_peer(kSession, Side::Controller));
  EXPECT_TRUE(relay.forward(kSession, Side::Controller, "one"));
  EXPECT_TRUE(relay.forward(kSession, Side::Target, "two"));
  EXPECT_EQ(controller->received, (std::vector<std::string>{R"({"type":"peer.ready"})", "two"}));
  EXPECT_EQ(target->received, (std::vector<std::string>{R"({"type":"peer.ready"})", "one"}));
}

TEST(SessionRelay, ASlowPeerEndsTheSessionForBoth) {
  SessionRelay relay;
  auto controller = std::make_shared<RecordingSink>();
  // Room for three: "peer.ready", "1" and "2" fill it, so "3" is the first text to be refused.
  auto target = std::make_shared<RecordingSink>(3);
  relay.join(kSession, Side::Controller, controller);
  relay.join(kSession, Side::Target, target);
  EXPECT_TRUE(relay.forward(kSession, Side::Controller, "1"));
  EXPECT_TRUE(relay.forward(kSession, Side::Controller, "2"));
  EXPECT_FALSE(relay.forward(kSession, Side::Controller, "3"));
  EXPECT_TRUE(controller->closed);
  EXPECT_TRUE(target->closed);
  // The session is gone after the overflow, so forwarding now fails, unlike forwarding to a peer
  // that has yet to join.
  EXPECT_FALSE(relay.forward(kSession, Side::Target, "after"));
}

TEST(SessionRelay, LeavingClosesThePeerButOnlyForTheSocketThatJoined) {
  SessionRelay relay;
  auto controller = std::make_shared<RecordingSink>();
  auto target = std::make_shared<RecordingSink>();
  RecordingSink stranger;
  relay.join(kSession, Side::Controller, controller);
  relay.join(kSession, Side::Target, target);
  // The pointer identifies who leaves. This sink never joined, so the call must not disturb the
  // pair.
  relay.leave(kSession, Side::Target, &stranger);
  EXPECT_FALSE(controller->closed);
  relay.leave(kSession, Side::Target, target.get());
  EXPECT_TRUE(controller->closed);
  EXPECT_TRUE(target->closed);
}

TEST(SessionRelay, EndingClosesBothAndIsHarmlessTwice) {
  SessionRelay relay;
  auto controller = std::make_shared<RecordingSink>();
  auto target = std::make_shared<RecordingSink>();
  relay.join(kSession, Side::Controller, controller);
  relay.join(kSession, Side::Target, target);
  // The second call finds the session already ended and must do nothing.
  relay.end(kSession);
  relay.end(kSession);
  EXPECT_TRUE(controller->closed);
  EXPECT_TRUE(target->closed);
}

}  // namespace
}  // namespace qx_remote_control_plane
