// Helpers of the window tests: screenshots and answering message boxes.
#pragma once

#include <QApplication>
#include <QDir>
#include <QString>
#include <QWidget>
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
