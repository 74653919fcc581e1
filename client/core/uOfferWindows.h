// The windows that peers' offers open (file, voice chat, webcam, remote desktop), bounded per
// sender over all of them: a peer that sends offer after offer gets refusals, not a window for
// each. The feature's offer handler takes a slot before it opens a window and refuses the offer
// when there is none; the window holds the slot until it goes.
#pragma once

#include <memory>
#include <string>

class QObject;

inline constexpr int MaxOfferWindowsPerSender = 8;

// One open offer window of one sender; the count drops when the last copy goes. Any thread.
using TOfferWindowSlot = std::shared_ptr<const void>;

// A slot for one more window of Sender (user names in any case), or none when that sender
// has MaxOfferWindowsPerSender open.
TOfferWindowSlot TakeOfferWindowSlot(const std::string& sender);
// Keeps the slot until Window is destroyed (Window's thread).
void HoldOfferWindowSlot(QObject& window, TOfferWindowSlot slot);
// The offer windows of Sender open now.
int OfferWindowsOpen(const std::string& sender);
