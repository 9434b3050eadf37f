// DEX, the debug executive: source-level debug requests turned into the
// target's debug procedures.  It loads the symbols, checks that the
// application on the target is the one they describe, maps positions to
// halt points, and moves variable values between the target's
// representation and the host's.  Every operation returns a KSD_RC_ code;
// codes of the link are reduced first.  Only the debug worker calls it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "debugger/KSDC_SymbolModel.h"
#include "link/KSDcal.h"
#include "debugger/KSDmo.h"

// A value of the target in host order, with its type letter.
struct DexValue {
    char type = 0;  // d i l c s t
    double d = 0;
    std::int32_t i = 0;
    std::int16_t l = 0;
    std::string s;
};

// One frame of the call stack: its routine, where it stands, and the code
// address there (the halt for the innermost, the call for the others).
struct DexFrame {
    std::string routine;
    std::string file;
    long line = 0;
    long pc = 0;
};

class DEX {
public:
    DEX(Dcal& dcal, KSDC_SymbolModel& model);
    DEX(const DEX&) = delete;
    DEX& operator=(const DEX&) = delete;

    // The environment's one debug executive.
    static DEX& Instance();

    std::uint16_t LoadDebugInfo(const char* appDebugFile, const char* sysDebugFile, const char* sourceDir,
                                const char* includeDirs, const char* port, int speedIndex);
    std::uint16_t StartDebugSession(const char* appFile, const char* entryPoint, std::int16_t numWVars,
                                    std::int32_t wvarSpace);
    // The notified wait state ('U' when nothing came), its file and line
    // (none and 0xFFFF at program counter 0), and the program counter.
    std::uint16_t Notify(char& state, std::string& file, long& line, long& pc);
    std::uint16_t StopDebugSession();
    std::uint16_t RemoveServerDebugData(const char* appName, const char* port, int speedIndex);

    std::uint16_t Run();
    std::uint16_t Halt();
    std::uint16_t Step();
    std::uint16_t StepOver();
    std::uint16_t StepOut();
    std::uint16_t RunToLine(const std::string& file, long& line);
    std::uint16_t SetNextStatement(const std::string& file, long& line);

    std::uint16_t SetBreakPoint(const std::string& file, long& line, bool temporary);
    std::uint16_t ClearBreakPoint(const std::string& file, long line);
    std::uint16_t ClearAllBPs();

    std::uint16_t GetVarValue(const std::string& expression, DexValue& value);
    std::uint16_t SetVarValue(const std::string& expression, const DexValue& value);

    // Watch variables: registered by expression; the identifier is the
    // target's.  The scope tag, type letter and string length go with it.
    std::uint16_t AddWatchVar(const std::string& expression, std::int16_t& id, int& scopeTag, char& type,
                              long& stringLength);
    std::uint16_t SetWatchVar(std::int16_t id, const DexValue& value);
    std::uint16_t GetWatchVar(std::int16_t id, DexValue& value);
    std::uint16_t DelWatchVar(std::int16_t id);
    std::uint16_t DelAllWatchVars();
    std::uint16_t GetFirstChangedVar(std::int16_t& id, DexValue& value);
    std::uint16_t GetNextChangedVar(std::int16_t& id, DexValue& value);

    // ---- frames (the simulator's frame extension, when the target has it)
    // Whether the target said at the application check that it has it.
    bool HasFrameExtension() const { return m_frameExtension; }
    // The frames from the halted routine to the entry point; without the
    // extension the halted routine alone.  The selected frame stays when
    // it still exists, else the innermost is selected.  When the target
    // fails to answer, the halted routine alone is given with its code.
    std::uint16_t CallStack(std::vector<DexFrame>& frames);
    // Variables, watches and the quick watch are read in the selected
    // frame (0 the innermost, after every halt).  An outer frame needs the
    // extension and a call stack read at this halt: 2 otherwise.
    std::uint16_t SelectFrame(int index);
    int SelectedFrame() const { return m_frame; }
    // The code address that variable lookups start from: the selected
    // frame's position.
    long FramePc() const;
    // The error of the last halt by an error (extension only; 5 without).
    std::uint16_t LastError(std::int32_t& code, std::int32_t& address);
    // The type letter of an expression seen from a source line (for a
    // breakpoint's condition): a lookup code, or 269 for a line without code.
    std::uint16_t ExpressionType(const std::string& file, long line, const std::string& expression, char& type);

    std::uint16_t GetErrorCatcherState(bool& on);
    std::uint16_t SetErrorCatcherState(bool on);
    void SetReplyTimeout(std::uint32_t ms, SclAbortCallback abort = {});

    // ---- state
    char WaitState() const { return m_waitState; }
    long LastPc() const { return m_pc; }
    // The scope tag of the last notified position (0: none).
    int CurrentScopeTag() const;
    DMO& Dmo() { return m_dmo; }
    KSDC_SymbolModel& Model() { return m_model; }
    Dcal& Link() { return m_dcal; }

    // A value received from the target converted to host order by its type
    // letter; 266 for a letter without a representation.
    std::uint16_t ConvertValue(char type, long stringLength, const std::uint8_t* bytes, std::int16_t length,
                               DexValue& value) const;

private:
    std::uint16_t ApplicationCheck();
    // Opens the link; KSD_RC_SIM_IN_USE when the simulator is connected to
    // another environment.
    std::uint16_t OpenLink(const char* port, int& speed);
    std::uint16_t RunControl(std::uint8_t control);
    std::uint16_t GetChangedVar(bool first, std::int16_t& id, DexValue& value);
    std::uint16_t WriteValue(const DcalVarRef& ref, char type, const DexValue& value, std::int32_t frame);

    struct Watch {
        std::string expression;
        DmoVarInfo info;
    };

    Dcal& m_dcal;
    KSDC_SymbolModel& m_model;
    DMO m_dmo;
    char m_waitState = 'U';
    long m_pc = 0;
    unsigned char m_trace = 0;
    unsigned char m_traceDmo = 0;
    std::map<std::int16_t, Watch> m_watches;
    bool m_frameExtension = false;
    int m_frame = 0;
    std::vector<DexFrame> m_frames;  // of the last CallStack at this halt
    bool m_framesRead = false;
};
