/*
 * Forwards each debugger request to the DEX object held in m_dex and returns its 16-bit return
 * code unchanged. Steps the user should see, such as loading, connecting, starting, stopping and
 * error catching, first print a progress line through Output. After the DEX call, Trace logs the
 * call text with its arguments and the name of the return code. Calls flagged as always are logged
 * even on success; the rest are logged only when the code is nonzero. Only some of the later
 * queries check m_dex for null, returning fixed codes such as KSD_RC_NOTINIT instead.
 */
#include "debugger/KSDexWrapper.h"

#include "util/KSReturnCodes.h"
#include "link/KSScl.h"
#include "trace/KSTrace.h"

namespace {
// Wraps an argument in double quotes for trace lines, so an empty string still shows up as a pair
// of quotes.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }
}  // namespace

DexWrapper::DexWrapper(DEX* dex) : m_dex(dex)
{
    // Trace writes only while m_trace is set; this ties that flag to the TRC_DEXWRAP channel.
    KSTraceRegisterChannel(TRC_DEXWRAP, m_trace);
}

// Maps the user's speed setting to the index the DEX expects; LoadDebugInfo and
// RemoveServerDebugData both send the index, while their trace lines show the raw setting.
int DexWrapper::SpeedIndex(int setting) { return SpeedIndexOfSetting(setting); }

// Writes nothing when tracing is off, or when rc is 0 and always is false. For example, a
// successful Run() is silent, but Run() returning an error is logged with the code's name from
// KsdRcName.
void DexWrapper::Trace(const std::string& call, std::uint16_t rc, bool always)
{
    if (!m_trace || (!always && rc == 0))
        return;
    TestPt tp;
    // The line is emitted through the TestPt object.
    tp << call << " returned: " << KsdRcName(rc);
}

std::uint16_t DexWrapper::LoadDebugInfo(const std::string& appDebugFile, const std::string& sysDebugFile,
                                        const std::string& sourceDir, const std::string& includeDirs,
                                        const std::string& port, int speedSetting)
{
    Output("Loading debug info file " + Quoted(appDebugFile));
    // Simulator ports get a short message; any other port is reported as a device port.
    // RemoveServerDebugData uses the same wording.
    Output(IsSimulatorPort(port.c_str()) ? "Connecting to " + port : "Connecting to ORV device at port " + port + ".");
    std::uint16_t rc = m_dex->LoadDebugInfo(appDebugFile.c_str(), sysDebugFile.c_str(), sourceDir.c_str(),
                                            includeDirs.c_str(), port.c_str(), SpeedIndex(speedSetting));
    // Traced with always set, so every load attempt is logged with all six arguments, including
    // success.
    Trace("LoadDebugInfo(" + Quoted(appDebugFile) + ", " + Quoted(sysDebugFile) + ", " + Quoted(sourceDir) + ", " +
              Quoted(includeDirs) + ", " + Quoted(port) + ", " + std::to_string(speedSetting) + ")",
          rc, true);
    return rc;
}

std::uint16_t DexWrapper::StartDebugSession(const std::string& appFile, const std::string& entryPoint, bool restart,
                                            std::int16_t numWVars, std::int32_t wvarSpace)
{
    // restart changes only the message and the trace text; the same DEX call is made either way.
    Output(restart ? "Restarting debug session ..." : "Starting debug session ...");
    std::uint16_t rc = m_dex->StartDebugSession(appFile.c_str(), entryPoint.c_str(), numWVars, wvarSpace);
    Trace("StartDebugSession(" + Quoted(appFile) + ", " + Quoted(entryPoint) + (restart ? ", true)" : ", false)"), rc,
          true);
    return rc;
}

std::uint16_t DexWrapper::Notify(char& state, std::string& file, long& line, long& pc)
{
    // Notify fills state, file, line and pc through the references, and the trace below reports
    // those returned values.
    std::uint16_t rc = m_dex->Notify(state, file, line, pc);
    if (m_trace && state != 'U')  // a line every 100 ms while nothing happens helps nobody
        Trace(std::string("Notify('") + state + "', " + Quoted(file) + ", " + std::to_string(line) + ", " +
                  std::to_string(pc) + ")",
              rc, true);
    return rc;
}

std::uint16_t DexWrapper::StopDebugSession()
{
    Output("Stop debugging.");
    std::uint16_t rc = m_dex->StopDebugSession();
    // Stopping is traced only on failure, while starting is always traced.
    Trace("StopDebugSession()", rc, false);
    return rc;
}

std::uint16_t DexWrapper::RemoveServerDebugData(const std::string& appName, const std::string& port,
                                                int speedSetting)
{
    Output("Remove all debug info.");
    Output(IsSimulatorPort(port.c_str()) ? "Connecting to " + port : "Connecting to ORV device at port " + port + ".");
    std::uint16_t rc = m_dex->RemoveServerDebugData(appName.c_str(), port.c_str(), SpeedIndex(speedSetting));
    Trace("RemoveServerDebugData(" + Quoted(appName) + ", " + Quoted(port) + ", " + std::to_string(speedSetting) + ")",
          rc, false);
    return rc;
}

// Generates the parameterless run-control methods, each forwarding to the same-named DEX method
// and tracing only on failure. #Name turns the method name into the trace text, for example
// "Step()".
#define KS_RUN_OP(Name)                               \
    std::uint16_t DexWrapper::Name()                  \
    {                                                 \
        std::uint16_t rc = m_dex->Name();             \
        Trace(#Name "()", rc, false);                 \
        return rc;                                    \
    }
KS_RUN_OP(Run)
KS_RUN_OP(Halt)
KS_RUN_OP(Step)
KS_RUN_OP(StepOver)
KS_RUN_OP(StepOut)
#undef KS_RUN_OP

std::uint16_t DexWrapper::RunToLine(const std::string& file, long& line)
{
    // line is passed by reference, so the trace shows its value after the DEX call, not the value
    // the caller requested. The same holds for SetNextStatement and SetBreakPoint.
    std::uint16_t rc = m_dex->RunToLine(file, line);
    Trace("RunToLine(" + Quoted(file) + ", " + std::to_string(line) + ")", rc, false);
    return rc;
}

std::uint16_t DexWrapper::SetNextStatement(const std::string& file, long& line)
{
    std::uint16_t rc = m_dex->SetNextStatement(file, line);
    Trace("SetNextStatement(" + Quoted(file) + ", " + std::to_string(line) + ")", rc, false);
    return rc;
}

std::uint16_t DexWrapper::SetBreakPoint(const std::string& file, long& line, bool temporary)
{
    std::uint16_t rc = m_dex->SetBreakPoint(file, line, temporary);
    Trace("SetBreakPoint(" + Quoted(file) + ", " + std::to_string(line) + (temporary ? ", true)" : ", false)"), rc,
          false);
    return rc;
}

std::uint16_t DexWrapper::ClearBreakPoint(const std::string& file, long line)
{
    std::uint16_t rc = m_dex->ClearBreakPoint(file, line);
    Trace("ClearBreakPoint(" + Quoted(file) + ", " + std::to_string(line) + ")", rc, false);
    return rc;
}

// Unlike the other breakpoint calls, this one is never traced, and the DEX method it calls has a
// different name, ClearAllBPs.
std::uint16_t DexWrapper::ClearAllBreakPoints() { return m_dex->ClearAllBPs(); }

std::uint16_t DexWrapper::GetVarValue(const std::string& expression, DexValue& value)
{
    std::uint16_t rc = m_dex->GetVarValue(expression, value);
    Trace("GetVarValue(" + Quoted(expression) + ",...)", rc, false);
    return rc;
}

std::uint16_t DexWrapper::SetVarValue(const std::string& expression, const DexValue& value)
{
    std::uint16_t rc = m_dex->SetVarValue(expression, value);
    Trace("SetVarValue(" + Quoted(expression) + ", ...)", rc, false);
    return rc;
}

std::uint16_t DexWrapper::AddWatchVar(const std::string& expression, std::int16_t& id, int& scopeTag, char& type,
                                      long& stringLength)
{
    std::uint16_t rc = m_dex->AddWatchVar(expression, id, scopeTag, type, stringLength);
    // id is traced after the call, so the log shows whatever value AddWatchVar left in it.
    Trace("AddWatchVar(" + Quoted(expression) + ", " + std::to_string(id) + ")", rc, false);
    return rc;
}

std::uint16_t DexWrapper::SetWatchVar(std::int16_t id, const DexValue& value)
{
    std::uint16_t rc = m_dex->SetWatchVar(id, value);
    Trace("SetWatchVar(" + std::to_string(id) + ", ...)", rc, false);
    return rc;
}

std::uint16_t DexWrapper::GetWatchVar(std::int16_t id, DexValue& value)
{
    std::uint16_t rc = m_dex->GetWatchVar(id, value);
    Trace("GetWatchVar(" + std::to_string(id) + ", ...)", rc, false);
    return rc;
}

std::uint16_t DexWrapper::DelWatchVar(std::int16_t id)
{
    std::uint16_t rc = m_dex->DelWatchVar(id);
    Trace("DelWatchVar(" + std::to_string(id) + ")", rc, false);
    return rc;
}

// Like ClearAllBreakPoints, this goes untraced.
std::uint16_t DexWrapper::DelAllWatchVars() { return m_dex->DelAllWatchVars(); }

std::uint16_t DexWrapper::GetFirstChangedVar(std::int16_t& id, DexValue& value)
{
    std::uint16_t rc = m_dex->GetFirstChangedVar(id, value);
    Trace("GetFirstChangedVar(...)", rc, false);
    return rc;
}

std::uint16_t DexWrapper::GetNextChangedVar(std::int16_t& id, DexValue& value)
{
    std::uint16_t rc = m_dex->GetNextChangedVar(id, value);
    Trace("GetNextChangedVar(...)", rc, false);
    return rc;
}

std::uint16_t DexWrapper::GetErrorCatcherState(bool& on)
{
    std::uint16_t rc = m_dex->GetErrorCatcherState(on);
    Trace("GetErrorCatcherState(...)", rc, false);
    return rc;
}

std::uint16_t DexWrapper::SetErrorCatcherState(bool on)
{
    Output(on ? "Enable error catching." : "Disable error catching.");
    std::uint16_t rc = m_dex->SetErrorCatcherState(on);
    Trace(on ? "SetErrorCatcherState(ON)" : "SetErrorCatcherState(OFF)", rc, false);
    return rc;
}

int DexWrapper::CurrentScopeTag() { return m_dex->CurrentScopeTag(); }

// The DMO keeps only the procedures whose type is kProcGlobalSub.
std::vector<std::string> DexWrapper::GlobalSubNames() { return m_dex->Dmo().GlobalSubNames(); }

std::vector<std::string> DexWrapper::DebuggedFiles()
{
    std::vector<std::string> names;
    // Files with an empty name are skipped, so the result can be shorter than the model's file
    // list.
    for (const SourceFile& f : m_dex->Model().Files())
        if (!f.name.empty())
            names.push_back(f.name);
    return names;
}

std::string DexWrapper::ApplicationName() { return m_dex->Model().ProgramName(); }

std::uint16_t DexWrapper::CallStack(std::vector<DexFrame>& frames)
{
    // Cleared before the null check, so a caller never sees frames left over from an earlier call.
    frames.clear();
    if (m_dex == nullptr)
        return KSD_RC_NOTINIT;
    std::uint16_t rc = m_dex->CallStack(frames);
    Trace("CallStack(...)", rc, false);
    return rc;
}

std::uint16_t DexWrapper::SelectFrame(int index)
{
    // Without a DEX there is only the single frame 0, so selecting it succeeds and any other index
    // is rejected as an invalid parameter.
    if (m_dex == nullptr)
        return index == 0 ? KSD_RC_OK : KSD_RC_IVPARAM;
    std::uint16_t rc = m_dex->SelectFrame(index);
    Trace("SelectFrame(" + std::to_string(index) + ")", rc, false);
    return rc;
}

int DexWrapper::SelectedFrame() { return m_dex != nullptr ? m_dex->SelectedFrame() : 0; }

bool DexWrapper::HasFrameExtension() { return m_dex != nullptr && m_dex->HasFrameExtension(); }

std::uint16_t DexWrapper::LastError(std::int32_t& code, std::int32_t& address)
{
    // Defaults of 0 and -1 are what the caller sees whenever the DEX does not overwrite them,
    // including the not-implemented case.
    code = 0;
    address = -1;
    if (m_dex == nullptr)
        return KSD_RC_NOT_IMPL;
    return m_dex->LastError(code, address);
}

std::uint16_t DexWrapper::ExpressionType(const std::string& file, long line, const std::string& expression,
                                         char& type)
{
    if (m_dex == nullptr)
        return KSD_RC_NOTINIT;
    std::uint16_t rc = m_dex->ExpressionType(file, line, expression, type);
    Trace("ExpressionType(" + Quoted(file) + ", " + std::to_string(line) + ", " + Quoted(expression) + ",...)", rc,
          false);
    return rc;
}

std::uint16_t DexWrapper::Locals(std::vector<DmoSymbol>& out)
{
    out.clear();
    if (m_dex == nullptr)
        return KSD_RC_NOTINIT;
    // The DMO resolves locals against the PC that m_dex->FramePc() reports. Children and Describe
    // use the same PC, so all three follow that same position.
    return m_dex->Dmo().Locals(m_dex->FramePc(), out);
}

std::uint16_t DexWrapper::Globals(std::vector<DmoSymbol>& out)
{
    out.clear();
    if (m_dex == nullptr)
        return KSD_RC_NOTINIT;
    m_dex->Dmo().Globals(out);
    return KSD_RC_OK;
}

std::uint16_t DexWrapper::Children(const std::string& expression, long first, long count,
                                   std::vector<DmoSymbol>& out)
{
    out.clear();
    if (m_dex == nullptr)
        return KSD_RC_NOTINIT;
    return m_dex->Dmo().Children(expression, m_dex->FramePc(), first, count, out);
}

std::uint16_t DexWrapper::Describe(const std::string& expression, DmoSymbol& out)
{
    if (m_dex == nullptr)
        return KSD_RC_NOTINIT;
    return m_dex->Dmo().Describe(expression, m_dex->FramePc(), out);
}
