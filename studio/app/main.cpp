// KSStudio: the Kestrel development environment.
#include "CMainFrame.h"
#include "CKSStudioView.h"
#include "KSStudioApp.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

// SIGTERM and SIGHUP (the session ending): the handler only wakes the event
// loop, which copies the modified sources and ends without a question.
void OnTerminate(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[0], &byte, 1);
    errno = saved;
}

// KSSTUDIO_TEST_TYPING: text typed into the active editor once the window
// runs, as keys, so that tests can give a real KSStudio process a change.
void TypeTestText(CKSStudioApp& app)
{
    const char* text = std::getenv("KSSTUDIO_TEST_TYPING");
    CKSStudioView* view = text ? app.Frame()->ActiveView() : nullptr;
    if (!view)
        return;
    for (const QChar c : QString::fromUtf8(text)) {
        const int key = c == '\n' ? int(Qt::Key_Return) : 0;
        const QString typed = c == '\n' ? QString("\r") : QString(c);
        QCoreApplication::postEvent(view, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, typed));
        QCoreApplication::postEvent(view, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, typed));
    }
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
            if (app.Frame())
                app.Frame()->EndAtOnce();
            else
                QCoreApplication::exit(CKSStudioApp::kExitOk);
        });
        struct sigaction action {};
        action.sa_handler = OnTerminate;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGHUP, &action, nullptr);
    }
    // Log-out: the session manager gets no question either.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &app, [&app](QSessionManager&) {
        if (app.Frame())
            app.Frame()->EndAtOnce();
    });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &app, [&app] {
        if (app.Frame())
            app.Frame()->WriteRecoveryCopies();
    });
    const int status = app.Start();
    if (status != CKSStudioApp::kContinue)
        return status;
    TypeTestText(app);
    return QApplication::exec();
}
