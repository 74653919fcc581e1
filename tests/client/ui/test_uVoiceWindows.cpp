// The voice windows on a machine without sound devices (the program's sound server is one that
// does not exist) and without a mixer: a received message read, refused or unreadable; the
// received window flashing until the user activates it; recording, playing and talking each
// saying that there is no sound card instead of failing silently; the volume bars at 0; Return
// and Enter clicking each window's default button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QPointer>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <stdlib.h>

#include <algorithm>
#include <functional>

#include "client/core/uDispatch.h"
#include "client/core/uVoiceChat.h"
#include "client/ui/uVoiceChatWindow.h"
#include "client/ui/uVoiceMessageWindow.h"
#include "common/uHelper.h"
#include "ui_test_support.h"

namespace {

// Set before the application connects to any sound server.
const bool kNoSoundServer = setenv("PULSE_SERVER", "unix:/nonexistent/vyk-no-sound", 1) == 0;

std::string BlocksText(size_t bytes) { return EncodeBase64(std::string(bytes, '\x5a')); }

struct TReceivedCase {
  const char* name;
  std::string text;
  size_t seconds, blocks;
  bool playable;
  const char* status;
  const char* length;
};

TEST(VoiceMessageReceive, ReadsWholeBlocksAndRefusesWhatItCannotPlay) {
  ASSERT_TRUE(kNoSoundServer);
  const TReceivedCase cases[] = {
      // A partial block cannot be played: 3 seconds and 100 bytes keep 76 whole blocks, the
      // last 40 ms a short fourth second.
      {"ThreeSecondsAndABit", BlocksText(3 * 1625 + 100), 4, 76, true, "Idle", "0/4 second(s)"},
      {"ThirtySeconds", BlocksText(48750), 30, 750, true, "Idle", "0/30 second(s)"},
      {"LongerThanThirtySeconds", BlocksText(48750 + 65), 0, 0, false,
       "Refused: the message is longer than 30 seconds.", "0/0 second(s)"},
      {"NotBase64", "%%% not base64 %%%", 0, 0, false, "The message cannot be read.", "0/0 second(s)"},
      {"LessThanABlock", BlocksText(64), 0, 0, false, "The message holds no sound.", "0/0 second(s)"},
  };
  for (const TReceivedCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto* w = new TfrmVoiceMessageReceive;
    w->setWindowTitle("Ann Archer (ann) - Voice Message");
    w->SenderPanel->setText("Ann Archer");
    w->DateTimePanel->setText("13/12/2026 09:30");
    w->SetVoiceData(c.text);
    w->Present(true);
    EXPECT_EQ(w->Seconds(), c.seconds);
    EXPECT_EQ(w->Blocks(), c.blocks);
    EXPECT_EQ(w->PlayButton->isEnabled(), c.playable);
    EXPECT_FALSE(w->StopButton->isEnabled());
    EXPECT_EQ(w->StatusPanel->text().toStdString(), c.status);
    EXPECT_EQ(w->LengthPanel->text().toStdString(), c.length);
    vyktest::SaveScreenshot(w, QString("voice_message_receive_") + c.name);
    w->close();
  }
}

TEST(VoiceMessageReceive, FlashesMinimizedUntilActivated) {
  vyktest::MessageBoxRecorder boxes;
  auto* w = new TfrmVoiceMessageReceive;
  w->setWindowTitle("bob - Voice Message");
  w->SetVoiceData(BlocksText(1625));
  w->Present(false);
  EXPECT_TRUE(w->Flashing());
  ASSERT_TRUE(vyktest::WaitFor([&] { return w->windowTitle() == "* bob - Voice Message *"; }, 5000));
  w->showNormal();
  QApplication::setActiveWindow(w);
  ASSERT_TRUE(vyktest::WaitFor([&] { return !w->Flashing(); }, 5000));
  EXPECT_EQ(w->windowTitle(), "bob - Voice Message");

  // Without a sound device Play says so, and nothing plays.
  w->PlayButton->click();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].caption, "Error");
  EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
  EXPECT_EQ(boxes.boxes[0].text, msgSoundCard);
  EXPECT_FALSE(w->Playing());
  EXPECT_TRUE(w->PlayButton->isEnabled());
  vyktest::SaveScreenshot(w, "voice_message_receive_no_sound");
  w->close();
}

TEST(VoiceMessageSend, RecordWithoutSoundDeviceSaysSo) {
  vyktest::MessageBoxRecorder boxes;
  auto* w = new TfrmVoiceMessageSend("bob");
  w->setWindowTitle("Bob Builder (bob) - Voice Message");
  w->show();
  EXPECT_EQ(w->lblTo->text(), "Bob Builder (bob)");
  w->RecordButton->click();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].caption, "Error");
  EXPECT_EQ(boxes.boxes[0].text, msgSoundCard);
  EXPECT_EQ(w->Mode(), TfrmVoiceMessageSend::ModeIdle);
  EXPECT_TRUE(w->RecordButton->isEnabled());
  EXPECT_FALSE(w->PlayButton->isEnabled());
  EXPECT_FALSE(w->SendButton->isEnabled());
  EXPECT_EQ(w->StatusPanel->text(), "There is no sound input (microphone).");
  vyktest::SaveScreenshot(w, "voice_message_send_no_sound");
  w->close();
}

// A call that starts talking on a machine without sound: the window says why, the call's
// stream is closed (the peer sees the end), and the bars read 0 without a mixer.
TEST(VoiceChatWindow, TalkingWithoutSoundDeviceSaysSo) {
  TPeerEnvironment env;
  std::vector<std::string> sent;
  env.SendRequest = [&](std::string_view text) {
    sent.emplace_back(text);
    return true;
  };
  env.ServerInfo = [] { return TServerInfo{}; };
  env.MessengerHost = [] { return std::string("127.0.0.1"); };
  env.LocalIP = [] { return std::string("10.1.2.3"); };
  env.OwnUserName = [] { return std::string("bob"); };
  TSessionRegistry registry;
  TPeerHub hub(env, registry);
  {
    TServerDispatcher dispatcher;
    std::unique_ptr<TVoiceChats> chats =
        PlugVoiceChat(dispatcher, hub, [](const std::string& u) { return "Ann Archer (" + u + ")"; });
    chats->OfferSound = [] {};
    chats->ShowVoiceChatOffer(TVoiceChat{"123456789", "ann"});
    TfrmVoiceChatReceive* w = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* r = qobject_cast<TfrmVoiceChatReceive*>(top)) w = r;
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), "Ann Archer (ann) - Voice Chat");
    EXPECT_EQ(w->StatusPanel->text(), "Waiting for your answer...");
    EXPECT_TRUE(w->btnAccept->isVisible());
    vyktest::SaveScreenshot(w, "voice_chat_offer");
    w->btnAccept->click();
    EXPECT_FALSE(w->btnAccept->isVisible());
    EXPECT_EQ(w->StatusPanel->text(), "Accepted. Waiting for connection.");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("<acceptvoicechat"), std::string::npos) << sent[0];

    // The worker reports the stream running.
    QCoreApplication::postEvent(&w->Model(), new TWindowMessage(WM_PEER_STATUS, 2));
    ASSERT_TRUE(vyktest::WaitFor([&] { return w->Model().StatusRed; }, 5000)) << w->StatusPanel->text().toStdString();
    EXPECT_EQ(w->StatusPanel->text().toStdString(),
              std::string(msgSoundCard) + "\nThere is no sound input (microphone).");
    EXPECT_FALSE(w->Model().Talking);
    EXPECT_FALSE(w->Model().Outbox()->Next()) << "the stream is closed";
    EXPECT_EQ(w->SpkTrackBar->value(), 0);
    EXPECT_EQ(w->MicTrackBar->value(), 0);
    vyktest::SaveScreenshot(w, "voice_chat_no_sound");
    // Gone before the voice chats it was registered with.
    w->close();
    delete w;
    // An accepted call's window closing sends no reject.
    EXPECT_EQ(sent.size(), 1u);
  }
}

template <class T>
T* TopWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) return t;
  return nullptr;
}

// Return and Enter click the window's default button wherever the focus is, unless it is on
// another button, which then takes the key itself.
TEST(VoiceWindows, ReturnAndEnterClickTheDefaultButton) {
  vyktest::MessageBoxRecorder boxes;  // a wrong button's box must not wait for an answer
  TPeerEnvironment env;
  std::vector<std::string> sent;
  env.SendRequest = [&](std::string_view text) {
    sent.emplace_back(text);
    return true;
  };
  env.ServerInfo = [] { return TServerInfo{}; };
  env.MessengerHost = [] { return std::string("127.0.0.1"); };
  env.LocalIP = [] { return std::string("10.1.2.3"); };
  env.OwnUserName = [] { return std::string("bob"); };
  TSessionRegistry registry;
  TPeerHub hub(env, registry);
  TServerDispatcher dispatcher;
  std::unique_ptr<TVoiceChats> chats =
      PlugVoiceChat(dispatcher, hub, [](const std::string& u) { return "Ann Archer (" + u + ")"; });
  chats->OfferSound = [] {};

  struct TCase {
    const char* name;
    std::function<QWidget*()> open;
    std::function<QPushButton*(QWidget*)> button;
    std::function<QWidget*(QWidget*)> focus;  // not a button: where the focus and the key go
  };
  const TCase cases[] = {
      {"voice_chat_call",
       [&]() -> QWidget* {
         chats->OpenVoiceChatWindow("ann");
         return TopWindow<TfrmVoiceChatSend>();
       },
       [](QWidget* w) { return static_cast<TfrmVoiceChatSend*>(w)->btnCall; },
       [](QWidget* w) -> QWidget* { return static_cast<TfrmVoiceChat*>(w)->SpkTrackBar; }},
      {"voice_chat_accept",
       [&]() -> QWidget* {
         chats->ShowVoiceChatOffer(TVoiceChat{"123456789", "ann"});
         return TopWindow<TfrmVoiceChatReceive>();
       },
       [](QWidget* w) { return static_cast<TfrmVoiceChatReceive*>(w)->btnAccept; },
       [](QWidget* w) -> QWidget* { return static_cast<TfrmVoiceChat*>(w)->MicTrackBar; }},
      {"voice_message_send",
       []() -> QWidget* {
         auto* w = new TfrmVoiceMessageSend("ann");
         w->setWindowTitle("Ann Archer (ann) - Voice Message");
         w->show();
         w->SendButton->setEnabled(true);  // as after a recording
         return w;
       },
       [](QWidget* w) { return static_cast<TfrmVoiceMessageSend*>(w)->SendButton; },
       [](QWidget* w) { return w; }},
      {"voice_message_close",
       []() -> QWidget* {
         auto* w = new TfrmVoiceMessageReceive;
         w->setWindowTitle("Ann Archer (ann) - Voice Message");
         w->SetVoiceData(BlocksText(1625));
         w->Present(true);
         return w;
       },
       [](QWidget* w) { return static_cast<TfrmVoiceMessageReceive*>(w)->CloseButton; },
       [](QWidget* w) { return w; }},
  };
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (key == Qt::Key_Return ? " Return" : " Enter"));
      QWidget* w = c.open();
      ASSERT_TRUE(w);
      QPointer<QWidget> alive = w;
      QPushButton* button = c.button(w);
      ASSERT_TRUE(button->isDefault());
      QSignalSpy clicked(button, &QPushButton::clicked);
      QWidget* target = c.focus(w);
      target->setFocus();
      if (key == Qt::Key_Return) vyktest::SaveScreenshot(w, QString("return_default_") + c.name);
      QTest::keyClick(target, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
      EXPECT_EQ(clicked.count(), 1);
      if (alive) alive->close();
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  // The call was offered and the offer accepted, once for each key.
  auto count = [&](const char* root) {
    return std::count_if(sent.begin(), sent.end(), [&](const std::string& r) { return r.find(root) != std::string::npos; });
  };
  EXPECT_EQ(count("<voicechat"), 2);
  EXPECT_EQ(count("<acceptvoicechat"), 2);

  // A focused button takes the key itself: Cancel closes the caller's window without calling.
  chats->OpenVoiceChatWindow("ann");
  QPointer<TfrmVoiceChatSend> call = TopWindow<TfrmVoiceChatSend>();
  ASSERT_TRUE(call);
  QSignalSpy called(call->btnCall, &QPushButton::clicked);
  call->btnClose->setFocus();
  QTest::keyClick(call->btnClose, Qt::Key_Return);
  EXPECT_EQ(called.count(), 0);
  EXPECT_FALSE(call && call->isVisible());
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace
