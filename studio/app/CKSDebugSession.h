// The debug session service of the application: it owns the debug
// worker for the whole run and turns everything the worker hands over on
// its own thread (results, Debug tab lines, halt positions, link activity)
// into queued signals, so that only the window thread touches a window.
#pragma once

#include "project/CKSProjectDoc.h"
#include "debugger/KSDebugWorker.h"
#include "debugger/KSDexWrapper.h"

#include <QObject>
#include <QString>

#include <memory>

class CKSDebugSession : public QObject, public DebugSessionReceiver {
    Q_OBJECT
public:
    // How long the end of the run waits for the worker before it leaves
    // the thread to the link's own time-outs.
    static constexpr unsigned kStopMs = 5000;

    CKSDebugSession(CKSProjectDoc& project, CKSWatchDoc& watches, CKSBreakPointDoc& breakpoints,
                    QObject* parent = nullptr);
    ~CKSDebugSession() override;

    // Starts the worker thread and connects the link indications.
    void Start();
    // Asks the worker to end and waits at most `ms`; true when it ended.
    bool Stop(unsigned ms = kStopMs);
    bool Running() const { return m_running; }

    // Raises a debug command (DebugCommand numbers) with a copy of the
    // project's settings as they are now.
    void Raise(int command);
    // The position of the active source view, for run to cursor and set
    // next statement.
    void SetCursor(const std::string& file, long line);
    bool SessionActive() const;
    // The Variables and Call Stack lists of the halt, and the frame that
    // DC_SELECT_FRAME selects.
    CKSVariablesDoc& Variables() { return m_worker->Variables(); }
    void SetFrame(int index) { m_worker->SetFrame(index); }
    // What the session found (entry points, debugged files, halt position).
    const KSDebugResults& Results() const { return m_worker->Results(); }

    // ---- DebugSessionReceiver: called on the worker's thread
    void PostResult(int command, std::uint16_t code) override;
    void OutputLine(const std::string& line) override;
    void ShowPosition(const std::string& file, long line, char state) override;

signals:
    // All of them are emitted on the worker's thread; connect them queued.
    void Result(int command, int code);
    void Line(const QString& line);
    void Position(const QString& file, int line, QChar state);
    // The link's activity: 0 receiving, 1 sending; at most one signal a
    // direction in kLinkActivityMs, however many frames pass.
    void LinkActivity(int which);
    void LinkConnected(bool on);

public:
    static constexpr int kLinkActivityMs = 50;

private:
    CKSProjectDoc& m_project;
    DexWrapper m_dex;
    std::unique_ptr<DebugWorker> m_worker;
    bool m_running = false;
};
