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

// The own profile editor that lives as long as the client (made by CreateSessionWindows).
extern TfrmMyProfile* frmMyProfile;

// Profiles and pictures: "userprofile" fills the profile window of that user (the own profile
// editor for the own name); "pictureupdated" asks for the new picture; "picture" stores it for
// the contact (and as the own picture) and tells every window.
class TServerDispatcher;
void RegisterProfiles(TServerDispatcher& dispatcher);
void ShowUserProfileData(const TUserProfile& profile);
void ReceivePicture(const TPicture& picture);
