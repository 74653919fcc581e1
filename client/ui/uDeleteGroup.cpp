/*
 * Lets the user pick one group from GroupList and accepts only when CheckDeleteGroup allows the
 * choice; GroupID then gives the pick's id. A protected constructor takes another caption and
 * prompt for a dialog built on this one.
 */
#include "client/ui/uDeleteGroup.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/core/uContactLists.h"
#include "client/core/uDialogRules.h"
#include "client/ui/uDialogKit.h"

TfrmDeleteGroup::TfrmDeleteGroup(QWidget* parent)
    : TfrmDeleteGroup("Delete Group", "Select the group you want to delete:", parent) {}

TfrmDeleteGroup::TfrmDeleteGroup(const QString& caption, const QString& prompt, QWidget* parent) : QDialog(parent) {
  setWindowTitle(caption);
  setMinimumWidth(320);
  cbxGroups = new QComboBox;
  // Items follow GroupList's order and carry each group's id as data.
  for (const auto& g : GroupList) cbxGroups->addItem(QString::fromStdString(g.Name), g.GroupID);
  // With no groups the index is -1, so GroupID answers 0 and CheckDeleteGroup receives -1.
  cbxGroups->setCurrentIndex(GroupList.empty() ? -1 : 0);
  auto* buttons = ButtonRow(btnOK, "OK", btnCancel, "Cancel");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(prompt));
  layout->addWidget(cbxGroups);
  // Left empty here: the slot between the group box and the buttons, for a derived dialog's own
  // rows.
  body_ = new QVBoxLayout;
  layout->addLayout(body_);
  layout->addSpacing(8);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

int32_t TfrmDeleteGroup::GroupID() const {
  return cbxGroups->currentIndex() < 0 ? 0 : cbxGroups->currentData().toInt();
}

void TfrmDeleteGroup::btnOKClick() {
  if (auto warning = CheckDeleteGroup(cbxGroups->currentIndex()); !warning.empty()) {
    ShowWarning(this, warning);
    cbxGroups->setFocus();
    return;
  }
  accept();
}
