// Calls on the connection: numbered requests, replies matched by their
// transaction number, checksums, notifications and the statistics.
#include "link/KSScl.h"

#include <cstring>
#include <string>

#include "util/KSReturnCodes.h"
#include "trace/KSTrace.h"

SclConnection::SclConnection()
{
    KSTraceRegisterChannel(TRC_SCL, m_traceScl);
    KSTraceRegisterChannel(TRC_SCL_STATISTICS, m_traceStats);
}

SclConnection::~SclConnection()
{
    // Whoever drew the indicators may be gone by now.
    m_indicators = {};
    // Only the transport that m_simulator names is closed.
    if (m_simulator)
        CloseSimulatorLink();
    else
        CloseSerialPort();
}

SclConnection& SclConnection::Instance()
{
    // A function-local static gives one connection per process, built on the first call.
    static SclConnection connection;
    return connection;
}

void SclConnection::SetTrace(bool scl, bool statistics)
{
    m_traceScl = scl ? 1 : 0;
    m_traceStats = statistics ? 1 : 0;
}

void SclConnection::SetReplyTimeout(std::uint32_t ms, SclAbortCallback abort)
{
    m_timeOut = ms;
    m_abort = std::move(abort);
}

std::uint16_t SclConnection::OpenConnection(const char* portName, int& speedIndex)
{
    if (m_traceScl) {
        TestPt tp;
        tp << "OpenConnection ( " << (portName != nullptr ? portName : "") << ", " << speedIndex << " )";
    }
    std::uint16_t rc;
    if (IsSimulatorPort(portName))
        rc = OpenSimulatorLink();
    else
        rc = OpenSerialPort(portName, speedIndex);
    // Each open restarts transaction numbers at 1 and the notify sequence at 0, and requests go
    // out in binary form.
    m_header = 1;
    m_lastNotifyHeader = 0;
    m_binaryRequest = true;
    if (m_traceStats) {
        m_stats = SclStatistics{};
        // Statistics are reset only while their trace is on; TimeMin starts high so that the first
        // timed call replaces it.
        m_stats.TimeMin = 100000000;
    }
    return rc;
}

std::vector<std::string> SclConnection::StatisticsBlock() const
{
    const SclStatistics& s = m_stats;
    auto line = [](const char* label, std::uint32_t value) { return std::string(label) + std::to_string(value); };
    // The mean is shown as - before any call, which keeps 0 out of the division.
    const std::string mean = s.NrRPCs < 1 ? std::string("-") : std::to_string(s.TimeSum / s.NrRPCs);
    return {
        "=== Statistics ===================================",
        line("NrRPCs             : ", s.NrRPCs),
        line("NrReplyTimeOuts    : ", s.NrReplyTimeOuts),
        line("NrRPCErrs          : ", s.NrRPCErrs),
        line("NrFromMutexTimeOuts: ", s.NrFromMutexTimeOuts),
        line("NrToMutexTimeOuts  : ", s.NrToMutexTimeOuts),
        line("NrRcvReplyMutexTOut: ", s.NrRcvReplyMutexTOut),
        line("NrRcvReplyQueOvFlow: ", s.NrRcvReplyQueOvFlow),
        line("NrRcvRequeQueOvflow: ", s.NrRcvRequeQueOvflow),
        line("NrMissedNotifies   : ", s.NrMissedNotifies),
        "Timings            :  min " + std::to_string(s.TimeMin) + ", max " + std::to_string(s.TimeMax) + ", sum " +
            std::to_string(s.TimeSum) + ", mean " + mean,
        line("SumDataSend        : ", s.SumDataSend),
        line("SumDataReceived    : ", s.SumDataReceived),
    };
}

std::uint16_t SclConnection::CloseConnection()
{
    if (m_connected && m_traceStats) {
        TestPt tp;
        for (const std::string& l : StatisticsBlock())
            tp << l << "\n";
    }
    return m_simulator ? CloseSimulatorLink() : CloseSerialPort();
}

std::uint16_t SclConnection::CallProcedure(std::uint8_t procedure, const std::uint8_t* params, std::int16_t& length,
                                           std::uint8_t* result)
{
    std::uint16_t rc = 0;
    // result[0] is cleared first so that every early return leaves an empty result.
    result[0] = 0;
    if (!m_connected) {
        length = 0;
        ++m_stats.NrRPCErrs;
        return BAS_COM_NOCONN_ERR;
    }
    ++m_stats.NrRPCs;
    const std::uint32_t start = kshost::TickMs();

    // The request.
    const std::uint8_t header = m_header & scl::kTransactionMask;
    const std::uint8_t sent = header;
    // The next call takes the following number, wrapping to 0 after the largest value the mask
    // allows; sent keeps this call's number for matching.
    m_header = static_cast<std::uint8_t>((header + 1) & scl::kTransactionMask);
    // Parameters are ignored when length is zero or negative or params is null.
    const std::size_t paramLength = length > 0 && params != nullptr ? static_cast<std::size_t>(length) : 0;
    const std::string request = scl::BuildRequest(m_binaryRequest, header, procedure, params, paramLength);
    if (request.size() > scl::kFrameBufferSize) {
        rc = BAS_COM_BUF_OVERRUN_ERR;
    } else {
        std::memcpy(m_frame, request.data(), request.size());
        m_frame[request.size()] = '\0';
        rc = SendRequest(m_frame, static_cast<int>(request.size()));
        // The count includes the terminator characters that SendRequest adds.
        m_stats.SumDataSend += static_cast<std::uint32_t>(request.size()) + m_termLength;
    }
    if (rc != 0) {
        length = 0;
        ++m_stats.NrRPCErrs;
        return rc;
    }

    // Wait for the reply with the same transaction number.
    length = -1;
    int received = 0;
    const char* chars = m_frame;
    std::size_t charCount = 0;
    rc = EnterReceiveMutex(300);
    if (rc != 0) {
        ++m_stats.NrRcvReplyMutexTOut;
        if (m_traceScl) {
            TestPt tp;
            tp << "*** Failed to enter ReceiveReply ***";
        }
    } else {
        // The whole wait may last twice the reply time-out, for example 2000 ms for an m_timeOut
        // of 1000; kForever leaves it without limit.
        const std::uint64_t waitTime =
            m_timeOut == kForever ? UINT64_MAX : static_cast<std::uint64_t>(m_timeOut) * 2;
        const std::uint32_t loopStart = kshost::TickMs();
        std::uint32_t nextCheck = m_abortInterval;
        bool found = false;
        while (rc == 0 && !found && kshost::TickMs() - loopStart < waitTime) {
            // A target that keeps sending late replies ends a wait without
            // limit only through the abort callback.
            const std::uint32_t elapsed = kshost::TickMs() - loopStart;
            if (m_timeOut == kForever && elapsed > nextCheck) {
                if (!Abort(elapsed))
                    break;
                nextCheck += m_abortInterval;
            }
            rc = ReceiveReply(m_frame, scl::kFrameBufferSize, received);
            if (rc != 0)
                break;
            m_stats.SumDataReceived += static_cast<std::uint32_t>(received) + 2;
            // The lead character sets the form of the reply. A form other than the request's, or a
            // frame too short to hold a header (lead plus one character, or lead plus two hex
            // digits), is a format error.
            if (received > 0 && m_frame[0] == scl::kLeadAsciiReply)
                m_binaryReceive = false;
            else if (received > 0 && m_frame[0] == scl::kLeadBinaryReply)
                m_binaryReceive = true;
            else
                rc = BAS_COM_FORMAT_ERR;
            if (m_binaryReceive != m_binaryRequest || received < 2)
                rc = BAS_COM_FORMAT_ERR;
            if (!m_binaryReceive && received < 3)
                rc = BAS_COM_FORMAT_ERR;
            if (rc != 0)
                break;
            scl::ByteReader reader(m_frame + 1, static_cast<std::size_t>(received - 1), m_binaryReceive);
            std::uint8_t replyHeader = 0;
            if (!reader.Next(replyHeader)) {
                rc = BAS_COM_FORMAT_ERR;
                break;
            }
            const std::uint8_t got = replyHeader & scl::kTransactionMask;
            if (got != sent && m_traceScl) {
                TestPt tp;
                tp << "*** TrNr mismatch " << "- sent: " << int(sent) << ", rcvd: " << int(got);
            }
            if (got == sent) {
                found = true;
                // chars points past the header: received - 1 characters followed the lead, and
                // CharsLeft of them are still unread.
                chars = m_frame + 1 + (static_cast<std::size_t>(received - 1) - reader.CharsLeft());
                charCount = reader.CharsLeft();
            } else if (static_cast<std::uint8_t>((sent - got) & scl::kTransactionMask) == 1) {
                continue;  // a late reply to the call before: dropped
            } else {
                rc = KSD_BAS_COM_TRANSID_ERR;
            }
        }
        // Leaving the loop with no match and no error means the wait ran out or the abort callback
        // stopped it.
        if (!found && rc == 0) {
            rc = BAS_COM_TIME_OUT_ERR;
            result[0] = 0;
        }
        LeaveReceiveMutex();
    }

    // The return code and the results.
    scl::ByteReader reader(chars, charCount, m_binaryReceive);
    // When nothing matched, charCount is 0 and the reader is at its end, so no return code is
    // read. A reply holding only its header succeeds with no results.
    if (rc == 0 && !reader.AtEnd()) {
        std::uint8_t rcByte = 0;
        rc = reader.Next(rcByte) ? scl::DecodeReturnCode(rcByte) : std::uint16_t{BAS_COM_FORMAT_ERR};
    }
    // A nonzero return code, or a reply that ends after its return code, gives length 0.
    if (rc != 0 || reader.AtEnd()) {
        length = 0;
        result[0] = 0;
    } else {
        std::size_t count = 0;
        std::uint8_t b;
        // Every remaining character must decode. Stopping at the buffer size with characters left,
        // a decoding failure, or a missing checksum byte is a format error.
        while (count < scl::kFrameBufferSize && reader.Next(b))
            result[count++] = b;
        if (reader.Failed() || !reader.AtEnd() || count == 0) {
            rc = BAS_COM_FORMAT_ERR;
            length = 0;
            result[0] = 0;
        } else {
            // The last byte is the checksum and is overwritten with 0, which ends the data. For
            // bytes 01 02 03 the data is 01 02, whose sum 03 matches, so length is 2.
            const std::uint8_t checksum = result[count - 1];
            result[count - 1] = 0;
            length = static_cast<std::int16_t>(count - 1);
            if (scl::Checksum(result, count - 1) != checksum) {
                // A bad checksum leaves the data in result but reports length -1.
                length = -1;
                rc = BAS_COM_CHKSUM_ERR;
            }
        }
    }

    // Only calls that got their request sent are timed, including those that fail after that.
    const std::uint32_t elapsed = kshost::TickMs() - start;
    if (elapsed < m_stats.TimeMin)
        m_stats.TimeMin = elapsed;
    if (elapsed > m_stats.TimeMax)
        m_stats.TimeMax = elapsed;
    m_stats.TimeSum += elapsed;
    if (rc != 0)
        ++m_stats.NrRPCErrs;
    return rc;
}

std::uint16_t SclConnection::GetNotify(std::uint8_t& kind, std::int16_t& length, std::uint8_t* buffer)
{
    if (!m_connected)
        return BAS_COM_NOCONN_ERR;
    // The outputs are set to their failure values before the receive starts.
    kind = 0xFF;
    length = -1;
    buffer[0] = 0;
    const std::uint32_t start = kshost::TickMs();
    // Only a short 50 ms wait for the receive mutex, so a poll gives up quickly while another read
    // holds it.
    std::uint16_t rc = EnterReceiveMutex(50);
    if (rc != 0) {
        if (m_traceScl) {
            TestPt tp;
            tp << "*** Failed to enter ReceiveRequest after " << (kshost::TickMs() - start) << " ms ***";
        }
        return rc;
    }
    int received = 0;
    // The frame is read straight into the caller's buffer, which therefore needs room for
    // kFrameBufferSize characters.
    char* frame = reinterpret_cast<char*>(buffer);
    rc = ReceiveRequest(frame, scl::kFrameBufferSize, received);
    LeaveReceiveMutex();
    if (rc != 0)
        return rc;

    if (received > 0 && frame[0] == scl::kLeadAsciiRequest)
        m_binaryReceive = false;
    else if (received > 0 && frame[0] == scl::kLeadBinaryRequest)
        m_binaryReceive = true;
    else
        return BAS_COM_FORMAT_ERR;
    // The minimum is lead, header and kind: 3 characters in binary form, and 5 in ASCII form,
    // where each byte takes two digits.
    if (received < (m_binaryReceive ? 3 : 5))
        return BAS_COM_FORMAT_ERR;

    // Decoded in place: every byte takes at least one character, so the
    // bytes written never overtake the characters still to be read.
    scl::ByteReader reader(frame + 1, static_cast<std::size_t>(received - 1), m_binaryReceive);
    std::uint8_t header = 0;
    if (!reader.Next(header) || (header & 0x80) != 0)
        return BAS_COM_FORMAT_ERR;
    // A header not above the last one counts as a missed notification, except after a last number
    // of 7. Last 2 then 3 counts nothing, last 3 then 3 counts one, and last 7 then 0 counts
    // nothing.
    if ((m_lastNotifyHeader & scl::kTransactionMask) != 7 &&
        !(m_lastNotifyHeader < (header & scl::kTransactionMask)))
        ++m_stats.NrMissedNotifies;
    m_lastNotifyHeader = header;
    std::uint8_t notifyKind = 0;
    if (!reader.Next(notifyKind))
        return BAS_COM_FORMAT_ERR;
    kind = notifyKind;
    std::size_t count = 0;
    std::uint8_t b;
    while (reader.Next(b))
        buffer[count++] = b;
    if (reader.Failed()) {
        buffer[0] = 0;
        return BAS_COM_FORMAT_ERR;
    }
    // A notification without data succeeds with length 0 and no checksum.
    if (count == 0) {
        length = 0;
        buffer[0] = 0;
        return 0;
    }
    const std::uint8_t checksum = buffer[count - 1];
    buffer[count - 1] = 0;
    length = static_cast<std::int16_t>(count - 1);
    // Unlike CallProcedure, a bad checksum here keeps length at the data's size.
    return scl::Checksum(buffer, count - 1) == checksum ? 0 : BAS_COM_CHKSUM_ERR;
}
