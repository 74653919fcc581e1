/*
 * Asks for a new contact group's name in a one-box dialog whose text CheckGroupName checks.
 */
#include "client/ui/uCreateNewGroup.h"

#include "client/core/uDialogRules.h"

TfrmCreateNewGroup::TfrmCreateNewGroup(QWidget* parent)
    : TOneBoxDialog("Create a New Group", "Enter the name of group you want to create:", CheckGroupName, parent) {
  edtGroupName = Box;
}
