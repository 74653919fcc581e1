// TfrmAbout: the about box.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>

class QLabel;

// The total physical memory in kilobytes, thousands separated, eight characters wide
// ("%8.0n KB").
QString FormatMemoryKB(uint64_t kilobytes);
// Total physical memory in kilobytes; 0 when unknown.
uint64_t TotalMemoryKB();

inline constexpr const char* MakerWebSite = "https://www.varnolt.example/";
inline constexpr const char* MakerMailAddress = "support@varnolt.example";

class TfrmAbout : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmAbout(QWidget* parent = nullptr);
  QLabel* lblMemory = nullptr;

 protected:
  void showEvent(QShowEvent*) override;
};
