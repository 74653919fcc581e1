// TfrmSubWelcome: the page the main window shows while offline.
#pragma once

#include <QWidget>

class QLabel;

class TfrmSubWelcome : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmSubWelcome(QWidget* parent = nullptr);
  QLabel* LoginLabel = nullptr;

 signals:
  // "Please click here to login." was clicked.
  void LoginClicked();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};
