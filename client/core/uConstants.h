// The client's typed constants and the table of texts its message boxes, notices and status
// bar show. Fixed at build time; never changed at run time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ---- Typed constants ----

inline constexpr const char* ConfigFileVersion = "2.1";  // Shared.config, User.config, contact lists
inline constexpr const char* ProtocolVersion = "2.1";    // required in the server greeting
inline constexpr const char* ProductFolderName = "Varnolt Enterprise Client";
inline constexpr const char* ReceivedFilesFolderName = "My Varnolt Files";
inline constexpr const char* PicturesFolderName = "My Varnolt Pictures";
inline constexpr int ServerConnectTimeout = 15000;  // ms
inline constexpr int ReadTimeout = 10000;           // ms, one message up to its NUL
inline constexpr int PeerConnectTimeout = 15000;    // ms, peer and gateway connections
// The voice codec's wave format: a 20-byte GSM 6.10 record (tag 49, mono, 8000 samples/s,
// 1625 bytes/s, blocks of 65 bytes holding 320 samples) and 30 bytes carried along unread.
inline constexpr const char* VoiceWaveFormatText =
    "31000100401f0000590600004100000002004001100000ff0000000000000000a4abb000a4abb0002800000024000000d4d8";
// Transparent colour of display-picture thumbnails: red 3, green 2, blue 1 (0x00BBGGRR).
inline constexpr uint32_t PictureMaskColor = 0x010203;
inline constexpr const char* NudgeText = "#nudge#";
inline constexpr int NudgeDelay = 40;       // ms between two steps
inline constexpr int NudgeOffset = 5;       // pixels per step
inline constexpr int NudgeDuration = 1000;  // ms
// Kinds of the form notification message.
inline constexpr int ntConnected = 16;
inline constexpr int ntDisconnected = 17;
inline constexpr int ntStatusChanged = 32;
inline constexpr int ntContactChanged = 48;
inline constexpr int ntPictureChanged = 64;

// The voice wave format decoded into a zero-filled buffer as long as its text (100 bytes);
// the first 50 bytes hold the decoded record.
std::vector<uint8_t> DecodeVoiceWaveFormat();

// ---- Message texts ----

inline constexpr const char* msgConfirmation = "Confirmation";
inline constexpr const char* msgInformation = "Information";
inline constexpr const char* msgWarning = "Warning";
inline constexpr const char* msgError = "Error";
inline constexpr const char* msgEnterUserNameAndPassword = "Please enter a User Name and Password.";
inline constexpr const char* msgEnterSearchCondition = "Please enter at least one search condition.";
inline constexpr const char* msgSelectContact = "Please select a contact.";
inline constexpr const char* msgSelectContactToViewProfile = "Please select a contact to view profile.";
inline constexpr const char* msgSelectContactToAdd = "Please select a contact to add.";
inline constexpr const char* msgSelectReminderToDelete = "Please select a reminder to delete.";
inline constexpr const char* msgNotConnected = "You are not connected. Please login first.";
inline constexpr const char* msgConfirmClose = "Are you sure you want close Varnolt Enterprise Client?";
inline constexpr const char* msgConfirmRemoveContact = "Are you sure you want to remove this contact?";
inline constexpr const char* msgConfirmDeleteReminder = "Are you sure you want to delete this reminder?";
inline constexpr const char* msgNoEMail = "No E-Mail is defined for this contact.";
inline constexpr const char* msgSelectDepartment = "Please select department you want to join.";
inline constexpr const char* msgEnterValidUserName = "Please enter a valid User Name.";
inline constexpr const char* msgSelectGroupToRename = "Please select the group you want rename.";
inline constexpr const char* msgSelectGroupToDelete = "Please select the group you want delete.";
inline constexpr const char* msgEnterValidGroupName = "Please enter a valid Group Name.";
inline constexpr const char* msgEnterContactsToInvite = "Please enter contact(s) you want to invite.";
inline constexpr const char* msgEnterMessage = "Please enter a message.";
// ";" ends an entry of the stored custom statuses.
inline constexpr const char* msgCustomStatusSemicolon = "A custom status message can not contain \";\".";
inline constexpr const char* msgEnterPassword = "Please enter password.";
inline constexpr const char* msgPasswordsDoNotMatch = "Passwords does not match.";
inline constexpr const char* msgLoginFailed = "Login Failed";
inline constexpr const char* msgServerConnectionFailed =
    "Server connection can not be established. Please check your settings.";
inline constexpr const char* msgClientOutOfDate =
    "Your Varnolt Enterprise Client is not up to date. Please contact to your Administrator.";
inline constexpr const char* msgInvalidServerRespond = "Invalid server respond. Please check your settings.";
inline constexpr const char* msgInvalidUserNameOrPassword = "Invalid Username or Password. Please check your settings.";
inline constexpr const char* msgScreenshot = "Screenshot";
inline constexpr const char* msgScreenshotFailed = "Screenshot Failed";
inline constexpr const char* msgPeerConnectionFailed = "Connection can not be established with %s.";
// A file offer or a remote-desktop request that nobody answered within its time-out
// (FileOfferAnswerTimeout, PeerOfferAnswerTimeout).
inline constexpr const char* msgPeerNoAnswer = "No answer came from %s.";
inline constexpr const char* msgScreenshotRejected = "Screenshot was rejected by %s.";
inline constexpr const char* msgScreenshotSent = "Screenshot succesfully sent to %s.";
// The receiver had taken the session but the picture did not reach it whole.
inline constexpr const char* msgScreenshotBroken = "Screenshot could not be sent to %s: the connection was lost.";
inline constexpr const char* msgCanNotSaveScreenshot = "Can not save Screenshot.";
inline constexpr const char* msgScreenNotCaptured = "The screen could not be captured.";
inline constexpr const char* msgSocketReadTimedOut = "Socket Read Timed Out.";
// Shown for crCertificateNotTrusted: the TLS port's certificate did not verify.
inline constexpr const char* msgServerCertificateNotTrusted =
    "The server's certificate is not trusted. Please check your settings or the certificates in the cert folder.";
// Why a session ended right after its login: the user's own folder could not be had.
inline constexpr const char* msgUnsafeUserName =
    "The server sent the user name \"%s\", which can not name a folder on this computer. Please contact to your "
    "Administrator.";
inline constexpr const char* msgUserFolderFailed =
    "Your user folder can not be created (%s). Please check that your data folder can be written.";
inline constexpr const char* msgSecurityLibraryMissing =
    "Unable to load security library. Please re-install the application.";
inline constexpr const char* msgSoundCardFailed =
    "Can not perform operation. Please make sure that your sound card configured properly.";
inline constexpr const char* msgSendSingleFile = "Please try to send a single file.";
inline constexpr const char* msgSaveContactListFailed = "Unable to save contact list.";
inline constexpr const char* msgInvalidContactListFile = "Invalid contact list file.";
inline constexpr const char* msgConfirmDeleteMessageArchive = "Are you sure you want to delete your Message Archive?";
inline constexpr const char* msgConfirmDeleteAnnouncementArchive =
    "Are you sure you want to delete your Announcement Archive?";
inline constexpr const char* msgConfirmDeleteConferenceArchive =
    "Are you sure you want to delete your Conference Archive?";
inline constexpr const char* msgConfirmDeleteScreenshotArchive =
    "Are you sure you want to delete your Screenshot Archive?";
inline constexpr const char* msgMessageArchiveDeleted = "Message Archive successfully deleted.";
inline constexpr const char* msgAnnouncementArchiveDeleted = "Announcement Archive successfully deleted.";
inline constexpr const char* msgConferenceArchiveDeleted = "Conference Archive successfully deleted.";
inline constexpr const char* msgScreenshotArchiveDeleted = "Screenshot Archive successfully deleted.";
inline constexpr const char* msgNotAvailable = "n/a";
inline constexpr const char* msgStatusAvailable = "I am available";
inline constexpr const char* msgStatusBusy = "I am busy now";
inline constexpr const char* msgStatusAway = "Away from computer";
inline constexpr const char* msgIdle = "Idle";
inline constexpr const char* msgCancel = "Cancel";
inline constexpr const char* msgSearch = "Search";
inline constexpr const char* msgSearching = "Searhing...";
inline constexpr const char* msgSearchCanceled = "Search Canceled";
inline constexpr const char* msgSearchFinished = "Search Finished";
inline constexpr const char* msgContactsFound = "Found %d contact(s).";
inline constexpr const char* msgFinish = "Finish";
inline constexpr const char* msgRemoveFromGroup = "Remove From Group";
inline constexpr const char* msgReminderCount = "%d reminder(s).";

// Fills a text with one "%s" or "%d" by plain substitution (the texts carry at most one).
std::string FormatMessageText(const char* text, const std::string& value);
std::string FormatMessageText(const char* text, int64_t value);
