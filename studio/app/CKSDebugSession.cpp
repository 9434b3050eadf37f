#include "CKSDebugSession.h"

#include "core/KSDebugProject.h"
#include "debugger/KSDex.h"
#include "link/KSScl.h"

#include <chrono>

CKSDebugSession::CKSDebugSession(CKSProjectDoc& project, CKSWatchDoc& watches, CKSBreakPointDoc& breakpoints,
                                 QObject* parent)
    : QObject(parent), m_project(project), m_dex(&DEX::Instance()),
      m_worker(std::make_unique<DebugWorker>(m_dex, watches, breakpoints, *this))
{
}

CKSDebugSession::~CKSDebugSession()
{
    Stop();
    // The worker's destructor waits for a thread that was stuck in a call;
    // every call below it ends within its link time-out.
    m_worker.reset();
    SclConnection::Instance().SetIndicators({});
}

void CKSDebugSession::Start()
{
    if (m_running)
        return;
    // Set before the thread exists: the link calls them on the worker's
    // thread only.
    // A session's start sends tens of thousands of frames: one signal for
    // each would keep the window busy with its indicator alone, so they
    // are thinned to what the indicator's blink can show.
    SclIndicators indicators;
    auto thinned = [this](int which) {
        return [this, which, last = std::chrono::steady_clock::time_point()](bool on) mutable {
            const auto now = std::chrono::steady_clock::now();
            if (!on || now - last < std::chrono::milliseconds(kLinkActivityMs))
                return;
            last = now;
            emit LinkActivity(which);
        };
    };
    indicators.sending = thinned(1);
    indicators.receiving = thinned(0);
    indicators.connected = [this](bool on) { emit LinkConnected(on); };
    SclConnection::Instance().SetIndicators(std::move(indicators));
    m_worker->Start();
    m_running = true;
}

bool CKSDebugSession::Stop(unsigned ms)
{
    if (!m_running)
        return true;
    m_running = false;
    return m_worker->Stop(ms);
}

void CKSDebugSession::Raise(int command)
{
    if (m_running)
        m_worker->Raise(command, KSDebugSettingsOf(m_project));
}

void CKSDebugSession::SetCursor(const std::string& file, long line) { m_worker->SetCursor(file, line); }

bool CKSDebugSession::SessionActive() const { return m_worker->SessionActive(); }

void CKSDebugSession::PostResult(int command, std::uint16_t code) { emit Result(command, int(code)); }

void CKSDebugSession::OutputLine(const std::string& line) { emit Line(QString::fromStdString(line)); }

void CKSDebugSession::ShowPosition(const std::string& file, long line, char state)
{
    emit Position(QString::fromStdString(file), int(line), QChar(state));
}
