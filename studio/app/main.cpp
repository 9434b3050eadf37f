// KSStudio: the Kestrel development environment.
#include "CMainFrame.h"
#include "KSStudioApp.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

// SIGTERM and SIGHUP (the session ending) close the window the ordinary
// way, so the workspace and the recently used projects are kept.
void OnTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[0], &byte, 1);
}

}  // namespace

int main(int argc, char** argv)
{
    // Help needs no display.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0) {
            CKSStudioApp::PrintHelp();
            return CKSStudioApp::kExitOk;
        }
    QApplication application(argc, argv);
    QApplication::setApplicationName("KSStudio");
    QStringList args = QApplication::arguments();
    args.removeFirst();
    CKSStudioApp app(args);

    std::unique_ptr<QSocketNotifier> notifier;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) == 0) {
        notifier = std::make_unique<QSocketNotifier>(g_signalPipe[1], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &app, [&app] {
            char byte;
            [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[1], &byte, 1);
            // A dialog that is open is cancelled first, so the window can close.
            while (QWidget* modal = QApplication::activeModalWidget()) {
                modal->close();
                QCoreApplication::processEvents();
                if (QApplication::activeModalWidget() == modal)
                    break;
            }
            if (app.Frame())
                QTimer::singleShot(0, app.Frame(), [&app] { app.Frame()->close(); });
        });
        struct sigaction action {};
        action.sa_handler = OnTerminate;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGHUP, &action, nullptr);
    }
    return app.Run();
}
