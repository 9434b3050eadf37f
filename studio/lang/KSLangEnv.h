// The predefined environment as the language service sees it: every name
// of the environment's rows once, spelled as the case correction spells it,
// with what a hover or a completion shows of it.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "editor/KSSFormater.h"
#include "lang/KSLangService.h"

namespace kslang {

struct EnvMember {
    std::string name;
    std::string type;
    bool byValue = false;
};

struct EnvEntry {
    std::string name;
    SymbolKind kind = SymbolKind::Constant;
    std::string type;    // a constant's type, an array's element type
    std::string value;   // a constant's value as text, a string type's maximum length
    std::string signature;  // a standard function's declaration line
    std::vector<EnvMember> members;  // a record's fields, a routine's parameters
};

class CKSLangEnv {
public:
    // The one environment of the process, built at its first use.
    static const CKSLangEnv& Get();

    const CKSSFormater& Formater() const { return m_formater; }
    const EnvEntry* Find(std::string_view name) const;
    const std::vector<EnvEntry>& Entries() const { return m_entries; }
    // The words of the language, spelled as the case correction spells them.
    const std::vector<std::string>& Keywords() const { return m_keywords; }

    // "byVal nLines As Integer"
    static std::string ParameterLabel(const EnvMember& p);
    // The routine's or function's declaration for hovers and hints.
    std::string Declaration(const EnvEntry& e) const;

private:
    CKSLangEnv();
    void Add(EnvEntry e);

    CKSSFormater m_formater;
    std::vector<EnvEntry> m_entries;
    std::unordered_map<std::string, std::size_t> m_index;  // upper-case name -> entry
    std::vector<std::string> m_keywords;
};

}  // namespace kslang
