// The simulator bar: runs the instrument simulator `orvsim` as a child
// process and shows its 8 x 30 display, as the simulator draws it, with a
// status line (running, or how it ended).  A simulator that ends by itself
// is noticed at once: the process is watched, not polled.
#pragma once

#include "core/KSSimulatorLauncher.h"

#include <QDockWidget>
#include <QProcess>

class QLabel;
class QPlainTextEdit;
class QSocketNotifier;
class QTimer;

class CKSSimulatorBar : public QDockWidget {
    Q_OBJECT
public:
    // How long the simulator has to end after SIGTERM (it removes its
    // shared objects then) before it is killed.
    static constexpr int kTerminateMs = 3000;
    static constexpr int kKillMs = 2000;

    explicit CKSSimulatorBar(QWidget* parent = nullptr);
    ~CKSSimulatorBar() override;

    // Starts the simulator; false (and nothing started) when one runs
    // already.  A program that cannot be started ends at once with
    // Ended(-1, false).
    bool Start(const kssim::Launch& launch);
    // Asks the simulator to end; kills it when it has not ended in time.
    // Returns at once; Ended follows.
    void Stop();
    // Ends the simulator before returning: terminate, wait, kill, wait.
    void StopAndWait(int terminateMs = kTerminateMs, int killMs = kKillMs);

    bool IsRunning() const;
    qint64 ProcessId() const;
    QStringList DisplayLines() const;
    QString StatusText() const;
    QPlainTextEdit* DisplayView() const { return m_display; }

signals:
    void Started();
    // exitStatus is orvsim's, or the signal that ended it when crashed.
    void Ended(int exitStatus, bool crashed);
    // Lines the simulator writes (the application's output, its sessions
    // and errors), for the "Debug" tab.
    void OutputLine(const QString& line);

private:
    void ReadDisplay();
    void CloseDisplayPipe();
    void ShowDisplay();
    void TakeOutput(QByteArray& pending, const QByteArray& bytes, bool flush);
    void OnFinished(int exitCode, QProcess::ExitStatus status);
    // `path`: the path the text ends with, shortened first when space is short.
    void SetStatus(const QString& text, const QString& path = QString());
    void ShowStatus();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

    QPlainTextEdit* m_display;
    QLabel* m_status;
    QString m_statusText;  // whole; the label shows it elided to its width
    QString m_statusPath;  // the path at the end of the status text, if any
    bool m_stopRequested = false;
    QProcess* m_process = nullptr;
    QTimer* m_killTimer;
    QSocketNotifier* m_displayNotifier = nullptr;
    int m_displayFd = -1;
    kssim::DisplayReader m_reader;
    QByteArray m_stdout, m_stderr;  // the part of a line not yet ended
};
