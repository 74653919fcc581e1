// Waiting on the main thread while its events go on being handled.
#pragma once

#include <functional>

// Handles pending events in a loop, at least once, until Milliseconds have passed.
void DelayWithMessages(int milliseconds);
// The same, but returns as soon as Done holds; true when it did within the time.
bool WaitWithMessages(const std::function<bool()>& done, int milliseconds);
