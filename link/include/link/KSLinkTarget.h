// The target's end of the link: what the instrument simulator, and a stand-in
// for an instrument on the far end of a serial line, do with frames.
//
// On shared memory the target creates the block and the four named objects
// (replacing any that a killed simulator left behind), takes the
// environment's frames from the outgoing half after KSD_FROM_EVENT, and
// appends its replies and notifications to the incoming half, setting
// KSD_TO_EVENT.  On a serial line it reads frames up to their carriage
// return and writes frames with the terminator.
//
// Frames are encoded and decoded with KSSclFrame.h; parameter blocks are read
// with MarshalReader.
#pragma once

#include <cstdint>
#include <string>

#include "link/KSHost.h"
#include "link/KSScl.h"

class TargetLink {
public:
    TargetLink() = default;
    TargetLink(const TargetLink&) = delete;
    TargetLink& operator=(const TargetLink&) = delete;
    ~TargetLink() { Close(); }

    // Creator role on shared memory.
    bool CreateShm();
    // A serial line whose file descriptor the caller owns (a pseudo-terminal
    // master, for instance); it must stay open while the link is used.
    void AttachSerial(int fd);
    void Close();

    // The next frame from the environment, without its terminator; false
    // when none came within `timeoutMs` (kshost::kWaitForever: no limit).
    bool ReadFrame(std::string& frame, std::uint32_t timeoutMs);
    // Sends a frame and the terminator; false when it does not fit (shared
    // memory) or cannot be written.
    bool SendFrame(const std::string& frame);
    // Sends characters as they are (the tests' hostile frames).
    bool SendRaw(const std::string& chars);

    KSD_ShMemConn* Block() const { return m_block; }
    kshost::NamedMutex& ToMutex() { return m_toMutex; }
    kshost::NamedMutex& FromMutex() { return m_fromMutex; }
    int SerialFd() const { return m_fd; }

private:
    bool TakeShmFrame(std::string& frame);
    bool TakeBufferedFrame(std::string& frame);

    kshost::SharedMemory m_mapping;
    KSD_ShMemConn* m_block = nullptr;
    kshost::NamedEvent m_fromEvent, m_toEvent;
    kshost::NamedMutex m_fromMutex, m_toMutex;
    int m_fd = -1;
    std::string m_pending;  // characters read but not yet framed
};
