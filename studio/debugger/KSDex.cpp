/*
 * Loads system and application symbol files into a symbol model and opens a link through m_dcal.
 * It then checks that the target's loaded application matches those symbols, and drives run
 * control, halt points, the call stack, variable reads and writes, and watch variables.
 * LoadDebugInfo must come first, because it resets the session state, parses the symbols, opens
 * the link and runs ApplicationCheck. Notify records the halted pc in m_pc and drops the stack
 * that CallStack read. FramePc then combines m_pc with the frame that SelectFrame chose, and
 * variable lookups and reads use that frame. m_watches keeps each target-assigned watch id in step
 * with the expression and lookup it came from.
 */
#include "debugger/KSDex.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "debugger/KSDC_SymbInfo.h"
#include "util/KSReturnCodes.h"
#include "trace/KSTrace.h"
#include "util/MD5.h"

namespace {

// The digest of a file as 32 lower-case hexadecimal digits; false when it
// cannot be read.
bool FileDigest(const std::string& path, std::string& hex)
{
    // Reads in 8192-byte chunks. The final short read fails but still leaves gcount above zero, so
    // the tail is hashed. A 10000-byte file is hashed as 8192 bytes and then 1808 bytes, and the
    // next read, with gcount 0, ends the loop.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    MD5 md5;
    char buf[8192];
    while (in.read(buf, sizeof buf) || in.gcount() > 0)
        md5.Update(buf, static_cast<std::size_t>(in.gcount()));
    // Reaching end of file sets eof and fail, which are expected; only bad marks a real read
    // error.
    if (in.bad())
        return false;
    hex = md5.HexDigest();
    return true;
}

// "<aa.bb.cc-..." as aa * 10000 + bb * 100 + cc; false without a version.
bool CompilerVersion(const std::string& text, std::uint32_t& version)
{
    // Parsing starts at the first '<', and each %02d takes at most two digits. "<05.03.12-" gives
    // 5 * 10000 + 3 * 100 + 12 = 50312. When fewer than three fields match, the output is left
    // untouched.
    std::size_t lt = text.find('<');
    if (lt == std::string::npos)
        return false;
    int a = 0, b = 0, c = 0;
    if (std::sscanf(text.c_str() + lt, "<%02d.%02d.%02d-", &a, &b, &c) != 3)
        return false;
    version = static_cast<std::uint32_t>(a * 10000 + b * 100 + c);
    return true;
}

// Null and empty both count as missing. sourceDir and includeDirs are only required to be
// non-null, so they may be empty.
bool Missing(const char* text) { return text == nullptr || *text == '\0'; }

}  // namespace

// m_dmo is built on the same model, so its lookups see everything LoadDebugInfo parses into it.
DEX::DEX(Dcal& dcal, KSDC_SymbolModel& model) : m_dcal(dcal), m_model(model), m_dmo(model)
{
    KSTraceRegisterChannel(TRC_DEX, m_trace);
    KSTraceRegisterChannel(TRC_DMO, m_traceDmo);
}

// A function-local static, created on the first call and bound to the shared link and symbol
// model.
DEX& DEX::Instance()
{
    static DEX dex(Dcal::Instance(), TheSymbolModel());
    return dex;
}

// The order of steps matters: system symbols, then the Err variable, then application symbols,
// path resolution, opening the link and the application check. The first failure is returned, and
// later steps do not run.
std::uint16_t DEX::LoadDebugInfo(const char* appDebugFile, const char* sysDebugFile, const char* sourceDir,
                                 const char* includeDirs, const char* port, int speedIndex)
{
    if (Missing(appDebugFile) || Missing(sysDebugFile) || sourceDir == nullptr || includeDirs == nullptr ||
        Missing(port))
        return KSD_RC_IVPARAM;
    // Clears the watches, pc, stack and model, so that nothing from a previous program refers to
    // the new symbols.
    m_watches.clear();
    m_waitState = 'U';
    m_pc = 0;
    m_frameExtension = false;
    m_frame = 0;
    m_frames.clear();
    m_framesRead = false;
    m_model.Reset();
    m_model.SetSourceDir(sourceDir);
    m_model.AddIncludeDirList(includeDirs);

    // Every failure of the system file, parse errors included, is reported as file not found.
    std::uint16_t rc = BBOX_ParseSymbolFile(m_model, sysDebugFile, nullptr, &m_traceDmo);
    if (rc != 0) {
        if (m_trace) { TestPt tp; tp << "LoadDebugInfo: system file \"" << sysDebugFile << "\": " << m_model.lastError; }
        return KSD_RC_SYS_FILE_NOT_FOUND;
    }
    // The predefined error variable: an Integer at the start of the globals.
    long intType = -3;
    if (const AnyNode* t = m_model.FindGlobal("Integer"); t != nullptr && t->Kind() == NodeKind::SimpleType)
        intType = static_cast<const SimpleTypeNode*>(t)->typeNo;
    // Added after the system symbols and before the application symbols, which puts it ahead of
    // the application's globals.
    m_model.AddDebuggerVariable("Err", intType, 0, 0);

    rc = BBOX_ParseSymbolFile(m_model, appDebugFile, nullptr, &m_traceDmo);
    // Unlike the system file, the application file reports a parse error separately from other
    // failures.
    if (rc == KSDC_PARSE_ERROR)
        return KSD_RC_PARSE_ERR;
    if (rc != 0)
        return KSD_RC_KSD_FILE_NOT_FOUND;
    m_model.ResolvePaths();

    // OpenLink takes the speed by reference. Any value it writes back stays in this local copy and
    // is not returned.
    int speed = speedIndex;
    rc = OpenLink(port, speed);
    if (rc != 0)
        return rc;
    return ApplicationCheck();
}

// A refused connection is reported as simulator in use only when the connection names a simulator
// holder (a value of 0 or more).
std::uint16_t DEX::OpenLink(const char* port, int& speed)
{
    const std::uint16_t rc = KsdReduce(m_dcal.Open(port, speed));
    if (rc == KSD_BAS_COM_NOCONN_ERR && m_dcal.Connection().SimulatorHolder() >= 0)
        return KSD_RC_SIM_IN_USE;
    return rc;
}

std::uint16_t DEX::ApplicationCheck()
{
    DcalAppInfo info;
    const std::string appName = m_model.ProgramName();
    std::uint16_t rc = m_dcal.GetAppInfo(appName.c_str(), info);
    // The raw timeout code is tested before KsdReduce. On a timeout the check waits 500 ms and
    // retries once with a 1000 ms reply timeout. It then sets the timeout to 600 ms. A second
    // timeout gets its own code.
    if (rc == BAS_COM_TIME_OUT_ERR) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        m_dcal.Connection().SetReplyTimeout(1000);
        rc = m_dcal.GetAppInfo(appName.c_str(), info);
        m_dcal.Connection().SetReplyTimeout(600);
        if (rc == BAS_COM_TIME_OUT_ERR)
            return KSD_RC_SEC_TIME_OUT_ERR;
    }
    rc = KsdReduce(rc);
    if (rc != 0)
        return rc;
    // This flag later decides whether CallStack reads more than one frame and whether SelectFrame
    // and LastError work.
    m_frameExtension = (info.info[0] & kDcalInfoFrameExtension) != 0;
    if (info.InterpreterVersion() == 0)
        return KSD_RC_KSI_NOT_LOADED_ERR;
    if (info.ApplicationVersion() == 0)
        return KSD_RC_KSA_NOT_LOADED_ERR;
    std::uint32_t version = 0;
    // The version range is checked only when the program's version text contains a parseable
    // version. Without one, this check is skipped.
    if (CompilerVersion(m_model.ProgramVersion(), version) &&
        (version < info.LowestCompilerVersion() || version > info.HighestCompilerVersion())) {
        if (m_trace) { TestPt tp; tp << "Application check: compiler version " << version << " not in ["
                                     << info.LowestCompilerVersion() << ", " << info.HighestCompilerVersion() << "]"; }
        return KSD_RC_APP_INV_VERS_ERR;
    }
    // Each byte becomes two lower-case hex digits. The size of 3 leaves room for a terminator that
    // the next byte's write overwrites, and the last byte's terminator ends the text.
    char hex[2 * kDcalSignatureBytes + 1];
    for (std::size_t i = 0; i < kDcalSignatureBytes; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", info.signature[i]);
    if (!SameTextNoCase(hex, m_model.ProgramDigest())) {
        if (m_trace) { TestPt tp; tp << "Application check: target signature " << hex << ", symbols " << m_model.ProgramDigest(); }
        return KSD_RC_SIGNATURE_ERR;
    }
    // The first file is compared with the program digest, and each later file with its own
    // recorded digest. An empty list or an unopenable first file is fatal. A missing later file
    // gets the include-file error instead.
    const auto& files = m_model.Files();
    if (files.empty())
        return KSD_RC_FATAL;
    std::string digest;
    std::ifstream probe(files[0].path, std::ios::binary);
    if (files[0].path.empty() || !probe)
        return KSD_RC_FATAL;
    if (!FileDigest(files[0].path, digest) || !SameTextNoCase(digest, m_model.ProgramDigest())) {
        if (m_trace) { TestPt tp; tp << "Application check: " << files[0].path << " has changed"; }
        return KSD_RC_SIGNATURE_ERR;
    }
    for (std::size_t i = 1; i < files.size(); ++i) {
        if (files[i].path.empty() || !FileDigest(files[i].path, digest))
            return KSD_RC_INCFILE_NOT_FOUND;
        if (!SameTextNoCase(digest, files[i].digest)) {
            if (m_trace) { TestPt tp; tp << "Application check: " << files[i].path << " has changed"; }
            return KSD_RC_SIGNATURE_ERR;
        }
    }
    return KSD_RC_OK;
}

// Names are cut to their field size minus one, leaving room for a terminator. The halt-point table
// is sent only when the start succeeded and the first result byte is zero.
std::uint16_t DEX::StartDebugSession(const char* appFile, const char* entryPoint, std::int16_t numWVars,
                                     std::int32_t wvarSpace)
{
    if (entryPoint == nullptr || m_model.FindProcedure(entryPoint) == nullptr)
        return KSD_RC_INV_EP;
    m_watches.clear();
    const std::vector<std::int32_t> table = m_dmo.HaltPointTable();
    std::string name = m_model.ProgramName().substr(0, kDcalNameField - 1);
    std::string entry = std::string(entryPoint).substr(0, kDcalNameField - 1);
    std::string sig = m_model.ProgramDigest().substr(0, kDcalSignatureField - 1);
    std::uint8_t result[scl::kFrameBufferSize + 1]{};
    std::int16_t resultLength = 0;
    std::uint16_t rc = m_dcal.StartDebugSession(name.c_str(), entry.c_str(), sig.c_str(),
                                                static_cast<std::int32_t>(table.size()), numWVars, wvarSpace,
                                                result, resultLength);
    if (rc == 0 && resultLength > 0 && result[0] == 0)
        rc = m_dcal.SendHaltPointTable(table.data(), table.size());
    return KsdReduce(rc);
}

// A timeout is not an error: the state becomes 'U'. m_waitState is updated even when an error is
// returned.
std::uint16_t DEX::Notify(char& state, std::string& file, long& line, long& pc)
{
    std::uint8_t wait = 'U';
    std::int32_t position = 0;
    std::uint16_t rc = KsdReduce(m_dcal.GetNotification(wait, position));
    if (rc == KSD_BAS_COM_TIME_OUT_ERR) {
        rc = KSD_RC_OK;  // nothing came: the state is unknown, not an error
        wait = 'U';
    }
    state = static_cast<char>(wait);
    m_waitState = state;
    if (rc != 0)
        return rc;
    if (state == 'U') {
        pc = m_pc;
        file.clear();
        line = 0xFFFF;
        return KSD_RC_OK;
    }
    pc = position;
    m_pc = position;
    // A new stop invalidates the old stack and the selected frame, so CallStack has to be called
    // again.
    m_frame = 0;
    m_frames.clear();
    m_framesRead = false;
    if (position == 0) {
        file.clear();
        line = 0xFFFF;
        return KSD_RC_OK;
    }
    // A pc of 0 has no source. A negative pc is treated as fatal.
    if (position < 0)
        return KSD_RC_FATAL;
    return m_dmo.SourceOfPc(position, file, line);
}

// The link is closed even when stopping fails. The stop error takes precedence over the close
// error, and the watches are dropped locally in both cases.
std::uint16_t DEX::StopDebugSession()
{
    std::uint16_t rc = KsdReduce(m_dcal.RunControl(DCAL_STOP));
    std::uint16_t close = KsdReduce(m_dcal.Close());
    m_watches.clear();
    m_waitState = 'U';
    return rc != 0 ? rc : close;
}

std::uint16_t DEX::RemoveServerDebugData(const char* appName, const char* port, int speedIndex)
{
    if (Missing(port))
        return KSD_RC_IVPARAM;
    int speed = speedIndex;
    std::uint16_t rc = OpenLink(port, speed);
    // The debug data is removed only if the link opened, but a close is always attempted
    // afterwards.
    if (rc == 0)
        rc = KsdReduce(m_dcal.RemoveDebugData());
    std::uint16_t close = KsdReduce(m_dcal.Close());
    m_watches.clear();
    return rc != 0 ? rc : close;
}

// Each run command differs only in the control code it sends.
std::uint16_t DEX::RunControl(std::uint8_t control) { return KsdReduce(m_dcal.RunControl(control)); }
std::uint16_t DEX::Run() { return RunControl(DCAL_RUN); }
std::uint16_t DEX::Halt() { return RunControl(DCAL_HALT); }
std::uint16_t DEX::Step() { return RunControl(DCAL_STEP); }
std::uint16_t DEX::StepOver() { return RunControl(DCAL_STEP_OVER); }
std::uint16_t DEX::StepOut() { return RunControl(DCAL_STEP_OUT); }

// FindHaltPoint may move the requested line, and the moved line is what is compared. If the pc is
// in the named file and the request moves to the current line (for example, 38 moving to the
// current 40), the line becomes 40 and nothing runs. Otherwise a temporary halt point is set and
// the program runs, and the adjusted line also reaches the caller.
std::uint16_t DEX::RunToLine(const std::string& file, long& line)
{
    std::string curFile;
    long curLine = 0;
    if (m_dmo.SourceOfPc(m_pc, curFile, curLine) == 0 && SameTextNoCase(curFile, file)) {
        long moved = line, hp = 0;
        if (m_dmo.FindHaltPoint(file, moved, hp) == 0 && moved == curLine) {
            line = moved;
            return KSD_RC_OK;
        }
    }
    std::uint16_t rc = SetBreakPoint(file, line, true);
    if (rc != 0)
        return rc;
    return Run();
}

std::uint16_t DEX::SetNextStatement(const std::string& file, long& line)
{
    long hp = 0;
    std::uint16_t rc = m_dmo.FindHaltPoint(file, line, hp);
    if (rc != 0)
        return rc;
    // The new statement must lie in the same procedure as the current pc. An unknown current
    // procedure is refused as well.
    const ProcNode* current = m_model.ProcedureAt(m_pc);
    const ProcNode* target = m_dmo.HaltPointProcedure(hp);
    if (current == nullptr || current != target) {
        if (m_trace) { TestPt tp; tp << "Next Statement not in same scope, or actual pc not at valid haltpoint"; }
        return KSD_RC_IVPOS;
    }
    return KsdReduce(m_dcal.SetNextStatement(m_dmo.HaltPointAddress(hp)));
}

// line is passed by reference, so the caller sees the line that FindHaltPoint actually chose.
std::uint16_t DEX::SetBreakPoint(const std::string& file, long& line, bool temporary)
{
    long hp = 0;
    if (m_dmo.FindHaltPoint(file, line, hp) != 0) {
        if (m_trace) { TestPt tp; tp << file << " or line " << line << " invalid"; }
        return KSD_RC_IVPOS;
    }
    if (temporary && m_trace) { TestPt tp; tp << "Temp BP at line: " << line; }
    std::uint16_t rc = m_dcal.SetHaltPoint(m_dmo.HaltPointAddress(hp), temporary);
    if (m_trace) {
        TestPt tp;
        if (rc == 0) tp << "OK. HP set"; else tp << "Param valid, but got RC" << RcName(rc);
    }
    return KsdReduce(rc);
}

// Here line is passed by value, so any adjustment FindHaltPoint makes is not passed back.
std::uint16_t DEX::ClearBreakPoint(const std::string& file, long line)
{
    long hp = 0;
    if (m_dmo.FindHaltPoint(file, line, hp) != 0) {
        if (m_trace) { TestPt tp; tp << file << " or line " << line << " invalid"; }
        return KSD_RC_IVPOS;
    }
    std::uint16_t rc = m_dcal.ClearHaltPoint(m_dmo.HaltPointAddress(hp));
    if (m_trace) {
        TestPt tp;
        if (rc == 0) tp << "OK. HP cleared."; else tp << "Param valid, but got RC:" << RcName(rc);
    }
    return KsdReduce(rc);
}

std::uint16_t DEX::ClearAllBPs()
{
    std::uint16_t rc = m_dcal.ClearAllHaltPoints();
    if (rc != 0 && m_trace) { TestPt tp; tp << "ClearAllBPs returned:" << RcName(rc); }
    return KsdReduce(rc);
}

// This uses the selected frame's pc, so scopes follow SelectFrame.
int DEX::CurrentScopeTag() const { return m_dmo.ScopeTagOfPc(FramePc()); }

long DEX::FramePc() const
{
    // Frame 0, and any index past the stack that was read, fall back to the notified pc.
    if (m_frame > 0 && static_cast<std::size_t>(m_frame) < m_frames.size())
        return m_frames[static_cast<std::size_t>(m_frame)].pc;
    return m_pc;
}

std::uint16_t DEX::CallStack(std::vector<DexFrame>& frames)
{
    frames.clear();
    // The routine name comes from the routine's start address when one is given and known.
    // Otherwise it comes from the procedure containing pc, and otherwise it is "?". If no source
    // is found, the file is empty and the line is 0.
    auto frameAt = [this](long routineStart, long pc) {
        DexFrame f;
        f.pc = pc;
        f.routine = routineStart >= 0 ? m_dmo.ProcedureStartingAt(routineStart) : std::string();
        if (f.routine.empty()) {
            const ProcNode* p = m_dmo.ProcedureOfPc(pc);
            f.routine = p != nullptr ? p->name : "?";
        }
        if (m_dmo.SourceOfPc(pc, f.file, f.line) != 0) {
            f.file.clear();
            f.line = 0;
        }
        return f;
    };
    // Without the frame extension, only the halted routine can be shown, as a single frame.
    if (!m_frameExtension) {
        frames.push_back(frameAt(-1, m_pc));
        m_frames = frames;
        m_framesRead = true;
        m_frame = 0;
        return KSD_RC_OK;
    }
    // A deep recursion is shown to this many frames.
    constexpr std::int32_t kMostFrames = 1000;
    std::int16_t total = 0;
    for (std::int32_t first = 0; first < kMostFrames;) {
        std::vector<DcalFrame> block;
        std::uint16_t rc = KsdReduce(m_dcal.GetFrames(first, total, block));
        // On failure, any frames gathered so far are replaced by the halted frame, and the
        // selection is reset before the error is returned.
        if (rc != 0) {
            // the halted routine is known without the target's help
            frames.assign(1, frameAt(-1, m_pc));
            m_frames = frames;
            m_framesRead = true;
            m_frame = 0;
            return rc;
        }
        for (const DcalFrame& f : block)
            frames.push_back(frameAt(f.routine, f.position));
        first += static_cast<std::int32_t>(block.size());
        if (block.empty() || first >= total)
            break;
    }
    if (frames.empty())
        frames.push_back(frameAt(-1, m_pc));
    // the innermost frame stands where the notification said
    frames.front().pc = m_pc;
    m_frames = frames;
    m_framesRead = true;
    // An earlier selection is kept only if it still fits the newly read stack.
    if (static_cast<std::size_t>(m_frame) >= m_frames.size())
        m_frame = 0;
    return KSD_RC_OK;
}

std::uint16_t DEX::SelectFrame(int index)
{
    // Frame 0 can always be selected. Any other frame needs the extension and a stack already read
    // by CallStack.
    if (index == 0) {
        m_frame = 0;
        return KSD_RC_OK;
    }
    if (!m_frameExtension || !m_framesRead || index < 0 || static_cast<std::size_t>(index) >= m_frames.size())
        return KSD_RC_IVPARAM;
    m_frame = index;
    return KSD_RC_OK;
}

std::uint16_t DEX::LastError(std::int32_t& code, std::int32_t& address)
{
    // Without the extension, the defaults (code 0, address -1) stay in place and NOT_IMPL is
    // returned.
    code = 0;
    address = -1;
    if (!m_frameExtension)
        return KSD_RC_NOT_IMPL;
    return KsdReduce(m_dcal.GetLastError(code, address));
}

std::uint16_t DEX::ExpressionType(const std::string& file, long line, const std::string& expression, char& type)
{
    // The expression is resolved at the halt point of the given line, not at the current pc. Whole
    // arrays and records are tried first because the variable lookup does not return their
    // letters.
    long hp = 0, at = line;
    if (m_dmo.FindHaltPoint(file, at, hp) != 0)
        return KSD_RC_IVPOS;
    // An array or record as a whole is found, and has its own letter.
    DmoSymbol whole;
    std::uint16_t rc = m_dmo.Describe(expression, m_dmo.HaltPointAddress(hp), whole);
    if (rc == 0 && (whole.letter == 'a' || whole.letter == 'r')) {
        type = whole.letter;
        return KSD_RC_OK;
    }
    DmoVarInfo info;
    rc = m_dmo.LookupVariable(expression, m_dmo.HaltPointAddress(hp), info);
    if (rc != 0)
        return rc;
    type = info.typeLetter;
    return KSD_RC_OK;
}

// Numeric bytes are copied raw and then converted in place by m_dcal. 'l' takes 2 bytes, 'i' takes
// 4, and 'd' takes a double. A short or negative length gives IVRESULT.
std::uint16_t DEX::ConvertValue(char type, long stringLength, const std::uint8_t* bytes, std::int16_t length,
                                DexValue& value) const
{
    value = DexValue{};
    value.type = type;
    auto need = [&](std::size_t n) { return length >= 0 && static_cast<std::size_t>(length) >= n; };
    switch (type) {
    case 'd':
        if (!need(sizeof(double))) return KSD_RC_IVRESULT;
        std::memcpy(&value.d, bytes, sizeof(double));
        return KsdReduce(m_dcal.ConvertDouble(value.d));
    case 'i':
        if (!need(4)) return KSD_RC_IVRESULT;
        std::memcpy(&value.i, bytes, 4);
        return KsdReduce(m_dcal.ConvertLong(value.i));
    case 'l':
        if (!need(2)) return KSD_RC_IVRESULT;
        std::memcpy(&value.l, bytes, 2);
        return KsdReduce(m_dcal.ConvertShort(value.l));
    case 'c':
    case 's': {
        // Text ends at the first NUL, at length, or at the limit. A stringLength of 0 or less
        // means 255. With stringLength 10 and bytes "hello\0", the result is "hello".
        std::size_t limit = stringLength > 0 ? static_cast<std::size_t>(stringLength) : 255;
        std::size_t n = 0;
        while (n < limit && length > 0 && n < static_cast<std::size_t>(length) && bytes[n] != '\0')
            ++n;
        value.s.assign(reinterpret_cast<const char*>(bytes), n);
        return KSD_RC_OK;
    }
    default:
        return KSD_RC_DMO_ERR;
    }
}

std::uint16_t DEX::GetVarValue(const std::string& expression, DexValue& value)
{
    DmoVarInfo info;
    // The lookup uses the selected frame's pc. The type is checked before the target is asked, so
    // an unknown letter costs no round trip.
    std::uint16_t rc = m_dmo.LookupVariable(expression, FramePc(), info);
    if (rc != 0) {
        if (m_trace) { TestPt tp; tp << "GetVarValue : Could not fetch VarData of" << expression << " in actual scope."; }
        return rc;
    }
    const char* what = nullptr;
    switch (info.typeLetter) {
    case 'c': case 's': what = "GetVarValue : chr,str :"; break;
    case 'd': what = "GetVarValue : double :"; break;
    case 'i': what = "GetVarValue : integer :"; break;
    case 'l': what = "GetVarValue : logical :"; break;
    default:
        if (m_trace) { TestPt tp; tp << "GetVarValue : Illegal cVarType!"; }
        return KSD_RC_DMO_ERR;
    }
    // The buffer is one byte larger than the frame buffer and zero-filled, so a full-length text
    // still ends in NUL.
    std::uint8_t bytes[scl::kFrameBufferSize + 1]{};
    std::int16_t length = 0;
    // A selected frame above 0 is passed as is. Otherwise kDcalHaltedFrame selects the halted
    // frame.
    rc = m_dcal.GetVarValue(info.ref, bytes, length, m_frame > 0 ? m_frame : kDcalHaltedFrame);
    if (rc != 0) {
        if (m_trace) { TestPt tp; tp << what << "RetCode " << RcName(rc); }
        return KsdReduce(rc);
    }
    return ConvertValue(info.typeLetter, info.stringLength, bytes, length, value);
}

std::uint16_t DEX::WriteValue(const DcalVarRef& ref, char type, const DexValue& value, std::int32_t frame)
{
    std::uint16_t rc = 0;
    const char* what = nullptr;
    switch (type) {
    case 'i': rc = m_dcal.SetVarInteger(ref, value.i, frame); what = "SetVarValue : int, RetCode"; break;
    case 'd': rc = m_dcal.SetVarDouble(ref, value.d, frame); what = "SetVarValue : double, RetCode"; break;
    case 'l': rc = m_dcal.SetVarLogical(ref, value.l, frame); what = "SetVarValue : logical, RetCode"; break;
    case 'c':
    case 's': {
        // Text longer than the variable's size is cut to ref.size characters before it is written.
        std::string text = value.s.substr(0, ref.size);
        rc = m_dcal.SetVarString(ref, text.c_str(), frame);
        what = "SetVarValue : str,chr, RetCode";
        break;
    }
    default:
        return KSD_RC_DMO_ERR;
    }
    if (rc != 0 && m_trace) { TestPt tp; tp << what << " " << RcName(rc); }
    return KsdReduce(rc);
}

std::uint16_t DEX::SetVarValue(const std::string& expression, const DexValue& value)
{
    DmoVarInfo info;
    std::uint16_t rc = m_dmo.LookupVariable(expression, FramePc(), info);
    // The lookup reports a name with no variable behind it (traced as a constant) separately from
    // other lookup failures.
    if (rc == KSD_RC_NOVAR) {
        if (m_trace) { TestPt tp; tp << "SetVarValue: ERROR: Ident is constant!!"; }
        return rc;
    }
    if (rc != 0) {
        if (m_trace) { TestPt tp; tp << "SetVarValue : Could not fetch VarData of" << expression << " in current scope."; }
        return rc;
    }
    return WriteValue(info.ref, info.typeLetter, value, m_frame > 0 ? m_frame : kDcalHaltedFrame);
}

std::uint16_t DEX::AddWatchVar(const std::string& expression, std::int16_t& id, int& scopeTag, char& type,
                               long& stringLength)
{
    DmoVarInfo info;
    std::uint16_t rc = m_dmo.LookupVariable(expression, FramePc(), info);
    if (rc != 0)
        return rc;
    // A watch counts as a duplicate when base, offset, storage class and frame all match, even if
    // the expression text differs.
    for (const auto& [known, w] : m_watches)
        if (w.info.ref.base == info.ref.base && w.info.ref.offset == info.ref.offset &&
            w.info.ref.storageClass == info.ref.storageClass && w.info.frame.frame == info.frame.frame)
            return KSD_RC_WVEXISTS;
    std::int16_t newId = -1;
    // The target assigns the id. Only after it succeeds are the outputs set and the record stored
    // under that id.
    rc = KsdReduce(m_dcal.AddWatchVar(info.ref, info.frame, newId));
    if (rc != 0)
        return rc;
    id = newId;
    scopeTag = info.scopeTag;
    type = info.typeLetter;
    stringLength = info.stringLength;
    m_watches[newId] = Watch{expression, info};
    return KSD_RC_OK;
}

std::uint16_t DEX::SetWatchVar(std::int16_t id, const DexValue& value)
{
    auto it = m_watches.find(id);
    if (it == m_watches.end())
        return KSD_RC_IVUID;
    // The value is written in the currently selected frame, not the frame recorded when the watch
    // was added.
    return WriteValue(it->second.info.ref, it->second.info.typeLetter, value, m_frame > 0 ? m_frame : kDcalHaltedFrame);
}

std::uint16_t DEX::GetWatchVar(std::int16_t id, DexValue& value)
{
    auto it = m_watches.find(id);
    if (it == m_watches.end())
        return KSD_RC_IVUID;
    const DmoVarInfo& info = it->second.info;
    std::uint8_t bytes[scl::kFrameBufferSize + 1]{};
    std::int16_t length = 0;
    // read in the selected frame, as the quick watch reads
    std::uint16_t rc =
        KsdReduce(m_dcal.GetVarValue(info.ref, bytes, length, m_frame > 0 ? m_frame : kDcalHaltedFrame));
    if (rc != 0)
        return rc;
    return ConvertValue(info.typeLetter, info.stringLength, bytes, length, value);
}

std::uint16_t DEX::DelWatchVar(std::int16_t id)
{
    auto it = m_watches.find(id);
    if (it == m_watches.end())
        return KSD_RC_IVUID;
    // The local entry is erased only when the target deletes it too, so both sides keep the same
    // set of ids.
    std::uint16_t rc = KsdReduce(m_dcal.DeleteWatchVar(id));
    if (rc == 0)
        m_watches.erase(it);
    return rc;
}

std::uint16_t DEX::DelAllWatchVars()
{
    std::uint16_t rc = KsdReduce(m_dcal.DeleteAllWatchVars());
    // The local map is cleared only when the target reports success.
    if (rc == 0)
        m_watches.clear();
    return rc;
}

std::uint16_t DEX::GetFirstChangedVar(std::int16_t& id, DexValue& value)
{
    return GetChangedVar(true, id, value);
}

std::uint16_t DEX::GetNextChangedVar(std::int16_t& id, DexValue& value)
{
    return GetChangedVar(false, id, value);
}

std::uint16_t DEX::GetChangedVar(bool first, std::int16_t& id, DexValue& value)
{
    std::uint8_t bytes[scl::kFrameBufferSize + 1]{};
    std::int16_t length = 0;
    std::uint16_t rc = KsdReduce(first ? m_dcal.FirstChangedVar(0, id, bytes, length)
                                       : m_dcal.NextChangedVar(0, id, bytes, length));
    // An id of -1 ends the iteration, and value is left untouched.
    if (rc != 0 || id == -1)
        return rc;
    auto it = m_watches.find(id);
    // An id the map no longer holds returns OK with value untouched.
    if (it == m_watches.end())
        return KSD_RC_OK;  // not ours any more: the caller skips it
    return ConvertValue(it->second.info.typeLetter, it->second.info.stringLength, bytes, length, value);
}

std::uint16_t DEX::GetErrorCatcherState(bool& on)
{
    std::uint8_t state = 0;
    std::uint16_t rc = KsdReduce(m_dcal.GetErrorCatcher(state));
    // on is written only when the target answers successfully.
    if (rc == 0)
        on = state != 0;
    return rc;
}

std::uint16_t DEX::SetErrorCatcherState(bool on) { return KsdReduce(m_dcal.SetErrorCatcher(on ? 1 : 0)); }

void DEX::SetReplyTimeout(std::uint32_t ms, SclAbortCallback abort)
{
    // The abort callback is moved into the connection together with the new reply timeout.
    m_dcal.Connection().SetReplyTimeout(ms, std::move(abort));
}
