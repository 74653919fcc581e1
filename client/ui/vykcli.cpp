// vykcli: the desktop client. Options on the command line are for tests only:
//   --keep-alive-ms N   period of the keep-alive ping (60000 by default)
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <cstring>
#include <string>

#include "client/media/uSoundPlayer.h"
#include "client/ui/uMain.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Varnolt Enterprise Messenger Client");
  // The main window hides instead of closing; only the Exit command ends the program.
  QApplication::setQuitOnLastWindowClosed(false);

  TfrmMain::TStartOptions options;
  options.AppPath = QFileInfo(QCoreApplication::applicationFilePath()).absolutePath().toStdString() + "/";
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--keep-alive-ms") == 0) options.KeepAlivePeriodMs = static_cast<uint32_t>(std::stoul(argv[++i]));

  int code = 0;
  {
    TfrmMain main(options);
    // A second client of the same user ends at once, without a message or a window.
    if (main.InstanceAcquired()) code = app.exec();
  }
  EndProgram(code);
}
