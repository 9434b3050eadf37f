// The debug procedures of the target, one operation each.
//
// Every operation packs its parameters with the marshaller of the open port
// (the simulator's or the instrument's), calls the procedure over the
// connection and unpacks the results.  It returns 10 while no port is open,
// 10021 when the parameters do not fit a block (nothing is sent then), 3 when
// the target's result block is shorter than the procedure's results, and
// otherwise the connection's or the target's code.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "link/KSMarshal.h"
#include "link/KSProtocol.h"
#include "link/KSScl.h"

// Halt point entries in one block of procedure 0x43.
inline constexpr std::size_t kDcalHaltPointsPerBlock = (MarshalClass::kBlockSize - 8) / 4;

// A variable of the target as the symbol model locates it.
struct DcalVarRef {
    std::int32_t base = 0;
    std::int32_t offset = 0;
    std::uint8_t storageClass = 0;
    std::uint8_t size = 0;
};
// The frame that a watch variable lives in.
struct DcalFrameRef {
    std::int32_t frame = 0;
    std::int16_t first = 0;
    std::int16_t second = 0;
};

// The application information of procedure 0x51, selector 1.  Bytes 3-5:
// the interpreter's version, 6-8 and 9-11: the lowest and highest compiler
// version it runs, 12-14: the application's version (each as three numbers,
// 0.0.0 when there is none); bytes 0-2 are the debug server's own.
struct DcalAppInfo {
    std::uint8_t info[kDcalInfoBytes]{};
    std::uint8_t signature[kDcalSignatureBytes]{};

    std::uint32_t Version(std::size_t first) const
    {
        return info[first] * 10000u + info[first + 1] * 100u + info[first + 2];
    }
    std::uint32_t InterpreterVersion() const { return Version(3); }
    std::uint32_t LowestCompilerVersion() const { return Version(6); }
    std::uint32_t HighestCompilerVersion() const { return Version(9); }
    std::uint32_t ApplicationVersion() const { return Version(12); }
};

// One frame of the call stack, as the frame extension reports it.
struct DcalFrame {
    std::int32_t routine = 0;  // start address of the frame's routine
    std::int32_t position = 0; // code address where the frame stands
};

// The frame of the variable requests: the halted routine's, as the
// instrument's own requests address it; an index >= 0 goes through the
// frame extension (0 the innermost frame).
inline constexpr std::int32_t kDcalHaltedFrame = -1;

class Dcal {
public:
    explicit Dcal(SclConnection& connection);
    Dcal(const Dcal&) = delete;
    Dcal& operator=(const Dcal&) = delete;

    // The environment's one DCAL, on the one connection.
    static Dcal& Instance();

    std::uint16_t Open(const char* portName, int& speedIndex);
    std::uint16_t Close();
    bool IsOpen() const { return m_open; }
    MarshalClass* Marshaller() const { return m_marshal.get(); }
    SclConnection& Connection() const { return m_scl; }

    // 0x00; in mirror mode the block comes back into `out` (549 bytes).
    std::uint16_t Echo(const std::uint8_t* block, std::size_t length, std::uint8_t* out, std::int16_t& outLength);
    std::uint16_t SetMode(std::uint8_t mode);
    // 0x41; the result block goes to `result` (549 bytes); its first byte is 0
    // when the halt point table must be sent.
    std::uint16_t StartDebugSession(const char* appName, const char* entryPoint, const char* signature,
                                    std::int32_t haltPoints, std::int16_t numWVars, std::int32_t wvarSpace,
                                    std::uint8_t* result, std::int16_t& resultLength);
    std::uint16_t RemoveDebugData();
    // 0x43 in blocks of 65 entries; the code of the last call.
    std::uint16_t SendHaltPointTable(const std::int32_t* entries, std::size_t count);
    // 0x43 in its reset form: the target's table is emptied.
    std::uint16_t ResetHaltPointTable();
    std::uint16_t SetHaltPoint(std::int32_t haltPoint, bool temporary);
    std::uint16_t ClearHaltPoint(std::int32_t haltPoint);
    std::uint16_t ClearAllHaltPoints();
    std::uint16_t RunControl(std::uint8_t control);
    std::uint16_t AddWatchVar(const DcalVarRef& var, const DcalFrameRef& frame, std::int16_t& id);
    std::uint16_t DeleteWatchVar(std::int16_t id);
    std::uint16_t DeleteAllWatchVars();
    // 0x4B / 0x4C: the identifier (-1: none) and the value's bytes as the
    // target sent them (converted by the caller, who knows the type).
    std::uint16_t FirstChangedVar(std::int16_t param, std::int16_t& id, std::uint8_t* value, std::int16_t& valueLength);
    std::uint16_t NextChangedVar(std::int16_t param, std::int16_t& id, std::uint8_t* value, std::int16_t& valueLength);
    std::uint16_t SetVarLogical(const DcalVarRef& var, std::int16_t value, std::int32_t frame = kDcalHaltedFrame);
    std::uint16_t SetVarInteger(const DcalVarRef& var, std::int32_t value, std::int32_t frame = kDcalHaltedFrame);
    std::uint16_t SetVarDouble(const DcalVarRef& var, double value, std::int32_t frame = kDcalHaltedFrame);
    std::uint16_t SetVarString(const DcalVarRef& var, const char* text, std::int32_t frame = kDcalHaltedFrame);
    // 0x4E: the value's bytes as the target sent them.
    std::uint16_t GetVarValue(const DcalVarRef& var, std::uint8_t* value, std::int16_t& valueLength,
                              std::int32_t frame = kDcalHaltedFrame);
    std::uint16_t SetErrorCatcher(std::uint8_t state);
    std::uint16_t GetErrorCatcher(std::uint8_t& state);
    std::uint16_t GetAppInfo(const char* appName, DcalAppInfo& info);
    std::uint16_t GetSystemInfo(std::uint8_t bytes[4], std::int32_t& value);
    std::uint16_t SetNextStatement(std::int32_t haltPoint);
    // The frame extension (only on a target whose information says so):
    // up to kDcalFramesPerBlock frames from index `first`, and the number of
    // all; the error of the last halt by an error.
    std::uint16_t GetFrames(std::int32_t first, std::int16_t& total, std::vector<DcalFrame>& frames);
    std::uint16_t GetLastError(std::int32_t& code, std::int32_t& address);

    // The wait state ('U' while unknown or closed) and position of the
    // application, from one notification of kind 0x4F.
    std::uint16_t GetNotification(std::uint8_t& waitState, std::int32_t& position);

    // Values that came from the target, converted in place (10 when closed).
    std::uint16_t ConvertLong(std::int32_t& value) const;
    std::uint16_t ConvertShort(std::int16_t& value) const;
    std::uint16_t ConvertDouble(double& value) const;

    // The result block of the last call.
    const std::uint8_t* ReplyBuffer() const { return m_reply; }
    std::int16_t ReplyLength() const { return m_replyLength; }

    void SetTrace(bool on) { m_trace = on ? 1 : 0; }

private:
    // Sends the marshaller's block as `procedure`.
    std::uint16_t Call(std::uint8_t procedure);
    void PutVarRef(const DcalVarRef& var, bool align);
    // The frame index in front of a variable request that goes to a frame.
    void PutFrame(std::int32_t frame);
    static std::uint8_t SetProcedure(std::int32_t frame);
    std::uint16_t ChangedVar(std::uint8_t procedure, std::int16_t param, std::int16_t& id, std::uint8_t* value,
                             std::int16_t& valueLength);

    SclConnection& m_scl;
    std::unique_ptr<MarshalClass> m_marshal;
    bool m_open = false;
    unsigned char m_trace = 0;
    std::uint8_t m_reply[scl::kFrameBufferSize + 1]{};
    std::int16_t m_replyLength = 0;
};
