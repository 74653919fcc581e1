// The voice windows on a machine without sound devices (the program's sound server is one that
// does not exist) and without a mixer: a received message read, refused or unreadable; the
// received window flashing until the user activates it; recording, playing and talking each
// saying that there is no sound card instead of failing silently; the volume bars at 0.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>

#include <stdlib.h>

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

}  // namespace
