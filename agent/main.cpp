// fotello-agent: catalogs the local photo library, serves it to peers and pulls what it lacks.
#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "agent/QVAgentController.h"
#include "catalog/ApplicationSupport.h"
#include "loomkit/io/Streams.h"
#include "loomkit/shared/Log.h"
#include "loomkit/shared/SignalPipe.h"
#include "platform/QtMainLoop.h"
#include "protocol/Process.h"

namespace {

void printUsage() {
  std::printf(
      "Usage: fotello-agent [--version | --help | -h]\n"
      "\n"
      "Fotello Agent runs in the background: it catalogs the photo library named in the\n"
      "configuration, serves its catalog, thumbnails and photos to the other computers of the\n"
      "network, announces itself by DNS-SD, and pulls the photos it lacks from peers marked\n"
      "automatic. It never creates its configuration: run the Fotello application or\n"
      "'fotelloctl config init' first.\n"
      "\n"
      "SIGTERM and SIGINT (Ctrl-C) stop it cleanly.\n"
      "\n"
      "Data directory: %s\n"
      "  ($FOTELLO_HOME, else $XDG_DATA_HOME/Fotello, else ~/.local/share/Fotello)\n"
      "\n"
      "Exit status: 0 when it stopped as asked (a signal, the status menu), 1 when it could not\n"
      "start (no configuration, another agent running) or failed, 2 for an unknown option.\n",
      fotello::ApplicationSupport::path().c_str());
}

bool hasGraphicalSession() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (display && *display) || (wayland && *wayland);
}
}  // namespace

int main(int argc, char** argv) {
  // Help wins over everything else on the line, as with fotelloctl.
  bool help = false;
  bool version = false;
  const char* unknown = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      version = true;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      help = true;
    } else if (!unknown) {
      unknown = argv[i];
    }
  }
  if (help) {
    printUsage();
    return 0;
  }
  if (unknown) {
    std::fprintf(stderr, "fotello-agent: unknown option %s\nTry 'fotello-agent --help'.\n", unknown);
    return 2;
  }
  if (version) {
    std::printf("Fotello Agent %s\n", FOTELLO_VERSION);
    return 0;
  }

  // Writes to a peer that went away must fail with EPIPE, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Transfers run at full speed; the automatic and fixed-rate modes stay available to the library.
  loomkit::Streams::setThrottleType(loomkit::Streams::kThrottleNone);
  loomkit::Log::openSystemLog("fotello-agent");

  std::unique_ptr<QCoreApplication> app;
  if (hasGraphicalSession()) {
    auto gui = std::make_unique<QApplication>(argc, argv);
    gui->setQuitOnLastWindowClosed(false);
    app = std::move(gui);
  } else {
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  QCoreApplication::setApplicationName("Fotello Agent");
  QCoreApplication::setApplicationVersion(FOTELLO_VERSION);

  fotello::QtMainLoop loop;
  fotello::QVAgentController controller(fotello::Process::ownExecutablePath(argv[0]));
  // A service manager's stop and Ctrl-C end the agent through its main loop, as its quit command does.
  loomkit::SignalPipe stopSignals({SIGTERM, SIGINT}, [&controller](int signal) { controller.stopOnSignal(signal); });
  QTimer::singleShot(0, [&controller] { controller.applicationDidFinishLaunching(); });
  return app->exec();
}
