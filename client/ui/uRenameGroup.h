#pragma once

#include "client/ui/uDeleteGroup.h"

class TfrmRenameGroup : public TfrmDeleteGroup {
  Q_OBJECT
 public:
  explicit TfrmRenameGroup(QWidget* parent = nullptr);
  QLineEdit* edtNewGroupName = nullptr;
  // The new name without leading and trailing blanks.
  std::string NewName() const;
  void btnOKClick() override;
};
