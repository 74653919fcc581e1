// The desktop host's window, headless, and the real "vyksvc /app" on an offscreen display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <thread>

#include "server_fixture.h"
#include "server/host/uApplication.h"

using namespace std::chrono_literals;

namespace {

// Creates one QApplication for the whole test program on the first call and returns it on every
// later call. The static argc and argv outlive it, because QApplication keeps referring to them.
// The offscreen platform is set before construction, so no display is needed.
QApplication* App() {
  static int argc = 1;
  static char name[] = "test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return app;
}

TEST(DesktopHost, WindowShowsGeneralPageAndCountsConnections) {
  App();
  TVarnoltStdApp form;
  EXPECT_EQ(form.windowTitle(), "Varnolt Enterprise Messenger Server");
  EXPECT_EQ(form.size(), QSize(318, 261));
  ASSERT_EQ(form.PageControl->count(), 1);
  EXPECT_EQ(form.PageControl->tabText(0), "General");
  EXPECT_EQ(form.VersionLabel->text(), "2.1");
  EXPECT_EQ(form.ActiveLabel->text(), "0");
  EXPECT_EQ(form.btnOK->text(), "OK");
  QStringList menu;
  for (QAction* a : form.pmTray->actions()) menu << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(menu, (QStringList{"Hide/Show", "-", "Shutdown"}));
  EXPECT_EQ(form.pmTray->defaultAction(), form.miHideShow);

  // Ten connections from other threads, four of them closed.
  std::vector<std::thread> threads;
  // Each of the ten threads posts one opening, and the threads with i from 0 to 3 also post one
  // closing, so 10 - 4 = 6 connections stay active.
  for (int i = 0; i < 10; ++i) threads.emplace_back([i] {
    PostConnectionEvent(true);
    if (i < 4) PostConnectionEvent(false);
  });
  for (auto& t : threads) t.join();
  // Lets this thread's event loop handle what the threads posted before the label is read.
  QCoreApplication::processEvents();
  EXPECT_EQ(form.ActiveLabel->text(), "6");
}

TEST(DesktopHost, HideShowOkAndRefusedClose) {
  App();
  TVarnoltStdApp form;
  form.miHideShow->trigger();
  EXPECT_TRUE(form.isVisible());
  form.btnOK->click();
  EXPECT_FALSE(form.isVisible());
  form.miHideShow->trigger();
  EXPECT_TRUE(form.isVisible());
  int asked = 0;
  // Stands in for the close question with one that counts its calls and answers no, so close()
  // must ask exactly once and leave the window shown.
  form.ConfirmClose = [&] {
    ++asked;
    return false;
  };
  form.close();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(form.isVisible()) << "answering No keeps the server running";
}

TEST(DesktopHost, RealProgramRunsAndStopsWithoutQuestionOnSigterm) {
  // Without a configuration the server takes its default ports.
  vyktest::DefaultPortsLock defaultPorts;
  vyktest::TempProgramFolder folder;
  std::filesystem::remove(folder.File("configuration.xml"));
  // Both spellings of the switch run in turn against the same folder. Each pass removes the
  // configuration it saved, so the next pass again starts without one.
  for (const char* sw : {"/app", "/APP"}) {
    vyktest::ServerProcess server(folder, {sw});
    server.Env["QT_QPA_PLATFORM"] = "offscreen";
    server.Start();
    ASSERT_TRUE(vyktest::WaitUntil([&] { return std::filesystem::exists(folder.TodayLogPath()); }, 15s));
    // The log file's appearing shows the program has started; the pause then checks that it keeps
    // running rather than exiting at once.
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(server.Running()) << sw;
    // Only the window's own close path saves the configuration.
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_TRUE(std::filesystem::exists(folder.File("configuration.xml")));
    std::filesystem::remove(folder.File("configuration.xml"));
  }
}

}  // namespace
