// A program that speaks JSON messages framed by a Content-Length header on
// its standard input and output, as the language server and the debug
// adapter do: started with pipes, read with a time limit, killed at the end
// unless it has been waited for.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

extern char** environ;

class FramedPeer {
public:
    explicit FramedPeer(const std::string& program)
    {
        int toPeer[2], fromPeer[2];
        if (pipe2(toPeer, O_CLOEXEC) != 0)
            return;
        if (pipe2(fromPeer, O_CLOEXEC) != 0) {
            close(toPeer[0]);
            close(toPeer[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toPeer[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromPeer[1], 1);
        std::string name = program;
        char* argv[] = {name.data(), nullptr};
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(toPeer[0]);
        close(fromPeer[1]);
        m_in = toPeer[1];
        m_out = fromPeer[0];
    }
    ~FramedPeer()
    {
        CloseInput();
        if (m_pid > 0 && !m_waited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            close(m_out);
    }
    FramedPeer(const FramedPeer&) = delete;
    FramedPeer& operator=(const FramedPeer&) = delete;

    pid_t Pid() const { return m_pid; }
    static std::string Frame(const std::string& body)
    {
        return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    // Writes all of `bytes`; false when the peer takes them no more.
    bool Write(const std::string& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = m_in < 0 ? -1 : write(m_in, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return false;
            done += std::size_t(n);
        }
        return true;
    }
    bool Send(const nlohmann::json& message) { return Write(Frame(message.dump())); }
    void CloseInput()
    {
        if (m_in >= 0)
            close(m_in);
        m_in = -1;
    }

    // The next message; a discarded value when none comes within `limit`,
    // the output ends, or the body is no JSON.
    nlohmann::json Next(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            const std::size_t end = m_buffer.find("\r\n\r\n");
            if (end != std::string::npos) {
                const std::size_t length = std::stoul(m_buffer.substr(m_buffer.find(':') + 1));
                if (m_buffer.size() >= end + 4 + length) {
                    nlohmann::json j = nlohmann::json::parse(m_buffer.substr(end + 4, length), nullptr, false);
                    m_buffer.erase(0, end + 4 + length);
                    return j;
                }
            }
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     deadline - std::chrono::steady_clock::now()).count());
            pollfd p{m_out, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0)
                return nlohmann::json::value_t::discarded;
            char chunk[65536];
            const ssize_t n = read(m_out, chunk, sizeof chunk);
            if (n <= 0)
                return nlohmann::json::value_t::discarded;
            m_buffer.append(chunk, std::size_t(n));
        }
    }
    // Exit status, waiting at most 10 s; -1 when it does not end.
    int Wait()
    {
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_waited = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(10000);
        }
        return -1;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    bool m_waited = false;
    std::string m_buffer;
};
