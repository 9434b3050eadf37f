// DexWrapper: the debug session's operations over the debug executive, each
// with its line on the trace channel "TP_DEXWRAP".  The operations are
// virtual so that the session service can be driven by a scripted stand-in.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "debugger/KSDex.h"

class DexWrapper {
public:
    // `output` receives the lines that the Debug tab shows while the
    // operations work ("Connecting to ..."); it may be empty.
    explicit DexWrapper(DEX* dex = nullptr);
    virtual ~DexWrapper() = default;

    void SetOutput(std::function<void(const std::string&)> output) { m_output = std::move(output); }

    virtual std::uint16_t LoadDebugInfo(const std::string& appDebugFile, const std::string& sysDebugFile,
                                        const std::string& sourceDir, const std::string& includeDirs,
                                        const std::string& port, int speedSetting);
    virtual std::uint16_t StartDebugSession(const std::string& appFile, const std::string& entryPoint, bool restart,
                                            std::int16_t numWVars, std::int32_t wvarSpace);
    virtual std::uint16_t Notify(char& state, std::string& file, long& line, long& pc);
    virtual std::uint16_t StopDebugSession();
    virtual std::uint16_t RemoveServerDebugData(const std::string& appName, const std::string& port,
                                                int speedSetting);
    virtual std::uint16_t Run();
    virtual std::uint16_t Halt();
    virtual std::uint16_t Step();
    virtual std::uint16_t StepOver();
    virtual std::uint16_t StepOut();
    virtual std::uint16_t RunToLine(const std::string& file, long& line);
    virtual std::uint16_t SetNextStatement(const std::string& file, long& line);
    virtual std::uint16_t SetBreakPoint(const std::string& file, long& line, bool temporary);
    virtual std::uint16_t ClearBreakPoint(const std::string& file, long line);
    virtual std::uint16_t ClearAllBreakPoints();
    virtual std::uint16_t GetVarValue(const std::string& expression, DexValue& value);
    virtual std::uint16_t SetVarValue(const std::string& expression, const DexValue& value);
    virtual std::uint16_t AddWatchVar(const std::string& expression, std::int16_t& id, int& scopeTag, char& type,
                                      long& stringLength);
    virtual std::uint16_t SetWatchVar(std::int16_t id, const DexValue& value);
    virtual std::uint16_t GetWatchVar(std::int16_t id, DexValue& value);
    virtual std::uint16_t DelWatchVar(std::int16_t id);
    virtual std::uint16_t DelAllWatchVars();
    virtual std::uint16_t GetFirstChangedVar(std::int16_t& id, DexValue& value);
    virtual std::uint16_t GetNextChangedVar(std::int16_t& id, DexValue& value);
    virtual std::uint16_t GetErrorCatcherState(bool& on);
    virtual std::uint16_t SetErrorCatcherState(bool on);

    // ---- frames and variables (see DEX): the halted routine's frames, the
    // frame that variables, watches and the quick watch are read in, the
    // error of a halt by an error, the type of an expression at a line.
    virtual std::uint16_t CallStack(std::vector<DexFrame>& frames);
    virtual std::uint16_t SelectFrame(int index);
    virtual int SelectedFrame();
    virtual bool HasFrameExtension();
    virtual std::uint16_t LastError(std::int32_t& code, std::int32_t& address);
    virtual std::uint16_t ExpressionType(const std::string& file, long line, const std::string& expression,
                                         char& type);
    // The locals of the selected frame, the globals, and the elements or
    // fields of an array or record (from `first`, at most `count`).
    virtual std::uint16_t Locals(std::vector<DmoSymbol>& out);
    virtual std::uint16_t Globals(std::vector<DmoSymbol>& out);
    virtual std::uint16_t Children(const std::string& expression, long first, long count,
                                   std::vector<DmoSymbol>& out);
    virtual std::uint16_t Describe(const std::string& expression, DmoSymbol& out);

    // The scope tag of the current halt (0: none).
    virtual int CurrentScopeTag();
    // The names of the application's global subroutines in the model's
    // order: the routines a target can start.
    virtual std::vector<std::string> GlobalSubNames();
    // The main source file and the include files of the loaded symbols.
    virtual std::vector<std::string> DebuggedFiles();
    virtual std::string ApplicationName();

    // Speed setting of the project to the link's speed index.
    static int SpeedIndex(int setting);

    bool Traced() const { return m_trace != 0; }
    void SetTraced(bool on) { m_trace = on ? 1 : 0; }

protected:
    void Output(const std::string& line)
    {
        if (m_output)
            m_output(line);
    }
    void Trace(const std::string& call, std::uint16_t rc, bool always);

private:
    DEX* m_dex;
    unsigned char m_trace = 0;
    std::function<void(const std::string&)> m_output;
};
