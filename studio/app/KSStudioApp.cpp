/*
 * Runs KSStudio's start-up and keeps it to one instance per user. The constructor parses the
 * arguments and makes the named file and project absolute. Start takes a lock file. When another
 * process holds the lock, HandOver sends the parsed command line over a local socket and returns
 * an exit status without building a window. The lock holder loads the profile, workspace and
 * default project, builds the debug session and main window, listens on the socket, starts the
 * debug worker and records each step in the start-up log. OnConnection stores requests from later
 * starts in pendingProject and pendingFile, to be acted on later.
 */
#include "KSStudioApp.h"

#include "CMainFrame.h"
#include "CKSDebugSession.h"
#include "core/KSFileTypes.h"
#include "project/KSPath.h"
#include "project/KSProfile.h"
#include "KSQtUtil.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

// How long a second instance looks for the first one's socket (the first
// may still be starting) and how long either side waits for the other.
constexpr int kHandOverMs = 5000;
constexpr int kRequestMs = 2000;

// Converts each argument with S, keeping their order, into the form KSParseCommandLine takes.
std::vector<std::string> ToStd(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& s : list)
        out.push_back(S(s));
    return out;
}

}  // namespace

// The command line is parsed in the initializer list, so m_commandLine is complete before the body
// runs. The empty checks keep an absent file or project absent instead of resolving it against the
// working directory.
CKSStudioApp::CKSStudioApp(const QStringList& args, QObject* parent)
    : QObject(parent), m_args(args), m_commandLine(KSParseCommandLine(ToStd(args)))
{
    // Paths travel to another instance with another working directory.
    if (!m_commandLine.file.empty())
        m_commandLine.file = kspath::Absolute(m_commandLine.file);
    if (!m_commandLine.project.empty())
        m_commandLine.project = kspath::Absolute(m_commandLine.project);
}

CKSStudioApp::~CKSStudioApp()
{
    // The worker first: it may still post to the window.
    if (debugSession)
        debugSession->Stop();
    // The window is destroyed before the debug session, and both only after the worker has been
    // stopped. m_server was created with this object as its parent, so closing it here only stops
    // listening; Qt deletes it along with its parent.
    m_frame.reset();
    debugSession.reset();
    if (m_server)
        m_server->close();
}

void CKSStudioApp::PrintHelp()
{
    std::fputs(
        "Usage: KSStudio [FILE] [/project PROJECT.ksp]\n"
        "\n"
        "The Kestrel development environment: edit, build and debug Kestrel\n"
        "applications for the ORV instruments.\n"
        "\n"
        "  FILE                  a source (.kss) or include (.ksi) file to open\n"
        "  /project PATH         open the project PATH (also -project)\n"
        "  --help                show this text\n"
        "\n"
        "Only one KSStudio runs per user: a second start hands its project to the\n"
        "running one and ends.\n"
        "\n"
        "Environment: KSSTUDIO_PROFILE names the profile (default\n"
        "$XDG_CONFIG_HOME/KSStudio/profile.ini); KESTREL_IPC_NAMESPACE separates\n"
        "instances and simulator links. Changed sources are copied every few\n"
        "seconds, and at SIGTERM or SIGHUP (which end KSStudio without a question),\n"
        "to $XDG_STATE_HOME/KSStudio/recovery; the next start offers them.\n"
        "\n"
        "Exit status: 0 success (also after handing over to the running instance),\n"
        "1 a file named on the command line could not be opened, 3 another\n"
        "instance runs but does not answer.\n",
        stdout);
}

// Start returns kContinue (-1) only when the main window runs. Any other value is an exit status
// returned at once without an event loop. For example, --help yields 0.
int CKSStudioApp::Run()
{
    const int status = Start();
    if (status != kContinue)
        return status;
    return QCoreApplication::exec();
}

int CKSStudioApp::Start()
{
    // Help is handled before the lock is taken, so --help prints its text even while another
    // instance runs and never hands anything over.
    if (m_commandLine.help) {
        PrintHelp();
        return kExitOk;
    }

    // The single instance: whoever holds the lock is the first.
    m_lock = std::make_unique<QLockFile>(Q(KSInstanceLockPath()));
    m_lock->setStaleLockTime(0);  // a lock left by a dead process is taken over
    // tryLock(0) does not wait. LockFailedError means another live process holds the lock, so this
    // start hands over. Any other error, such as an unwritable directory, lets the start continue
    // without a lock. Resetting m_lock then makes the later Listen call be skipped.
    if (!m_lock->tryLock(0)) {
        if (m_lock->error() == QLockFile::LockFailedError)
            return HandOver();
        std::fprintf(stderr, "KSStudio: cannot create %s; running without the single-instance check\n",
                     KSInstanceLockPath().c_str());
        m_lock.reset();
    }
    // Each entry names a step that has just finished; StartupLog returns them in this order.
    m_log.push_back("instance");

    // The same profile path feeds both the workspace and the project document.
    m_profilePath = KSProfile::DefaultPath();
    workspace.Load(m_profilePath);
    m_log.push_back("workspace");

    project.SetProfilePath(m_profilePath);
    project.LoadDefault();
    m_log.push_back("default project");

    // The session keeps references to project, watches and breakpoints. These are declared before
    // debugSession, and the destructor resets debugSession explicitly, so they outlive it.
    debugSession = std::make_unique<CKSDebugSession>(project, watches, breakpoints);
    m_frame = std::make_unique<CMainFrame>(*this);
    m_log.push_back("main window");

    RegisterFileType();
    m_log.push_back("file type");

    if (!m_commandLine.file.empty()) {
        // A file that cannot be opened ends start-up with status 1 after the window has been built
        // but before it is shown or listens. The lock is released when m_lock is destroyed.
        if (!m_frame->OpenSourceDocument(m_commandLine.file)) {
            std::fprintf(stderr, "KSStudio: cannot open %s\n", m_commandLine.file.c_str());
            return kExitStartFailed;
        }
    }
    m_log.push_back("command line");

    m_frame->show();
    ready = true;
    // Listen deletes any socket file already at the path. Only the lock holder may do that, so it
    // is skipped when running without the lock.
    if (m_lock)
        Listen();
    m_log.push_back("ready");
    // The debug service thread comes last, once the window it posts to exists.
    debugSession->Start();
    m_frame->UpdateCommands();
    m_log.push_back("debug service");

    if (!m_commandLine.project.empty()) {
        m_frame->OpenProjectPath(m_commandLine.project);
        m_log.push_back("project");
    }
    // What an earlier run left unsaved is offered once the window runs.
    QTimer::singleShot(0, m_frame.get(), &CMainFrame::OfferRecoveredFiles);
    return kContinue;
}

// Keeps trying to connect until the running instance answers. Each attempt waits up to 2000 ms.
// After a failed attempt the loop sleeps 50 ms and gives up once more than 5000 ms have passed
// since the first try. When connections are refused at once, that is roughly 100 attempts.
int CKSStudioApp::HandOver()
{
    const std::string request = KSComposeInstanceRequest(m_commandLine);
    QLocalSocket socket;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        socket.connectToServer(Q(KSInstanceSocketPath()));
        if (socket.waitForConnected(kRequestMs))
            break;
        if (clock.elapsed() > kHandOverMs) {
            std::fprintf(stderr, "KSStudio: another instance is running but does not answer at %s\n",
                         KSInstanceSocketPath().c_str());
            return kExitNoInstance;
        }
        QThread::msleep(50);
    }
    // The text with its terminating zero.
    socket.write(request.c_str(), qint64(request.size() + 1));
    if (!socket.waitForBytesWritten(kRequestMs)) {
        std::fprintf(stderr, "KSStudio: the running instance did not take the request\n");
        return kExitNoInstance;
    }
    // Status 0 only means the request bytes were written. Whether the running instance acts on
    // them is not checked.
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kRequestMs);
    return kExitOk;
}

bool CKSStudioApp::Listen()
{
    const QString path = Q(KSInstanceSocketPath());
    // We hold the lock, so a socket file left there belongs to a dead instance.
    QLocalServer::removeServer(path);
    m_server = new QLocalServer(this);
    // UserAccessOption restricts the socket to the current user. When listen fails, the error is
    // printed and false returned; Start ignores the result, so the window runs without accepting
    // requests.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        std::fprintf(stderr, "KSStudio: cannot listen at %s: %s\n", S(path).c_str(),
                     S(m_server->errorString()).c_str());
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &CKSStudioApp::OnConnection);
    return true;
}

void CKSStudioApp::OnConnection()
{
    // Every pending connection is taken in one call. Each gets its own heap buffer, shared by
    // three triggers that all call finish: a complete read, a disconnect, and a timer.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        auto* buffer = new QByteArray;
        auto finish = [this, socket, buffer] {
            // The "done" property makes finish run its body once, whichever trigger comes first.
            // The first run frees the buffer, disconnects the socket's signals, aborts it and
            // schedules its deletion. The timer has the socket as its context, so it is dropped
            // once the socket is deleted.
            if (socket->property("done").toBool())
                return;
            socket->setProperty("done", true);
            const int zero = buffer->indexOf('\0');
            // The request ends at the first zero byte, or is the whole buffer when none arrived
            // because the size limit was reached or the peer disconnected. For example,
            // "SecondInstance file /a.kss\0xyz" becomes "SecondInstance file /a.kss".
            const QByteArray text = zero >= 0 ? buffer->left(zero) : *buffer;
            delete buffer;
            socket->disconnect();
            socket->abort();
            socket->deleteLater();
            const std::string request = text.toStdString();
            // Stored here, acted on at the next idle time.
            const std::string path = KSParseInstanceRequest(request);
            if (!path.empty())
                pendingProject = path;
            // A file request opens the file too, as users expect of a second start.
            static const std::string kFile = "SecondInstance file ";
            if (request.compare(0, kFile.size(), kFile) == 0) {
                // Takes at most kMaxRequestPath characters after the prefix and cuts at the first
                // newline. For example, "SecondInstance file /x/a.kss\nmore" yields "/x/a.kss".
                // std::min turns a missing newline (npos) into the string length.
                std::string file = request.substr(kFile.size(), kMaxRequestPath);
                file.erase(std::min(file.find('\n'), file.size()));
                if (!file.empty())
                    pendingFile = file;
            }
            // The signal fires after both pending fields have been stored and carries the whole
            // request text.
            emit InstanceRequest(QString::fromStdString(request));
        };
        connect(socket, &QLocalSocket::readyRead, this, [socket, buffer, finish] {
            *buffer += socket->read(qint64(kMaxRequestBytes) - buffer->size());
            if (buffer->contains('\0') || buffer->size() >= qsizetype(kMaxRequestBytes))
                finish();
        });
        connect(socket, &QLocalSocket::disconnected, this, finish);
        // A peer that connects and says nothing is dropped.
        QTimer::singleShot(kRequestMs, socket, finish);
    }
}

// Registers the .ksp project type with this program's path. The desktop tools run only when
// KSRegisterFileType reports a change. Each tool missing from PATH is skipped. A tool still
// running after 5000 ms is killed and waited on for 1000 ms more, and no exit code is checked.
void CKSStudioApp::RegisterFileType()
{
    KSFileType type;
    type.program = S(QCoreApplication::applicationFilePath());
    type.identifier = kProjectIdentifier;
    type.description = kProjectDescription;
    type.extension = ".ksp";
    const KSXdgDirs dirs = KSXdgDirs::FromEnvironment();
    const KSFileTypeResult result = KSRegisterFileType(type, dirs);
    if (!result.changed)
        return;
    // The desktop's caches; best effort, each with a limit.
    const std::pair<const char*, std::string> updates[] = {
        {"update-mime-database", dirs.dataHome + "/mime"},
        {"update-desktop-database", dirs.dataHome + "/applications"},
    };
    for (const auto& [program, dir] : updates) {
        const QString path = QStandardPaths::findExecutable(program);
        if (path.isEmpty())
            continue;
        QProcess process;
        process.start(path, {Q(dir)});
        if (!process.waitForFinished(5000))
            process.kill(), process.waitForFinished(1000);
    }
}
