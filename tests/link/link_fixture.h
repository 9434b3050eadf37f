// The fixtures of the link tests: a connection opened on shared memory to a
// target end in the same process, and a scripted responder thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/KSLinkTarget.h"
#include "link/KSScl.h"
#include "link/KSSclFrame.h"
#include "trace/KSTrace.h"
#include "fake_target.h"

// Catches the trace lines of the object's lifetime.
class ScratchLog {
public:
    ScratchLog() : m_file(std::tmpfile()) { KSLog::SetStream(m_file); }
    ~ScratchLog()
    {
        KSLog::SetStream(nullptr);
        if (m_file != nullptr)
            std::fclose(m_file);
    }
    std::vector<std::string> Lines()
    {
        std::vector<std::string> lines;
        if (m_file == nullptr)
            return lines;
        const std::string text = ReadStream(m_file);
        std::size_t start = 0, nl;
        while ((nl = text.find('\n', start)) != std::string::npos) {
            lines.push_back(text.substr(start, nl - start));
            start = nl + 1;
        }
        return lines;
    }

private:
    std::FILE* m_file;
};

// Answers the handshake on `link` while `open` runs.
inline std::uint16_t OpenWithHandshake(TargetLink& link, const std::function<std::uint16_t()>& open)
{
    std::atomic<bool> done{false};
    std::thread t([&] {
        std::string f;
        while (!done.load()) {
            if (link.ReadFrame(f, 20) && f == "~0000")
                link.SendFrame(">00");
        }
    });
    const std::uint16_t rc = open();
    done = true;
    t.join();
    return rc;
}

// Reads each frame that the environment sends, remembers it, and sends what
// `answer` returns for it (nothing when it returns an empty text).
class Responder {
public:
    using Answer = std::function<std::string(const std::string& frame)>;
    Responder(TargetLink& link, Answer answer) : m_link(link), m_answer(std::move(answer))
    {
        m_thread = std::thread([this] {
            std::string f;
            while (!m_stop.load()) {
                if (!m_link.ReadFrame(f, 20))
                    continue;
                {
                    std::lock_guard<std::mutex> g(m_lock);
                    m_frames.push_back(f);
                }
                const std::string out = m_answer(f);
                if (!out.empty())
                    m_link.SendRaw(out);
            }
        });
    }
    ~Responder()
    {
        m_stop = true;
        m_thread.join();
    }
    std::vector<std::string> Frames()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_frames;
    }

private:
    TargetLink& m_link;
    Answer m_answer;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<std::string> m_frames;
    std::thread m_thread;
};

// A reply to `frame` (a request) with the same transaction number and form.
inline std::string ReplyTo(const std::string& frame, std::uint16_t rc, const std::vector<std::uint8_t>& data = {})
{
    scl::Request req;
    scl::ParseRequest(frame.data(), frame.size(), req);
    return scl::BuildReply(req.binary, req.header & 7, rc, data.data(), data.size()) + "\r\n";
}

class ShmLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(target.CreateShm());
        // Long enough for a loaded machine, short for the tests that wait
        // for nothing to come.
        conn.SetReplyTimeout(500);
    }
    void TearDown() override
    {
        conn.CloseConnection();
        target.Close();
        EXPECT_TRUE(ns.Leftovers().empty());
    }
    std::uint16_t Open(const char* port = "ORVSim")
    {
        return OpenWithHandshake(target, [&] {
            int speed = 0;
            return conn.OpenConnection(port, speed);
        });
    }
    // Appends characters to the incoming half as the target would.
    void Incoming(const std::string& chars) { ASSERT_TRUE(target.SendRaw(chars)); }

    IpcNamespace ns;
    TargetLink target;
    SclConnection conn;
};
