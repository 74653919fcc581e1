// TfrmAnnouncementSend: composes an announcement to users and departments. Each command makes
// a new window; sending or closing frees it. A text that cannot be sent stays in the window.
#pragma once

#include <QColor>
#include <QFont>
#include <QMainWindow>
#include <string>

class QAction;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class TGradientPanel;

inline constexpr int MaxAnnouncementLength = 1024;

class TfrmAnnouncementSend : public QMainWindow {
  Q_OBJECT
 public:
  explicit TfrmAnnouncementSend(const std::string& receivers, QWidget* parent = nullptr);

  TGradientPanel* gpReceiver = nullptr;
  QToolButton* tbtnTo = nullptr;
  QLineEdit *edtReceivers = nullptr, *edtSubject = nullptr;
  QAction *miBold = nullptr, *miItalic = nullptr, *miUnderline = nullptr, *miColor = nullptr, *miFont = nullptr,
          *miSmiley = nullptr;
  QPlainTextEdit* SendMemo = nullptr;
  QRadioButton *rbOnline = nullptr, *rbAll = nullptr;
  QPushButton* btnSend = nullptr;
  QLabel* sbarText = nullptr;

  // The body's font and colour (sent with the text; not stored in the options).
  QFont BodyFont() const { return font_; }
  QColor BodyColor() const { return color_; }
  void SetBodyFont(const QFont& font);
  void SetBodyColor(const QColor& color);
  // The style letters of the body font: "B", "I", "U" in this order.
  std::string FontStyleLetters() const;

  void tbtnToClick();
  // False when it could not be sent (the window then stays as it is).
  bool btnSendClick();
  void SendMemoChange();

 protected:
  void showEvent(QShowEvent* e) override;
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void ApplyBodyStyle();
  void InsertSmiley(int number);
  QFont font_;
  QColor color_;
};
