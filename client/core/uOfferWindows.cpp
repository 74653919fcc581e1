/*
 * Counts slots per lower-cased sender and over all senders together. Take raises both counts under
 * one mutex and returns a shared TSlot, whose destructor lowers them again when its last copy
 * goes. Offer windows use one process-wide TSenderSlots, and a window keeps its slot through a
 * child QObject that Qt deletes along with the window.
 */
#include "client/core/uOfferWindows.h"

#include <QObject>

#include "common/uFields.h"

namespace {

// A child of the window: it goes, with the slot, when the window does.
class TSlotHolder : public QObject {
 public:
  TSlotHolder(QObject& window, TOfferWindowSlot slot) : QObject(&window), slot_(std::move(slot)) {}

 private:
  TOfferWindowSlot slot_;
};

TSenderSlots& OfferWindows() {
  // Built on first use; Make is needed because Take calls shared_from_this, which works only on an
  // object already owned by a shared_ptr.
  static const std::shared_ptr<TSenderSlots> windows = TSenderSlots::Make(MaxOfferWindowsPerSender, MaxOfferWindows);
  return *windows;
}

}  // namespace

struct TSenderSlots::TSlot {
  TSlot(std::shared_ptr<TSenderSlots> owner, std::string key) : Owner(std::move(owner)), Key(std::move(key)) {}
  TSlot(const TSlot&) = delete;
  TSlot& operator=(const TSlot&) = delete;
  ~TSlot() {
    std::lock_guard lock(Owner->mu_);
    --Owner->inAll_;
    // Erasing a sender at zero keeps the map from holding every sender ever seen.
    if (auto it = Owner->open_.find(Key); it != Owner->open_.end() && --it->second <= 0) Owner->open_.erase(it);
  }
  const std::shared_ptr<TSenderSlots> Owner;  // the count outlives its slots
  const std::string Key;
};

std::shared_ptr<TSenderSlots> TSenderSlots::Make(int max, int maxInAll) {
  return std::shared_ptr<TSenderSlots>(new TSenderSlots(max, maxInAll));
}

TSenderSlot TSenderSlots::Take(const std::string& sender) {
  std::string key = LowerText(sender);
  {
    std::lock_guard lock(mu_);
    if (inAll_ >= maxInAll_) return nullptr;
    int& count = open_[key];
    if (count >= max_) return nullptr;
    ++count;
    ++inAll_;
  }
  return std::make_shared<const TSlot>(shared_from_this(), std::move(key));
}

int TSenderSlots::Open(const std::string& sender) const {
  std::lock_guard lock(mu_);
  const auto it = open_.find(LowerText(sender));
  return it == open_.end() ? 0 : it->second;
}

TOfferWindowSlot TakeOfferWindowSlot(const std::string& sender) { return OfferWindows().Take(sender); }

void HoldOfferWindowSlot(QObject& window, TOfferWindowSlot slot) {
  if (slot) new TSlotHolder(window, std::move(slot));
}

int OfferWindowsOpen(const std::string& sender) { return OfferWindows().Open(sender); }
