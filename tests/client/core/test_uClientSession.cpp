// The session object: one connection at a time from the connect to the end of its thread, and
// the user record a worker took stays as it was while the main thread moves on.
#include <gtest/gtest.h>

#include "client/core/uClientSession.h"

namespace {

TEST(ClientSession, OwnsOneConnectionFromConnectToItsEnd) {
  TClientSession session;
  EXPECT_EQ(session.State(), TSessionState::Offline);
  EXPECT_FALSE(session.Socket());

  const auto first = session.Connect("127.0.0.1", 1, "");
  ASSERT_TRUE(first);
  EXPECT_EQ(session.Socket(), first);
  EXPECT_EQ(session.State(), TSessionState::Connecting);
  // A second connect while one is being made is refused and leaves the first alone.
  EXPECT_FALSE(session.Connect("127.0.0.1", 2, ""));
  EXPECT_EQ(session.Socket(), first);

  session.LoggedIn();
  EXPECT_TRUE(session.Connected());
  EXPECT_FALSE(session.Secure()) << "not connected over TLS";

  // Disconnect closes the connection; the socket stays until its thread has ended.
  session.Disconnect();
  EXPECT_EQ(session.Socket(), first);
  session.ConnectionEnded();
  session.Ended();
  EXPECT_FALSE(session.Socket());
  EXPECT_FALSE(session.Connected());
  EXPECT_EQ(session.User().Status, "OFFLINE");

  // The next session gets a connection of its own.
  const auto second = session.Connect("127.0.0.1", 3, "");
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
}

TEST(ClientSession, SnapshotKeepsTheRecordItWasTakenFrom) {
  TClientSession session;
  session.SetUser(TIMUser{"anna", "Sales", "Anna", "Berg", "", "", "AVAILABLE", "", std::nullopt});
  const auto taken = session.Snapshot();
  session.Update([](TIMUser& u) { u.Status = "BUSY"; });
  session.SetUser(TIMUser{"bob", "", "", "", "", "", "AVAILABLE", "", std::nullopt});
  EXPECT_EQ(taken->UserName, "anna");
  EXPECT_EQ(taken->Status, "AVAILABLE");
  EXPECT_EQ(session.User().UserName, "bob");
}

}  // namespace
