// The symbol model: everything the debugger knows about the predefined
// environment and the program under debug, read from the system symbol file
// and the program's debug information file by the symbol file parser.
//
// Type numbers are negative for predefined types and count up from 1 for the
// program's own.  Names are looked up without regard to case and keep the
// spelling they were read with.  Code addresses are instruction word indexes.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

enum class NodeKind { SimpleType, ArrayType, StructType, Var, Const, Proc };

class AnyNode {
public:
    explicit AnyNode(NodeKind kind) : m_kind(kind) {}
    virtual ~AnyNode() = default;

    NodeKind Kind() const { return m_kind; }
    bool IsType() const
    {
        return m_kind == NodeKind::SimpleType || m_kind == NodeKind::ArrayType ||
               m_kind == NodeKind::StructType;
    }

    std::string name;    // empty for anonymous types
    long line = 0;       // source line of the declaration
    int fileIndex = -1;  // index into the file list; -1 when no file was current

private:
    NodeKind m_kind;
};

class SimpleTypeNode : public AnyNode {
public:
    SimpleTypeNode() : AnyNode(NodeKind::SimpleType) {}
    char letter = 0;  // d i c l t s
    long typeNo = 0;
    long size = 0;
    long useableSize = 0;  // maximum length of a string, else the size
};

class ArrayTypeNode : public AnyNode {
public:
    ArrayTypeNode() : AnyNode(NodeKind::ArrayType) {}
    char letter = 'a';
    long typeNo = 0;
    std::vector<long> dims;  // element count of each dimension
    long elemTypeNo = 0;
    long elemSize = 0;
    long elemUseableSize = 0;
    long totalSize = 0;
};

struct StructField {
    std::string name;
    long typeNo = 0;
    long offset = 0;
    long size = 0;
    long useableSize = 0;
};

class StructTypeNode : public AnyNode {
public:
    StructTypeNode() : AnyNode(NodeKind::StructType) {}
    char letter = 'r';
    long typeNo = 0;
    std::vector<StructField> fields;
    long totalSize = 0;
};

// Scope letters of variables and constants.
inline constexpr char kScopeGlobal = 'G';
inline constexpr char kScopeLocal = 'L';        // also function results
inline constexpr char kScopeByValue = 'V';
inline constexpr char kScopeByReference = 'R';
inline constexpr char kScopeDebugger = 'I';     // predefined by the debugger itself

class VarNode : public AnyNode {
public:
    VarNode() : AnyNode(NodeKind::Var) {}
    char scope = kScopeGlobal;
    long typeNo = 0;
    long offset = 0;  // relative address in its area
    long size = 0;
    long useableSize = 0;
};

class ConstNode : public AnyNode {
public:
    ConstNode() : AnyNode(NodeKind::Const) {}
    char scope = kScopeGlobal;
    long typeNo = 0;
    // 'd' Double, 'i' Integer, 'l' Logical, 't' Token (both 2-byte values), 's' String
    char valueType = 'i';
    double dValue = 0;
    std::int32_t iValue = 0;  // also kept for every integral text
    std::int16_t sValue = 0;
    std::string strValue;  // bytes, escapes decoded
};

// Procedure type letters.
inline constexpr char kProcGlobalSub = 'G';
inline constexpr char kProcLocalSub = 'S';
inline constexpr char kProcFunction = 'F';

struct CaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
bool SameTextNoCase(const std::string& a, const std::string& b);

using SymbolMap = std::map<std::string, std::shared_ptr<AnyNode>, CaseLess>;

class ProcNode : public AnyNode {
public:
    ProcNode() : AnyNode(NodeKind::Proc) {}
    char procType = kProcGlobalSub;
    int scopeId = 0;       // 1, 2, 3 ... in reading order
    long startAddr = 0;
    long codeLength = 0;   // address of the last line entry minus the start
    SymbolMap locals;      // local variables and constants, parameters, result
};

struct SourceFile {
    std::string name;    // as written in the symbol file
    std::string digest;  // 32 hexadecimal digits; empty until known
    std::string path;    // resolved full path; empty when not found
    std::vector<long> breakpointLines;  // filled by the debug executive
};

struct LineEntry {
    long addr = 0;
    long index = 0;  // running index in the table
    long line = 0;
    int fileIndex = -1;
    ProcNode* proc = nullptr;  // procedure current when the entry was read
};

// Answer of a code position query.
struct CodePosition {
    long addr = 0;
    long line = 0;  // line of the entry found (may lie after the one asked for)
    long procStart = 0;
    long procLength = 0;
    int scopeId = 0;
};

class KSDC_SymbolModel {
public:
    KSDC_SymbolModel() = default;
    KSDC_SymbolModel(const KSDC_SymbolModel&) = delete;
    KSDC_SymbolModel& operator=(const KSDC_SymbolModel&) = delete;

    // Empties the model, directories included (the session gives them again).
    void Reset();

    // ---- directories and paths
    void SetSourceDir(const std::string& dir);
    void AddIncludeDir(const std::string& dir);
    // Adds every directory of a list separated by ';' (on this host also
    // ':'): blanks just before a separator are dropped, every piece is added
    // in order, and the piece after the last separator as it stands.
    void AddIncludeDirList(const std::string& list);
    const std::string& SourceDir() const { return m_sourceDir; }
    const std::vector<std::string>& IncludeDirs() const { return m_includeDirs; }
    // Resolves the full path of every file; returns the main file's path
    // (empty when there is no main file).
    std::string ResolvePaths();
    std::string MainFilePath() const;

    // ---- operations used while parsing
    void BeginSimpleType(const std::string& name, long typeNo);
    void SetSimpleType(char letter, long size, long useableSize);
    void BeginArrayType(const std::string& name, long typeNo);
    void AddDimension(long count);
    void SetArrayElement(long typeNo, long size, long useableSize);
    void EndArrayType(long totalSize);
    void BeginStructType(const std::string& name, long typeNo);
    void AddField(const std::string& name, long typeNo, long offset, long size, long useableSize);
    void EndStructType(long totalSize);
    void SetPendingTypeLine(long line);
    void SetVarType(const std::string& name, long typeNo, long size, long useableSize);
    void AddVariable(char scope, long offset, long line);
    void AddConstDouble(const std::string& name, long typeNo, double value);
    void AddConstInteger(const std::string& name, long typeNo, long value);
    void AddConstString(const std::string& name, long typeNo, const std::string& value);
    void SetConstScope(char scope, long line);
    void BeginProcedure(const std::string& name, char procType);
    void SetProcedureStart(long line, long addr);
    void EndOfFile();
    void AddLineEntry(long addr, long line);
    void SetMainFile(const std::string& name);
    void BeginIncludeFile(const std::string& name);
    void EndIncludeFile(const std::string& digest);
    void SetSystemHeader(const std::string& name, const std::string& version);
    void SetProgramHeader(const std::string& name, const std::string& version);
    void SetProgram(const std::string& name, const std::string& digest);

    // The debugger's own predefined variable ("Err"): scope 'I', global.
    void AddDebuggerVariable(const std::string& name, long typeNo, long offset, long line);

    // ---- queries
    // A variable or constant: first among the symbols of `proc` (may be
    // null), then in the global map.  Types and procedures are not returned.
    const AnyNode* FindVariable(const std::string& name, const ProcNode* proc = nullptr) const;
    // Any node of the global map by name (variables, constants, types, procedures).
    const AnyNode* FindGlobal(const std::string& name) const;
    const SimpleTypeNode* FindSimpleType(long typeNo) const;
    const AnyNode* FindType(long typeNo) const;
    const ProcNode* FindProcedure(const std::string& name) const;
    std::vector<const ProcNode*> GlobalSubroutines() const;
    const std::vector<std::shared_ptr<ProcNode>>& Procedures() const { return m_procs; }

    // Source position of a code address: the entry with exactly that
    // address, else the last one below it.
    bool SourcePosition(long addr, std::string& file, long& line) const;
    const LineEntry* EntryAtOrBelow(long addr) const;
    // The procedure of the entry with exactly that address.
    const ProcNode* ProcedureAt(long addr) const;
    // Code position of a source line: among the entries of the named file
    // the one with that line, else the one with the nearest greater line.
    bool CodePosition(const std::string& file, long line, CodePosition& pos) const;
    const LineEntry* EntryForLine(const std::string& file, long line) const;
    // The procedure whose code the line lies in: its start line (in the same
    // file) is not after the line, and its last line entry not before it.
    const ProcNode* ProcedureOfLine(const std::string& file, long line) const;
    bool ProcedureInfo(const std::string& name, long& start, long& length, int& scopeId) const;

    // ---- contents
    const std::vector<SourceFile>& Files() const { return m_files; }
    std::vector<SourceFile>& Files() { return m_files; }
    const std::vector<LineEntry>& LineTable() const { return m_lines; }
    const SymbolMap& Globals() const { return m_globals; }
    const std::map<long, std::shared_ptr<AnyNode>>& Types() const { return m_types; }

    const std::string& SystemName() const { return m_sysName; }
    const std::string& SystemVersion() const { return m_sysVersion; }
    const std::string& ProgramHeaderName() const { return m_progHdrName; }
    const std::string& ProgramVersion() const { return m_progVersion; }
    const std::string& ProgramName() const { return m_progName; }
    const std::string& ProgramDigest() const { return m_progDigest; }
    std::string FileName(int index) const;

    // Text of the last parse error ("" after a successful parse).
    std::string lastError;

    void Dump(std::ostream& out) const;

    static constexpr std::size_t kProgramNameMax = 19;
    static constexpr std::size_t kDigestLength = 32;

private:
    void AddNode(const std::shared_ptr<AnyNode>& node, bool global);
    // Enters the type just completed into the maps; it waits for its line.
    void EnterBuildingType();
    // The type being defined when it is a T, else null.
    template <class T>
    T* Building() const;
    void CloseProcedure();
    void FillSizeFromType(long typeNo, long& size, long& useable) const;

    std::string m_sourceDir;
    std::vector<std::string> m_includeDirs;

    std::string m_sysName, m_sysVersion, m_progHdrName, m_progVersion, m_progName, m_progDigest;
    std::vector<SourceFile> m_files;
    std::map<std::string, int, CaseLess> m_includeIndex;  // include files by name
    std::vector<int> m_fileStack;  // current file on top; empty: none
    int CurrentFile() const { return m_fileStack.empty() ? -1 : m_fileStack.back(); }

    SymbolMap m_globals;
    std::map<long, std::shared_ptr<AnyNode>> m_types;
    std::vector<std::shared_ptr<ProcNode>> m_procs;
    ProcNode* m_curProc = nullptr;
    std::vector<LineEntry> m_lines;
    long m_lastLineAddr = 0;

    // the type being defined, and the one waiting for its declaration line
    std::shared_ptr<AnyNode> m_buildingType;
    std::shared_ptr<AnyNode> m_pendingType;
    // the variable or constant waiting for its scope and line
    std::string m_varName;
    long m_varTypeNo = 0, m_varSize = 0, m_varUseable = 0;
    std::shared_ptr<ConstNode> m_pendingConst;
};

// The one model of the environment.
KSDC_SymbolModel& TheSymbolModel();
