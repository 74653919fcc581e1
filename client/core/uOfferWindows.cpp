#include "client/core/uOfferWindows.h"

#include <QObject>

#include <map>
#include <mutex>

#include "common/uFields.h"

namespace {

std::mutex mu;
std::map<std::string, int> open;  // by lower-case sender

struct TSlot {
  explicit TSlot(std::string sender) : Sender(std::move(sender)) {}
  TSlot(const TSlot&) = delete;
  TSlot& operator=(const TSlot&) = delete;
  std::string Sender;
  ~TSlot() {
    std::lock_guard lock(mu);
    if (auto it = open.find(Sender); it != open.end() && --it->second <= 0) open.erase(it);
  }
};

// A child of the window: it goes, with the slot, when the window does.
class TSlotHolder : public QObject {
 public:
  TSlotHolder(QObject& window, TOfferWindowSlot slot) : QObject(&window), slot_(std::move(slot)) {}

 private:
  TOfferWindowSlot slot_;
};

}  // namespace

TOfferWindowSlot TakeOfferWindowSlot(const std::string& sender) {
  std::string key = LowerText(sender);
  {
    std::lock_guard lock(mu);
    int& count = open[key];
    if (count >= MaxOfferWindowsPerSender) return nullptr;
    ++count;
  }
  return std::make_shared<const TSlot>(std::move(key));
}

void HoldOfferWindowSlot(QObject& window, TOfferWindowSlot slot) {
  if (slot) new TSlotHolder(window, std::move(slot));
}

int OfferWindowsOpen(const std::string& sender) {
  std::lock_guard lock(mu);
  const auto it = open.find(LowerText(sender));
  return it == open.end() ? 0 : it->second;
}
