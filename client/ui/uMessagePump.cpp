/*
 * Waits on the calling thread. Each pass handles events for up to 10 ms, checks the condition and
 * the time, then sleeps 2 ms.
 */
#include "client/ui/uMessagePump.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

bool WaitWithMessages(const std::function<bool()>& done, int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (done && done()) return true;
    if (timer.elapsed() >= milliseconds) return false;
    QThread::msleep(2);
  }
}

// An empty function is never counted as done, so this always runs until the time is up.
void DelayWithMessages(int milliseconds) { WaitWithMessages({}, milliseconds); }
