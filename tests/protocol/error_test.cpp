/*
 * Checks an error value that carries a message, a chain of causes and a kind. Wrapping joins the
 * texts but does not pass the kind on.
 */
#include "protocol/error.hpp"

#include <gtest/gtest.h>

namespace {

using qx_remote_protocol::Error;
using qx_remote_protocol::ErrorKind;
using qx_remote_protocol::fail;

TEST(ErrorTest, ShowsTheMessageAndItsCausesJoined) {
  const Error error("could not open", Error("socket closed", Error("end of stream")));
  EXPECT_EQ(error.to_string(), "could not open: socket closed: end of stream");
  EXPECT_EQ(error.message(), "could not open");
  // Nested causes are flattened into one list, outermost first, without the error's own message.
  EXPECT_EQ(error.causes(), (std::vector<std::string>{"socket closed", "end of stream"}));
}

// Callers branch on the kind, never on the text; a wrapped cancellation is not the operation's own.
TEST(ErrorTest, KindBelongsToTheErrorMadeWithItAndNotToItsWrappers) {
  const Error cancelled = fail(ErrorKind::Cancelled, "connection cancelled during the opening").error();
  EXPECT_TRUE(cancelled.is_cancelled());
  EXPECT_FALSE(cancelled.is_refused());
  EXPECT_EQ(cancelled.to_string(), "connection cancelled during the opening");

  const Error refused("the desktop did not allow screen sharing", Error("no answer in time"),
                      ErrorKind::Refused);
  EXPECT_TRUE(refused.is_refused());
  EXPECT_EQ(refused.to_string(), "the desktop did not allow screen sharing: no answer in time");

  // The cause was cancelled, but the wrapper is given no kind and so gets Other. Code that wraps
  // an error and wants to keep its kind must pass it on.
  const Error wrapped("session failed", cancelled);
  EXPECT_EQ(wrapped.kind(), ErrorKind::Other);
  EXPECT_EQ(Error("plain").kind(), ErrorKind::Other);
}

}  // namespace
