// The bound on offer windows one sender may have open: one count per sender over every
// feature, user names in any case, a slot held by a window until it goes.
#include <gtest/gtest.h>

#include <QObject>

#include <memory>
#include <vector>

#include "client/core/uOfferWindows.h"

namespace {

TEST(OfferWindows, OneSenderHasOnlySoManyOpenUntilOneCloses) {
  // File, voice, webcam and remote desktop offers all take from one count.
  std::vector<std::unique_ptr<QObject>> windows;
  for (int i = 0; i < MaxOfferWindowsPerSender; ++i) {
    TOfferWindowSlot slot = TakeOfferWindowSlot(i % 2 ? "Mallory" : "mallory");
    ASSERT_TRUE(slot) << i;
    HoldOfferWindowSlot(*windows.emplace_back(std::make_unique<QObject>()), std::move(slot));
  }
  EXPECT_EQ(OfferWindowsOpen("MALLORY"), MaxOfferWindowsPerSender);
  EXPECT_FALSE(TakeOfferWindowSlot("mallory"));
  // Another sender is not held back.
  TOfferWindowSlot other = TakeOfferWindowSlot("alice");
  EXPECT_TRUE(other);
  // A slot that never reached a window goes with its last copy.
  other.reset();
  EXPECT_EQ(OfferWindowsOpen("alice"), 0);

  windows.pop_back();
  EXPECT_EQ(OfferWindowsOpen("mallory"), MaxOfferWindowsPerSender - 1);
  EXPECT_TRUE(TakeOfferWindowSlot("mallory"));
  windows.clear();
  EXPECT_EQ(OfferWindowsOpen("mallory"), 0);
}

TEST(OfferWindows, AllSendersTogetherHaveOnlySoManyOpen) {
  // Ten senders, each within his own bound, do not open a window for every offer.
  std::vector<std::unique_ptr<QObject>> windows;
  int refused = 0;
  for (int sender = 0; sender < 10; ++sender)
    for (int i = 0; i < MaxOfferWindowsPerSender; ++i) {
      TOfferWindowSlot slot = TakeOfferWindowSlot("sender" + std::to_string(sender));
      if (!slot) {
        ++refused;
        continue;
      }
      HoldOfferWindowSlot(*windows.emplace_back(std::make_unique<QObject>()), std::move(slot));
    }
  EXPECT_EQ(windows.size(), static_cast<size_t>(MaxOfferWindows));
  EXPECT_EQ(refused, 10 * MaxOfferWindowsPerSender - MaxOfferWindows);
  // Once one goes, any sender may have its place, also one refused before.
  windows.erase(windows.begin());
  EXPECT_TRUE(TakeOfferWindowSlot("sender9"));
  windows.clear();
}

}  // namespace
