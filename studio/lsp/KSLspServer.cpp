/*
 * Translates between the Language Server Protocol and CKSLangService over two file descriptors.
 * Run reads framed messages through KSFramedChannel and parses them as JSON. Requests go to
 * Dispatch, whose result or ProtocolError becomes the answer; notifications go to Notification,
 * which only changes state. Protocol columns (UTF-16 units) and service columns (bytes) are
 * converted by ToBytes and ToUnits against the current text of the line. Opened, changed and saved
 * documents are queued in pendingDiagnostics, and the queue is published only when no input is
 * waiting.
 */
#include "lsp/KSLspServer.h"
#include "lsp/KSFraming.h"

#include <dirent.h>
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "ksclib/ksc.h"
#include "lang/KSLangService.h"
#include "project/CKSProjectDoc.h"

using nlohmann::json;
using namespace kslang;

namespace ksls {

namespace {

// Error codes of the protocol.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
// The answer to every request other than "initialize" that arrives before "initialize".
constexpr int kServerNotInitialized = -32002;


// A request that cannot be answered with a result.
struct ProtocolError {
    // For a request this becomes the error answer's code; for a notification only the message is
    // logged.
    int code;
    std::string message;
};

// Percent-decoding of a file URI's path; false for anything but "file:".
bool UriToPath(const std::string& uri, std::string* path)
{
    const std::string scheme = "file://";
    // A URI shorter than the prefix compares unequal, so "file:" alone is refused here.
    if (uri.compare(0, scheme.size(), scheme) != 0)
        return false;
    std::string p;
    for (std::size_t i = scheme.size(); i < uri.size(); ++i) {
        if (uri[i] == '%' && i + 2 < uri.size() && std::isxdigit(static_cast<unsigned char>(uri[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(uri[i + 2]))) {
            p += char(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            p += uri[i];
        }
    }
    if (p.empty() || p[0] != '/')
        return false;
    *path = p;
    return true;
}

std::string PathToUri(const std::string& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~", c))
            uri += char(c);
        else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

// Columns: the protocol counts UTF-16 units, the service bytes. A line that
// is not UTF-8 (a source from Windows) counts one unit per byte.
int Utf8Length(std::string_view s, std::size_t i)
{
    const unsigned char c = s[i];
    // The lead byte picks the length: below 0x80 gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and
    // 11110xxx gives 4. A continuation or invalid lead byte gives 0; for example 0xE2 shifted
    // right by 4 is 14, so it gives 3.
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the line counts as invalid, as does one with a bad
    // continuation byte.
    if (n == 0 || i + n > s.size())
        return 0;
    for (int k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 0;
    return n;
}

}  // namespace

// Holds all server state behind the header's pointer; the channel does the framing and the service
// holds the open documents.
struct CKSLspServer::Impl {
    Impl(int in, int out) : channel(in, out) {}
    ksframe::KSFramedChannel channel;
    // Set by "initialize"; until then Dispatch refuses requests and Notification drops everything.
    bool initialized = false;
    // Set by "shutdown"; after it Dispatch refuses every request except "initialize" and
    // "shutdown", and "exit" returns 0.
    bool shutdown = false;
    CKSLangService service;
    std::string projectFile;
    // Filled by didOpen, didChange and didSave, and drained by PublishDiagnostics.
    std::set<std::string> pendingDiagnostics;  // paths
    // Lets a file that loses its diagnostics, or is closed, be sent an empty list once.
    std::set<std::string> withDiagnostics;     // paths that were last given some

    // ---- framing (shared with the debug adapter)
    using Read = ksframe::KSFramedChannel::Read;
    bool InputWaiting() { return channel.InputWaiting(); }
    Read ReadMessage(std::string* body, std::string* why) { return channel.ReadMessage(body, why); }

    void Send(const json& message)
    {
        // The replace handler substitutes invalid UTF-8 in strings (for example text from a
        // non-UTF-8 source) instead of throwing from dump.
        channel.Write(message.dump(-1, ' ', false, json::error_handler_t::replace));
    }

    void Reply(const json& id, const json& result) { Send({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}); }
    void ReplyError(const json& id, int code, const std::string& message)
    {
        Send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
    }
    void Notify(const std::string& method, const json& params)
    {
        Send({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
    }

    // ---- positions

    const std::string& Text(const std::string& path)
    {
        // Turns a path the service has no text for into an invalid-params error.
        const std::string* text = service.DocumentText(path);
        if (!text)
            throw ProtocolError{kInvalidParams, "document not open: " + path};
        return *text;
    }

    // Walks the line, adding 2 units for a 4-byte sequence (a surrogate pair) and 1 for any other
    // sequence or stray byte. For "é=1", 1 unit lands at byte 2. A count that falls inside a pair
    // rounds forward: 1 unit on a line starting with a 4-byte character gives byte 4.
    static int ToBytes(std::string_view line, long units)
    {
        std::size_t i = 0;
        long u = 0;
        while (i < line.size() && u < units) {
            const int n = Utf8Length(line, i);
            u += n == 4 ? 2 : 1;
            i += n ? std::size_t(n) : 1;
        }
        // For example line "ab" with 5 units gives 2 + 3 = 5, which IsValidPosition can then
        // refuse.
        return u < units ? int(line.size()) + int(units - u) : int(i);  // past the end stays past it
    }

    // The inverse of ToBytes. A byte offset inside a sequence counts the whole sequence, and
    // offsets past the end are clamped to the line's length. For "é=1", 3 bytes give 2 units.
    static int ToUnits(std::string_view line, int bytes)
    {
        std::size_t i = 0;
        int u = 0;
        while (i < line.size() && i < std::size_t(bytes)) {
            const int n = Utf8Length(line, i);
            u += n == 4 ? 2 : 1;
            i += n ? std::size_t(n) : 1;
        }
        return u;
    }

    Position FromLsp(const std::string& path, const json& p)
    {
        if (!p.is_object() || !p.contains("line") || !p.contains("character") || !p["line"].is_number_integer() ||
            !p["character"].is_number_integer())
            throw ProtocolError{kInvalidParams, "position expected"};
        const long line = p["line"].get<long>(), units = p["character"].get<long>();
        // The cap keeps both values within int before the casts below.
        if (line < 0 || units < 0 || line > 100000000 || units > 100000000)
            throw ProtocolError{kInvalidParams, "position past the end of the document"};
        // Must come before LineText so that a closed document is reported as not open.
        Text(path);  // the document must be open
        Position pos{int(line), ToBytes(service.LineText(path, int(line)), units)};
        // Whether the byte position exists is left to the service.
        if (!service.IsValidPosition(path, pos))
            throw ProtocolError{kInvalidParams, "position past the end of the document"};
        return pos;
    }

    // Converts against the line of the given path, which is why locations in other files pass
    // their own path.
    json ToLsp(const std::string& path, const Position& p)
    {
        const int character = ToUnits(service.LineText(path, p.line), p.column);
        return {{"line", p.line}, {"character", character}};
    }
    json ToLsp(const std::string& path, const Range& r)
    {
        return {{"start", ToLsp(path, r.start)}, {"end", ToLsp(path, r.end)}};
    }

    // ---- parameters

    static const json& Field(const json& params, const char* name)
    {
        if (!params.is_object() || !params.contains(name))
            throw ProtocolError{kInvalidParams, std::string("missing ") + name};
        return params[name];
    }

    // Only didOpen passes false, because the document is not yet known to the service then.
    std::string DocumentPath(const json& params, bool mustBeOpen = true)
    {
        const json& doc = Field(params, "textDocument");
        const json& uri = Field(doc, "uri");
        std::string path;
        if (!uri.is_string() || !UriToPath(uri.get<std::string>(), &path))
            throw ProtocolError{kInvalidParams, "a file URI is expected"};
        if (mustBeOpen && !service.IsOpen(path))
            throw ProtocolError{kInvalidParams, "document not open: " + uri.get<std::string>()};
        return path;
    }

    // ---- project

    // The project file beside or above the document gives the include
    // directories and the main source.
    void FindProject(const std::string& path)
    {
        std::string dir = path.substr(0, path.rfind('/'));
        while (!dir.empty()) {
            std::string found;
            if (DIR* d = opendir(dir.c_str())) {
                while (dirent* e = readdir(d)) {
                    const std::string name = e->d_name;
                    // The extension is matched case-insensitively, and a file named only ".ksp" is
                    // skipped. Among several matches the smallest name wins, so the choice does
                    // not depend on readdir order.
                    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".ksp") == 0 &&
                        (found.empty() || name < found))
                        found = name;
                }
                closedir(d);
            }
            if (!found.empty()) {
                const std::string file = dir + "/" + found;
                // The same project is already in use, so nothing is loaded again.
                if (file == projectFile)
                    return;
                CKSProjectDoc project;
                // If loading fails, the earlier include directories and main source stay in place,
                // and no directory further up is searched.
                if (project.Load(file)) {
                    projectFile = file;
                    service.SetIncludeDirectories(project.GetIncludePath());
                    service.SetMainSource(project.GetMainSourcePath());
                }
                return;
            }
            const std::size_t slash = dir.rfind('/');
            // Stops once dir has one component such as "/p", so the root directory itself is never
            // searched. A document at the root gives an empty dir and no search.
            if (slash == std::string::npos || slash == 0)
                break;
            dir.erase(slash);
        }
    }

    // ---- conversions

    static int CompletionKind(SymbolKind k)
    {
        switch (k) {
        case SymbolKind::Keyword: return 14;
        case SymbolKind::Sub:
        case SymbolKind::Function:
        case SymbolKind::StandardFunction:
        case SymbolKind::SystemRoutine: return 3;
        case SymbolKind::Field: return 5;
        case SymbolKind::Constant: return 21;
        case SymbolKind::RecordType: return 22;
        case SymbolKind::ArrayType:
        case SymbolKind::StringType:
        case SymbolKind::ScalarType: return 7;
        case SymbolKind::Program: return 9;
        default: return 6;
        }
    }

    // Maps to the protocol's SymbolKind numbers; any kind not listed gets 13.
    static int LspSymbolKind(SymbolKind k)
    {
        switch (k) {
        case SymbolKind::Program: return 2;
        case SymbolKind::RecordType: return 23;
        case SymbolKind::ArrayType:
        case SymbolKind::StringType:
        case SymbolKind::ScalarType: return 5;
        case SymbolKind::Field: return 8;
        case SymbolKind::Constant: return 14;
        case SymbolKind::Sub:
        case SymbolKind::Function: return 12;
        case SymbolKind::Label: return 20;
        default: return 13;
        }
    }

    // Builds the children first, recursively, so nested symbols come out as a tree.
    json DocumentSymbol(const std::string& path, const Symbol& s)
    {
        json children = json::array();
        for (const Symbol& c : s.children)
            children.push_back(DocumentSymbol(path, c));
        Range extent = s.extent;
        // The name must lie inside the whole.
        if (extent.start.line > s.location.range.start.line ||
            (extent.start.line == s.location.range.start.line && extent.start.column > s.location.range.start.column))
            extent.start = s.location.range.start;
        if (extent.end.line < s.location.range.end.line ||
            (extent.end.line == s.location.range.end.line && extent.end.column < s.location.range.end.column))
            extent.end = s.location.range.end;
        json j = {{"name", s.name},
                  {"kind", LspSymbolKind(s.kind)},
                  {"detail", s.type.empty() ? std::string(SymbolKindName(s.kind)) : s.type},
                  {"range", ToLsp(path, extent)},
                  {"selectionRange", ToLsp(path, s.location.range)}};
        if (!children.empty())
            j["children"] = children;
        return j;
    }

    // The range is converted against the lines of l.path, which need not be the document of the
    // request.
    json LocationJson(const Location& l)
    {
        return {{"uri", PathToUri(l.path)}, {"range", ToLsp(l.path, l.range)}};
    }

    // ---- methods

    json Initialize(const json&)
    {
        initialized = true;
        json legend = {{"tokenTypes", {"keyword", "comment", "string", "number", "operator", "type", "enumMember",
                                       "function", "macro"}},
                       {"tokenModifiers", {"defaultLibrary"}}};
        return {{"capabilities",
                 {{"textDocumentSync", {{"openClose", true}, {"change", 2}, {"save", {{"includeText", false}}}}},
                  {"completionProvider", {{"triggerCharacters", {".", "\""}}, {"resolveProvider", true}}},
                  {"signatureHelpProvider", {{"triggerCharacters", {"(", ","}}}},
                  {"hoverProvider", true},
                  {"definitionProvider", true},
                  {"referencesProvider", true},
                  {"documentSymbolProvider", true},
                  {"workspaceSymbolProvider", true},
                  {"documentFormattingProvider", true},
                  {"semanticTokensProvider", {{"legend", legend}, {"full", true}}}}},
                {"serverInfo", {{"name", "ksls"}, {"version", ksc_release()}}}};
    }

    // FindProject runs before OpenDocument, so the include directories and main source are set
    // when the document arrives.
    void DidOpen(const json& params)
    {
        const json& doc = Field(params, "textDocument");
        const std::string path = DocumentPath(params, false);
        const json& text = Field(doc, "text");
        if (!text.is_string())
            throw ProtocolError{kInvalidParams, "text expected"};
        FindProject(path);
        service.OpenDocument(path, text.get<std::string>());
        pendingDiagnostics.insert(path);
    }

    // Applies the changes in order, and each range is read against the text left by the ones
    // before it. A change without a range replaces the whole text. If a change throws, the earlier
    // ones stay applied and the path is not queued.
    void DidChange(const json& params)
    {
        const std::string path = DocumentPath(params);
        const json& changes = Field(params, "contentChanges");
        if (!changes.is_array())
            throw ProtocolError{kInvalidParams, "contentChanges expected"};
        for (const json& change : changes) {
            const json& text = Field(change, "text");
            if (!text.is_string())
                throw ProtocolError{kInvalidParams, "text expected"};
            if (!change.contains("range")) {
                service.SetDocumentText(path, text.get<std::string>());
                continue;
            }
            const json& range = change["range"];
            const Position start = FromLsp(path, Field(range, "start"));
            const Position end = FromLsp(path, Field(range, "end"));
            if (!service.ChangeDocument(path, {start, end}, text.get<std::string>()))
                throw ProtocolError{kInvalidParams, "change outside the document"};
        }
        pendingDiagnostics.insert(path);
    }

    // Every item replaces the same range, c.replace, with its label. "data" carries the label for
    // completionItem/resolve.
    json Completion(const json& params)
    {
        const std::string path = DocumentPath(params);
        const Position p = FromLsp(path, Field(params, "position"));
        const kslang::Completion c = service.Complete(path, p);
        json items = json::array();
        const json replace = ToLsp(path, c.replace);
        for (const CompletionItem& item : c.items)
            items.push_back({{"label", item.label},
                             {"kind", CompletionKind(item.kind)},
                             {"detail", item.detail},
                             {"textEdit", {{"range", replace}, {"newText", item.label}}},
                             {"data", {{"label", item.label}}}});
        return {{"isIncomplete", false}, {"items", items}};
    }

    // Sends back the item it received, adding documentation looked up by label alone; an empty
    // lookup adds nothing.
    json Resolve(const json& params)
    {
        if (!params.is_object() || !params.contains("label") || !params["label"].is_string())
            throw ProtocolError{kInvalidParams, "completion item expected"};
        json item = params;
        const std::string doc = service.CompletionDocumentation(params["label"].get<std::string>());
        if (!doc.empty())
            item["documentation"] = {{"kind", "plaintext"}, {"value", doc}};
        return item;
    }

    // Answers null when the service finds no signature; otherwise sends exactly one signature, so
    // activeSignature is always 0.
    json Signature(const json& params)
    {
        const std::string path = DocumentPath(params);
        const Position p = FromLsp(path, Field(params, "position"));
        SignatureHelp help;
        if (!service.Signature(path, p, &help))
            return nullptr;
        json parameters = json::array();
        for (const ParameterInfo& info : help.parameters) {
            json j = {{"label", info.label}};
            if (!info.documentation.empty())
                j["documentation"] = info.documentation;
            parameters.push_back(j);
        }
        json signature = {{"label", help.label}, {"parameters", parameters}};
        if (!help.documentation.empty())
            signature["documentation"] = help.documentation;
        return {{"signatures", {signature}}, {"activeSignature", 0}, {"activeParameter", help.activeParameter}};
    }

    json HoverAt(const json& params)
    {
        const std::string path = DocumentPath(params);
        const Position p = FromLsp(path, Field(params, "position"));
        Hover hover;
        if (!service.HoverAt(path, p, &hover))
            return nullptr;
        return {{"contents", {{"kind", "plaintext"}, {"value", hover.text}}}, {"range", ToLsp(path, hover.range)}};
    }

    // Each location is converted against its own file, so definitions and references may point
    // into other documents.
    json Locations(const std::vector<Location>& locations)
    {
        json result = json::array();
        for (const Location& l : locations)
            result.push_back(LocationJson(l));
        return result;
    }

    // Encodes runs the protocol's relative way, as five integers per token: line delta, start,
    // length in units, legend index and modifier bits. The start is relative only on the same
    // line. For example runs at 2:4 and 2:10 give a start delta of 6, and a next run at 5:1 gives
    // a line delta of 3 and start 1.
    json SemanticTokens(const json& params)
    {
        const std::string path = DocumentPath(params);
        json data = json::array();
        int lastLine = 0, lastStart = 0;
        std::string_view lineText;
        int lineOfText = -1;
        for (const ColouredRun& run : service.Colouring(path)) {
            int type = 0, modifiers = 0;
            switch (run.category) {
            case 1: type = 0; break;
            case 2: type = 1; break;
            case 3: type = 2; break;
            case 4: type = 3; break;
            case 5: type = 4; break;
            // run.type picks legend entry 5 ("type") over 6 ("enumMember"); modifier bit 1 is
            // "defaultLibrary".
            case 6: type = run.type ? 5 : 6; modifiers = 1; break;
            case 7: type = 7; modifiers = 1; break;
            case 8: type = 8; break;
            case 9: type = 7; modifiers = 1; break;
            case 10: type = 7; break;
            // Runs of any other category produce no token and leave lastLine and lastStart
            // unchanged.
            default: continue;
            }
            // The line text is fetched once per line, since consecutive runs usually share one.
            if (run.start.line != lineOfText) {
                lineOfText = run.start.line;
                lineText = service.LineText(path, lineOfText);
            }
            const int start = ToUnits(lineText, run.start.column);
            // The length is taken as a difference of unit offsets, so multibyte characters inside
            // the run are counted in units.
            const int length = ToUnits(lineText, run.start.column + run.length) - start;
            const int deltaLine = run.start.line - lastLine;
            data.push_back(deltaLine);
            data.push_back(deltaLine == 0 ? start - lastStart : start);
            data.push_back(length);
            data.push_back(type);
            data.push_back(modifiers);
            lastLine = run.start.line;
            lastStart = start;
        }
        return {{"data", data}};
    }

    // A request or notification; throws ProtocolError for a bad one.
    json Dispatch(const std::string& method, const json& params, bool* answered)
    {
        *answered = true;
        if (method == "initialize")
            return Initialize(params);
        if (!initialized)
            throw ProtocolError{kServerNotInitialized, "initialize first"};
        if (method == "shutdown") {
            shutdown = true;
            return nullptr;
        }
        if (shutdown)
            throw ProtocolError{kInvalidRequest, "the server is shutting down"};
        if (method == "textDocument/completion")
            return Completion(params);
        if (method == "completionItem/resolve")
            return Resolve(params);
        if (method == "textDocument/signatureHelp")
            return Signature(params);
        if (method == "textDocument/hover")
            return HoverAt(params);
        if (method == "textDocument/definition") {
            const std::string path = DocumentPath(params);
            return Locations(service.Definition(path, FromLsp(path, Field(params, "position"))));
        }
        if (method == "textDocument/references") {
            const std::string path = DocumentPath(params);
            return Locations(service.References(path, FromLsp(path, Field(params, "position"))));
        }
        if (method == "textDocument/documentSymbol") {
            const std::string path = DocumentPath(params);
            json result = json::array();
            for (const Symbol& s : service.Outline(path))
                result.push_back(DocumentSymbol(path, s));
            return result;
        }
        if (method == "workspace/symbol") {
            const json& query = Field(params, "query");
            if (!query.is_string())
                throw ProtocolError{kInvalidParams, "query expected"};
            json result = json::array();
            for (const auto& [s, path] : service.WorkspaceSymbols(query.get<std::string>()))
                result.push_back({{"name", s.name},
                                  {"kind", LspSymbolKind(s.kind)},
                                  {"location", LocationJson(s.location)}});
            return result;
        }
        if (method == "textDocument/semanticTokens/full")
            return SemanticTokens(params);
        if (method == "textDocument/formatting") {
            const std::string path = DocumentPath(params);
            json result = json::array();
            for (const TextEdit& e : service.Format(path))
                result.push_back({{"range", ToLsp(path, e.range)}, {"newText", e.newText}});
            return result;
        }
        throw ProtocolError{kMethodNotFound, "unknown method: " + method};
    }

    // Before "initialize", every notification is dropped. The "initialized" notification, "$/"
    // methods and unknown methods are ignored without any answer.
    void Notification(const std::string& method, const json& params)
    {
        if (!initialized || method == "initialized" || method.rfind("$/", 0) == 0)
            return;
        if (method == "textDocument/didOpen")
            DidOpen(params);
        else if (method == "textDocument/didChange")
            DidChange(params);
        else if (method == "textDocument/didSave")
            pendingDiagnostics.insert(DocumentPath(params));
        else if (method == "textDocument/didClose") {
            // If the file had diagnostics, the client is sent an empty list so they disappear with
            // the document.
            const std::string path = DocumentPath(params);
            service.CloseDocument(path);
            pendingDiagnostics.erase(path);
            if (withDiagnostics.erase(path))
                Notify("textDocument/publishDiagnostics", {{"uri", PathToUri(path)}, {"diagnostics", json::array()}});
        }
    }

    // Swapping empties the queue before any work is done. Diagnostics for one path may name other
    // files, so they are grouped by d.path, and the queued path always gets an entry, empty or
    // not. Files already published in this pass, listed in done, are skipped.
    void PublishDiagnostics()
    {
        std::set<std::string> pending;
        pending.swap(pendingDiagnostics);
        std::set<std::string> done;
        for (const std::string& path : pending) {
            if (!service.IsOpen(path) || done.count(path))
                continue;
            std::map<std::string, json> byFile;
            byFile[path] = json::array();
            for (const Diagnostic& d : service.Diagnostics(path)) {
                json j = {{"range", ToLsp(d.path, d.range)},
                          {"severity", d.severity == Severity::Error ? 1 : 2},
                          {"code", d.number},
                          {"source", "ksc"},
                          {"message", d.message}};
                byFile[d.path].push_back(j);
            }
            // Files of the same program that were given diagnostics before
            // and have none now are cleared.
            for (const std::string& old : withDiagnostics)
                if (service.IsOpen(old) && !byFile.count(old))
                    byFile[old] = json::array();
            // Keeps withDiagnostics matching what the client was last sent for each file.
            for (auto& [file, list] : byFile) {
                if (list.empty())
                    withDiagnostics.erase(file);
                else
                    withDiagnostics.insert(file);
                Notify("textDocument/publishDiagnostics", {{"uri", PathToUri(file)}, {"diagnostics", list}});
                done.insert(file);
            }
        }
    }

    int Run()
    {
        while (true) {
            // Waiting until no input is pending lets a burst of edits be applied before one
            // diagnostics pass.
            if (!pendingDiagnostics.empty() && !InputWaiting())
                PublishDiagnostics();
            std::string body, why;
            const Read r = ReadMessage(&body, &why);
            // End of input without "exit" counts as a failure.
            if (r == Read::End)
                return 1;
            if (r == Read::Bad) {
                // The id cannot be known for a badly framed message, so the error carries a null
                // id.
                ReplyError(nullptr, kParseError, why);
                continue;
            }
            json message = json::parse(body, nullptr, false);
            if (message.is_discarded()) {
                ReplyError(nullptr, kParseError, "the message is not JSON");
                continue;
            }
            // An object that has an id and a result or error is a response, which is ignored;
            // anything else without a string method gets an error.
            if (!message.is_object() || !message.contains("method") || !message["method"].is_string()) {
                // A response to a request of ours: the server sends none.
                if (message.is_object() && message.contains("id") && (message.contains("result") || message.contains("error")))
                    continue;
                ReplyError(message.is_object() && message.contains("id") ? message["id"] : json(nullptr),
                           kInvalidRequest, "a request needs a method");
                continue;
            }
            const std::string method = message["method"].get<std::string>();
            // Missing params become an empty object, so Field reports the missing name rather than
            // a type error.
            const json params = message.contains("params") ? message["params"] : json::object();
            const bool request = message.contains("id");
            // "exit" is handled here whether it is sent as a request or a notification, and it
            // gets no answer.
            if (method == "exit")
                return shutdown ? 0 : 1;
            try {
                if (request) {
                    const json& id = message["id"];
                    // An id of the wrong type cannot be echoed back, so the error carries a null
                    // id.
                    if (!id.is_string() && !id.is_number_integer()) {
                        ReplyError(nullptr, kInvalidRequest, "an id is a number or a string");
                        continue;
                    }
                    bool answered = false;
                    json result = Dispatch(method, params, &answered);
                    // A null result, as from "shutdown", is still sent as the answer.
                    Reply(id, result);
                } else {
                    Notification(method, params);
                }
            } catch (const ProtocolError& e) {
                if (request)
                    ReplyError(message["id"], e.code, e.message);
                else
                    Notify("window/logMessage", {{"type", 1}, {"message", method + ": " + e.message}});
            } catch (const json::exception& e) {
                if (request)
                    ReplyError(message["id"], kInvalidParams, e.what());
            }
        }
    }
};

CKSLspServer::CKSLspServer(int inputFd, int outputFd) : m_impl(std::make_unique<Impl>(inputFd, outputFd)) {}

// Defined here, where Impl is complete, as unique_ptr of an incomplete type requires.
CKSLspServer::~CKSLspServer() = default;

// Blocks until "exit" or the end of input.
int CKSLspServer::Run() { return m_impl->Run(); }

}  // namespace ksls
