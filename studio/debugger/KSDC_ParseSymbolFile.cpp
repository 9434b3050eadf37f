/*
 * Reads a symbol file into a KSDC_SymbolModel and can then write that model as text to a dump
 * file. BBOX_ParseSymbolFile checks and opens the path, then hands the open file to Parse. Parse
 * connects the pccts input, lexer, token buffer and parser, and turns a KSDC_SymbInfoException
 * into an error code whose text goes to model.lastError. The two-argument overload works on the
 * model TheSymbolModel returns, with the flag last given to BBOX_SetTraceFlag.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <new>

#include "KSDC_SymbInfoLexerExt.h"  // first: the pccts headers need the token types
#include "ATokenBuffer.h"
#include "debugger/KSDC_SymbInfo.h"
#include "KSDC_SymbInfoException.h"
#include "trace/KSTrace.h"

namespace {

const unsigned char* g_traceFlag = nullptr;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

void TraceError(const unsigned char* traceFlag, const std::string& text, const char* path)
{
    // Tracing happens only when a flag was registered and its byte is currently nonzero.
    if (traceFlag == nullptr || *traceFlag == 0)
        return;
    TestPt tp;
    tp << "BBOX_ParseSymbolFile : " << text << " (in file : " << path << " ).";
}

std::uint16_t Parse(KSDC_SymbolModel& model, std::FILE* f, std::string& error)
{
    DLGFileInput input(f);
    KSDC_SymbInfoLexerExt lexer(&input);
    ANTLRTokenBuffer pipe(&lexer);
    ANTLRToken tokenTemplate;
    lexer.setToken(&tokenTemplate);
    KSDC_SymbInfoParser parser(&pipe);
    parser.model = &model;
    // The parser gets the lexer's pending error, so a rule that fails at a bad character reports
    // the lexical error rather than a syntax error.
    parser.lexError = lexer.Error();
    try {
        parser.init();
        int signal = 0;
        parser.parseStabFile(&signal);
    } catch (const KSDC_SymbInfoException& e) {
        error = e.what();
        return KSDC_PARSE_ERROR;
    }
    return KSDC_PARSE_OK;
}

}  // namespace

void BBOX_SetTraceFlag(const unsigned char* flag) { g_traceFlag = flag; }

std::uint16_t BBOX_ParseSymbolFile(const char* symbolFile, const char* dumpFile)
{
    return BBOX_ParseSymbolFile(TheSymbolModel(), symbolFile, dumpFile, g_traceFlag);
}

std::uint16_t BBOX_ParseSymbolFile(KSDC_SymbolModel& model, const char* symbolFile, const char* dumpFile,
                                   const unsigned char* traceFlag)
{
    // Cleared first so that a message from an earlier call never survives a successful one.
    model.lastError.clear();
    std::uint16_t rc = KSDC_PARSE_OK;
    // A null symbol file skips parsing entirely, and the call only dumps the model as it stands.
    if (symbolFile != nullptr) {
        if (*symbolFile == '\0')
            return KSDC_PARSE_NO_NAME;
        struct stat st {};
        if (::stat(symbolFile, &st) != 0)
            return (errno == ENOENT || errno == ENOTDIR) ? KSDC_PARSE_NOT_FOUND : KSDC_PARSE_CANNOT_OPEN;
        // A directory or device is rejected here, before fopen could accept it.
        if (!S_ISREG(st.st_mode))
            return KSDC_PARSE_CANNOT_OPEN;
        std::unique_ptr<std::FILE, FileCloser> f(std::fopen(symbolFile, "rb"));
        if (!f)
            return KSDC_PARSE_CANNOT_OPEN;
        try {
            rc = Parse(model, f.get(), model.lastError);
        } catch (const std::bad_alloc&) {
            model.lastError = "out of memory";
            rc = KSDC_PARSE_ERROR;
        }
        if (rc != KSDC_PARSE_OK) {
            // A file that stopped in the middle leaves its last procedure open.
            model.EndOfFile();
            TraceError(traceFlag, model.lastError, symbolFile);
        }
    }
    // The dump is written even after a failed parse and shows whatever the model holds; an
    // unopenable dump file changes the result only when parsing succeeded or was skipped.
    if (dumpFile != nullptr && *dumpFile != '\0') {
        std::ofstream out(dumpFile);
        if (!out)
            return rc != KSDC_PARSE_OK ? rc : KSDC_PARSE_CANNOT_OPEN;
        model.Dump(out);
    }
    return rc;
}
