/*
 * Builds the process-wide table of predefined names from the compiler's environment rows: base
 * types, logical constants, standard functions and instrument rows. Each name is respelled through
 * the formatter's case table and indexed by its upper-case form. Member rows attach dimensions,
 * fields or parameters to the array, record or routine row just before them. Declaration renders
 * any entry as the text a hover shows.
 */
#include "KSLangEnv.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "KSLangModel.h"
#include "ksclib/kscenvdata.h"

namespace kslang {

const CKSLangEnv& CKSLangEnv::Get()
{
    // A function-local static is built once, at the first call, with thread-safe initialisation.
    static const CKSLangEnv env;
    return env;
}

// The index keeps a position rather than a pointer because push_back may reallocate; emplace keeps
// the first entry of a repeated upper-case name, so Find returns that one while Entries lists
// both.
void CKSLangEnv::Add(EnvEntry e)
{
    if (const std::string* spelling = m_formater.GetCaseSpelling(e.name))
        e.name = *spelling;
    m_index.emplace(UpperCase(e.name), m_entries.size());
    m_entries.push_back(std::move(e));
}

CKSLangEnv::CKSLangEnv()
{
    for (const BaseTypeRow& row : BaseTypeRows()) {
        EnvEntry e;
        e.name = row.name;
        // A base type whose letter is 's' is a string type; every other base type is scalar.
        e.kind = row.letter == 's' ? SymbolKind::StringType : SymbolKind::ScalarType;
        if (row.baseName)
            e.type = row.baseName;
        Add(std::move(e));
    }
    for (const LogicalConstantRow& row : LogicalConstantRows())
        Add({row.name, SymbolKind::Constant, "Logical", std::to_string(row.value), {}, {}});
    for (const StandardFunctionRow& row : StandardFunctionRows()) {
        EnvEntry e{row.name, SymbolKind::StandardFunction, {}, {}, m_formater.GetSignature(row.name), {}};
        Add(std::move(e));
    }
    // The entry that the following member rows belong to. It stays valid because member rows add
    // no entries, and it is cleared before the next Add.
    EnvEntry* open = nullptr;
    for (const EnvRow& row : InstrumentRows()) {
        if (IsMemberRow(row.kind)) {
            // Member rows with no open entry are dropped.
            if (!open)
                continue;
            if (row.kind == EnvRowKind::Dimension) {
                // Dimensions collect as comma-separated text: rows 10 and 20 give "10, 20", which
                // Declaration shows as "Type Dim Name(10, 20) As ...".
                open->value += (open->value.empty() ? "" : ", ") + std::to_string(row.value);
                continue;
            }
            open->members.push_back({row.name ? row.name : "", row.type ? row.type : "",
                                     row.kind == EnvRowKind::ParamByValue});
            continue;
        }
        open = nullptr;
        EnvEntry e;
        e.name = row.name ? row.name : "";
        switch (row.kind) {
        case EnvRowKind::Constant:
            e.kind = SymbolKind::Constant;
            e.type = "Integer";
            e.value = std::to_string(row.value);
            break;
        case EnvRowKind::DoubleConstant: {
            e.kind = SymbolKind::Constant;
            e.type = "Double";
            double d;
            // The row's value holds the double's bit pattern; memcpy reinterprets it, and %.15g
            // prints at most 15 significant digits.
            const uint64_t bits = uint64_t(row.value);
            std::memcpy(&d, &bits, sizeof d);
            char text[40];
            std::snprintf(text, sizeof text, "%.15g", d);
            e.value = text;
            break;
        }
        case EnvRowKind::StringConstant:
            e.kind = SymbolKind::Constant;
            e.type = "String";
            break;
        case EnvRowKind::StringType:
            e.kind = SymbolKind::StringType;
            e.value = std::to_string(row.value);
            break;
        case EnvRowKind::ArrayType:
            e.kind = SymbolKind::ArrayType;
            e.type = row.type ? row.type : "";
            break;
        case EnvRowKind::RecordType:
            e.kind = SymbolKind::RecordType;
            break;
        case EnvRowKind::Routine:
            e.kind = SymbolKind::SystemRoutine;
            e.value = std::to_string(row.value);
            break;
        // Any other row kind is still entered, with the default kind Constant and no type.
        default:
            break;
        }
        Add(std::move(e));
        open = &m_entries.back();
        // Only arrays, records and routines take member rows.
        if (row.kind != EnvRowKind::ArrayType && row.kind != EnvRowKind::RecordType &&
            row.kind != EnvRowKind::Routine)
            open = nullptr;
    }
    // The words go through the same case correction as typed text, so completion offers "Dim"
    // rather than "dim".
    auto addWords = [this](const char* list, HHTokenClass cls) {
        std::istringstream words(list);
        std::string w;
        while (words >> w) {
            m_formater.CorrectCase(w, cls);
            m_keywords.push_back(w);
        }
    };
    addWords(kKSStatementKeywords, kClassKeyword);
    addWords(kKSOperatorWords, kClassOperator);
    m_keywords.push_back("String");
}

const EnvEntry* CKSLangEnv::Find(std::string_view name) const
{
    // The lookup ignores ASCII letter case; an unknown name gives nullptr.
    auto it = m_index.find(UpperCase(name));
    return it == m_index.end() ? nullptr : &m_entries[it->second];
}

std::string CKSLangEnv::ParameterLabel(const EnvMember& p)
{
    return (p.byValue ? "byVal " : "") + p.name + " As " + p.type;
}

std::string CKSLangEnv::Declaration(const EnvEntry& e) const
{
    switch (e.kind) {
    case SymbolKind::SystemRoutine: {
        // For example "Sub Beep(byVal nLines As Integer, s As String)".
        std::string s = "Sub " + e.name + "(";
        for (std::size_t i = 0; i < e.members.size(); ++i)
            s += (i ? ", " : "") + ParameterLabel(e.members[i]);
        return s + ")";
    }
    case SymbolKind::StandardFunction:
        // Without a signature text, only "Function Name" is shown.
        return e.signature.empty() ? "Function " + e.name : e.signature;
    case SymbolKind::Constant:
        return "Const " + e.name + " As " + e.type + (e.value.empty() ? "" : " = " + e.value);
    case SymbolKind::RecordType: {
        std::string s = "Type " + e.name;
        for (const EnvMember& f : e.members)
            s += "\n    " + f.name + " As " + f.type;
        return s + "\nEnd " + e.name;
    }
    case SymbolKind::ArrayType:
        return "Type Dim " + e.name + "(" + e.value + ") As " + e.type;
    case SymbolKind::StringType:
        // An empty or "0" length means any length; a value of "20" gives "Type Name = String *
        // 20".
        return e.value.empty() || e.value == "0" ? "Type " + e.name + " (a string of any length)"
                                                 : "Type " + e.name + " = String * " + e.value;
    default:
        // Scalar types and any other kind end here; "(based on ...)" appears only when a base type
        // is named and differs from the entry's own name.
        return "Type " + e.name + (e.type.empty() || SameName(e.type, e.name) ? "" : " (based on " + e.type + ")");
    }
}

}  // namespace kslang
