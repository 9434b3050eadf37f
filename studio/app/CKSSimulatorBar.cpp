/*
 * Runs the simulator as a child process from a dock bar. Its display comes through a pipe whose
 * write end alone is passed to the process; the non-blocking read end is drained into m_reader,
 * whose lines fill the LCD-styled text box. Standard output and standard error are cut into lines
 * and emitted as OutputLine. OnFinished drains what is left, closes the pipe, sets the status and
 * emits Ended. Stop asks the process to end and arms a timer that kills it if it does not, while
 * the destructor waits for it to end.
 */
#include "CKSSimulatorBar.h"

#include "KSQtUtil.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Output lines longer than this are passed on in pieces.
constexpr int kLongestOutputLine = 64 * 1024;

}  // namespace

CKSSimulatorBar::CKSSimulatorBar(QWidget* parent)
    : QDockWidget("Simulator", parent), m_killTimer(new QTimer(this))
{
    // The bar layout is stored under this name.
    setObjectName("SimulatorBar");
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(4, 4, 4, 4);
    m_display = new QPlainTextEdit(body);
    m_display->setObjectName("SimulatorDisplay");
    m_display->setReadOnly(true);
    m_display->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_display->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The instrument's display is a reflective LCD: dark on grey-green.
    m_display->setStyleSheet("QPlainTextEdit { background: #c5cfb4; color: #1c2414; }");
    m_display->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_display->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const QFontMetrics metrics(m_display->font());
    // The frame is counted on both sides: the widget's frame plus the document margin.
    const int frame = 2 * (m_display->frameWidth() + static_cast<int>(m_display->document()->documentMargin()));
    // Sized for kDisplayColumns of the widest character by kDisplayLines lines, plus a few pixels,
    // so the whole display shows without scroll bars.
    m_display->setFixedSize(metrics.horizontalAdvance(QString(kDisplayColumns, QChar('M'))) + frame + 4,
                            metrics.lineSpacing() * kDisplayLines + frame + 4);
    m_status = new QLabel(body);
    m_status->setObjectName("SimulatorStatus");
    // One line: a long path is shortened in its middle, where the
    // directories that tell little stand, and shown whole as a tool tip.
    m_status->setWordWrap(false);
    // An ignored width lets the label be narrower than its text, so a long status never widens the
    // bar; ShowStatus shortens the text instead.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_status->setMinimumWidth(1);
    m_status->installEventFilter(this);
    layout->addWidget(m_display);
    layout->addWidget(m_status);
    layout->addStretch(1);
    setWidget(body);
    ShowDisplay();
    SetStatus("Simulator not running");

    m_killTimer->setSingleShot(true);
    // Armed by Stop; a process still running when the timer fires is killed.
    connect(m_killTimer, &QTimer::timeout, this, [this] {
        if (IsRunning())
            m_process->kill();
    });
}

CKSSimulatorBar::~CKSSimulatorBar()
{
    // Nobody listens any more; the process must not outlive the window.
    blockSignals(true);
    // Waits for the process to end, and kills it when terminate is not enough.
    StopAndWait();
    CloseDisplayPipe();
}

bool CKSSimulatorBar::IsRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

qint64 CKSSimulatorBar::ProcessId() const
{
    return IsRunning() ? m_process->processId() : 0;
}

QStringList CKSSimulatorBar::DisplayLines() const
{
    QStringList lines;
    for (const std::string& line : m_reader.Lines())
        lines << QString::fromLatin1(line.data(), static_cast<int>(line.size()));
    return lines;
}

QString CKSSimulatorBar::StatusText() const
{
    return m_statusText;
}

void CKSSimulatorBar::SetStatus(const QString& text, const QString& path)
{
    m_statusText = text;
    // The path is kept only when the text ends with it, e.g. a text "Running in /a/b" with the
    // path "/a/b"; otherwise a long text is cut at its end.
    m_statusPath = text.endsWith(path) ? path : QString();
    m_status->setToolTip(text);
    ShowStatus();
}

void CKSSimulatorBar::ShowStatus()
{
    const int width = m_status->contentsRect().width();
    const QFontMetrics metrics = m_status->fontMetrics();
    // A width of 0 or less means there is no layout yet; the text is set whole and shortened on
    // the first resize.
    if (width <= 0 || metrics.horizontalAdvance(m_statusText) <= width) {
        m_status->setText(m_statusText);
        return;
    }
    if (m_statusPath.isEmpty()) {
        m_status->setText(metrics.elidedText(m_statusText, Qt::ElideRight, width));
        return;
    }
    // The words on one line, the path on the next, shortened in its middle
    // where the directories that tell least stand.
    const QString words = m_statusText.left(m_statusText.size() - m_statusPath.size()).trimmed();
    m_status->setText(metrics.elidedText(words, Qt::ElideRight, width) + '\n' +
                      metrics.elidedText(m_statusPath, Qt::ElideMiddle, width));
}

bool CKSSimulatorBar::eventFilter(QObject* watched, QEvent* event)
{
    // Shortened again for every width the label gets.
    if (watched == m_status && event->type() == QEvent::Resize)
        ShowStatus();
    return QDockWidget::eventFilter(watched, event);
}

void CKSSimulatorBar::ShowDisplay()
{
    m_display->setPlainText(DisplayLines().join('\n'));
}

bool CKSSimulatorBar::Start(const kssim::Launch& launch)
{
    if (IsRunning())
        return false;
    // The ended process is detached from the bar before it is deleted, so its late signals reach
    // no slot here.
    if (m_process) {
        m_process->disconnect(this);
        m_process->deleteLater();
        m_process = nullptr;
    }
    CloseDisplayPipe();
    m_reader.Clear();
    ShowDisplay();
    m_stdout.clear();
    m_stderr.clear();
    m_stopRequested = false;
    show();
    raise();

    int fds[2];
    // Both ends close on exec, so no child inherits them; only the simulator is given the write
    // end, below.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        SetStatus("Simulator could not be started: no pipe for its display");
        // The call still counts as a start: true is returned and Ended reports code -1.
        emit Ended(-1, false);
        return true;
    }
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    m_displayFd = fds[0];
    const int writeEnd = fds[1];
    m_displayNotifier = new QSocketNotifier(m_displayFd, QSocketNotifier::Read, this);
    connect(m_displayNotifier, &QSocketNotifier::activated, this, &CKSSimulatorBar::ReadDisplay);

    m_process = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (launch.setNamespace)
        env.insert(Q(launch.namespaceVariable), Q(launch.namespaceValue));
    else
        env.remove(Q(launch.namespaceVariable));
    m_process->setProcessEnvironment(env);
    m_process->setWorkingDirectory(Q(launch.appsDirectory));
    // Only the display's end of the pipe is passed on to the simulator.
    m_process->setChildProcessModifier([writeEnd] { ::fcntl(writeEnd, F_SETFD, 0); });
    QStringList arguments;
    for (const std::string& a : launch.arguments)
        arguments << Q(a);
    for (const std::string& a : kssim::DisplayArguments(writeEnd))
        arguments << Q(a);

    connect(m_process, &QProcess::started, this, [this, dir = Q(launch.appsDirectory)] {
        SetStatus(Q(kssim::RunningText(S(dir))), dir);
        emit Started();
    });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Only a failed start is handled here; a crash or a normal exit still comes through
        // finished.
        if (error != QProcess::FailedToStart)
            return;
        CloseDisplayPipe();
        SetStatus("Simulator could not be started: " + m_process->errorString());
        emit Ended(-1, false);
    });
    connect(m_process, &QProcess::readyReadStandardOutput, this,
            [this] { TakeOutput(m_stdout, m_process->readAllStandardOutput(), false); });
    connect(m_process, &QProcess::readyReadStandardError, this,
            [this] { TakeOutput(m_stderr, m_process->readAllStandardError(), false); });
    connect(m_process, &QProcess::finished, this, &CKSSimulatorBar::OnFinished);

    // After start, the parent closes its own copy of the write end, so the read end sees end of
    // file once the simulator's copy goes.
    m_process->start(Q(launch.program), arguments);
    ::close(writeEnd);
    return true;
}

void CKSSimulatorBar::Stop()
{
    if (!IsRunning())
        return;
    SetStatus("Simulator ending...");
    m_stopRequested = true;
    m_process->terminate();
    // If the process ignores terminate, the kill timer ends it after kTerminateMs.
    m_killTimer->start(kTerminateMs);
}

void CKSSimulatorBar::StopAndWait(int terminateMs, int killMs)
{
    if (!IsRunning())
        return;
    m_stopRequested = true;
    m_process->terminate();
    // A blocking stop: terminate first, then kill if the process has not finished within
    // terminateMs.
    if (!m_process->waitForFinished(terminateMs)) {
        m_process->kill();
        m_process->waitForFinished(killMs);
    }
}

void CKSSimulatorBar::OnFinished(int exitCode, QProcess::ExitStatus status)
{
    m_killTimer->stop();
    // What it wrote last belongs before the news of its end.
    ReadDisplay();
    CloseDisplayPipe();
    // Flushing passes on a last line that had no newline.
    TakeOutput(m_stdout, m_process->readAllStandardOutput(), true);
    TakeOutput(m_stderr, m_process->readAllStandardError(), true);
    const bool crashed = status == QProcess::CrashExit;
    SetStatus(Q(kssim::EndedText(exitCode, crashed, exitCode, m_stopRequested)));
    emit Ended(exitCode, crashed);
}

void CKSSimulatorBar::TakeOutput(QByteArray& pending, const QByteArray& bytes, bool flush)
{
    pending += bytes;
    qsizetype start = 0;
    for (;;) {
        qsizetype end = pending.indexOf('\n', start);
        // A line with no newline yet that already exceeds kLongestOutputLine is cut: with 70000
        // pending bytes and no '\n', a 65536-byte piece goes out and the rest waits.
        if (end < 0 && pending.size() - start > kLongestOutputLine)
            end = start + kLongestOutputLine;
        if (end < 0)
            break;
        QByteArray line = pending.mid(start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        emit OutputLine(QString::fromLocal8Bit(line));
        // The next line starts past the '\n', or right at the cut when the line was cut.
        start = end < pending.size() && pending[end] == '\n' ? end + 1 : end;
    }
    // Only the unfinished tail stays pending for the next call.
    pending.remove(0, start);
    if (flush && !pending.isEmpty()) {
        emit OutputLine(QString::fromLocal8Bit(pending));
        pending.clear();
    }
}

void CKSSimulatorBar::ReadDisplay()
{
    if (m_displayFd < 0)
        return;
    bool changed = false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_displayFd, buffer, sizeof buffer);
        if (n > 0) {
            // Feed reports whether the display changed, so the display is redrawn only once, after
            // the loop.
            changed = m_reader.Feed(buffer, static_cast<std::size_t>(n)) || changed;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A read of 0 is end of file, and any error other than EAGAIN is also taken as the pipe's
        // end.
        if (n == 0 || errno != EAGAIN)
            CloseDisplayPipe();  // the simulator has gone
        break;
    }
    if (changed)
        ShowDisplay();
}

void CKSSimulatorBar::CloseDisplayPipe()
{
    if (m_displayNotifier) {
        // Disabled first, so no further activation reaches ReadDisplay before the deferred
        // deletion.
        m_displayNotifier->setEnabled(false);
        m_displayNotifier->deleteLater();
        m_displayNotifier = nullptr;
    }
    if (m_displayFd >= 0) {
        ::close(m_displayFd);
        m_displayFd = -1;
    }
}
