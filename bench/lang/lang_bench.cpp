// The language service on a large program (bench/compile/gen.py's 56k
// lines): a one-character change to its diagnostics, completion at the end
// of the file and hover, first called directly, then through ksls as an
// editor sees them, with the server's resident memory.
//
// usage: lang_bench BIG.kss [KSLS]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lang/KSLangService.h"
#include "support/framed_peer.h"

using nlohmann::json;
using Clock = std::chrono::steady_clock;
extern char** environ;

namespace {

// Converts a clock duration to fractional milliseconds, so 1500 microseconds gives 1.5.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the times by value and sorts that copy. The median is element size / 2, so for 20 runs it
// is index 10, the upper of the two middle values. The vector must not be empty; every call here
// passes 20 or 50 runs.
void Report(const char* what, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    std::printf("%-44s median %8.2f ms   fastest %8.2f ms   (%zu runs)\n", what, times[times.size() / 2],
                times.front(), times.size());
}

// Only `step` is timed, once per run. Whatever state the runs share lives in the lambda's
// captures, such as the `inserted` toggle below.
void Measure(const char* what, int runs, const std::function<void()>& step)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        step();
        times.push_back(Ms(Clock::now() - start));
    }
    Report(what, times);
}

// The program with one line more at the end of its last routine, where the
// user types: "  MMI_Pr".
struct Fixture {
    std::string text;
    // Column 8 is the length of "  MMI_Pr", so completion is asked for right after the typed
    // prefix.
    kslang::Position typing;  // the end of that line
    kslang::Position name;    // a routine's name in the last routine's last call
    kslang::Position change;  // where the one-character change goes
};

// Reads the file in binary mode and splits it on '\n', so any '\r' stays at the end of its line.
// It then rebuilds the text with '\n' after every line, including the last.
Fixture Load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    Fixture f;
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(ss, line))
        lines.push_back(line);
    int last = int(lines.size()) - 1;
    while (last > 0 && lines[last].rfind("End G", 0) != 0)
        --last;
    // The new line goes before that "End G" line and becomes the routine's last line; "End G"
    // moves down one.
    lines.insert(lines.begin() + last, "  MMI_Pr");
    f.typing = {last, 8};
    // The line just above the inserted one. The hover position and the change position are both
    // taken from it.
    int call = last - 1;
    // One column past the first 'F' on that line. If the first 'F' is at index 7, the column is 8,
    // inside the name.
    f.name = {call, int(lines[call].find('F')) + 1};
    // Column 2, just after a two-space indent, is where the toggled character goes.
    f.change = {call, 2};
    for (const std::string& l : lines)
        f.text += l + "\n";
    return f;
}

class Server {
public:
    explicit Server(const std::string& binary) : peer(binary) {}
    void Send(const json& m) { peer.Send(m); }
    // The next message; null after a minute without one.
    json Next()
    {
        // A discarded value from the peer becomes null. `Until` takes null as the end of the
        // stream.
        json j = peer.Next(std::chrono::minutes(1));
        return j.is_discarded() ? json() : j;
    }
    // Reads messages and drops every one that `wanted` rejects, such as notifications that arrive
    // while a reply is awaited. Returns null once `Next` does.
    json Until(const std::function<bool(const json&)>& wanted)
    {
        for (json j = Next(); !j.is_null(); j = Next())
            if (wanted(j))
                return j;
        return json();
    }
    // Finds the line of /proc/<pid>/status that starts with `key`. For "VmRSS:    51200 kB", stol
    // skips the blanks and stops at " kB", giving 51200. Returns -1 if the key is not there.
    long Memory(const char* key) const
    {
        std::ifstream status("/proc/" + std::to_string(peer.Pid()) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(key, 0) == 0)
                return std::stol(line.substr(std::string(key).size()));
        return -1;
    }

    FramedPeer peer;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: lang_bench BIG.kss [KSLS]\n");
        return 2;
    }
    char resolved[4096];
    const std::string path = realpath(argv[1], resolved) ? resolved : argv[1];
    const Fixture f = Load(path);
    std::printf("program: %s, %zu bytes\n\n", path.c_str(), f.text.size());

    kslang::CKSLangService service;
    service.OpenDocument(path, f.text);
    // The first analysis runs outside the timing, so the measured runs start from a document
    // already analysed.
    service.Diagnostics(path);
    // True while the 'x' is in the text. Runs alternate between inserting it and removing it, so
    // after an even number of runs (20 here) the text is the original again.
    bool inserted = false;
    Measure("service: one-character change to diagnostics", 20, [&] {
        // Type a character, or take it away again: both are a change.
        kslang::Position end = f.change;
        if (inserted)
            ++end.column;
        service.ChangeDocument(path, {f.change, end}, inserted ? "" : "x");
        inserted = !inserted;
        service.Diagnostics(path);
    });
    // The parts of it: the tolerant reading of the changed text alone.
    Measure("service: one-character change, reading only", 20, [&] {
        kslang::Position end = f.change;
        if (inserted)
            ++end.column;
        service.ChangeDocument(path, {f.change, end}, inserted ? "" : "x");
        inserted = !inserted;
    });
    Measure("service: completion at the end of the file", 50, [&] { service.Complete(path, f.typing); });
    // The lambda is called at once. It gives the hover's first line, or "none"; its c_str stays
    // valid until the end of the printf statement.
    std::printf("  (%zu names offered; hover: %s)\n", service.Complete(path, f.typing).items.size(),
                [&] {
                    kslang::Hover h;
                    return service.HoverAt(path, f.name, &h) ? h.text.substr(0, h.text.find('\n')) : std::string("none");
                }().c_str());
    kslang::Hover hover;
    Measure("service: hover", 50, [&] { service.HoverAt(path, f.name, &hover); });

    // Without a ksls path, only the in-process service is measured.
    if (argc < 3)
        return 0;
    Server server(argv[2]);
    const std::string uri = "file://" + path;
    server.Send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", {{"capabilities", json::object()}}}});
    // The initialize reply is the first message that carries an id.
    server.Until([](const json& j) { return j.contains("id"); });
    server.Send({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
                 {"params", {{"textDocument", {{"uri", uri}, {"languageId", "kestrel"}, {"version", 1}, {"text", f.text}}}}}});
    auto diagnostics = [](const json& j) { return j.value("method", "") == "textDocument/publishDiagnostics"; };
    // Waits for the first diagnostics, so the timed changes start after the server's first
    // analysis.
    server.Until(diagnostics);
    // The server holds its own fresh copy of the text, so the toggle starts again from "no x".
    // Each didChange raises the version by one.
    inserted = false;
    int version = 1;
    Measure("ksls: one-character change to diagnostics", 20, [&] {
        json range = {{"start", {{"line", f.change.line}, {"character", f.change.column}}},
                      {"end", {{"line", f.change.line}, {"character", f.change.column + (inserted ? 1 : 0)}}}};
        server.Send({{"jsonrpc", "2.0"}, {"method", "textDocument/didChange"},
                     {"params", {{"textDocument", {{"uri", uri}, {"version", ++version}}},
                                 {"contentChanges", {{{"range", range}, {"text", inserted ? "" : "x"}}}}}}});
        inserted = !inserted;
        // Any diagnostics notification ends the run; its version is not checked.
        server.Until(diagnostics);
    });
    // Request ids start at 11, so they differ from initialize's id of 1.
    int id = 10;
    auto request = [&](const char* method, const kslang::Position& p) {
        const int mine = ++id;
        server.Send({{"jsonrpc", "2.0"}, {"id", mine}, {"method", method},
                     {"params", {{"textDocument", {{"uri", uri}}}, {"position", {{"line", p.line}, {"character", p.column}}}}}});
        // Waits for the reply with this request's own id and drops everything in between.
        server.Until([mine](const json& j) { return j.contains("id") && j["id"] == mine; });
    };
    Measure("ksls: completion at the end of the file", 50, [&] { request("textDocument/completion", f.typing); });
    Measure("ksls: hover", 50, [&] { request("textDocument/hover", f.name); });
    // VmRSS is the current resident set and VmHWM its peak, both in kB.
    std::printf("ksls resident memory with the file open: %ld kB (peak %ld kB)\n", server.Memory("VmRSS:"),
                server.Memory("VmHWM:"));
    // The exit notification is sent only after the shutdown reply has arrived.
    server.Send({{"jsonrpc", "2.0"}, {"id", 99}, {"method", "shutdown"}});
    server.Until([](const json& j) { return j.contains("id"); });
    server.Send({{"jsonrpc", "2.0"}, {"method", "exit"}});
    return 0;
}
