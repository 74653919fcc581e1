// TfrmCreateNewGroup: the name of a new contact group.
#pragma once

#include "client/ui/uAddContact.h"

class TfrmCreateNewGroup : public TOneBoxDialog {
  Q_OBJECT
 public:
  explicit TfrmCreateNewGroup(QWidget* parent = nullptr);
  QLineEdit* edtGroupName = nullptr;
};
