// Counts per peer user of what his sessions hold open, each bounded per sender and over all
// senders together: the windows that peers' offers open (file, voice chat, webcam, remote
// desktop), over all of them, so that a peer that sends offer after offer, or many peers with
// a few offers each, get refusals, not a window for each; and, each in a count of its own,
// whatever else a feature bounds per sender (the screenshot transfers running). A feature
// takes a slot before it opens the window or starts the transfer and refuses when there is
// none; the slot is given back when its last copy goes.
#pragma once

#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class QObject;

inline constexpr int MaxOfferWindowsPerSender = 8;
// Over all senders together: three senders at their own bound, more than a user answers at
// once, so that many accounts cannot open a window each for every offer they send.
inline constexpr int MaxOfferWindows = 24;

// One counted thing of one sender; the count drops when the last copy goes. Any thread.
using TSenderSlot = std::shared_ptr<const void>;
using TOfferWindowSlot = TSenderSlot;

// Slots per sender (user names in any case), at most Max each and MaxInAll over all senders.
// Any thread; a slot keeps its count alive.
class TSenderSlots : public std::enable_shared_from_this<TSenderSlots> {
 public:
  static std::shared_ptr<TSenderSlots> Make(int max, int maxInAll = INT_MAX);
  // A slot for one more of Sender's, or none when he has Max or all senders have MaxInAll.
  TSenderSlot Take(const std::string& sender);
  // Sender's slots held now.
  int Open(const std::string& sender) const;

 private:
  struct TSlot;  // gives its count back when it goes
  TSenderSlots(int max, int maxInAll) : max_(max), maxInAll_(maxInAll) {}
  const int max_, maxInAll_;
  mutable std::mutex mu_;
  std::map<std::string, int> open_;  // by lower-case sender
  int inAll_ = 0;
};

// A slot for one more offer window of Sender, or none when that sender has
// MaxOfferWindowsPerSender open or all senders MaxOfferWindows.
TOfferWindowSlot TakeOfferWindowSlot(const std::string& sender);
// Keeps the slot until Window is destroyed (Window's thread).
void HoldOfferWindowSlot(QObject& window, TOfferWindowSlot slot);
// The offer windows of Sender open now.
int OfferWindowsOpen(const std::string& sender);
