/*
 * Answers questions about a compiled program's debug model m_model. It maps source file and line
 * to halt points and back, maps a PC to its procedure and scope, and lists locals, globals and
 * procedure names. Walk reads a variable expression made of a name, field selectors and 1-based
 * array indices, and adds up its byte offset. LookupVariable turns that result into a storage
 * reference for a simple value, while Describe and Children use it for a browsable tree of types.
 * Names and file names are compared without regard to case.
 */
#include "debugger/KSDmo.h"

#include <algorithm>
#include <cctype>

#include "util/KSReturnCodes.h"

namespace {

// Cuts at the last '/' or '\', so "src\Main.bas" gives "Main.bas"; a path with neither separator
// is returned whole.
std::string BaseName(const std::string& path)
{
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The expression reader: a name, then "." and a name or "(" indices ")".
class ExprReader {
public:
    explicit ExprReader(const std::string& text) : m_text(text) {}

    // Only spaces and tabs count as blanks; every reading method skips them first, so "a ( 2 )"
    // reads like "a(2)".
    void SkipBlanks()
    {
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t'))
            ++m_pos;
    }
    bool AtEnd()
    {
        SkipBlanks();
        return m_pos >= m_text.size();
    }
    char Peek()
    {
        SkipBlanks();
        return m_pos < m_text.size() ? m_text[m_pos] : '\0';
    }
    // Consumes the character only when it is the next non-blank one, so a failed Take leaves the
    // position unchanged.
    bool Take(char c)
    {
        if (Peek() != c)
            return false;
        ++m_pos;
        return true;
    }
    // Returns an empty string when no letter, digit or '_' comes next; callers must check for
    // that.
    std::string Name()
    {
        SkipBlanks();
        std::size_t start = m_pos;
        while (m_pos < m_text.size() &&
               (std::isalnum(static_cast<unsigned char>(m_text[m_pos])) || m_text[m_pos] == '_'))
            ++m_pos;
        return m_text.substr(start, m_pos - start);
    }
    // An unsigned decimal number; false when there is none or it is huge.
    bool Number(long& value)
    {
        SkipBlanks();
        std::size_t start = m_pos;
        value = 0;
        while (m_pos < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_pos]))) {
            // The limit is tested before each new digit, so 9-digit numbers are accepted but
            // "1234567890" fails at its tenth digit. This keeps the value far below the range of
            // long.
            if (value > 100000000)
                return false;
            value = value * 10 + (m_text[m_pos] - '0');
            ++m_pos;
        }
        return m_pos > start;
    }

private:
    // Only a reference is kept, so the reader must not outlive the string passed in; Walk keeps it
    // local to the call.
    const std::string& m_text;
    std::size_t m_pos = 0;
};

}  // namespace

// Two names match when they are equal ignoring case, or when their base names match and at least
// one side has no directory part. For example, "src/Main.bas" matches "main.bas", but "a/x.bas"
// does not match "b/x.bas".
bool DMO::SameFile(const std::string& a, const std::string& b)
{
    if (SameTextNoCase(a, b))
        return true;
    return SameTextNoCase(BaseName(a), BaseName(b)) && (BaseName(a) == a || BaseName(b) == b);
}

int DMO::FileIndex(const std::string& file) const
{
    const auto& files = m_model.Files();
    for (std::size_t i = 0; i < files.size(); ++i)
        if (SameTextNoCase(files[i].name, file))
            return static_cast<int>(i);
    for (std::size_t i = 0; i < files.size(); ++i)
        if (SameFile(files[i].name, file))
            return static_cast<int>(i);
    return -1;
}

std::vector<std::int32_t> DMO::HaltPointTable() const
{
    // Entry i holds the address of line-table entry i, in table order.
    std::vector<std::int32_t> table;
    table.reserve(m_model.LineTable().size());
    for (const LineEntry& e : m_model.LineTable())
        table.push_back(static_cast<std::int32_t>(e.addr));
    return table;
}

// line is adjusted in place to the line actually chosen. The requested line must lie inside a
// procedure, and there must be code at or after it in the same file.
std::uint16_t DMO::FindHaltPoint(const std::string& file, long& line, long& haltPoint) const
{
    int fileIndex = FileIndex(file);
    if (fileIndex < 0)
        return KSD_RC_IVPOS;
    const std::string& name = m_model.Files()[fileIndex].name;
    const ProcNode* proc = m_model.ProcedureOfLine(name, line);
    if (proc == nullptr)
        return KSD_RC_IVPOS;
    // The file's halt points in ascending line order; of several on one
    // line the first in the table.
    std::vector<const LineEntry*> points;
    for (const LineEntry& e : m_model.LineTable())
        if (e.fileIndex == fileIndex)
            points.push_back(&e);
    std::stable_sort(points.begin(), points.end(),
                     [](const LineEntry* a, const LineEntry* b) { return a->line < b->line; });
    auto later = std::find_if(points.begin(), points.end(), [&](const LineEntry* e) { return e->line >= line; });
    if (later == points.end())
        return KSD_RC_IVPOS;
    const LineEntry* taken = *later;
    if (taken->line != line && later != points.begin()) {
        // the nearest earlier line with code, first entry on that line
        auto earlier = later - 1;
        // Moves back to the first table entry of that earlier line, since all entries on one line
        // are adjacent after sorting.
        while (earlier != points.begin() && (*(earlier - 1))->line == (*earlier)->line)
            --earlier;
        // The earlier line is used only if it is in the requested line's procedure. In the
        // example, a request for 12 settles on 10 in that case and stays at 14 otherwise.
        if ((*earlier)->proc == proc)
            taken = *earlier;
    }
    line = taken->line;
    haltPoint = taken->index;
    return KSD_RC_OK;
}

bool DMO::HaltPointPosition(long haltPoint, std::string& file, long& line) const
{
    const auto& lines = m_model.LineTable();
    // Halt point numbers here are positions in the line table. Out-of-range numbers give false;
    // the two functions below return nullptr and -1 in the same case.
    if (haltPoint < 0 || haltPoint >= static_cast<long>(lines.size()))
        return false;
    file = m_model.FileName(lines[haltPoint].fileIndex);
    line = lines[haltPoint].line;
    return true;
}

const ProcNode* DMO::HaltPointProcedure(long haltPoint) const
{
    const auto& lines = m_model.LineTable();
    if (haltPoint < 0 || haltPoint >= static_cast<long>(lines.size()))
        return nullptr;
    return lines[haltPoint].proc;
}

std::int32_t DMO::HaltPointAddress(long haltPoint) const
{
    const auto& lines = m_model.LineTable();
    if (haltPoint < 0 || haltPoint >= static_cast<long>(lines.size()))
        return -1;
    return static_cast<std::int32_t>(lines[haltPoint].addr);
}

std::uint16_t DMO::SourceOfPc(long pc, std::string& file, long& line) const
{
    return m_model.SourcePosition(pc, file, line) ? KSD_RC_OK : KSD_RC_IVPC;
}

const ProcNode* DMO::ProcedureOfPc(long pc) const
{
    // The procedure comes from the line entry EntryAtOrBelow finds for pc; with no entry there is
    // no procedure.
    const LineEntry* e = m_model.EntryAtOrBelow(pc);
    return e == nullptr ? nullptr : e->proc;
}

int DMO::ScopeTagOfPc(long pc) const
{
    const ProcNode* p = ProcedureOfPc(pc);
    // Scope tag 0 means no procedure was found for pc.
    return p == nullptr ? 0 : p->scopeId;
}

std::vector<std::string> DMO::ProcedureNames() const
{
    std::vector<std::string> names;
    for (const auto& p : m_model.Procedures())
        names.push_back(p->name);
    return names;
}

std::vector<std::string> DMO::GlobalSubNames() const
{
    std::vector<std::string> names;
    for (const auto& p : m_model.Procedures())
        if (p->procType == kProcGlobalSub)
            names.push_back(p->name);
    return names;
}

// Reads the expression once and reports what it reached. The leading '.' is optional. ERR is
// looked up without a procedure, whatever pc is; any other name needs pc to fall inside a
// procedure. With simpleOnly the walk must end at a simple type. Otherwise it stops where the text
// ends, which may leave it at an array or a record.
std::uint16_t DMO::Walk(const std::string& expression, long pc, bool simpleOnly, Reached& at) const
{
    at = Reached{};
    ExprReader in(expression);
    in.Take('.');
    std::string name = in.Name();
    if (name.empty())
        return KSD_RC_IVIDENT;

    const AnyNode* node = nullptr;
    const ProcNode* proc = nullptr;
    if (SameTextNoCase(name, "ERR")) {
        node = m_model.FindVariable(name, nullptr);
    } else {
        if (m_model.EntryAtOrBelow(pc) == nullptr)
            return KSD_RC_IVPOS;
        proc = ProcedureOfPc(pc);
        if (proc == nullptr)
            return KSD_RC_DMO_ERR;
        node = m_model.FindVariable(name, proc);
    }
    if (node == nullptr)
        return KSD_RC_IVIDENT;
    // Constants have no storage to read, so they are rejected.
    if (node->Kind() == NodeKind::Const)
        return KSD_RC_NOVAR;
    const auto* var = static_cast<const VarNode*>(node);
    const AnyNode* type = m_model.FindType(var->typeNo);
    if (type == nullptr)
        return KSD_RC_DMO_ERR;

    // The declared length of a `String * N` lives with the variable, the
    // array element or the field, not with the open string type it names;
    // it is carried along the selectors to the value reached.
    long declared = var->useableSize;
    long offset = 0;
    while (type->Kind() != NodeKind::SimpleType) {
        if (!simpleOnly && in.AtEnd())
            break;
        if (type->Kind() == NodeKind::ArrayType) {
            const auto* arr = static_cast<const ArrayTypeNode*>(type);
            if (!in.Take('('))
                return KSD_RC_IVARRDIM;
            long element = 0;
            // Indices are 1-based and combined in row order. For dims (3,4) and "(2,3)", element
            // goes 0*3+2-1 = 1, then 1*4+3-1 = 6, so the offset grows by 6 element sizes.
            for (std::size_t d = 0; d < arr->dims.size(); ++d) {
                long index = 0;
                if (d > 0 && !in.Take(','))
                    return KSD_RC_IVARRDIM;
                if (!in.Number(index) || index < 1 || index > arr->dims[d])
                    return KSD_RC_IVARRDIM;
                element = element * arr->dims[d] + index - 1;
            }
            if (!in.Take(')'))
                return KSD_RC_IVARRDIM;
            offset += element * arr->elemSize;
            declared = arr->elemUseableSize;
            type = m_model.FindType(arr->elemTypeNo);
        } else if (type->Kind() == NodeKind::StructType) {
            const auto* rec = static_cast<const StructTypeNode*>(type);
            if (!in.Take('.'))
                return KSD_RC_IVSTRUCTCOMP;
            std::string field = in.Name();
            auto it = std::find_if(rec->fields.begin(), rec->fields.end(),
                                   [&](const StructField& f) { return SameTextNoCase(f.name, field); });
            // An empty or unknown field name gives the same error, so "a." and "a.zz" both fail
            // with KSD_RC_IVSTRUCTCOMP.
            if (field.empty() || it == rec->fields.end())
                return KSD_RC_IVSTRUCTCOMP;
            offset += it->offset;
            declared = it->useableSize;
            type = m_model.FindType(it->typeNo);
        } else {
            return KSD_RC_DMO_ERR;
        }
        if (type == nullptr)
            return KSD_RC_DMO_ERR;
    }
    // nothing may follow what was reached
    if (!in.AtEnd()) {
        char next = in.Peek();
        // Leftover text is reported by its first character: '(' as an index error, '.' as a field
        // error, anything else as a bad identifier.
        return next == '(' ? KSD_RC_IVARRDIM : next == '.' ? KSD_RC_IVSTRUCTCOMP : KSD_RC_IVIDENT;
    }
    at.var = var;
    at.proc = proc;
    at.type = type;
    at.offset = offset;
    at.declared = declared;
    return KSD_RC_OK;
}

// Builds the storage reference for one simple value: the base is the variable's own offset plus
// the selector offset. Strings take their size from the declared length when there is one,
// otherwise from the type; "String * 40" gives size 40. The size must fit in 1..255 because it is
// stored in a byte.
std::uint16_t DMO::LookupVariable(const std::string& expression, long pc, DmoVarInfo& info) const
{
    info = DmoVarInfo{};
    Reached at;
    std::uint16_t rc = Walk(expression, pc, true, at);
    if (rc != 0)
        return rc;
    const VarNode* var = at.var;
    const ProcNode* proc = at.proc;
    const AnyNode* type = at.type;
    const long offset = at.offset;
    const long declared = at.declared;
    // A variable counts as local only when its name is in the pc procedure's locals; an ERR lookup
    // has no procedure and never does.
    bool local = proc != nullptr && proc->locals.find(var->name) != proc->locals.end();
    const auto* simple = static_cast<const SimpleTypeNode*>(type);
    const bool text = simple->letter == 's' || simple->letter == 'c';
    long size = simple->size;
    if (text)
        size = declared > 0 ? declared : simple->useableSize;
    if (size < 1 || size > 255)
        return KSD_RC_DMO_IVSIZE;

    info.ref.base = static_cast<std::int32_t>(var->offset);
    info.ref.offset = static_cast<std::int32_t>(offset);
    info.ref.storageClass = static_cast<std::uint8_t>(var->scope);
    info.ref.size = static_cast<std::uint8_t>(size);
    info.typeLetter = simple->letter;
    info.stringLength = text ? size : 0;
    // Only locals outside global and debugger scope get a scope tag and a frame, so a reference to
    // a global stays valid in any frame.
    if (local && var->scope != kScopeGlobal && var->scope != kScopeDebugger) {
        info.scopeTag = proc->scopeId;
        // the routine is named by the code address where it starts
        info.frame.frame = static_cast<std::int32_t>(proc->startAddr);
    }
    return KSD_RC_OK;
}

namespace {

const char* LetterTypeName(char letter)
{
    switch (letter) {
    case 'i': return "Integer";
    case 'd': return "Double";
    case 'l': return "Logical";
    case 's':
    case 'c': return "String";
    // Any letter not listed here is shown as "Token".
    default: return "Token";
    }
}

// Dimensions {3,4} give "(3, 4)".
std::string Dims(const std::vector<long>& dims)
{
    std::string out = "(";
    for (std::size_t i = 0; i < dims.size(); ++i)
        out += (i ? ", " : "") + std::to_string(dims[i]);
    return out + ")";
}

}  // namespace

// Fills letter, typeName and the child count; an unknown type number gives letter 't' and name
// "?". An array is named after its element type followed by its dimensions, for example "String *
// 40(10)". Its child count is the product of the dimensions, for example 200 for (10,20). The
// count becomes 0 for an empty or non-positive dimension, or when the product would pass
// 100000000.
void DMO::DescribeType(long typeNo, long useable, DmoSymbol& out) const
{
    const AnyNode* type = m_model.FindType(typeNo);
    out.children = 0;
    if (type == nullptr) {
        out.letter = 't';
        out.typeName = "?";
        return;
    }
    switch (type->Kind()) {
    case NodeKind::SimpleType: {
        const auto* t = static_cast<const SimpleTypeNode*>(type);
        out.letter = t->letter;
        out.typeName = !t->name.empty() ? t->name : LetterTypeName(t->letter);
        // Only an unnamed string type with a known declared length is named "String * N"; a named
        // type keeps its name.
        if ((t->letter == 's' || t->letter == 'c') && t->name.empty() && useable > 0)
            out.typeName = "String * " + std::to_string(useable);
        break;
    }
    case NodeKind::ArrayType: {
        const auto* a = static_cast<const ArrayTypeNode*>(type);
        DmoSymbol element;
        DescribeType(a->elemTypeNo, a->elemUseableSize, element);
        out.letter = 'a';
        out.typeName = element.typeName + Dims(a->dims);
        long n = a->dims.empty() ? 0 : 1;
        for (long d : a->dims)
            n = d > 0 && n <= 100000000 / d ? n * d : 0;
        out.children = n;
        break;
    }
    case NodeKind::StructType: {
        const auto* r = static_cast<const StructTypeNode*>(type);
        out.letter = 'r';
        out.typeName = !r->name.empty() ? r->name : "Type";
        out.children = static_cast<long>(r->fields.size());
        break;
    }
    default: out.letter = 't'; out.typeName = "?"; break;
    }
}

// Walks without requiring a simple end, so the expression may name an array or a record. The type
// number comes from the part reached rather than the variable, and the carried declared length
// keeps "String * N" right for fields and elements.
std::uint16_t DMO::Describe(const std::string& expression, long pc, DmoSymbol& out) const
{
    Reached at;
    std::uint16_t rc = Walk(expression, pc, false, at);
    if (rc != 0)
        return rc;
    out = DmoSymbol{};
    out.name = expression;
    out.expression = expression;
    long typeNo = at.var->typeNo;
    if (at.type != nullptr) {
        if (at.type->Kind() == NodeKind::SimpleType)
            typeNo = static_cast<const SimpleTypeNode*>(at.type)->typeNo;
        else if (at.type->Kind() == NodeKind::ArrayType)
            typeNo = static_cast<const ArrayTypeNode*>(at.type)->typeNo;
        else if (at.type->Kind() == NodeKind::StructType)
            typeNo = static_cast<const StructTypeNode*>(at.type)->typeNo;
    }
    DescribeType(typeNo, at.declared, out);
    return KSD_RC_OK;
}

void DMO::AppendSymbols(const std::vector<const VarNode*>& vars, std::vector<DmoSymbol>& out) const
{
    for (const VarNode* v : vars) {
        DmoSymbol s;
        s.name = v->name;
        s.expression = v->name;
        s.scope = v->scope;
        DescribeType(v->typeNo, v->useableSize, s);
        out.push_back(s);
    }
}

// Only Var nodes are listed. The parameters, which are the by-value and by-reference scopes, come
// first, then the other locals; each group is ordered by frame offset.
std::uint16_t DMO::Locals(long pc, std::vector<DmoSymbol>& out) const
{
    out.clear();
    const ProcNode* proc = ProcedureOfPc(pc);
    if (proc == nullptr)
        return KSD_RC_IVPC;
    std::vector<const VarNode*> vars;
    for (const auto& [name, node] : proc->locals)
        if (node->Kind() == NodeKind::Var)
            vars.push_back(static_cast<const VarNode*>(node.get()));
    // Parameters first; within each group the frame offsets follow the
    // order of declaration.
    auto group = [](const VarNode* v) { return v->scope == kScopeByValue || v->scope == kScopeByReference ? 0 : 1; };
    std::stable_sort(vars.begin(), vars.end(), [&](const VarNode* a, const VarNode* b) {
        if (group(a) != group(b))
            return group(a) < group(b);
        return a->offset < b->offset;
    });
    AppendSymbols(vars, out);
    return KSD_RC_OK;
}

void DMO::Globals(std::vector<DmoSymbol>& out) const
{
    out.clear();
    std::vector<const VarNode*> vars;
    const VarNode* err = nullptr;
    // Only global-scope variables that belong to a source file are listed, ordered by offset. The
    // debugger-scope variable is appended last; if several exist, the last one seen is kept.
    for (const auto& [name, node] : m_model.Globals()) {
        if (node->Kind() != NodeKind::Var)
            continue;
        const auto* v = static_cast<const VarNode*>(node.get());
        if (v->scope == kScopeDebugger)
            err = v;
        else if (v->scope == kScopeGlobal && v->fileIndex >= 0)
            vars.push_back(v);
    }
    std::stable_sort(vars.begin(), vars.end(), [](const VarNode* a, const VarNode* b) { return a->offset < b->offset; });
    if (err != nullptr)
        vars.push_back(err);
    AppendSymbols(vars, out);
}

// Lists children [first, first+count) of an array or record. A simple value, or a range outside
// the children, gives an empty list with KSD_RC_OK.
std::uint16_t DMO::Children(const std::string& expression, long pc, long first, long count,
                            std::vector<DmoSymbol>& out) const
{
    out.clear();
    Reached at;
    std::uint16_t rc = Walk(expression, pc, false, at);
    if (rc != 0)
        return rc;
    if (at.type->Kind() == NodeKind::ArrayType) {
        const auto* a = static_cast<const ArrayTypeNode*>(at.type);
        DmoSymbol whole;
        DescribeType(a->typeNo, 0, whole);
        // The total comes from DescribeType, so an array whose element count hit the cap reports 0
        // and lists no elements.
        const long total = whole.children;
        for (long n = std::max(0L, first); n < total && n < first + count; ++n) {
            // element n in row order: the last index runs fastest
            std::vector<long> index(a->dims.size());
            long rest = n;
            // Turns n back into indices, inverting Walk's formula. For dims (2,3) and n = 4: the
            // last index is 4%3+1 = 2 with rest 1, then the first is 1%2+1 = 2, giving "(2,2)".
            for (std::size_t d = a->dims.size(); d-- > 0;) {
                index[d] = rest % a->dims[d] + 1;
                rest /= a->dims[d];
            }
            std::string sel = "(";
            for (std::size_t d = 0; d < index.size(); ++d)
                sel += (d ? "," : "") + std::to_string(index[d]);
            sel += ")";
            DmoSymbol s;
            s.name = sel;
            // The child's expression is a valid input for Walk, so it can be passed back to
            // Describe or Children to expand further.
            s.expression = expression + sel;
            DescribeType(a->elemTypeNo, a->elemUseableSize, s);
            out.push_back(s);
        }
        return KSD_RC_OK;
    }
    if (at.type->Kind() == NodeKind::StructType) {
        const auto* r = static_cast<const StructTypeNode*>(at.type);
        for (std::size_t i = 0; i < r->fields.size(); ++i) {
            if (static_cast<long>(i) < first || static_cast<long>(i) >= first + count)
                continue;
            const StructField& f = r->fields[i];
            DmoSymbol s;
            s.name = f.name;
            s.expression = expression + "." + f.name;
            DescribeType(f.typeNo, f.useableSize, s);
            out.push_back(s);
        }
        return KSD_RC_OK;
    }
    return KSD_RC_OK;  // a simple value has no children
}

// Matches a start address exactly first, which is the value LookupVariable stores as a local's
// frame. Failing that, it falls back to the procedure containing the address, or an empty string.
std::string DMO::ProcedureStartingAt(long address) const
{
    for (const auto& p : m_model.Procedures())
        if (p->startAddr == address)
            return p->name;
    const ProcNode* p = ProcedureOfPc(address);
    return p != nullptr ? p->name : std::string();
}
