/*
 * Drives the debugger protocol over SclConnection from a single Dcal instance. Open picks a
 * marshal suited to the port: the simulator marshal for a simulator port, the instrument marshal
 * otherwise. Each request then resets the marshal's buffer, puts its parameters and sends them
 * through Call, which translates the procedure number, sends the buffer and keeps the reply in
 * m_reply and m_replyLength. Replies are decoded with MarshalReader, and a reply too short for its
 * fields gives RC_IVRESULT. Every request before Open or after Close returns RC_NOTINIT.
 * Notifications are read separately through GetNotification.
 */
#include "link/KSDcal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "util/KSReturnCodes.h"
#include "trace/KSTrace.h"

Dcal::Dcal(SclConnection& connection) : m_scl(connection)
{
    // Call checks m_trace before it writes a failure line.
    KSTraceRegisterChannel(TRC_DCAL, m_trace);
}

Dcal& Dcal::Instance()
{
    // Built on first use and bound to the shared SclConnection instance for the rest of the run.
    static Dcal dcal(SclConnection::Instance());
    return dcal;
}

std::uint16_t Dcal::Open(const char* portName, int& speedIndex)
{
    // The old marshal is released first, so if the allocation below fails, m_marshal stays empty
    // and later requests get RC_NOTINIT. In that case the connection is not opened.
    m_marshal.reset();
    if (IsSimulatorPort(portName))
        m_marshal.reset(new (std::nothrow) OrvSimMarshalClass);
    else
        m_marshal.reset(new (std::nothrow) OrvMarshalClass);
    if (!m_marshal)
        return RC_FATAL;
    const std::uint16_t rc = m_scl.OpenConnection(portName, speedIndex);
    m_open = true;
    return rc;
}

std::uint16_t Dcal::Close()
{
    // Dropping the marshal before closing makes every later request return RC_NOTINIT until the
    // next Open.
    m_marshal.reset();
    m_open = false;
    return m_scl.CloseConnection();
}

std::uint16_t Dcal::Call(std::uint8_t procedure)
{
    // The procedure number goes through the marshal's MapByte before it is sent. The reply state
    // is cleared first, so a failed call leaves m_reply reading as empty.
    const std::uint8_t number = m_marshal->MapByte(procedure);
    m_replyLength = 0;
    m_reply[0] = 0;
    std::uint16_t rc = m_marshal->GetError();
    // An error the marshal recorded while the parameters were put stops the call before anything
    // is sent, and that error is returned.
    if (rc == 0) {
        std::int16_t length = static_cast<std::int16_t>(m_marshal->GetLength());
        rc = m_scl.CallProcedure(number, m_marshal->GetBuffer(), length, m_reply);
        // m_replyLength takes length after the call, clamped at 0 when it is negative.
        m_replyLength = length > 0 ? length : 0;
    }
    if (rc != 0 && m_trace) {
        char text[16];
        // For example, procedure 10 is traced as "0x0A"; the 16-byte buffer easily holds the four
        // characters and the terminator.
        std::snprintf(text, sizeof text, "0x%02X", procedure);
        TestPt tp;
        tp << "DCAL procedure " << text << " returned: " << RcName(rc);
    }
    return rc;
}

void Dcal::PutVarRef(const DcalVarRef& var, bool align)
{
    // Wire layout: base and offset as longs, then storage class and size as bytes, each put with
    // the same align flag.
    m_marshal->PutLong(var.base, align);
    m_marshal->PutLong(var.offset, align);
    m_marshal->PutByte(var.storageClass, align);
    m_marshal->PutByte(var.size, align);
}

void Dcal::PutFrame(std::int32_t frame)
{
    // PutFrame and SetProcedure must receive the same frame. A frame of -1 writes no frame field
    // and selects DCAL_SET_VAR_VALUE, while a frame of 0 or more writes it and selects
    // DCAL_X_SET_FRAME_VAR.
    if (frame >= 0)
        m_marshal->PutLong(frame);
}

std::uint8_t Dcal::SetProcedure(std::int32_t frame)
{
    return frame >= 0 ? DCAL_X_SET_FRAME_VAR : DCAL_SET_VAR_VALUE;
}

namespace {

void PutField(MarshalClass& m, const char* text, std::size_t width)
{
    // Gives a fixed-width, zero-padded field, all zeros for a null text. Text as long as width
    // fills the field without a terminator, and width must not exceed the 64-byte buffer.
    char field[64]{};
    if (text != nullptr)
        std::strncpy(field, text, width);
    m.PutBlock(field, width);
}

}  // namespace

// Every request starts here; Reset clears the previous request's bytes from the buffer.
#define DCAL_BEGIN()            \
    if (!m_marshal)             \
        return RC_NOTINIT;      \
    m_marshal->Reset()

std::uint16_t Dcal::Echo(const std::uint8_t* block, std::size_t length, std::uint8_t* out, std::int16_t& outLength)
{
    outLength = 0;
    DCAL_BEGIN();
    if (length > 0)
        m_marshal->PutBlock(block, length);
    const std::uint16_t rc = Call(DCAL_ECHO);
    if (rc == 0 && out != nullptr) {
        // Copies m_replyLength + 1 bytes, one past the reply, so out must have room for the reply
        // length plus one.
        std::memcpy(out, m_reply, static_cast<std::size_t>(m_replyLength) + 1);
        outLength = m_replyLength;
    }
    return rc;
}

std::uint16_t Dcal::SetMode(std::uint8_t mode)
{
    DCAL_BEGIN();
    m_marshal->PutByte(mode);
    return Call(DCAL_SET_MODE);
}

std::uint16_t Dcal::StartDebugSession(const char* appName, const char* entryPoint, const char* signature,
                                      std::int32_t haltPoints, std::int16_t numWVars, std::int32_t wvarSpace,
                                      std::uint8_t* result, std::int16_t& resultLength)
{
    resultLength = 0;
    DCAL_BEGIN();
    PutField(*m_marshal, appName, kDcalNameField);
    PutField(*m_marshal, entryPoint, kDcalNameField);
    PutField(*m_marshal, signature, kDcalSignatureField);
    m_marshal->PutLong(haltPoints, true);
    m_marshal->PutShort(numWVars, true);
    m_marshal->PutLong(wvarSpace, true);
    const std::uint16_t rc = Call(DCAL_START_SESSION);
    if (rc == 0 && result != nullptr) {
        std::memcpy(result, m_reply, static_cast<std::size_t>(m_replyLength) + 1);
        resultLength = m_replyLength;
    }
    return rc;
}

std::uint16_t Dcal::RemoveDebugData()
{
    DCAL_BEGIN();
    return Call(DCAL_REMOVE_DEBUG_DATA);
}

std::uint16_t Dcal::SendHaltPointTable(const std::int32_t* entries, std::size_t count)
{
    DCAL_BEGIN();
    std::uint16_t rc = 0;
    std::size_t first = 0;
    // Sends the table in blocks of at most kDcalHaltPointsPerBlock entries, each block carrying
    // its starting index and its count, and stops at the first failing block. For example, 250
    // entries with blocks of 100 go out as 0/100, 100/100 and 200/50. A count of 0 sends nothing
    // and returns 0.
    while (rc == 0 && first < count) {
        const std::size_t n = std::min(count - first, kDcalHaltPointsPerBlock);
        m_marshal->Reset();
        m_marshal->PutLong(static_cast<std::int32_t>(first));
        m_marshal->PutShort(static_cast<std::int16_t>(n));
        for (std::size_t i = 0; i < n; ++i)
            m_marshal->PutLong(entries[first + i]);
        rc = Call(DCAL_HALT_POINT_TABLE);
        first += n;
    }
    return rc;
}

std::uint16_t Dcal::ResetHaltPointTable()
{
    DCAL_BEGIN();
    // Starting index -1 with count 0 is the reset form of the halt-point table request.
    m_marshal->PutLong(-1);
    m_marshal->PutShort(0);
    return Call(DCAL_HALT_POINT_TABLE);
}

std::uint16_t Dcal::SetHaltPoint(std::int32_t haltPoint, bool temporary)
{
    DCAL_BEGIN();
    m_marshal->PutLong(haltPoint);
    m_marshal->PutByte(temporary ? 1 : 0);
    return Call(DCAL_SET_HALT_POINT);
}

std::uint16_t Dcal::ClearHaltPoint(std::int32_t haltPoint)
{
    DCAL_BEGIN();
    m_marshal->PutLong(haltPoint);
    return Call(DCAL_CLEAR_HALT_POINT);
}

std::uint16_t Dcal::ClearAllHaltPoints()
{
    DCAL_BEGIN();
    return Call(DCAL_CLEAR_ALL_HALT_POINTS);
}

std::uint16_t Dcal::RunControl(std::uint8_t control)
{
    DCAL_BEGIN();
    m_marshal->PutByte(control);
    return Call(DCAL_RUN_CONTROL);
}

std::uint16_t Dcal::AddWatchVar(const DcalVarRef& var, const DcalFrameRef& frame, std::int16_t& id)
{
    // The id is set to -1 before anything else, so every failure path leaves it at -1.
    id = -1;
    DCAL_BEGIN();
    PutVarRef(var, true);
    m_marshal->PutLong(frame.frame, true);
    m_marshal->PutShort(frame.first, true);
    m_marshal->PutShort(frame.second, true);
    std::uint16_t rc = Call(DCAL_ADD_WATCH_VAR);
    if (rc == 0) {
        // The reply must hold at least one short, the new watch id.
        MarshalReader r(*m_marshal, m_reply, static_cast<std::size_t>(m_replyLength));
        id = r.GetShort();
        if (r.Failed())
            rc = RC_IVRESULT;
    }
    return rc;
}

std::uint16_t Dcal::DeleteWatchVar(std::int16_t id)
{
    DCAL_BEGIN();
    m_marshal->PutShort(id);
    return Call(DCAL_DELETE_WATCH_VAR);
}

std::uint16_t Dcal::DeleteAllWatchVars()
{
    DCAL_BEGIN();
    return Call(DCAL_DELETE_ALL_WATCH_VARS);
}

std::uint16_t Dcal::ChangedVar(std::uint8_t procedure, std::int16_t param, std::int16_t& id, std::uint8_t* value,
                               std::int16_t& valueLength)
{
    id = -1;
    valueLength = 0;
    DCAL_BEGIN();
    m_marshal->PutShort(param);
    std::uint16_t rc = Call(procedure);
    if (rc == 0) {
        MarshalReader r(*m_marshal, m_reply, static_cast<std::size_t>(m_replyLength));
        id = r.GetShort();
        if (r.Failed())
            return RC_IVRESULT;
        valueLength = static_cast<std::int16_t>(r.Left());
        if (value != nullptr) {
            std::memcpy(value, r.Here(), r.Left());
            value[r.Left()] = 0;
        }
    }
    return rc;
}

std::uint16_t Dcal::FirstChangedVar(std::int16_t param, std::int16_t& id, std::uint8_t* value,
                                    std::int16_t& valueLength)
{
    return ChangedVar(DCAL_FIRST_CHANGED_VAR, param, id, value, valueLength);
}

std::uint16_t Dcal::NextChangedVar(std::int16_t param, std::int16_t& id, std::uint8_t* value,
                                   std::int16_t& valueLength)
{
    return ChangedVar(DCAL_NEXT_CHANGED_VAR, param, id, value, valueLength);
}

std::uint16_t Dcal::SetVarLogical(const DcalVarRef& var, std::int16_t value, std::int32_t frame)
{
    DCAL_BEGIN();
    PutFrame(frame);
    PutVarRef(var, false);
    m_marshal->PutShort(value);
    return Call(SetProcedure(frame));
}

std::uint16_t Dcal::SetVarInteger(const DcalVarRef& var, std::int32_t value, std::int32_t frame)
{
    DCAL_BEGIN();
    PutFrame(frame);
    PutVarRef(var, false);
    m_marshal->PutLong(value);
    return Call(SetProcedure(frame));
}

std::uint16_t Dcal::SetVarDouble(const DcalVarRef& var, double value, std::int32_t frame)
{
    DCAL_BEGIN();
    PutFrame(frame);
    PutVarRef(var, false);
    m_marshal->PutDouble(value);
    return Call(SetProcedure(frame));
}

std::uint16_t Dcal::SetVarString(const DcalVarRef& var, const char* text, std::int32_t frame)
{
    DCAL_BEGIN();
    PutFrame(frame);
    PutVarRef(var, false);
    // The text with its NUL; more than 256 characters never fit the block.
    const char* t = text != nullptr ? text : "";
    // strlen + 1 includes the terminating NUL, which the instrument receives as part of the block.
    m_marshal->PutBlock(t, std::strlen(t) + 1);
    return Call(SetProcedure(frame));
}

std::uint16_t Dcal::GetVarValue(const DcalVarRef& var, std::uint8_t* value, std::int16_t& valueLength,
                                std::int32_t frame)
{
    valueLength = 0;
    DCAL_BEGIN();
    PutFrame(frame);
    PutVarRef(var, false);
    // Selects the procedure by the same frame test as SetProcedure, so it agrees with the frame
    // field PutFrame wrote.
    const std::uint16_t rc = Call(frame >= 0 ? DCAL_X_GET_FRAME_VAR : DCAL_GET_VAR_VALUE);
    if (rc == 0 && value != nullptr) {
        std::memcpy(value, m_reply, static_cast<std::size_t>(m_replyLength) + 1);
        valueLength = m_replyLength;
    }
    return rc;
}

std::uint16_t Dcal::SetErrorCatcher(std::uint8_t state)
{
    DCAL_BEGIN();
    // The option id selects which option DCAL_SET_OPTION changes; GetErrorCatcher reads the same
    // one back.
    m_marshal->PutLong(kDcalErrorCatcher);
    m_marshal->PutByte(state);
    return Call(DCAL_SET_OPTION);
}

std::uint16_t Dcal::GetErrorCatcher(std::uint8_t& state)
{
    state = 0;
    DCAL_BEGIN();
    m_marshal->PutLong(kDcalErrorCatcher);
    std::uint16_t rc = Call(DCAL_GET_INFORMATION);
    if (rc == 0) {
        MarshalReader r(*m_marshal, m_reply, static_cast<std::size_t>(m_replyLength));
        state = r.GetByte();
        if (r.Failed())
            rc = RC_IVRESULT;
    }
    return rc;
}

std::uint16_t Dcal::GetAppInfo(const char* appName, DcalAppInfo& info)
{
    // info is cleared on entry and cleared again if the reply is short, so the caller never sees a
    // partly filled result.
    info = DcalAppInfo{};
    DCAL_BEGIN();
    m_marshal->PutLong(kDcalInfoApplication);
    PutField(*m_marshal, appName, kDcalNameField);
    std::uint16_t rc = Call(DCAL_GET_INFORMATION);
    if (rc == 0) {
        MarshalReader r(*m_marshal, m_reply, static_cast<std::size_t>(m_replyLength));
        for (std::uint8_t& b : info.info)
            b = r.GetByte();
        r.GetBlock(info.signature, sizeof info.signature);
        if (r.Failed()) {
            info = DcalAppInfo{};
            rc = RC_IVRESULT;
        }
    }
    return rc;
}

std::uint16_t Dcal::GetSystemInfo(std::uint8_t bytes[4], std::int32_t& value)
{
    // The reply holds four bytes followed by a long; all outputs stay zero when the request fails.
    std::memset(bytes, 0, 4);
    value = 0;
    DCAL_BEGIN();
    m_marshal->PutLong(kDcalInfoSystem);
    std::uint16_t rc = Call(DCAL_GET_INFORMATION);
    if (rc == 0) {
        MarshalReader r(*m_marshal, m_reply, static_cast<std::size_t>(m_replyLength));
        for (int i = 0; i < 4; ++i)
            bytes[i] = r.GetByte();
        value = r.GetLong();
        if (r.Failed())
            rc = RC_IVRESULT;
    }
    return rc;
}

std::uint16_t Dcal::SetNextStatement(std::int32_t haltPoint)
{
    DCAL_BEGIN();
    m_marshal->PutLong(haltPoint);
    return Call(DCAL_SET_NEXT_STATEMENT);
}

std::uint16_t Dcal::GetFrames(std::int32_t first, std::int16_t& total, std::vector<DcalFrame>& frames)
{
    total = 0;
    frames.clear();
    DCAL_BEGIN();
    m_marshal->PutLong(first);
    std::uint16_t rc = Call(DCAL_X_FRAMES);
    if (rc != 0)
        return rc;
    MarshalReader r(*m_marshal, m_reply, static_cast<std::size_t>(m_replyLength));
    total = r.GetShort();
    const std::int16_t n = r.GetShort();
    // A count beyond the block or the total is a damaged reply.
    if (r.Failed() || total < 0 || n < 0 || n > static_cast<std::int16_t>(kDcalFramesPerBlock) || n > total ||
        r.Left() < static_cast<std::size_t>(n) * 8) {
        total = 0;
        return RC_IVRESULT;
    }
    for (std::int16_t i = 0; i < n; ++i) {
        DcalFrame f;
        f.routine = r.GetLong();
        f.position = r.GetLong();
        frames.push_back(f);
    }
    return 0;
}

std::uint16_t Dcal::GetLastError(std::int32_t& code, std::int32_t& address)
{
    code = 0;
    address = -1;
    DCAL_BEGIN();
    m_marshal->PutLong(kDcalInfoLastError);
    std::uint16_t rc = Call(DCAL_GET_INFORMATION);
    if (rc == 0) {
        MarshalReader r(*m_marshal, m_reply, static_cast<std::size_t>(m_replyLength));
        code = r.GetLong();
        address = r.GetLong();
        if (r.Failed())
            rc = RC_IVRESULT;
    }
    return rc;
}

std::uint16_t Dcal::GetNotification(std::uint8_t& waitState, std::int32_t& position)
{
    // 'U' is what the caller sees when there is no connection, no notification (rc 0 with no data)
    // or a failure. position changes only when a wait-state notification decodes fully.
    waitState = 'U';
    if (!m_marshal || !m_scl.IsConnected())
        return 0;
    std::uint8_t kind = 0;
    std::int16_t length = 0;
    const std::uint16_t rc = m_scl.GetNotify(kind, length, m_reply);
    if (rc != 0 || length <= 0)
        return rc;
    // Any notification other than a wait state is reported as RC_IVPARAM, and its data is dropped.
    if (kind != DCAL_NOTIFY_WAIT_STATE)
        return RC_IVPARAM;
    MarshalReader r(*m_marshal, m_reply, static_cast<std::size_t>(length));
    const std::uint8_t state = r.GetByte();
    const std::int32_t pc = r.GetLong();
    if (r.Failed())
        return RC_IVRESULT;
    waitState = state;
    position = pc;
    return 0;
}

std::uint16_t Dcal::ConvertLong(std::int32_t& value) const
{
    if (!m_marshal)
        return RC_NOTINIT;
    // Applies the current marshal's long mapping to the value in place; before Open this returns
    // RC_NOTINIT and leaves the value unchanged.
    value = m_marshal->MapLong(value);
    return 0;
}

std::uint16_t Dcal::ConvertShort(std::int16_t& value) const
{
    if (!m_marshal)
        return RC_NOTINIT;
    value = m_marshal->MapShort(value);
    return 0;
}

std::uint16_t Dcal::ConvertDouble(double& value) const
{
    if (!m_marshal)
        return RC_NOTINIT;
    value = m_marshal->MapDouble(value);
    return 0;
}
