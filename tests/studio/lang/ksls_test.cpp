// ksls as a process: a scripted client writes framed messages to its
// standard input and reads its answers, good requests and bad input alike.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/framed_peer.h"
#include "support/testfiles.h"

using nlohmann::json;

extern char** environ;

namespace {

// Client owns a FramedPeer built with the server binary. Outgoing messages are framed with a
// Content-Length header, and answers are read back with a 10 s limit each.
class Client {
public:
    // An ASSERT inside a void function ends only this function, not the whole test.
    void Raw(const std::string& bytes) { ASSERT_TRUE(m_peer.Write(bytes)); }
    void Send(const json& message) { Raw(FramedPeer::Frame(message.dump())); }
    void Request(int id, const std::string& method, const json& params)
    {
        // A request carries an id and expects an answer; Notify leaves the id out, so no answer
        // comes back.
        Send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
    }
    void Notify(const std::string& method, const json& params)
    {
        Send({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
    }
    void CloseInput() { m_peer.CloseInput(); }

    // The next message, or a discarded value after 10 s without one.
    json Next() { return m_peer.Next(std::chrono::seconds(10)); }
    // The answer to request `id`, passing over notifications.
    json Answer(const json& id)
    {
        // At most 50 messages are read, so a server that sends only notifications cannot keep the
        // loop going forever.
        for (int i = 0; i < 50; ++i) {
            json j = Next();
            // contains is tested first because operator[] on a non-const json inserts a null "id"
            // when the key is missing, which would let every notification match Answer(nullptr).
            if (j.is_discarded() || (j.contains("id") && j["id"] == id))
                return j;
        }
        // After 50 unrelated messages the result is a discarded value, the same as a timeout.
        return json::value_t::discarded;
    }
    // The next notification of a method.
    json NextNotification(const std::string& method)
    {
        for (int i = 0; i < 50; ++i) {
            json j = Next();
            if (j.is_discarded() || (j.contains("method") && j["method"] == method))
                return j;
        }
        return json::value_t::discarded;
    }
    // Exit status, waiting at most 10 s; -1 when it does not end.
    int Wait() { return m_peer.Wait(); }

private:
    FramedPeer m_peer{KSLS_BINARY};
};

std::string Uri(const std::string& path) { return "file://" + path; }

json At(const std::string& uri, int line, int character)
{
    // Builds the position parameters that LSP requests share. Line and character count from 0, and
    // character counts UTF-16 units, as the hover case below shows.
    return {{"textDocument", {{"uri", uri}}}, {"position", {{"line", line}, {"character", character}}}};
}

const char kProgram[] =
    "program Demo\n"
    "global sub Main\n"
    "  MMI_PrintStr(1, 2, \"\xC3\xA9\xF0\x9D\x84\x9E\", True)\n"
    "  dim late as Integr\n"
    "end Main\n"
    "end\n";

class KslsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own directory and its own document.
        dir = MakeTempDir();
        path = dir + "/demo.kss";
        uri = Uri(path);
        WriteFile(path, kProgram);
    }
    void Initialize(Client& c)
    {
        // Initialize must come first; until then, requests are answered with -32002, as the
        // bad-input test shows.
        c.Request(1, "initialize", {{"processId", nullptr}, {"rootUri", Uri(dir)}, {"capabilities", json::object()}});
        json answer = c.Answer(1);
        ASSERT_TRUE(answer.contains("result")) << answer.dump();
        // The initialized notification completes the handshake.
        c.Notify("initialized", json::object());
    }
    std::string dir, path, uri;
};

TEST_F(KslsTest, ServesAnEditingSession)
{
    Client c;
    Initialize(c);
    c.Notify("textDocument/didOpen",
             {{"textDocument", {{"uri", uri}, {"languageId", "kestrel"}, {"version", 1}, {"text", kProgram}}}});
    // Opening the document makes the server publish its diagnostics.
    json diag = c.NextNotification("textDocument/publishDiagnostics");
    ASSERT_FALSE(diag.is_discarded());
    EXPECT_EQ(diag["params"]["uri"], uri);
    ASSERT_EQ(diag["params"]["diagnostics"].size(), 1u) << diag.dump();
    EXPECT_EQ(diag["params"]["diagnostics"][0]["code"], 47);  // a declaration after a statement
    EXPECT_EQ(diag["params"]["diagnostics"][0]["range"]["start"], (json{{"line", 3}, {"character", 2}}));

    // Requests and what each answer must hold.
    struct Case {
        const char* what;
        std::string method;
        json params;
        std::function<bool(const json&)> check;
    };
    // Signature help at 2:18 lands on "2": "(" sits at 14, "1" at 15 and ", " at 16 to 17, so the
    // active parameter is 1. Definition at 4:6 falls inside "Main" of "end Main" and must lead to
    // 1:11. Document symbol kind 12 is LSP's Function. Semantic token data comes in groups of five
    // numbers, and formatting must begin with "Program".
    const std::vector<Case> cases = {
        {"completion of a system routine", "textDocument/completion", At(uri, 2, 8),
         [](const json& r) {
             // Completion at 2:8 falls inside the routine name; the MMI_PrintStr item must list
             // its parameters in its detail text.
             for (const json& item : r["items"])
                 if (item["label"] == "MMI_PrintStr")
                     return item["detail"].get<std::string>().find("byVal iLine As Integer") != std::string::npos;
             // If no item has that label, the case fails.
             return false;
         }},
        {"resolve", "completionItem/resolve", json{{"label", "MMI_PrintStr"}},
         [](const json& r) { return r["documentation"]["value"].get<std::string>().find("system routine 236") != std::string::npos; }},
        {"signature help", "textDocument/signatureHelp", At(uri, 2, 18),
         [](const json& r) { return r["activeParameter"] == 1 && r["signatures"][0]["parameters"].size() == 4; }},
        {"hover", "textDocument/hover", At(uri, 2, 4),
         [](const json& r) { return r["contents"]["value"].get<std::string>().rfind("Sub MMI_PrintStr(", 0) == 0; }},
        // After "é" (two bytes, one unit) and a character outside the BMP
        // (four bytes, two units), "True" begins at unit 28 (byte 31).
        {"hover after characters of other widths", "textDocument/hover", At(uri, 2, 29),
         [](const json& r) {
             return r["contents"]["value"].get<std::string>().rfind("Const True", 0) == 0 &&
                    r["range"]["start"]["character"] == 28 && r["range"]["end"]["character"] == 32;
         }},
        {"definition", "textDocument/definition", At(uri, 4, 6),
         [](const json& r) { return r.size() == 1 && r[0]["range"]["start"] == json{{"line", 1}, {"character", 11}}; }},
        {"references", "textDocument/references", At(uri, 1, 12),
         [](const json& r) { return r.size() == 2; }},
        {"document symbols", "textDocument/documentSymbol", json{{"textDocument", {{"uri", uri}}}},
         [](const json& r) { return r.size() == 2 && r[1]["name"] == "Main" && r[1]["kind"] == 12; }},
        {"workspace symbols", "workspace/symbol", json{{"query", "mai"}},
         [](const json& r) { return r.size() == 1 && r[0]["name"] == "Main"; }},
        {"semantic tokens", "textDocument/semanticTokens/full", json{{"textDocument", {{"uri", uri}}}},
         // the first token: "program", a keyword at 0:0, 7 long
         [](const json& r) { return r["data"].size() % 5 == 0 && r["data"][0] == 0 && r["data"][2] == 7 && r["data"][3] == 0; }},
        {"formatting", "textDocument/formatting",
         json{{"textDocument", {{"uri", uri}}}, {"options", {{"tabSize", 4}, {"insertSpaces", true}}}},
         [](const json& r) { return r.size() >= 1 && r[0]["newText"] == "Program"; }},
    };
    // Ids start at 11, apart from the initialize id 1 and the shutdown id 90.
    int id = 10;
    for (const Case& k : cases) {
        c.Request(++id, k.method, k.params);
        json answer = c.Answer(id);
        // ASSERT stops at the first answer without a result, since every later case runs in the
        // same session.
        ASSERT_TRUE(answer.contains("result")) << k.what << ": " << answer.dump();
        EXPECT_TRUE(k.check(answer["result"])) << k.what << ": " << answer.dump();
    }

    // An incremental change that moves the declaration up clears the error.
    c.Notify("textDocument/didChange",
             {{"textDocument", {{"uri", uri}, {"version", 2}}},
              {"contentChanges", {{{"range", {{"start", {{"line", 3}, {"character", 0}}}, {"end", {{"line", 4}, {"character", 0}}}}},
                                   {"text", ""}}}}});
    diag = c.NextNotification("textDocument/publishDiagnostics");
    EXPECT_TRUE(diag["params"]["diagnostics"].empty()) << diag.dump();

    // Shutdown before exit gives status 0; the bad-input test exits without it and gets 1.
    c.Request(90, "shutdown", nullptr);
    EXPECT_TRUE(c.Answer(90).contains("result"));
    c.Notify("exit", nullptr);
    EXPECT_EQ(c.Wait(), 0);
}

TEST_F(KslsTest, BadInputGetsAnErrorAndTheServerGoesOn)
{
    Client c;
    // Before initialize.
    c.Request(2, "textDocument/hover", At(uri, 0, 0));
    // -32002 is the LSP "server not initialized" error, given to any request that comes before
    // initialize.
    EXPECT_EQ(c.Answer(2)["error"]["code"], -32002);
    Initialize(c);
    c.Notify("textDocument/didOpen",
             {{"textDocument", {{"uri", uri}, {"languageId", "kestrel"}, {"version", 1}, {"text", kProgram}}}});
    struct Case {
        const char* what;
        std::string raw;  // sent as it is
        int code;         // the error expected (id null when the message could not be read)
    };
    // This builds a correct header for a body, so the cases that use it test the body alone.
    auto frame = [](const std::string& body) {
        return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const std::string hover = R"({"jsonrpc":"2.0","id":7,"method":"textDocument/hover","params":{"textDocument":{"uri":")" +
                              uri + R"("},"position":{"line":0,"character":2}}})";
    // The codes are the JSON-RPC ones: -32700 for what cannot be framed or parsed, -32600 for an
    // invalid request, -32601 for an unknown method, and -32602 for bad params, including unopened
    // files, positions beyond the text and non-file URIs. In the short-length case only 5 bytes
    // are taken as the body; the rest of the hover text stays in the stream, and the good request
    // after it must still be answered.
    const Case cases[] = {
        {"not JSON", frame("{this is not json"), -32700},
        {"Content-Length shorter than the body", "Content-Length: 5\r\n\r\n" + hover, -32700},
        {"Content-Length not a number", "Content-Length: many\r\n\r\n{}", -32700},
        {"no Content-Length", "Content-Type: x\r\n\r\n", -32700},
        {"a request without a method", frame(R"({"jsonrpc":"2.0","id":3})"), -32600},
        {"an unknown method", frame(R"({"jsonrpc":"2.0","id":4,"method":"textDocument/teleport","params":{}})"), -32601},
        {"a file never opened", frame(R"({"jsonrpc":"2.0","id":5,"method":"textDocument/completion","params":{"textDocument":{"uri":"file:///nowhere/x.kss"},"position":{"line":0,"character":0}}})"), -32602},
        {"a position past the end", frame(json{{"jsonrpc", "2.0"}, {"id", 6}, {"method", "textDocument/hover"}, {"params", At(uri, 99, 0)}}.dump()), -32602},
        {"a column past the line", frame(json{{"jsonrpc", "2.0"}, {"id", 8}, {"method", "textDocument/definition"}, {"params", At(uri, 0, 400)}}.dump()), -32602},
        {"params of the wrong shape", frame(R"({"jsonrpc":"2.0","id":9,"method":"textDocument/hover","params":[1,2]})"), -32602},
        {"a URI that is no file", frame(R"({"jsonrpc":"2.0","id":10,"method":"textDocument/hover","params":{"textDocument":{"uri":"http://x/y"},"position":{"line":0,"character":0}}})"), -32602},
    };
    for (const Case& k : cases) {
        c.Raw(k.raw);
        json answer;
        // Notifications such as diagnostics are skipped until the first message that has an id,
        // which should be the error answer.
        do
            answer = c.Next();
        while (!answer.is_discarded() && !answer.contains("id"));
        ASSERT_FALSE(answer.is_discarded()) << k.what;
        EXPECT_EQ(answer["error"]["code"], k.code) << k.what << ": " << answer.dump();
        // Each time the server still answers a good request.
        c.Request(50, "textDocument/hover", At(uri, 2, 4));
        EXPECT_TRUE(c.Answer(50).contains("result")) << "after " << k.what;
    }
    // A body that never comes: the server gives up on it and reads on.
    c.Raw("Content-Length: 1000\r\n\r\n{\"jsonrpc\":");
    // Waiting for this id-null error before sending request 51 keeps the request's bytes from
    // being read as the rest of the unfinished body.
    EXPECT_EQ(c.Answer(json(nullptr))["error"]["code"], -32700);
    c.Request(51, "textDocument/hover", At(uri, 2, 4));
    EXPECT_TRUE(c.Answer(51).contains("result"));
    // Exit without shutdown: status 1.
    c.Notify("exit", nullptr);
    // An exit that comes without a shutdown first gives status 1.
    EXPECT_EQ(c.Wait(), 1);
}

TEST_F(KslsTest, AProjectFileGivesTheIncludeDirectories)
{
    // The include lies in a directory only the project names; the include,
    // opened alone, is read in the context of the project's main source.
    WriteFile(dir + "/app.ksp",
              "[Project File Format]\r\nProjectType=KSStudio Project File\r\nVersion=1\r\n\r\n"
              "[Project]\r\nMainSrcFile=src/app.kss\r\nSourceDirectory=src\r\nIncludeDirectories=lib\r\n");
    // The include declares LIMIT and Helper but assigns to Helper2, which it never declares; that
    // line is its one expected error.
    WriteFile(dir + "/lib/shared.ksi", "const LIMIT = 10\nsub Helper(n as Integer)\n  Helper2 = LIMIT\nend Helper\n");
    const std::string main = "program App\n#include \"shared.ksi\"\nglobal sub Main\n  Helper(LIMIT)\nend Main\nend\n";
    // The main source lives in src/ and includes the file by bare name, so shared.ksi can only be
    // found through IncludeDirectories=lib in app.ksp.
    WriteFile(dir + "/src/app.kss", main);
    Client c;
    Initialize(c);
    const std::string mainUri = Uri(dir + "/src/app.kss"), includeUri = Uri(dir + "/lib/shared.ksi");
    c.Notify("textDocument/didOpen",
             {{"textDocument", {{"uri", mainUri}, {"languageId", "kestrel"}, {"version", 1}, {"text", main}}}});
    // 3:3 lies inside "Helper" in "  Helper(LIMIT)"; its definition is the "Helper" after "sub "
    // in shared.ksi, at 1:4.
    c.Request(2, "textDocument/definition", At(mainUri, 3, 3));
    json answer = c.Answer(2);
    ASSERT_EQ(answer["result"].size(), 1u) << answer.dump();
    EXPECT_EQ(answer["result"][0]["uri"], includeUri);
    EXPECT_EQ(answer["result"][0]["range"]["start"], (json{{"line", 1}, {"character", 4}}));
    // The include's own error (an undeclared name) is published for it.
    c.Notify("textDocument/didOpen",
             {{"textDocument", {{"uri", includeUri}, {"languageId", "kestrel"}, {"version", 1},
                               {"text", ReadFile(dir + "/lib/shared.ksi")}}}});
    bool found = false;
    // Diagnostics may come for both documents and in any order, so up to six notifications are
    // searched for the one about the include.
    for (int i = 0; i < 6 && !found; ++i) {
        json d = c.NextNotification("textDocument/publishDiagnostics");
        ASSERT_FALSE(d.is_discarded());
        found = d["params"]["uri"] == includeUri && d["params"]["diagnostics"].size() == 1 &&
                d["params"]["diagnostics"][0]["range"]["start"] == json{{"line", 2}, {"character", 2}};
    }
    EXPECT_TRUE(found);
}

TEST_F(KslsTest, EndOfInputEndsTheServer)
{
    Client c;
    Initialize(c);
    // A header line with no blank line and no body, followed by end of input: the server must end
    // on its own, with status 1 because no shutdown came.
    c.Raw("Content-Length: 10\r\n");
    c.CloseInput();
    EXPECT_EQ(c.Wait(), 1);
}

TEST(Ksls, HelpAndWrongArguments)
{
    std::string out;
    // The --help output is read through a pipe; it must start with the usage line, and the program
    // must exit with 0.
    FILE* p = popen((std::string(KSLS_BINARY) + " --help").c_str(), "r");
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(out.rfind("Usage: ksls", 0), 0u) << out;
    // Standard input comes from /dev/null so the server has nothing to wait on. system gives a
    // wait status, which WEXITSTATUS decodes, and 2 marks the wrong argument.
    EXPECT_EQ(WEXITSTATUS(system((std::string(KSLS_BINARY) + " --bogus 2>/dev/null </dev/null").c_str())), 2);
}

}  // namespace

namespace {

// A real client: Neovim, headless, with its built-in LSP client and the
// configuration we ship.
TEST(KslsNeovim, DiagnosesABrokenLineAndCompletesASystemRoutine)
{
    const std::string dir = MakeTempDir();
    const std::string source = dir + "/broken.kss";
    WriteFile(source,
              "program Broken\n"
              "global sub Main\n"
              "  MMI_PrintS\n"
              "  dim x as Integr\n"
              "end Main\n"
              "end\n");
    const std::string result = dir + "/result.txt";
    // HOME and the XDG directories all point at the temporary directory and --clean is given, so
    // no user configuration is loaded. The KSLS_ variables pass the shipped configuration, the
    // server binary, the source and the result file to the script.
    const std::string command = "cd '" + dir + "' && HOME='" + dir + "' XDG_CONFIG_HOME='" + dir +
                                "' XDG_DATA_HOME='" + dir + "' XDG_STATE_HOME='" + dir + "' KSLS_CONFIG='" +
                                KSC_SOURCE_DIR + "/editors/nvim/ksls.lua' KSLS_BINARY='" + KSLS_BINARY +
                                "' KSLS_SOURCE='" + source + "' KSLS_RESULT='" + result +
                                "' timeout -k 5 60 nvim --headless --clean -n -c 'luafile " + KSC_SOURCE_DIR +
                                "/tests/studio/lang/nvim/complete.lua' </dev/null >/dev/null 2>&1";
    // timeout -k 5 60 stops Neovim after 60 s and kills it 5 s later if it is still running, so a
    // stuck client fails the test instead of hanging it.
    ASSERT_EQ(WEXITSTATUS(system(command.c_str())), 0);
    // The script writes what it saw as key=value lines into the result file, which the checks
    // below search.
    const std::string seen = ReadFile(result);
    EXPECT_NE(seen.find("filetype=kestrel\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("diagnostics=1\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("line=2\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("completion=MMI_PrintStr\n"), std::string::npos) << seen;
}

}  // namespace
