// Helpers of the window tests: screenshots and answering message boxes.
#pragma once

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "client/ui/uMessageBox.h"

namespace vyktest {

// Saves a PNG of the widget under the build's screenshots folder.
inline void SaveScreenshot(QWidget* w, const QString& name) {
  QApplication::processEvents();
  QDir().mkpath(VYK_SCREENSHOT_DIR);
  w->grab().save(QString(VYK_SCREENSHOT_DIR) + "/" + name + ".png", "PNG");
}

// Runs the event loop until Pred holds; false after Ms milliseconds without it.
inline bool WaitFor(const std::function<bool()>& pred, int ms = 30000) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

// Runs Fn once on the first modal dialog of type T that opens (dialogs run their own loop).
template <class T>
void WhenModal(std::function<void(T*)> fn) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, fn] {
    if (auto* dlg = qobject_cast<T*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      fn(dlg);
    }
  });
  timer->start(20);
}

// Records every message box and answers each with Answer.
struct MessageBoxRecorder {
  struct Box {
    QMessageBox::Icon icon;
    std::string caption, text;
  };
  std::vector<Box> boxes;
  QMessageBox::StandardButton answer = QMessageBox::Ok;
  MessageBoxRecorder() {
    SetMessageBoxHook([this](QWidget*, QMessageBox::Icon icon, const QString& caption, const QString& text) {
      boxes.push_back({icon, caption.toStdString(), text.toStdString()});
      return answer;
    });
  }
  ~MessageBoxRecorder() { SetMessageBoxHook({}); }
};

}  // namespace vyktest
