// fotello: the desktop application. Lists the computers of the network that run Fotello Agent and
// the photos they have, runs this computer's own agent and watches it.
#include <QApplication>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "catalog/ApplicationSupport.h"
#include "desktop/QVAppController.h"
#include "desktop/Relauncher.h"
#include "desktop/SingleInstance.h"
#include "loomkit/io/Streams.h"
#include "loomkit/shared/Log.h"
#include "platform/QtMainLoop.h"
#include "protocol/Process.h"

namespace {

// Prints the help text with the data directory substituted for the one %s, so the text shows the
// directory this run would use.
void printUsage(FILE* out) {
  std::fprintf(out,
               "Usage: fotello [--version | --help]\n"
               "\n"
               "Fotello keeps the photo libraries of the computers on one local network in step. This\n"
               "window lists the other computers that run Fotello Agent and the photos they have; it\n"
               "starts this computer's own agent (fotello-agent) and watches it. A second fotello on the\n"
               "same data directory brings the first one's window to the front and exits.\n"
               "\n"
               "Options:\n"
               "  -h, --help              print this help and exit\n"
               "      --version           print the version and exit\n"
               "      --relaunch-after PID  wait until process PID has ended, then start (used when\n"
               "                          Fotello restarts itself)\n"
               "\n"
               "Environment:\n"
               "  FOTELLO_HOME      the data directory (else $XDG_DATA_HOME/Fotello)\n"
               "  FOTELLO_AGENT     the agent program (else fotello-agent beside this program)\n"
               "  FOTELLO_PHOTOLIB  the photolib program (else photolib beside this program, or on PATH)\n"
               "\n"
               "Data directory: %s\n"
               "Exit status: 0 when the application ended normally, 1 on a failure, 2 on a usage error.\n",
               fotello::ApplicationSupport::path().c_str());
}
}  // namespace

int main(int argc, char** argv) {
  std::optional<pid_t> relaunchAfter;
  // --version and --help end the run with status 0 wherever they stand; any other argument must be
  // --relaunch-after with its value. When the option is given twice, the last process id wins.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--version") {
      std::printf("Fotello %s\n", FOTELLO_VERSION);
      return 0;
    }
    if (arg == "--help" || arg == "-h") {
      printUsage(stdout);
      return 0;
    }
    std::string value;
    // "--relaunch-after" as the last argument has no value: it falls to the else branch, which
    // reports "missing process id after" and exits 2.
    if (arg == "--relaunch-after" && i + 1 < argc) {
      value = argv[++i];
    } else if (arg.rfind("--relaunch-after=", 0) == 0) {
      value = arg.substr(std::strlen("--relaunch-after="));
    } else {
      std::fprintf(stderr, "fotello: %s %s\n", arg == "--relaunch-after" ? "missing process id after" : "unknown option",
                   arg.c_str());
      std::fprintf(stderr, "Try 'fotello --help'.\n");
      return 2;
    }
    // A value parsePid rejects, such as "abc" or an empty one after '=', is a usage error (status
    // 2).
    relaunchAfter = fotello::Relauncher::parsePid(value);
    if (!relaunchAfter) {
      std::fprintf(stderr, "fotello: --relaunch-after needs a process id, not '%s'\n", value.c_str());
      return 2;
    }
  }

  // Writes to a peer that went away must fail with EPIPE, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  loomkit::Streams::setThrottleType(loomkit::Streams::kThrottleNone);
  loomkit::Log::openSystemLog("fotello");

  // Waits at most 30 seconds for the earlier process. On a time-out it only logs the error, and
  // this start goes on.
  if (relaunchAfter && !fotello::Relauncher::waitForProcessToEnd(*relaunchAfter, std::chrono::seconds(30))) {
    LOG_ERROR("process %d has not ended after 30 seconds; starting anyway", static_cast<int>(*relaunchAfter));
  }

  // The QApplication is made only after the arguments are handled, so --help, --version and usage
  // errors exit without creating it.
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Fotello");
  QCoreApplication::setApplicationName("Fotello");
  QCoreApplication::setApplicationVersion(FOTELLO_VERSION);
  QGuiApplication::setDesktopFileName("fotello");

  // One application per data directory: a second start brings the first one's window forward.
  fotello::SingleInstance instance(fotello::ApplicationSupport::path());
  // Empty until the controller exists. The listen callback captures it by reference and checks it
  // on each call, so a reopen request that arrives before the controller is made is ignored.
  std::function<void()> reopen;
  loomkit::Error error;
  // When another instance already owns the data directory, it is asked to bring its window forward
  // and this process exits 0, or 1 if it does not answer. Any other listen failure is only logged.
  if (!instance.listen([&reopen] { if (reopen) reopen(); }, &error)) {
    if (error.is(fotello::kSingleInstanceErrorDomain, fotello::SingleInstance::kAlreadyRunning)) {
      if (instance.askRunningInstanceToReopen()) return 0;
      std::fprintf(stderr, "fotello: %s, but it does not answer\n", error.description().c_str());
      return 1;
    }
    // Without the socket this instance still runs; a second start just will not find it.
    LOG_ERROR("%s", error.description().c_str());
  }

  fotello::QtMainLoop loop;
  fotello::QVAppController controller(fotello::Process::ownExecutablePath(argv[0]));
  reopen = [&controller] { controller.applicationShouldHandleReopen(); };
  // Deferred with a zero timer, so applicationDidFinishLaunching runs from inside app.exec(), once
  // the event loop is running.
  QTimer::singleShot(0, &controller, [&controller] { controller.applicationDidFinishLaunching(); });
  // The event loop's exit status becomes the process's exit status.
  return app.exec();
}
