// ksdinfo: reads a system symbol file and a program's debug information file
// the way a debug session does (system file, the debugger's "Err" variable,
// then the program's file), prints the result code of each parse, the model
// and the answers to the queries asked.  Exit status 0 only when both files
// parsed.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "debugger/KSDC_SymbInfo.h"

namespace {

void Usage()
{
    std::cerr << "usage: ksdinfo [options] <system symbol file> <program symbol file>\n"
                 "  --src DIR          source directory of the program\n"
                 "  --inc DIRS         include directories, separated by ';' or ':'\n"
                 "  --addr N           source position of code address N\n"
                 "  --line FILE:LINE   code position of a source line\n"
                 "  --var [PROC:]NAME  a variable or constant, seen from procedure PROC\n"
                 "  --no-dump          do not print the model\n";
}

// Accepts only text that strtol consumes to its end, so "42" gives true and 42 while "42x" gives
// false; empty text is refused first because strtol would stop at its terminating zero and report
// success with 0.
bool ParseLong(const std::string& text, long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return end != nullptr && *end == '\0';
}

// Any node whose kind is not Var is read as a ConstNode, and the result is one line naming the
// scope letter, type number and line, followed by either the storage layout or the value.
std::string DescribeValue(const AnyNode& node)
{
    char buf[256];
    if (node.Kind() == NodeKind::Var) {
        const auto& v = static_cast<const VarNode&>(node);
        // The 256-byte buffer bounds the line; snprintf cuts off anything longer rather than
        // overrunning.
        std::snprintf(buf, sizeof buf, "variable scope %c type %ld offset %ld size %ld useable %ld line %ld",
                      v.scope, v.typeNo, v.offset, v.size, v.useableSize, v.line);
        return buf;
    }
    const auto& c = static_cast<const ConstNode&>(node);
    std::string value;
    switch (c.valueType) {
    // Floating constants are written with six significant digits in general format, so 3.14159265
    // prints as 3.14159. The string is built from buf up to the end pointer to_chars returns, and
    // is copied out before buf is reused by the header below.
    case 'd': value = std::string(buf, std::to_chars(buf, buf + sizeof buf, c.dValue,
                                                      std::chars_format::general, 6).ptr); break;
    case 'i': value = std::to_string(c.iValue); break;
    // Angle brackets make empty strings and leading or trailing spaces visible.
    case 's': value = "<" + c.strValue + ">"; break;
    // Any kind letter other than d, i or s prints sValue.
    default: value = std::to_string(c.sValue); break;
    }
    std::snprintf(buf, sizeof buf, "constant scope %c type %ld kind %c line %ld value ", c.scope, c.typeNo,
                  c.valueType, c.line);
    // The header in buf is joined to the value already copied into a std::string, so overwriting
    // buf did not disturb the value.
    return buf + value;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string srcDir, incDirs;
    std::vector<std::string> addrs, lines, vars, files;
    bool dump = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the following argument as the option's value. When the option is last, next
        // returns false, the option falls through to the unknown-option branch, and the program
        // exits 2.
        auto next = [&](std::string& into) {
            if (i + 1 >= argc)
                return false;
            into = argv[++i];
            return true;
        };
        std::string value;
        if (arg == "--src" && next(value))
            srcDir = value;
        else if (arg == "--inc" && next(value))
            incDirs = value;
        else if (arg == "--addr" && next(value))
            addrs.push_back(value);
        else if (arg == "--line" && next(value))
            lines.push_back(value);
        else if (arg == "--var" && next(value))
            vars.push_back(value);
        else if (arg == "--no-dump")
            dump = false;
        else if (arg == "-h" || arg == "--help") {
            Usage();
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            // Any other argument starting with '-', including a lone "-", is rejected with status
            // 2.
            Usage();
            return 2;
        } else
            files.push_back(arg);
    }
    // Exactly two paths are required: the system file first, then the program's file.
    if (files.size() != 2) {
        Usage();
        return 2;
    }

    // The shared model is reset before the source and include directories are set, so both parses
    // start from an empty model with those paths known.
    KSDC_SymbolModel& model = TheSymbolModel();
    model.Reset();
    model.SetSourceDir(srcDir);
    model.AddIncludeDirList(incDirs);

    // A failed system parse does not stop the run; the program file is still parsed, and the error
    // text is printed only when the model recorded one.
    const std::uint16_t sysRc = BBOX_ParseSymbolFile(model, files[0].c_str(), nullptr);
    std::cout << "parse " << files[0] << ": " << sysRc << "\n";
    if (sysRc != 0 && !model.lastError.empty())
        std::cerr << files[0] << ": " << model.lastError << "\n";
    model.AddDebuggerVariable("Err", -3, 0, 1);
    const std::uint16_t progRc = BBOX_ParseSymbolFile(model, files[1].c_str(), nullptr);
    std::cout << "parse " << files[1] << ": " << progRc << "\n";
    if (progRc != 0 && !model.lastError.empty())
        std::cerr << files[1] << ": " << model.lastError << "\n";
    // Paths are resolved after both parses and before the dump and queries, which rely on them.
    model.ResolvePaths();

    if (dump)
        model.Dump(std::cout);

    for (const std::string& a : addrs) {
        long addr = 0;
        std::string file;
        long line = 0;
        // A non-numeric address and an address the model cannot place both report "not found". The
        // procedure name is added only when one contains the address.
        if (!ParseLong(a, addr) || !model.SourcePosition(addr, file, line)) {
            std::cout << "addr " << a << ": not found\n";
            continue;
        }
        const ProcNode* proc = model.ProcedureAt(addr);
        std::cout << "addr " << a << ": file " << file << " line " << line;
        if (proc != nullptr)
            std::cout << " procedure " << proc->name;
        std::cout << "\n";
    }
    for (const std::string& l : lines) {
        const std::size_t colon = l.rfind(':');
        long line = 0;
        CodePosition pos;
        if (colon == std::string::npos || !ParseLong(l.substr(colon + 1), line) ||
            !model.CodePosition(l.substr(0, colon), line, pos)) {
            std::cout << "line " << l << ": not found\n";
            continue;
        }
        std::cout << "line " << l << ": addr " << pos.addr << " line " << pos.line << " procedure start "
                  << pos.procStart << " length " << pos.procLength << " scope " << pos.scopeId << "\n";
    }
    for (const std::string& v : vars) {
        // The split uses the first colon: "Main:count" looks up count as seen from procedure Main,
        // while "count" alone passes a null procedure.
        const std::size_t colon = v.find(':');
        const ProcNode* proc = nullptr;
        std::string name = v;
        if (colon != std::string::npos) {
            proc = model.FindProcedure(v.substr(0, colon));
            name = v.substr(colon + 1);
        }
        const AnyNode* node = model.FindVariable(name, proc);
        if (node == nullptr)
            std::cout << "var " << v << ": not found\n";
        else
            std::cout << "var " << v << ": " << DescribeValue(*node) << "\n";
    }
    // Status 1 if either parse failed, even if every query was answered.
    return (sysRc == 0 && progRc == 0) ? 0 : 1;
}
