// Frames of the remote procedure call link, both directions, both forms.
//
// A frame is a lead character and encoded bytes; the terminator carriage
// return, line feed is added and removed by the transports.
//
//   lead  '~' request, ASCII    '$' request, binary
//         '>' reply, ASCII      '#' reply, binary
//
// ASCII form: every byte as two upper-case hexadecimal digits, high nibble
// first.  Binary form: every byte as itself, except 0x0D sent as 0xDD 0x02
// and 0xDD sent as 0xDD 0xDD (so no carriage return ever appears inside).
//
// Request: header byte (transaction number in bits 0-2), procedure byte, and,
// when there are parameters, the parameter bytes and their checksum (sum
// modulo 256).  Reply: header byte, return code byte, and, when the return
// code is 0 and there are results, the result bytes and their checksum.
// Notifications of the target use the request layout.
//
// The encoders serve the environment's requests and the target's replies;
// the decoders beside them serve both sides and the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace scl {

inline constexpr char kLeadAsciiRequest = '~';
inline constexpr char kLeadBinaryRequest = '$';
inline constexpr char kLeadAsciiReply = '>';
inline constexpr char kLeadBinaryReply = '#';

// Longest frame, lead and encoded characters, without the terminator.
inline constexpr std::size_t kFrameBufferSize = 549;

inline constexpr std::uint8_t kBinaryEscape = 0xDD;
inline constexpr std::uint8_t kTransactionMask = 0x07;

// Codes that this layer itself gives.
inline constexpr std::uint16_t kRcOk = 0;
inline constexpr std::uint16_t kRcFormat = 10018;
inline constexpr std::uint16_t kRcChecksum = 10019;
inline constexpr std::uint16_t kRcOverrun = 10021;

inline bool IsRequestLead(char c) { return c == kLeadAsciiRequest || c == kLeadBinaryRequest; }
inline bool IsReplyLead(char c) { return c == kLeadAsciiReply || c == kLeadBinaryReply; }
inline bool IsBinaryLead(char c) { return c == kLeadBinaryRequest || c == kLeadBinaryReply; }

std::uint8_t Checksum(const std::uint8_t* data, std::size_t length);

// Appends the encoding of `length` bytes.
void EncodeBytes(bool binary, const std::uint8_t* data, std::size_t length, std::string& out);
inline void EncodeByte(bool binary, std::uint8_t b, std::string& out) { EncodeBytes(binary, &b, 1, out); }

// Reads encoded bytes one at a time from a frame's characters.  A malformed
// encoding (a non-hexadecimal digit, a lone last digit, an escape at the
// very end) stops it with Failed() set; nothing is read past the end.
class ByteReader {
public:
    ByteReader(const char* chars, std::size_t length, bool binary)
        : m_p(chars), m_end(chars + length), m_binary(binary)
    {
    }
    bool AtEnd() const { return m_p >= m_end; }
    bool Failed() const { return m_failed; }
    std::size_t CharsLeft() const { return static_cast<std::size_t>(m_end - m_p); }
    // False at the end or on a malformed encoding.
    bool Next(std::uint8_t& b);

private:
    const char* m_p;
    const char* m_end;
    bool m_binary;
    bool m_failed = false;
};

// Decodes all of `chars` into `out` (at most `capacity` bytes).  Returns 0,
// 10018 for a malformed encoding or 10021 when it does not fit.
std::uint16_t DecodeBytes(bool binary, const char* chars, std::size_t length, std::uint8_t* out,
                          std::size_t capacity, std::size_t& count);

// The return code byte: codes below 48 travel as themselves, the codes 9984
// to 10191 as 10239 - code.
std::uint16_t DecodeReturnCode(std::uint8_t b);
// False for a code that has no byte.
bool EncodeReturnCode(std::uint16_t rc, std::uint8_t& b);

// Whole frames, without terminator.
std::string BuildRequest(bool binary, std::uint8_t header, std::uint8_t procedure,
                         const std::uint8_t* params, std::size_t length);
std::string BuildReply(bool binary, std::uint8_t header, std::uint16_t rc, const std::uint8_t* results,
                       std::size_t length);

// A request or notification as the receiving side sees it.
struct Request {
    bool binary = false;
    std::uint8_t header = 0;
    std::uint8_t procedure = 0;
    std::vector<std::uint8_t> data;  // without the checksum
};
// 0, 10018 (not a request, too short, malformed) or 10019.
std::uint16_t ParseRequest(const char* frame, std::size_t length, Request& request);

// A reply as the environment sees it.
struct Reply {
    bool binary = false;
    std::uint8_t header = 0;
    bool hasReturnCode = false;
    std::uint16_t rc = 0;
    std::vector<std::uint8_t> data;  // without the checksum
};
// 0, 10018 or 10019.  The return code inside is not the function's result.
std::uint16_t ParseReply(const char* frame, std::size_t length, Reply& reply);

// A frame for traces: an ASCII frame as it is, a binary one as its lead
// character and its other characters in hexadecimal; at most 512 of them.
std::string TraceForm(const char* frame, std::size_t length);
// Characters in hexadecimal, at most 512 of them.
std::string HexForm(const char* chars, std::size_t length);

}  // namespace scl
