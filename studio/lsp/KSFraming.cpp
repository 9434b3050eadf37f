/*
 * Frames messages on a pair of file descriptors as a Content-Length header block followed by a
 * body. ReadMessage finds the end of a header block, drops stray bytes before it, parses the
 * length, and waits a bounded time for the body, keeping bytes that arrive early in a shared
 * buffer. Fill adds bytes to that buffer from the input descriptor and sets eof once the input
 * ends. Write sends one framed body in full. A malformed frame yields Bad with a reason so that
 * the caller can keep reading the messages that follow.
 */
#include "lsp/KSFraming.h"

#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace ksframe {

namespace {

// A declared length above 64 MiB is refused before any body bytes are waited for.
constexpr std::size_t kMaxMessage = 64u * 1024 * 1024;
// Once a header has been read, a body that has not arrived within 2 seconds of silence is treated
// as cut short.
constexpr int kBodyWaitMs = 2000;

}  // namespace

// Reads what is there, waiting at most `timeoutMs` (-1: for ever).
bool KSFramedChannel::Fill(int timeoutMs)
{
    // Once read has reported the end of input, no further poll or read is tried.
    if (eof)
        return false;
    pollfd p{in, POLLIN, 0};
    const int ready = poll(&p, 1, timeoutMs);
    // An interrupted poll or read counts as success with no new bytes, so callers simply loop
    // again.
    if (ready < 0 && errno == EINTR)
        return true;
    // A timeout returns false without setting eof, so a later call can still read.
    if (ready <= 0)
        return false;
    char chunk[65536];
    const ssize_t n = read(in, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR)
        return true;
    if (n <= 0) {
        eof = true;
        return false;
    }
    buffer.append(chunk, std::size_t(n));
    return true;
}

// Bytes already buffered count as waiting even if the descriptor has nothing new.
bool KSFramedChannel::InputWaiting()
{
    if (!buffer.empty())
        return true;
    pollfd p{in, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}


// Searches case-insensitively only at positions where the whole key ends at or before `end`, that
// is, within the header block.
std::size_t KSFramedChannel::FindContentLength(const std::string& text, std::size_t end)
{
    static const char kKey[] = "content-length:";
    const std::size_t n = sizeof kKey - 1;
    for (std::size_t i = 0; i + n <= end; ++i)
        if (strncasecmp(text.c_str() + i, kKey, n) == 0)
            return i;
    return std::string::npos;
}

// "Name: value\r\n" lines and nothing else.
bool KSFramedChannel::IsHeaderLines(const std::string& text)
{
    // Empty text passes the check. Text with a final line lacking "\r\n" fails it.
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t stop = text.find("\r\n", start);
        if (stop == std::string::npos)
            return false;
        const std::string line = text.substr(start, stop - start);
        const std::size_t colon = line.find(':');
        // Braces and quotes mark JSON left over from a body, which is never a header line.
        if (colon == std::string::npos || colon == 0 || line.find_first_of("{}\"") != std::string::npos)
            return false;
        start = stop + 2;
    }
    return true;
}

// One message's body. A header block without a usable Content-Length,
// or a body that stops short, is Bad: it is dropped and the reading
// goes on with whatever follows.
KSFramedChannel::Read KSFramedChannel::ReadMessage(std::string* body, std::string* why)
{
    std::size_t headerEnd;
    while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        // A buffer of more than 64 KiB with no blank line is discarded whole.
        if (buffer.size() > 64 * 1024) {
            buffer.clear();
            *why = "header too long";
            return Read::Bad;
        }
        if (!Fill(-1)) {
            // Input ending with only whitespace buffered is a clean End, not a Bad message.
            if (!buffer.empty() && buffer.find_first_not_of(" \r\n\t") != std::string::npos) {
                buffer.clear();
                *why = "input ended inside a header";
                return Read::Bad;
            }
            return Read::End;
        }
    }
    // Bytes left over from a message whose length was wrong stand before
    // the next header: they are dropped as a message of their own.
    const std::size_t key = FindContentLength(buffer, headerEnd);
    // For example, the buffer "}\r\nContent-Length: 2\r\n\r\n{}" gives key 3. The prefix "}\r\n"
    // has no colon, so those 3 bytes are dropped as Bad, and the next call reads the message "{}".
    if (key != std::string::npos && key > 0 && !IsHeaderLines(buffer.substr(0, key))) {
        buffer.erase(0, key);
        *why = "bytes outside a message";
        return Read::Bad;
    }
    const std::string header = buffer.substr(0, headerEnd);
    // Also removes the blank line, so the buffer starts at the body.
    buffer.erase(0, headerEnd + 4);
    long long length = -1;
    std::size_t start = 0;
    // The <= lets the last line, which has no "\r\n" after it, be examined; start then passes the
    // size and ends the loop.
    while (start <= header.size()) {
        std::size_t stop = header.find("\r\n", start);
        if (stop == std::string::npos)
            stop = header.size();
        const std::string line = header.substr(start, stop - start);
        start = stop + 2;
        const std::string key = "content-length:";
        // When there are several Content-Length lines, the last valid one wins.
        if (line.size() >= key.size() && strncasecmp(line.c_str(), key.c_str(), key.size()) == 0) {
            std::size_t i = key.size();
            while (i < line.size() && line[i] == ' ')
                ++i;
            char* end = nullptr;
            errno = 0;
            const long long v = std::strtoll(line.c_str() + i, &end, 10);
            // Trailing characters are refused, so "Content-Length: 12 " with a trailing space
            // gives no length.
            if (end != line.c_str() + i && *end == '\0' && errno == 0 && v >= 0)
                length = v;
        }
    }
    // On either Bad return here, the header has already been removed from the buffer.
    if (length < 0 || std::size_t(length) > kMaxMessage) {
        *why = length < 0 ? "no valid Content-Length" : "message too long";
        return Read::Bad;
    }
    while (buffer.size() < std::size_t(length)) {
        if (!Fill(kBodyWaitMs)) {
            // Any bytes of the short body are discarded along with the rest of the buffer.
            buffer.clear();
            *why = "message shorter than its Content-Length";
            return Read::Bad;
        }
    }
    body->assign(buffer, 0, std::size_t(length));
    buffer.erase(0, std::size_t(length));
    return Read::Message;
}

bool KSFramedChannel::Write(const std::string& body)
{
    // Always written as "Content-Length" with an exact byte count of the body.
    const std::string frame = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = write(out, frame.data() + done, frame.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write is treated as failure, so the loop cannot spin forever.
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

}  // namespace ksframe
