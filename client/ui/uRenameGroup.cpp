/*
 * Reuses the delete-group dialog with its group combo, adds a box for the new name that filters
 * keystrokes through AcceptsNameKey, and replaces the OK check with CheckRenameGroup.
 */
#include "client/ui/uRenameGroup.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "client/core/uDialogRules.h"
#include "client/ui/uDialogKit.h"

TfrmRenameGroup::TfrmRenameGroup(QWidget* parent)
    : TfrmDeleteGroup("Rename Group", "Select the group you want to rename:", parent) {
  edtNewGroupName = new QLineEdit;
  TKeyFilter::Install(edtNewGroupName, AcceptsNameKey);
  body_->addWidget(new QLabel("Enter the new group name:"));
  body_->addWidget(edtNewGroupName);
}

std::string TfrmRenameGroup::NewName() const { return TrimText(edtNewGroupName->text().toStdString()); }

void TfrmRenameGroup::btnOKClick() {
  // The check sees the untrimmed text, while NewName returns the trimmed one.
  const std::string warning = CheckRenameGroup(cbxGroups->currentIndex(), edtNewGroupName->text().toStdString());
  if (!warning.empty()) {
    ShowWarning(this, warning);
    // With no group chosen the combo gets focus; in any other failing case the name box does.
    if (cbxGroups->currentIndex() < 0)
      cbxGroups->setFocus();
    else
      edtNewGroupName->setFocus();
    return;
  }
  accept();
}
