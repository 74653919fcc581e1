// The readers and writers of a connection, over a local socket pair.
#include <gtest/gtest.h>

#include <thread>

#include "net_test_util.h"

using namespace platform;
using nettest::Nul;

// A timed-out read returns nullopt but keeps what arrived: the 11 bytes of "<login user" plus the
// 7 of "=\"bob\"/" make the 18 that Buffered reports before the NUL turns up.
TEST(Reader, KeepsPartialBytesAcrossTimeouts) {
  auto [a, b] = nettest::Pair();
  b->Write("<login user");
  EXPECT_EQ(a->ReadMessage(50), std::nullopt);
  b->Write("=\"bob\"/");
  EXPECT_EQ(a->ReadMessage(50), std::nullopt);
  EXPECT_EQ(a->Buffered(), 18u);
  b->Write(Nul(">"));
  // The returned message leaves out its NUL, and since nothing followed it the buffer drops back
  // to zero.
  EXPECT_EQ(a->ReadMessage(1000), "<login user=\"bob\"/>");
  EXPECT_EQ(a->Buffered(), 0u);
}

TEST(Reader, SeveralMessagesInOnePacketAndEmptyOnes) {
  auto [a, b] = nettest::Pair();
  // One write holds three terminated messages and an unfinished "<c"; each ReadMessage takes one
  // from the buffer, and the empty message comes back as an empty string, not as nullopt.
  b->Write(Nul("<a/>") + Nul("") + Nul("<b/>") + "<c");
  EXPECT_EQ(a->ReadMessage(1000), "<a/>");
  EXPECT_EQ(a->ReadMessage(1000), "");
  EXPECT_EQ(a->ReadMessage(1000), "<b/>");
  // "<c" has no NUL yet, so this read times out and keeps it until the "/>" and NUL that follow
  // complete "<c/>".
  EXPECT_EQ(a->ReadMessage(50), std::nullopt);
  b->Write(Nul("/>"));
  EXPECT_EQ(a->ReadMessage(1000), "<c/>");
}

TEST(Reader, MessageArrivingOneByteAtATime) {
  auto [a, b] = nettest::Pair();
  const std::string text = "<message to=\"alice\"><body>hello</body></message>";
  // One byte per write with pauses, so the reader's 20 ms waits often end mid-message; the loop
  // reads until both whole texts are in.
  std::thread writer([&, b = b] {
    for (char c : Nul(text) + Nul(text)) {
      b->Write(std::string(1, c));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<std::string> got;
  while (got.size() < 2) {
    if (auto m = a->ReadMessage(20)) got.push_back(*m);
  }
  writer.join();
  EXPECT_EQ(got, (std::vector<std::string>{text, text}));
}

TEST(Reader, OversizedMessageRaisesAndCloses) {
  auto [a, b] = nettest::Pair();
  a->SetMaxMessageSize(100);
  // The NUL is not counted against the cap: 100 bytes of content plus the NUL are taken.
  b->Write(Nul(std::string(100, 'x')));  // exactly the cap: accepted
  EXPECT_EQ(a->ReadMessage(1000)->size(), 100u);

  b->Write(std::string(100, 'y'));
  EXPECT_EQ(a->ReadMessage(50), std::nullopt);  // still within the cap: waits for the rest
  // The 101st byte with no NUL in sight breaks the cap: the read throws, closes the connection and
  // drops its buffer, so the peer's next read throws too.
  b->Write("y");                                 // one past the cap, NUL not yet seen
  EXPECT_THROW(a->ReadMessage(1000), MessageTooLarge);
  EXPECT_FALSE(a->IsOpen());
  EXPECT_EQ(a->Buffered(), 0u);
  EXPECT_THROW(b->ReadMessage(1000), ConnectionClosed);  // the peer sees the close
}

TEST(Reader, FloodWithoutNulIsRefusedAtTheCap) {
  auto [a, b] = nettest::Pair();
  a->SetMaxMessageSize(1000);
  // A flood without NUL: the reader must stop at cap + 1 bytes, leaving the rest unread.
  std::thread flood([b = b] {
    try {
      b->Write(std::string(200000, 'z'));
    } catch (const NetError&) {
    }
  });
  EXPECT_THROW(a->ReadMessage(5000), MessageTooLarge);
  flood.join();
}

TEST(Reader, CapMayBeRaisedAfterLogin) {
  auto [a, b] = nettest::Pair();
  const std::string big(3 * 1024 * 1024, 'p');
  std::thread writer([&, b = b] {
    b->Write(Nul("<login/>"));
    b->Write(Nul(big));
  });
  EXPECT_EQ(a->ReadMessage(5000), "<login/>");
  // The cap is raised between two reads, before the 3 MiB message is read; the next read then
  // returns it whole.
  a->SetMaxMessageSize(8 * 1024 * 1024);
  auto m = a->ReadMessage(10000);
  writer.join();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->size(), big.size());
}

TEST(Reader, LinesWithAndWithoutCarriageReturn) {
  auto [a, b] = nettest::Pair();
  // Lines share the buffer with messages: ReadLine takes what follows the message, strips "\r\n"
  // or "\n" alike, and times out when no newline is left.
  b->Write(Nul("<file sessionid=\"123456789\"/>") + "OK\r\nOK\n");
  EXPECT_EQ(a->ReadMessage(1000), "<file sessionid=\"123456789\"/>");
  EXPECT_EQ(a->ReadLine(1000), "OK");
  EXPECT_EQ(a->ReadLine(1000), "OK");
  EXPECT_EQ(a->ReadLine(50), std::nullopt);

  a->SetMaxLineLength(10);
  // Eleven bytes with no newline exceed a line length of 10, so ReadLine throws without waiting
  // for the rest.
  b->Write(std::string(11, 'L'));
  EXPECT_THROW(a->ReadLine(1000), MessageTooLarge);
}

TEST(Reader, ExactAndSomeKeepStreamOrder) {
  auto [a, b] = nettest::Pair();
  b->Write(Nul("<rds/>") + std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(a->ReadMessage(1000), "<rds/>");
  char four[4];
  ASSERT_TRUE(a->ReadExact(four, 4, 1000));
  EXPECT_EQ(std::string(four, 4), "\x01\x02\x03\x04");

  char eight[8];
  b->Write("abc");
  // ReadExact fails on a time-out but keeps the three bytes, so the next call completes "abcdefgh"
  // in order.
  EXPECT_FALSE(a->ReadExact(eight, 8, 50));  // time-out keeps the three bytes
  b->Write("defgh");
  ASSERT_TRUE(a->ReadExact(eight, 8, 1000));
  EXPECT_EQ(std::string(eight, 8), "abcdefgh");

  char buf[16];
  // ReadSome returns 0 on a time-out and otherwise what is there, possibly less than asked, hence
  // the loop; a NUL here is plain data.
  EXPECT_EQ(a->ReadSome(buf, sizeof buf, 30), 0u);
  b->Write(std::string("x\0y", 3));
  size_t n = 0;
  while (n < 3) n += a->ReadSome(buf + n, sizeof buf - n, 1000);
  EXPECT_EQ(std::string(buf, 3), std::string("x\0y", 3));
}

TEST(Reader, CloseFromAnotherThreadWakesABlockedReader) {
  auto [a, b] = nettest::Pair();
  std::thread closer([a = a] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    a->Close();
  });
  // kWaitForever would block for good; only the Close on the other thread ends the read, with
  // ConnectionClosed.
  EXPECT_THROW(a->ReadMessage(kWaitForever), ConnectionClosed);
  closer.join();
  EXPECT_FALSE(a->IsOpen());
  EXPECT_THROW(a->Write("late"), ConnectionClosed);
}

TEST(Reader, PeerCloseEndsTheStreamAndDropsAnUnfinishedMessage) {
  auto [a, b] = nettest::Pair();
  b->Write(Nul("<a/>") + "<unfinished");
  b->Close();
  // The finished message before the close is still delivered; "<unfinished" has no NUL and is
  // dropped.
  EXPECT_EQ(a->ReadMessage(1000), "<a/>");
  EXPECT_THROW(a->ReadMessage(1000), ConnectionClosed);
  EXPECT_FALSE(a->IsOpen());
}

TEST(Reader, ConnectedSeesThePeersEndWithoutReading) {
  auto [a, b] = nettest::Pair();
  EXPECT_TRUE(a->Connected());
  b->Close();
  // The peer's close arrives asynchronously, so Connected is polled until it turns false.
  EXPECT_TRUE(nettest::WaitUntil([&, a = a] { return !a->Connected(); }));
}

TEST(Writer, WholeTextsNeverInterleave) {
  auto [a, b] = nettest::Pair();
  // The cap is raised so that the 300000-byte texts fit; each thread's texts are one letter
  // throughout, so any mix of letters in a message means two Writes interleaved.
  a->SetMaxMessageSize(1 << 20);
  // Texts far larger than a socket buffer, so that each needs many send calls.
  constexpr int kThreads = 6, kTexts = 5;
  constexpr size_t kSize = 300000;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([b = b, t] {
      for (int i = 0; i < kTexts; ++i) b->Write(Nul(std::string(kSize, static_cast<char>('A' + t))));
    });
  for (int i = 0; i < kThreads * kTexts; ++i) {
    auto m = a->ReadMessage(10000);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->size(), kSize);
    EXPECT_EQ(m->find_first_not_of((*m)[0]), std::string::npos) << "text " << i << " mixed with another";
  }
  for (auto& w : writers) w.join();
}

TEST(Writer, AFailedWriteClosesTheConnection) {
  auto [a, b] = nettest::Pair();
  b->Close();
  // The first writes may still land in the local socket buffer, so up to 100 of 64 KiB are tried
  // until one fails with NetError.
  EXPECT_THROW(
      {
        for (int i = 0; i < 100; ++i) a->Write(std::string(65536, 'w'));
      },
      NetError);
  EXPECT_FALSE(a->IsOpen());
}

TEST(Writer, StalledPeerTimesOut) {
  auto [a, b] = nettest::Pair();
  a->SetWriteTimeout(200);
  // B never reads: the socket buffers fill and the write makes no more progress.
  EXPECT_THROW(a->Write(std::string(64 * 1024 * 1024, 's')), NetTimeout);
  EXPECT_FALSE(a->IsOpen());
}

TEST(Data, SlotHoldsTheOwnersRecord) {
  auto [a, b] = nettest::Pair();
  struct Record {
    std::string user = "bob";
  };
  EXPECT_EQ(a->Data(), nullptr);
  // DataAs gives the slot typed as Record, and null once the slot is cleared.
  a->SetData(std::make_shared<Record>());
  EXPECT_EQ(a->DataAs<Record>()->user, "bob");
  a->SetData(nullptr);
  EXPECT_EQ(a->DataAs<Record>(), nullptr);
}
