// What the benchmarks that time the debugger against a running orvsim share:
// their loop program, a scratch directory with a namespace of its own, the
// simulator process, and the report of mean and 99th percentile.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "link/KSHost.h"

namespace bench {

// Lines 6 and 7 run once per round of the loop.
inline constexpr const char kLoopProgram[] =
    "program Bench\n"
    "dim n as Integer\n"
    "global sub Main\n"
    "dim i as Integer\n"
    "  for i = 1 to 1000000\n"
    "    n = n + i\n"  // line 6
    "    n = n - 1\n"  // line 7
    "  next\n"
    "end Main\n"
    "end Bench\n";

// A fresh temporary directory, made the working directory, holding
// loop.kss, with KESTREL_IPC_NAMESPACE set to a name of its own; removed
// at the end.
class ScratchDir {
public:
    explicit ScratchDir(const char* name)
    {
        std::string pattern = std::string("/tmp/") + name + ".XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr || ::chdir(pattern.c_str()) != 0)
            return;
        m_path = pattern;
        std::ofstream(m_path + "/loop.kss") << kLoopProgram;
        const std::string ns = name + std::to_string(::getpid());
        ::setenv(kshost::kNamespaceVariable, ns.c_str(), 1);
    }
    ~ScratchDir()
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    bool Ok() const { return !m_path.empty(); }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// orvsim serving one application; ended with SIGTERM (it removes its
// shared objects then) and reaped at the end.
class Simulator {
public:
    Simulator() = default;
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;
    ~Simulator()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
    }
    // Starts it and waits for the first line of its remarks (standard
    // error), which it writes once it serves.
    bool Start(const char* program, const char* application)
    {
        int out[2];
        if (::pipe(out) != 0)
            return false;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 2);
            // what the application writes is of no interest here
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0)
                ::dup2(null, 1);
            ::close(out[0]);
            ::execl(program, program, application, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        if (m_pid < 0) {
            ::close(out[0]);
            return false;
        }
        // Kept open: the simulator's later remarks go there.
        m_out = out[0];
        char c;
        while (::read(m_out, &c, 1) == 1)
            if (c == '\n')
                return true;
        return false;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

// "what   mean x ms   p99 y ms   (n rounds)" from times in microseconds.
inline void Report(const char* what, std::vector<double> us, const char* unit)
{
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double u : us)
        sum += u;
    const double p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    std::printf("%-28s mean %8.3f ms   p99 %8.3f ms   (%zu %s)\n", what, sum / us.size() / 1000.0,
                p99 / 1000.0, us.size(), unit);
}

}  // namespace bench
