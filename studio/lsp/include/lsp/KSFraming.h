// The framing that the language server and the debug adapter speak on
// their pipes: a "Content-Length: N" header block, an empty line, and N
// bytes of JSON.  Bad framing never ends the reader: a header without a
// usable length, a message longer than 64 MiB, or a body that stops short
// (nothing more arrives within two seconds) is dropped as one Bad message
// and the reading goes on with whatever follows.
#pragma once

#include <cstddef>
#include <string>

namespace ksframe {

class KSFramedChannel {
public:
    enum class Read { Message, End, Bad };

    KSFramedChannel(int inputFd, int outputFd) : in(inputFd), out(outputFd) {}

    // One message's body; End at the end of the input.
    Read ReadMessage(std::string* body, std::string* why);
    // Whether a message (or part of one) waits to be read.
    bool InputWaiting();
    // Reads what is there, waiting at most `timeoutMs` (-1: for ever);
    // false at the end of the input or when nothing came.
    bool Fill(int timeoutMs);
    // Frames and writes one body; false when the peer is gone.
    bool Write(const std::string& body);

private:
    static std::size_t FindContentLength(const std::string& text, std::size_t end);
    static bool IsHeaderLines(const std::string& text);

    int in, out;
    std::string buffer;  // bytes read but not yet taken
    bool eof = false;
};

}  // namespace ksframe
