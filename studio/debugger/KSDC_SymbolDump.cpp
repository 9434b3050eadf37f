// The model written as text, a diagnostic aid for the developers of the
// debugger and for the ksdinfo tool.
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <ostream>
#include <string>

#include "debugger/KSDC_SymbolModel.h"

namespace {

// The attribute lets the compiler check each call's arguments against its format.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Printf(const char* format, ...)
{
    // vsnprintf writes at most 511 characters plus the terminator, so longer output is cut.
    char buf[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

// Bytes below 32, the backslash and bytes of 127 and above are shown as "\hh".
std::string Visible(const std::string& s)
{
    std::string out;
    for (unsigned char c : s) {
        // A tab becomes "\09" and a backslash becomes "\5c", so every backslash in the output
        // begins an escape.
        if (c < 32 || c == '\\' || c >= 127)
            out += Printf("\\%02x", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::string UseableText(long size, long useable)
{
    // Empty when both sizes match, so only a differing useable size is shown, as in "size 8(6)".
    return useable != size ? Printf("(%ld)", useable) : std::string();
}

void DumpNode(std::ostream& out, const KSDC_SymbolModel& model, const AnyNode& node)
{
    // Every node line ends with this suffix, giving its source line and file index.
    const std::string where = Printf(" line %ld file %d", node.line, node.fileIndex);
    switch (node.Kind()) {
    case NodeKind::SimpleType: {
        const auto& t = static_cast<const SimpleTypeNode&>(node);
        out << "  TYPE " << t.name << " #" << t.typeNo << " simple " << t.letter << " size " << t.size
            << UseableText(t.size, t.useableSize) << where << "\n";
        break;
    }
    case NodeKind::ArrayType: {
        const auto& t = static_cast<const ArrayTypeNode&>(node);
        // Arrays without a name print "<anonymous>"; the dimensions follow comma-separated, as
        // "[3,4]".
        out << "  TYPE " << (t.name.empty() ? std::string("<anonymous>") : t.name) << " #" << t.typeNo
            << " array [";
        for (std::size_t i = 0; i < t.dims.size(); ++i)
            out << (i ? "," : "") << t.dims[i];
        out << "] of #" << t.elemTypeNo << " size " << t.elemSize << UseableText(t.elemSize, t.elemUseableSize)
            << " total " << t.totalSize << where << "\n";
        break;
    }
    case NodeKind::StructType: {
        const auto& t = static_cast<const StructTypeNode&>(node);
        out << "  TYPE " << t.name << " #" << t.typeNo << " record total " << t.totalSize << where << "\n";
        for (const StructField& f : t.fields)
            out << "      FIELD " << f.name << " #" << f.typeNo << " offset " << f.offset << " size " << f.size
                << UseableText(f.size, f.useableSize) << "\n";
        break;
    }
    case NodeKind::Var: {
        const auto& v = static_cast<const VarNode&>(node);
        out << "  VAR " << v.name << " scope " << v.scope << " #" << v.typeNo << " offset " << v.offset
            << " size " << v.size << UseableText(v.size, v.useableSize) << where << "\n";
        break;
    }
    case NodeKind::Const: {
        const auto& c = static_cast<const ConstNode&>(node);
        out << "  CONST " << c.name << " scope " << c.scope << " #" << c.typeNo << " " << c.valueType << " = ";
        switch (c.valueType) {
        case 'd': {
            // A decimal point whatever the caller's locale.
            char buf[40];
            // Uses general format with 15 significant digits, so 0.1 prints as "0.1" and not as a
            // long binary expansion.
            auto done = std::to_chars(buf, buf + sizeof buf, c.dValue, std::chars_format::general, 15);
            out << std::string(buf, done.ptr);
            break;
        }
        case 'i': out << c.iValue; break;
        case 's': out << "<" << Visible(c.strValue) << ">"; break;
        // Value types other than 'd', 'i' and 's' print sValue.
        default: out << c.sValue; break;
        }
        out << where << "\n";
        break;
    }
    case NodeKind::Proc: {
        const auto& p = static_cast<const ProcNode&>(node);
        out << "  PROCEDURE " << p.name << " type " << p.procType << " scope " << p.scopeId << " start "
            << p.startAddr << " length " << p.codeLength << where << "\n";
        break;
    }
    }
    (void)model;
}

}  // namespace

void KSDC_SymbolModel::Dump(std::ostream& out) const
{
    out << "SYSTEM: " << m_sysName << " " << m_sysVersion << "\n";
    out << "PROGRAM: " << m_progName << " " << m_progDigest << " (" << m_progHdrName << " " << m_progVersion
        << ")\n";

    out << "SOURCE FILES: \n";
    for (std::size_t i = 0; i < m_files.size(); ++i) {
        const SourceFile& f = m_files[i];
        out << "  [" << i << "] " << f.name << " " << f.digest << " " << f.path << "\n";
        if (!f.breakpointLines.empty()) {
            out << "This file contains breakpoints:\n";
            for (long l : f.breakpointLines)
                out << Printf("at line : %ld \n", l);
        }
    }

    out << "    SYMBOLS:  \n";
    out << " GLOBAL SCOPE with following symbols: *********\n";
    // Globals print in the iteration order of m_globals.
    for (const auto& [name, node] : m_globals)
        DumpNode(out, *this, *node);
    out << " TYPES by number: *********\n";
    // Only types whose name is empty are listed here; named types are skipped.
    for (const auto& [typeNo, node] : m_types)
        if (node->name.empty())
            DumpNode(out, *this, *node);
    for (const auto& p : m_procs) {
        // codeLength is cast to int because the format prints it with %d.
        out << Printf(" PROCEDURE (type : %c) with ScopeID %d valid within [%ld,%d]with following symbols: *********\n",
                      p->procType, p->scopeId, p->startAddr, static_cast<int>(p->codeLength));
        out << "  " << p->name << "\n";
        for (const auto& [name, node] : p->locals)
            DumpNode(out, *this, *node);
    }

    out << "    HALTPOINTS: \n";
    for (const LineEntry& e : m_lines) {
        // A line entry with no procedure prints its scope as [0,0].
        const long start = e.proc != nullptr ? e.proc->startAddr : 0;
        const long length = e.proc != nullptr ? e.proc->codeLength : 0;
        // FileName turns the entry's file index into the text that is printed.
        out << Printf("Haltpoint at Index %ld, pc: %ld, in Scope [%ld,%ld] line: %ld in file %s\n",
                      e.index, e.addr, start, length, e.line, FileName(e.fileIndex).c_str());
    }
}
