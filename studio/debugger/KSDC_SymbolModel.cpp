/*
 * Builds a symbol table for a debugged program from a series of parser calls, then answers name,
 * address and source-line queries against it. A type is assembled in m_buildingType across its
 * Begin, Set, Add and End calls, and EnterBuildingType then files it by type number and by name. A
 * variable takes the name and sizes stored by the preceding SetVarType. A constant waits in
 * m_pendingConst until SetConstScope places it in the current procedure's locals or in the
 * globals. Entry 0 of the file list is the main file, and an include stack supplies the current
 * file index stamped on every node and line entry. Line entries tie each code address to a file, a
 * line and the procedure open at the time.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "debugger/KSDC_SymbolModel.h"
#include "util/KSSearchList.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace {

// Folds only A to Z, so the case-insensitive comparisons below ignore case for ASCII letters alone
// and compare every other byte as it is.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Turns backslashes into '/' and ends the result with one separator, so a file name can be
// appended directly; for example "inc\sub" becomes "inc/sub/".
std::string WithTrailingSeparator(const std::string& dir)
{
    std::string d = dir;
    for (char& c : d)
        if (c == '\\')
            c = '/';
    // An empty directory means the current one; a separator would make it the root.
    if (!d.empty() && d.back() != '/')
        d += '/';
    return d;
}

// True only if the path opens for reading and the opened object is a regular file; a directory,
// device or pipe gives false, and the descriptor is closed before returning.
bool CanRead(const std::string& path)
{
    if (path.empty())
        return false;
    // Opened without waiting: a named pipe would block the open until a
    // writer came. Only a regular file is a source.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st {};
    // fstat checks the descriptor just opened, so the file tested is the same one the open
    // succeeded on.
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

// A type or constant node with its name and type number, not yet complete.
template <class T>
std::shared_ptr<T> NewNode(const std::string& name, long typeNo)
{
    // Only the name and type number are set; every other field keeps its default until the later
    // calls for that node fill it.
    auto node = std::make_shared<T>();
    node->name = name;
    node->typeNo = typeNo;
    return node;
}

// Include names are written as in the source, possibly with Windows separators.
std::string HostName(const std::string& name)
{
    std::string n = name;
    std::replace(n.begin(), n.end(), '\\', '/');
    return n;
}

}  // namespace

// Compares byte by byte after ASCII folding, as unsigned values, and a string that is a prefix of
// the other sorts first. For example, "abc" against "ABD" is true because 'c' < 'd', while "ab"
// against "AB" is false both ways, so a map ordered this way treats them as the same key.
bool CaseLess::operator()(const std::string& a, const std::string& b) const
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char ca = LowerAscii(a[i]), cb = LowerAscii(b[i]);
        if (ca != cb)
            return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
    }
    return a.size() < b.size();
}

// Equality under the same folding as CaseLess: strings of different lengths are unequal without a
// scan.
bool SameTextNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

// The function-local static is built on the first call, and every caller shares this one model.
KSDC_SymbolModel& TheSymbolModel()
{
    static KSDC_SymbolModel model;
    return model;
}

void KSDC_SymbolModel::Reset()
{
    // The session gives the directories again after each reset; keeping the
    // old ones would pile up include directories from session to session.
    m_sourceDir.clear();
    m_includeDirs.clear();
    m_sysName.clear();
    m_sysVersion.clear();
    m_progHdrName.clear();
    m_progVersion.clear();
    m_progName.clear();
    m_progDigest.clear();
    // The file list and the include index are cleared together because the index stores positions
    // in the list.
    m_files.clear();
    m_includeIndex.clear();
    m_fileStack.clear();
    m_globals.clear();
    m_types.clear();
    m_procs.clear();
    // m_curProc points into a node owned by m_procs, so it is nulled in the same reset that clears
    // that list.
    m_curProc = nullptr;
    m_lines.clear();
    m_lastLineAddr = 0;
    m_buildingType.reset();
    m_pendingType.reset();
    m_varName.clear();
    m_varTypeNo = m_varSize = m_varUseable = 0;
    m_pendingConst.reset();
    lastError.clear();
}

// ---------------------------------------------------------------- paths

void KSDC_SymbolModel::SetSourceDir(const std::string& dir) { m_sourceDir = WithTrailingSeparator(dir); }

// Directories are searched in the order they were added, after the source directory.
void KSDC_SymbolModel::AddIncludeDir(const std::string& dir) { m_includeDirs.push_back(WithTrailingSeparator(dir)); }

// Splits the list at any character of kSearchListSeparators and drops trailing spaces before each
// separator. For example, "a ;b" adds "a/" and "b/". An empty piece adds an empty entry, which
// names the current directory.
void KSDC_SymbolModel::AddIncludeDirList(const std::string& list)
{
    if (list.empty())
        return;
    std::size_t start = 0;
    for (std::size_t sep; (sep = list.find_first_of(kSearchListSeparators, start)) != std::string::npos; start = sep + 1) {
        std::size_t end = sep;
        while (end > start && list[end - 1] == ' ')
            --end;
        AddIncludeDir(list.substr(start, end - start));
    }
    // The piece after the last separator is added as it stands, without trimming.
    AddIncludeDir(list.substr(start));
}

// Recomputes every file's path. The main file is always joined to the source directory without any
// check that it exists. An absolute include is used only if it can be read. Any other include
// tries the source directory first and then each include directory in order. An include found
// nowhere is left with an empty path. The main file's path is returned.
std::string KSDC_SymbolModel::ResolvePaths()
{
    for (std::size_t i = 0; i < m_files.size(); ++i) {
        SourceFile& f = m_files[i];
        // Only the lookup uses the converted name; f.name keeps the text as written, which
        // FileName and the line queries compare against.
        const std::string name = HostName(f.name);
        f.path.clear();
        if (name.empty())
            continue;
        if (i == 0) {
            f.path = m_sourceDir + name;
            continue;
        }
        // An include named with its full path can only be that file.
        if (name.front() == '/') {
            if (CanRead(name))
                f.path = name;
            continue;
        }
        if (CanRead(m_sourceDir + name)) {
            f.path = m_sourceDir + name;
            continue;
        }
        for (const std::string& dir : m_includeDirs) {
            if (CanRead(dir + name)) {
                f.path = dir + name;
                break;
            }
        }
    }
    return MainFilePath();
}

std::string KSDC_SymbolModel::MainFilePath() const { return m_files.empty() ? std::string() : m_files[0].path; }

// An index out of range yields an empty name, so a line entry with an unknown file index matches
// no file.
std::string KSDC_SymbolModel::FileName(int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_files.size())
        return std::string();
    return m_files[static_cast<std::size_t>(index)].name;
}

// ---------------------------------------------------------------- parsing

void KSDC_SymbolModel::AddNode(const std::shared_ptr<AnyNode>& node, bool global)
{
    // A name already in the chosen map is replaced by the newer node, whether a variable, a
    // constant or anything else.
    if (global || m_curProc == nullptr)
        m_globals[node->name] = node;
    else
        m_curProc->locals[node->name] = node;
}

// Moves the finished type out of m_buildingType, so later Set, Add or End calls made without a new
// Begin find nothing to change. The type replaces any type with the same number, is also entered
// in the globals if it has a name, and becomes the pending type whose line the next
// SetPendingTypeLine stamps.
void KSDC_SymbolModel::EnterBuildingType()
{
    const std::shared_ptr<AnyNode> type = std::move(m_buildingType);
    m_buildingType.reset();
    long typeNo = 0;
    switch (type->Kind()) {
    case NodeKind::SimpleType: typeNo = static_cast<SimpleTypeNode&>(*type).typeNo; break;
    case NodeKind::ArrayType: typeNo = static_cast<ArrayTypeNode&>(*type).typeNo; break;
    case NodeKind::StructType: typeNo = static_cast<StructTypeNode&>(*type).typeNo; break;
    // Any other kind is dropped here, because m_buildingType is already empty.
    default: return;
    }
    type->fileIndex = CurrentFile();
    m_types[typeNo] = type;
    if (!type->name.empty())
        m_globals[type->name] = type;
    m_pendingType = type;
}

// Yields null when nothing is being built or the node is of another kind, so an AddField made
// while an array is open is ignored.
template <class T>
T* KSDC_SymbolModel::Building() const
{
    return dynamic_cast<T*>(m_buildingType.get());
}

void KSDC_SymbolModel::BeginSimpleType(const std::string& name, long typeNo)
{
    m_buildingType = NewNode<SimpleTypeNode>(name, typeNo);
}

// A simple type is completed by this one call; it has no separate End call.
void KSDC_SymbolModel::SetSimpleType(char letter, long size, long useableSize)
{
    if (auto* node = Building<SimpleTypeNode>()) {
        node->letter = letter;
        node->size = size;
        node->useableSize = useableSize;
        EnterBuildingType();
    }
}

void KSDC_SymbolModel::BeginArrayType(const std::string& name, long typeNo)
{
    m_buildingType = NewNode<ArrayTypeNode>(name, typeNo);
}

void KSDC_SymbolModel::AddDimension(long count)
{
    // Dimensions are kept in the order they are added.
    if (auto* node = Building<ArrayTypeNode>())
        node->dims.push_back(count);
}

void KSDC_SymbolModel::SetArrayElement(long typeNo, long size, long useableSize)
{
    // Describes the element only; the array is entered by EndArrayType.
    if (auto* node = Building<ArrayTypeNode>()) {
        node->elemTypeNo = typeNo;
        node->elemSize = size;
        node->elemUseableSize = useableSize;
    }
}

void KSDC_SymbolModel::EndArrayType(long totalSize)
{
    if (auto* node = Building<ArrayTypeNode>()) {
        node->totalSize = totalSize;
        EnterBuildingType();
    }
}

void KSDC_SymbolModel::BeginStructType(const std::string& name, long typeNo)
{
    m_buildingType = NewNode<StructTypeNode>(name, typeNo);
}

void KSDC_SymbolModel::AddField(const std::string& name, long typeNo, long offset, long size, long useableSize)
{
    // Fields keep the order of the calls, and their offsets are stored exactly as given.
    if (auto* node = Building<StructTypeNode>())
        node->fields.push_back({name, typeNo, offset, size, useableSize});
}

void KSDC_SymbolModel::EndStructType(long totalSize)
{
    if (auto* node = Building<StructTypeNode>()) {
        node->totalSize = totalSize;
        EnterBuildingType();
    }
}

// Applies only to the type entered last, and only once, because the pending type is reset
// afterwards. The file index set when the type was entered is replaced by the current one.
void KSDC_SymbolModel::SetPendingTypeLine(long line)
{
    if (!m_pendingType)
        return;
    m_pendingType->line = line;
    m_pendingType->fileIndex = CurrentFile();
    m_pendingType.reset();
}

// Leaves size and useable unchanged if the type number is unknown or names something that is not a
// type. Arrays and structures give their total size for both outputs.
void KSDC_SymbolModel::FillSizeFromType(long typeNo, long& size, long& useable) const
{
    const AnyNode* type = FindType(typeNo);
    if (type == nullptr)
        return;
    switch (type->Kind()) {
    case NodeKind::SimpleType:
        size = static_cast<const SimpleTypeNode*>(type)->size;
        useable = static_cast<const SimpleTypeNode*>(type)->useableSize;
        break;
    case NodeKind::ArrayType:
        size = useable = static_cast<const ArrayTypeNode*>(type)->totalSize;
        break;
    case NodeKind::StructType:
        size = useable = static_cast<const StructTypeNode*>(type)->totalSize;
        break;
    default: break;
    }
}

// Stores the data that the next AddVariable consumes. A negative size means "use the type's size":
// if type 7 is a structure of total size 12, both sizes become 12, and an unknown type gives 0 for
// both.
void KSDC_SymbolModel::SetVarType(const std::string& name, long typeNo, long size, long useableSize)
{
    m_varName = name;
    m_varTypeNo = typeNo;
    m_varSize = size;
    m_varUseable = useableSize;
    // Without an explicit size the variable takes the size of its named type.
    if (size < 0) {
        m_varSize = m_varUseable = 0;
        FillSizeFromType(typeNo, m_varSize, m_varUseable);
    }
}

void KSDC_SymbolModel::AddVariable(char scope, long offset, long line)
{
    // Uses the values from the last SetVarType. Only the name is cleared afterwards, so a second
    // AddVariable made without SetVarType reuses the previous type and sizes under an empty name.
    auto node = std::make_shared<VarNode>();
    node->name = m_varName;
    node->scope = scope;
    node->typeNo = m_varTypeNo;
    node->offset = offset;
    node->size = m_varSize;
    node->useableSize = m_varUseable;
    node->line = line;
    node->fileIndex = CurrentFile();
    // Global and debugger scope go to the globals even while a procedure is open; every other
    // scope goes to the open procedure, if any.
    AddNode(node, scope == kScopeGlobal || scope == kScopeDebugger);
    m_varName.clear();
}

void KSDC_SymbolModel::AddDebuggerVariable(const std::string& name, long typeNo, long offset, long line)
{
    // The -1 sizes make SetVarType take the sizes from the type's entry.
    SetVarType(name, typeNo, -1, -1);  // the size of its type
    AddVariable(kScopeDebugger, offset, line);
}

void KSDC_SymbolModel::AddConstDouble(const std::string& name, long typeNo, double value)
{
    // A constant is held until SetConstScope supplies its scope and line; another AddConst call
    // before that replaces it.
    auto node = NewNode<ConstNode>(name, typeNo);
    node->valueType = 'd';
    node->dValue = value;
    m_pendingConst = node;
}

void KSDC_SymbolModel::AddConstInteger(const std::string& name, long typeNo, long value)
{
    auto node = NewNode<ConstNode>(name, typeNo);
    // An integral text may stand for a value of a Double, Logical or Token
    // type: the constant's type decides how the value is kept.
    const SimpleTypeNode* type = FindSimpleType(typeNo);
    const char letter = type != nullptr ? type->letter : 'i';
    node->iValue = static_cast<std::int32_t>(value);  // the full value, whatever the kind
    // For example, a value of 5 whose type letter is 'd' becomes dValue 5.0 with valueType 'd'.
    // Letters 'l' and 't' also keep a 16-bit copy in sValue.
    if (letter == 'd') {
        node->valueType = 'd';
        node->dValue = static_cast<double>(value);
    } else if (letter == 'l' || letter == 't') {
        node->valueType = letter;
        node->sValue = static_cast<std::int16_t>(value);
    } else {
        node->valueType = 'i';
    }
    m_pendingConst = node;
}

void KSDC_SymbolModel::AddConstString(const std::string& name, long typeNo, const std::string& value)
{
    auto node = NewNode<ConstNode>(name, typeNo);
    node->valueType = 's';
    node->strValue = value;
    m_pendingConst = node;
}

// Nothing happens unless an AddConst call is waiting; the file index is the one current at this
// call.
void KSDC_SymbolModel::SetConstScope(char scope, long line)
{
    if (!m_pendingConst)
        return;
    m_pendingConst->scope = scope;
    m_pendingConst->line = line;
    m_pendingConst->fileIndex = CurrentFile();
    AddNode(m_pendingConst, scope == kScopeGlobal || scope == kScopeDebugger);
    m_pendingConst.reset();
}

// The length runs from the procedure's start address to the address of the last line entry added.
// For example, start 0x100 with a last line at 0x140 gives 0x40. A difference of zero or less, for
// instance when no line was added since the start, gives 0.
void KSDC_SymbolModel::CloseProcedure()
{
    if (m_curProc == nullptr)
        return;
    const long length = m_lastLineAddr - m_curProc->startAddr;
    m_curProc->codeLength = length > 0 ? length : 0;
    m_curProc = nullptr;
}

// Closes any open procedure first, so procedures follow one another and never nest. scopeId is the
// 1-based position in m_procs. The name replaces any global of the same name. The line and start
// address come later through SetProcedureStart.
void KSDC_SymbolModel::BeginProcedure(const std::string& name, char procType)
{
    CloseProcedure();
    auto node = std::make_shared<ProcNode>();
    node->name = name;
    node->procType = procType;
    node->scopeId = static_cast<int>(m_procs.size()) + 1;
    node->fileIndex = CurrentFile();
    m_procs.push_back(node);
    m_globals[name] = node;
    m_curProc = node.get();
}

void KSDC_SymbolModel::SetProcedureStart(long line, long addr)
{
    if (m_curProc == nullptr)
        return;
    m_curProc->line = line;
    m_curProc->startAddr = addr;
    m_curProc->fileIndex = CurrentFile();
}

// Closes the open procedure and drops the include stack and any unfinished type or constant, so
// nothing half-built carries into the next file.
void KSDC_SymbolModel::EndOfFile()
{
    CloseProcedure();
    m_fileStack.clear();
    m_buildingType.reset();
    m_pendingType.reset();
    m_pendingConst.reset();
}

// Entries keep the order of the calls, and index is the position in that order. proc is the
// procedure open at the time, or null outside any procedure. The address also becomes the end
// point CloseProcedure measures to.
void KSDC_SymbolModel::AddLineEntry(long addr, long line)
{
    LineEntry e;
    e.addr = addr;
    e.index = static_cast<long>(m_lines.size());
    e.line = line;
    e.fileIndex = CurrentFile();
    e.proc = m_curProc;
    m_lines.push_back(e);
    m_lastLineAddr = addr;
}

void KSDC_SymbolModel::SetMainFile(const std::string& name)
{
    // The main file is always the first of the list.
    if (m_files.empty())
        m_files.push_back(SourceFile{});
    m_files[0].name = name;
    // The include stack restarts with only the main file on it.
    m_fileStack.assign(1, 0);
}

void KSDC_SymbolModel::BeginIncludeFile(const std::string& name)
{
    if (m_files.empty())
        m_files.push_back(SourceFile{});  // no main file named (yet)
    // An include file read again is the same entry of the list.
    auto [it, fresh] = m_includeIndex.emplace(name, static_cast<int>(m_files.size()));
    if (fresh)
        m_files.push_back(SourceFile{name, std::string(), std::string(), {}});
    const int index = it->second;
    // Nesting is bounded by the number of distinct files.
    if (m_fileStack.size() <= m_files.size())
        m_fileStack.push_back(index);
}

// Gives the current include file its digest, cut to kDigestLength characters. The main file, index
// 0, gets none here, and the bottom of the stack is never popped.
void KSDC_SymbolModel::EndIncludeFile(const std::string& digest)
{
    const int cur = CurrentFile();
    if (cur > 0)
        m_files[static_cast<std::size_t>(cur)].digest = digest.substr(0, kDigestLength);
    if (m_fileStack.size() > 1)
        m_fileStack.pop_back();
}

void KSDC_SymbolModel::SetSystemHeader(const std::string& name, const std::string& version)
{
    m_sysName = name;
    m_sysVersion = version;
}

void KSDC_SymbolModel::SetProgramHeader(const std::string& name, const std::string& version)
{
    m_progHdrName = name;
    m_progVersion = version;
}

void KSDC_SymbolModel::SetProgram(const std::string& name, const std::string& digest)
{
    // Both values are cut to their maximum lengths; shorter text is kept whole.
    m_progName = name.substr(0, kProgramNameMax);
    m_progDigest = digest.substr(0, kDigestLength);
}

// ---------------------------------------------------------------- queries

const AnyNode* KSDC_SymbolModel::FindGlobal(const std::string& name) const
{
    // Looks up the name with the globals map's own ordering.
    auto it = m_globals.find(name);
    return it == m_globals.end() ? nullptr : it->second.get();
}

// Searches the given procedure's locals first and then the globals; only variables and constants
// count. A local of another kind with the same name does not hide a global variable.
const AnyNode* KSDC_SymbolModel::FindVariable(const std::string& name, const ProcNode* proc) const
{
    auto isValue = [](const AnyNode* n) {
        return n != nullptr && (n->Kind() == NodeKind::Var || n->Kind() == NodeKind::Const);
    };
    if (proc != nullptr) {
        auto it = proc->locals.find(name);
        if (it != proc->locals.end() && isValue(it->second.get()))
            return it->second.get();
    }
    const AnyNode* g = FindGlobal(name);
    return isValue(g) ? g : nullptr;
}

const AnyNode* KSDC_SymbolModel::FindType(long typeNo) const
{
    auto it = m_types.find(typeNo);
    return it == m_types.end() ? nullptr : it->second.get();
}

const SimpleTypeNode* KSDC_SymbolModel::FindSimpleType(long typeNo) const
{
    const AnyNode* t = FindType(typeNo);
    return (t != nullptr && t->Kind() == NodeKind::SimpleType) ? static_cast<const SimpleTypeNode*>(t) : nullptr;
}

const ProcNode* KSDC_SymbolModel::FindProcedure(const std::string& name) const
{
    const AnyNode* n = FindGlobal(name);
    return (n != nullptr && n->Kind() == NodeKind::Proc) ? static_cast<const ProcNode*>(n) : nullptr;
}

std::vector<const ProcNode*> KSDC_SymbolModel::GlobalSubroutines() const
{
    // Procedures come out in the order BeginProcedure received them.
    std::vector<const ProcNode*> out;
    for (const auto& p : m_procs)
        if (p->procType == kProcGlobalSub)
            out.push_back(p.get());
    return out;
}

// Scans every entry. The first entry at exactly addr wins; failing that, the result is the last
// entry in list order whose address is lower. For example, with entries at 0x10, 0x20 and 0x30, a
// query for 0x28 gives the 0x20 entry.
const LineEntry* KSDC_SymbolModel::EntryAtOrBelow(long addr) const
{
    const LineEntry* below = nullptr;
    for (const LineEntry& e : m_lines) {
        if (e.addr == addr)
            return &e;
        if (e.addr < addr)
            below = &e;
    }
    return below;
}

bool KSDC_SymbolModel::SourcePosition(long addr, std::string& file, long& line) const
{
    const LineEntry* e = EntryAtOrBelow(addr);
    // The outputs are changed only when an entry is found.
    if (e == nullptr)
        return false;
    file = FileName(e->fileIndex);
    line = e->line;
    return true;
}

// Needs an exact address match, unlike SourcePosition, which also accepts a lower address.
const ProcNode* KSDC_SymbolModel::ProcedureAt(long addr) const
{
    for (const LineEntry& e : m_lines)
        if (e.addr == addr)
            return e.proc;
    return nullptr;
}

const LineEntry* KSDC_SymbolModel::EntryForLine(const std::string& file, long line) const
{
    const LineEntry* after = nullptr;
    for (const LineEntry& e : m_lines) {
        if (!SameTextNoCase(FileName(e.fileIndex), file))
            continue;
        if (e.line == line)
            return &e;
        if (e.line > line && (after == nullptr || e.line < after->line))
            after = &e;
    }
    return after;
}

bool KSDC_SymbolModel::CodePosition(const std::string& file, long line, struct CodePosition& pos) const
{
    const LineEntry* e = EntryForLine(file, line);
    if (e == nullptr)
        return false;
    pos.addr = e->addr;
    pos.line = e->line;
    // Code outside any procedure reports zero for the procedure start, length and scope.
    pos.procStart = e->proc != nullptr ? e->proc->startAddr : 0;
    pos.procLength = e->proc != nullptr ? e->proc->codeLength : 0;
    pos.scopeId = e->proc != nullptr ? e->proc->scopeId : 0;
    return true;
}

const ProcNode* KSDC_SymbolModel::ProcedureOfLine(const std::string& file, long line) const
{
    // the last line with code of each procedure in its own file
    std::map<const ProcNode*, long> lastLine;
    // First pass: for each procedure, find the highest line with code in the procedure's own file;
    // entries that come from an included file while the procedure is open are skipped.
    for (const LineEntry& e : m_lines) {
        if (e.proc == nullptr || e.fileIndex != e.proc->fileIndex)
            continue;
        auto [it, fresh] = lastLine.emplace(e.proc, e.line);
        if (!fresh && e.line > it->second)
            it->second = e.line;
    }
    for (const auto& p : m_procs) {
        if (!SameTextNoCase(FileName(p->fileIndex), file) || p->line > line)
            continue;
        auto it = lastLine.find(p.get());
        if (it != lastLine.end() && line <= it->second)
            return p.get();
    }
    return nullptr;
}

bool KSDC_SymbolModel::ProcedureInfo(const std::string& name, long& start, long& length, int& scopeId) const
{
    // The outputs are changed only when the name is a procedure.
    const ProcNode* p = FindProcedure(name);
    if (p == nullptr)
        return false;
    start = p->startAddr;
    length = p->codeLength;
    scopeId = p->scopeId;
    return true;
}
