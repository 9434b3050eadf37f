// The language service: what an editor asks about a Kestrel program while
// it is being written, answered without a window.  KSStudio and the
// language server `ksls` are its two faces; neither keeps rules of its own.
//
// The service holds the documents an editor has open, with their text as it
// is in the editor, saved or not.  Every answer is read from those texts
// (and from the disk for a file that is not open): the outline and the
// names of a program come from a tolerant reading of its declarations, so a
// half-typed line leaves the rest of the outline standing; the diagnostics
// come from the compiler library itself, compiling the editor's text in
// this process without leaving a file anywhere the user looks.  The names
// of the predefined environment, their spelling and their parameters come
// from the environment's rows and the case correction's table, the meaning
// of a system routine from the routine reference when it has a row.
//
// Positions are 0-based lines and 0-based byte columns of the text.  Paths
// are absolute.  A program is its main source and the include files it
// names; an include file that is open is read in the context of the open
// document (or the project's main source) that names it.
//
// Not thread-safe: one caller thread (the compiler library that the
// diagnostics run is not re-entrant either).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kslang {

struct Position {
    int line = 0;
    int column = 0;
    friend bool operator==(const Position&, const Position&) = default;
};
struct Range {
    Position start;
    Position end;
    friend bool operator==(const Range&, const Range&) = default;
};
struct Location {
    std::string path;
    Range range;
    friend bool operator==(const Location&, const Location&) = default;
};

// What a name is.
enum class SymbolKind {
    Program,
    RecordType,
    ArrayType,
    StringType,
    ScalarType,
    Field,
    Constant,
    Variable,
    Parameter,
    FunctionResult,
    Label,
    Sub,
    Function,
    StandardFunction,
    SystemRoutine,
    Keyword,
};
// "sub", "constant", ...: the word a hover or a completion detail uses.
const char* SymbolKindName(SymbolKind kind);

// A name the program declares.
struct Symbol {
    std::string name;       // as declared
    SymbolKind kind = SymbolKind::Variable;
    std::string type;       // declared type ("Integer", "String * 20"), a function's result type
    std::string detail;     // the declaration as one line ("Dim x(3) As Integer")
    bool byValue = false;   // a parameter declared "byval"
    bool global = false;    // a "global sub"
    bool array = false;     // a variable declared with dimensions: `type` is its element type
    Location location;      // the name where it is declared
    Range extent;           // the whole declaration; a routine from its header to its end
    std::vector<Symbol> children;  // a record's fields; a routine's parameters, then its locals
};

enum class Severity { Error, Warning };

// One diagnostic of the compiler, located in the file it names.
struct Diagnostic {
    std::string path;
    Range range;       // the token the compiler pointed at
    Severity severity = Severity::Error;
    int number = 0;    // the message number
    std::string message;  // the message text
};

struct CompletionItem {
    std::string label;    // the name as it is to be inserted
    SymbolKind kind = SymbolKind::Keyword;
    std::string detail;   // a routine's parameter list, a constant's type and value, ...
};

struct Completion {
    Range replace;        // the part of the word already typed
    std::vector<CompletionItem> items;
};

struct ParameterInfo {
    std::string label;          // "byVal nLines As Integer"
    std::string documentation;  // its meaning, from the routine reference
};
struct SignatureHelp {
    std::string label;          // "MMI_CreateTextDialog(byVal nLines As Integer, ...)"
    std::string documentation;  // the routine's summary
    std::vector<ParameterInfo> parameters;
    int activeParameter = 0;
};

struct Hover {
    Range range;       // the name hovered
    std::string text;  // Markdown-free plain text, first line the declaration
};

struct TextEdit {
    Range range;
    std::string newText;
};

// A run of one colouring category (the eleven categories of the editor:
// 1 keyword, 2 comment, 3 string, 4 number, 5 operator, 6 constant or type,
// 7 standard function, 8 preprocessor, 9 system routine); program routines
// are given category 10 so that an editor may tell them apart.
struct ColouredRun {
    Position start;
    int length = 0;
    int category = 0;
    bool type = false;  // category 6: a type name rather than a constant
};

class CKSLangService {
public:
    CKSLangService();
    ~CKSLangService();
    CKSLangService(const CKSLangService&) = delete;
    CKSLangService& operator=(const CKSLangService&) = delete;

    // ---- settings
    // The include directories of the project, split at ';' or ':', searched
    // before the source's own directory as the compiler searches them.
    void SetIncludeDirectories(const std::string& directories);
    // The project's main source: an open include file is read in its context.
    void SetMainSource(const std::string& path);

    // ---- documents
    void OpenDocument(const std::string& path, std::string text);
    // Replaces `range` with `text`; false when the document is not open or
    // the range lies outside it (nothing is changed then).
    bool ChangeDocument(const std::string& path, const Range& range, std::string_view text);
    void SetDocumentText(const std::string& path, std::string text);
    void CloseDocument(const std::string& path);
    bool IsOpen(const std::string& path) const;
    // The text of an open document; nullptr when it is not open.
    const std::string* DocumentText(const std::string& path) const;
    // One line of a document (open, or else as the disk has it) without its
    // line end; empty when there is no such line.
    std::string_view LineText(const std::string& path, int line);
    // True when the position lies inside the open document (a line of it,
    // a column at most the line's length).
    bool IsValidPosition(const std::string& path, const Position& position) const;

    // ---- answers
    // Compiles the program of the document as it is in the editor: its one
    // error or its warnings, each located in its own file.  With `busy`,
    // a compiler library held by a build is not waited for: the answer is
    // empty and *busy is set.
    std::vector<Diagnostic> Diagnostics(const std::string& path, bool* busy = nullptr);
    // The document's own declarations, in their order.
    std::vector<Symbol> Outline(const std::string& path);
    // Declarations of every open document and of the includes they name
    // whose name contains `query` (without regard to case).
    std::vector<std::pair<Symbol, std::string>> WorkspaceSymbols(std::string_view query);
    Completion Complete(const std::string& path, const Position& position);
    // The details of a completion item (its documentation) by its label.
    std::string CompletionDocumentation(std::string_view label);
    // False outside the argument list of a call.
    bool Signature(const std::string& path, const Position& position, SignatureHelp* help);
    bool HoverAt(const std::string& path, const Position& position, Hover* hover);
    // Where the program name at the position is declared; empty for a
    // name of the environment, a keyword or nothing.
    std::vector<Location> Definition(const std::string& path, const Position& position);
    // Every use of the program name at the position, its declaration included.
    std::vector<Location> References(const std::string& path, const Position& position);
    // The case correction of the whole document, as edits of single words.
    std::vector<TextEdit> Format(const std::string& path);
    std::vector<ColouredRun> Colouring(const std::string& path);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace kslang
