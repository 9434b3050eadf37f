/*
 * Encodes and decodes link frames in two forms. In ASCII form each byte becomes two uppercase hex
 * digits; in binary form bytes travel as they are, except that 0x0D and the escape byte are sent
 * as two-character escape pairs. BuildRequest and BuildReply write a lead character, the header,
 * the procedure or return code, then any data and a one-byte additive checksum. ParseRequest,
 * ParseReply and DecodeBytes read frames back through ByteReader, which walks the characters after
 * the lead and latches its first failure. HexForm and TraceForm turn frames into text for traces.
 */
#include "link/KSSclFrame.h"

namespace scl {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 55;
    return -1;
}

}  // namespace

std::uint8_t Checksum(const std::uint8_t* data, std::size_t length)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < length; ++i)
        sum += data[i];
    // The sum is kept modulo 256: bytes FF and 02 give 01.
    return static_cast<std::uint8_t>(sum & 0xFF);
}

void EncodeBytes(bool binary, const std::uint8_t* data, std::size_t length, std::string& out)
{
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t b = data[i];
        if (!binary) {
            out += kHexDigits[b >> 4];
            out += kHexDigits[b & 0x0F];
        } else if (b == 0x0D) {
            out += static_cast<char>(kBinaryEscape);
            out += static_cast<char>(0x02);
        } else if (b == kBinaryEscape) {
            out += static_cast<char>(kBinaryEscape);
            out += static_cast<char>(kBinaryEscape);
        } else {
            out += static_cast<char>(b);
        }
    }
}

bool ByteReader::Next(std::uint8_t& b)
{
    if (m_failed || m_p >= m_end)
        return false;
    if (!m_binary) {
        // A lone last character cannot make a byte, so it fails the reader.
        if (m_end - m_p < 2) {
            m_failed = true;
            return false;
        }
        const int hi = HexValue(m_p[0]);
        const int lo = HexValue(m_p[1]);
        if (hi < 0 || lo < 0) {
            m_failed = true;
            return false;
        }
        b = static_cast<std::uint8_t>(hi * 16 + lo);
        m_p += 2;
        return true;
    }
    const auto c = static_cast<std::uint8_t>(*m_p);
    if (c != kBinaryEscape) {
        b = c;
        ++m_p;
        return true;
    }
    if (m_end - m_p < 2) {
        m_failed = true;
        return false;
    }
    const auto n = static_cast<std::uint8_t>(m_p[1]);
    // An escape followed by any other character still decodes, to 0xFF.
    b = n == 0x02 ? 0x0D : n == kBinaryEscape ? kBinaryEscape : 0xFF;
    m_p += 2;
    return true;
}

std::uint16_t DecodeBytes(bool binary, const char* chars, std::size_t length, std::uint8_t* out,
                          std::size_t capacity, std::size_t& count)
{
    ByteReader reader(chars, length, binary);
    count = 0;
    std::uint8_t b;
    while (reader.Next(b)) {
        // Overrun is reported only when a further byte arrives after capacity bytes are stored.
        if (count >= capacity)
            return kRcOverrun;
        out[count++] = b;
    }
    return reader.Failed() ? kRcFormat : kRcOk;
}

std::uint16_t DecodeReturnCode(std::uint8_t b)
{
    // Codes below 48 pass as they are; bytes 48 to 255 map to 10191 down to 9984, the inverse of
    // EncodeReturnCode.
    return b < 48 ? b : static_cast<std::uint16_t>(10239 - b);
}

bool EncodeReturnCode(std::uint16_t rc, std::uint8_t& b)
{
    if (rc < 48) {
        b = static_cast<std::uint8_t>(rc);
        return true;
    }
    if (rc >= 9984 && rc <= 10191) {
        b = static_cast<std::uint8_t>(10239 - rc);
        return true;
    }
    // Other codes have no byte, so BuildReply sends kRcFormat in their place.
    return false;
}

std::string BuildRequest(bool binary, std::uint8_t header, std::uint8_t procedure, const std::uint8_t* params,
                         std::size_t length)
{
    std::string frame(1, binary ? kLeadBinaryRequest : kLeadAsciiRequest);
    EncodeByte(binary, header, frame);
    EncodeByte(binary, procedure, frame);
    if (length > 0) {
        EncodeBytes(binary, params, length, frame);
        // The checksum byte is sent only with data, so a request without parameters ends after the
        // procedure.
        EncodeByte(binary, Checksum(params, length), frame);
    }
    return frame;
}

std::string BuildReply(bool binary, std::uint8_t header, std::uint16_t rc, const std::uint8_t* results,
                       std::size_t length)
{
    std::string frame(1, binary ? kLeadBinaryReply : kLeadAsciiReply);
    EncodeByte(binary, header, frame);
    std::uint8_t rcByte = 0;
    if (!EncodeReturnCode(rc, rcByte))
        EncodeReturnCode(kRcFormat, rcByte);
    EncodeByte(binary, rcByte, frame);
    if (rc == 0 && length > 0) {
        EncodeBytes(binary, results, length, frame);
        EncodeByte(binary, Checksum(results, length), frame);
    }
    return frame;
}

namespace {

// Decodes the rest of a frame as data followed by its checksum.
std::uint16_t DecodeData(ByteReader& reader, std::vector<std::uint8_t>& data)
{
    data.clear();
    std::uint8_t b;
    while (reader.Next(b))
        data.push_back(b);
    if (reader.Failed())
        return kRcFormat;
    // No data means no checksum to check. A single byte is taken as the checksum of nothing, so it
    // must be 0.
    if (data.empty())
        return kRcOk;
    const std::uint8_t sum = data.back();
    data.pop_back();
    return Checksum(data.data(), data.size()) == sum ? kRcOk : kRcChecksum;
}

}  // namespace

std::uint16_t ParseRequest(const char* frame, std::size_t length, Request& request)
{
    request = Request{};
    if (length < 1 || !IsRequestLead(frame[0]))
        return kRcFormat;
    request.binary = IsBinaryLead(frame[0]);
    ByteReader reader(frame + 1, length - 1, request.binary);
    if (!reader.Next(request.header) || !reader.Next(request.procedure))
        return kRcFormat;
    return DecodeData(reader, request.data);
}

std::uint16_t ParseReply(const char* frame, std::size_t length, Reply& reply)
{
    reply = Reply{};
    if (length < 1 || !IsReplyLead(frame[0]))
        return kRcFormat;
    reply.binary = IsBinaryLead(frame[0]);
    ByteReader reader(frame + 1, length - 1, reply.binary);
    if (!reader.Next(reply.header))
        return kRcFormat;
    std::uint8_t rcByte;
    if (!reader.Next(rcByte))
        return reader.Failed() ? kRcFormat : kRcOk;
    reply.hasReturnCode = true;
    reply.rc = DecodeReturnCode(rcByte);
    // A nonzero code carries no data, so the rest of the frame is not read.
    if (reply.rc != 0)
        return kRcOk;
    return DecodeData(reader, reply.data);
}

std::string HexForm(const char* chars, std::size_t length)
{
    std::string out;
    for (std::size_t i = 0; i < length && i < 512; ++i) {
        const auto b = static_cast<std::uint8_t>(chars[i]);
        out += kHexDigits[b >> 4];
        out += kHexDigits[b & 0x0F];
    }
    return out;
}

std::string TraceForm(const char* frame, std::size_t length)
{
    std::string out;
    if (length == 0)
        return out;
    // Frames not in binary form are shown as they are, up to 513 characters: the lead plus the 512
    // that HexForm would also allow.
    if (!IsBinaryLead(frame[0]))
        return std::string(frame, length > 513 ? 513 : length);
    out += frame[0];
    return out + HexForm(frame + 1, length - 1);
}

}  // namespace scl
