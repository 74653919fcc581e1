// The pending-session registry and the gateway choice of the connection scheme.
#include <gtest/gtest.h>

#include "client/core/uPeerLink.h"
#include "client/core/uSessions.h"

namespace {

TEST(SessionRegistry, MatchesIdExactlyAndUserIgnoringCase) {
  TSessionRegistry r;
  r.Add(TPeerKind::File, "123456789", "Anna");
  EXPECT_TRUE(r.FindFileSession("123456789", "aNNA"));
  EXPECT_FALSE(r.FindFileSession("123456780", "anna"));
  EXPECT_FALSE(r.FindFileSession("12345678", "anna"));
  EXPECT_FALSE(r.FindFileSession("123456789", "annab"));
  // Each feature has its own list.
  EXPECT_FALSE(r.FindRDSSession("123456789", "anna"));
}

TEST(SessionRegistry, NewestFirstAndTakenOnce) {
  TSessionRegistry r;
  auto older = r.Add(TPeerKind::Screenshot, "111111111", "bob");
  auto newer = r.Add(TPeerKind::Screenshot, "111111111", "BOB");
  EXPECT_EQ(r.FindScreenshotSession("111111111", "bob"), newer);
  EXPECT_EQ(r.Take(TPeerKind::Screenshot, "111111111", "bob"), newer);
  EXPECT_EQ(r.Take(TPeerKind::Screenshot, "111111111", "bob"), older);
  EXPECT_EQ(r.Take(TPeerKind::Screenshot, "111111111", "bob"), nullptr);
  // Removing what is not there changes nothing.
  r.Add(TPeerKind::File, "222222222", "carl");
  r.RemoveFileSession("222222222", "dora");
  EXPECT_EQ(r.Count(TPeerKind::File), 1u);
}

// A peer that floods offers it never connects for cannot grow a list without bound: the
// oldest record goes, the newest stay, and the other lists are untouched.
TEST(SessionRegistry, AListKeepsItsNewestRecordsOnly) {
  TSessionRegistry r;
  r.Add(TPeerKind::File, "999999999", "anna");
  for (size_t i = 0; i < MaxPendingSessions + 10; ++i)
    r.Add(TPeerKind::Screenshot, std::to_string(100000000 + i), "flooder");
  EXPECT_EQ(r.Count(TPeerKind::Screenshot), MaxPendingSessions);
  EXPECT_FALSE(r.FindScreenshotSession("100000009", "flooder"));
  EXPECT_TRUE(r.FindScreenshotSession("100000010", "flooder"));
  EXPECT_TRUE(r.FindScreenshotSession(std::to_string(100000000 + MaxPendingSessions + 9), "flooder"));
  EXPECT_TRUE(r.FindFileSession("999999999", "anna"));
}

TEST(SessionRegistry, LongFieldsAreCutTo255Characters) {
  TSessionRegistry r;
  const std::string longId(300, '7');
  auto rec = r.Add(TPeerKind::VoiceChat, longId, std::string(300, 'u'));
  EXPECT_EQ(rec->SessionID.size(), 255u);
  EXPECT_EQ(rec->UserName.size(), 255u);
  EXPECT_TRUE(r.FindVoiceChatSession(longId.substr(0, 255), std::string(255, 'U')));
}

// The greeting's gateway settings against the user's preference.
struct TGatewayCase {
  bool plainOn, secureOn, secureRequired, prefersSecure;
  bool usable, secure;
};

TEST(GatewayChoice, ByServerSettingsAndPreference) {
  const TGatewayCase cases[] = {
      {true, true, false, false, true, false},   // both on, user prefers plain
      {true, true, false, true, true, true},     // both on, user prefers TLS
      {true, true, true, false, true, true},     // TLS required overrides the preference
      {true, false, true, false, false, true},   // required but TLS off: nothing usable
      {true, false, false, true, true, false},   // TLS preferred but off: plain
      {false, true, false, false, true, true},   // plain off: TLS whatever the preference
      {false, false, false, true, false, true},  // nothing on
  };
  for (const auto& c : cases) {
    TServerInfo info;
    info.GatewayEnabled = c.plainOn;
    info.SecureGatewayEnabled = c.secureOn;
    info.SecureGatewayRequired = c.secureRequired;
    SCOPED_TRACE(::testing::Message() << c.plainOn << c.secureOn << c.secureRequired << c.prefersSecure);
    EXPECT_EQ(GatewayUsable(info), c.usable);
    if (c.usable) {
      EXPECT_EQ(UseSecureGateway(info, c.prefersSecure), c.secure);
    }
  }
}

}  // namespace
