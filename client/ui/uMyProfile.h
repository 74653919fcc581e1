// TfrmMyProfile: shows and changes the user's own profile. It lives as long as the client;
// closing hides it. OK sends the profile; when it cannot be sent the window stays.
#pragma once

#include <QWidget>
#include <string>

#include "client/core/uXML.h"
#include "client/ui/uUserProfile.h"

class TfrmMyProfile : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmMyProfile(QWidget* parent = nullptr);

  QLabel* lblUserName = nullptr;
  QPushButton *btnOK = nullptr, *btnCancel = nullptr;
  TProfilePages Pages;

  // The server's answer for the own user: fills the boxes, first page in front.
  void ShowProfileData(const TUserProfile& profile);
  // The profile as it will be sent.
  TProfileFields Fields() const;
  // False when it could not be sent.
  bool btnOKClick();
  void LoadMyPicture();

 protected:
  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
};
