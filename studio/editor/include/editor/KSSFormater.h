// The Kestrel formatter: the generic formatter filled with Kestrel's words,
// the preprocessor line ("#include <file>"), and the case correction of
// known words.
//
// Type names, constants, standard functions and system routines are read
// from the environment rows that the compiler enters, so the editor colours
// exactly what the compiler knows.  Only the language's own words (statement
// keywords, operator words, "String", "INCLUDE") and the signature texts of
// the standard functions are the editor's.
#pragma once

#include <string>
#include <string_view>

#include "editor/HHGenericFormater.h"

class CKSSFormater : public CHHGenericFormater {
public:
    CKSSFormater();

    // Case correction of a word the user has just completed, given its
    // class: keywords and operator words become capitalised ("dim" ->
    // "Dim"), types, constants and functions take their table spelling
    // ("bap_fineadjust" -> "BAP_FineAdjust"); a word that begins with a
    // blank and every other class are left alone.  True when `word` changed.
    bool CorrectCase(std::string& word, HHTokenClass cls) const;
    // The same with the word's class taken from the word table.
    bool CorrectCase(std::string& word) const;

    // The spelling shown for a known type, constant or function (looked up
    // without regard to case), or nullptr.
    const std::string* GetCaseSpelling(std::string_view word) const;
    // The declaration line of a standard function or system routine ("" when
    // there is none), looked up without regard to case.
    std::string GetSignature(std::string_view name) const;

    CHHWordMap<HHTokenClass> m_preprocessorTable{17};
    CHHWordMap<std::string> m_caseTable{17};  // upper-case spelling -> spelling shown

protected:
    std::size_t TokenHook(const HHText& text, std::size_t pos, HHScanState& state,
                          HHTokenClass& cls) const override;
    HHTokenClass LookupWord(std::string_view folded, const HHScanState& state) const override;

private:
    // Enters a name with its class, its spelling and, when given, its signature.
    void AddKnownName(std::string_view name, HHTokenClass cls, const std::string& signature = {});
};

// Names of the language are the same whatever the letter case of their
// ASCII letters.
bool KSSameName(std::string_view a, std::string_view b);

// The standard-function signature texts the editor shows, one row per
// function; the functions themselves are the environment's.
struct KSStdFunctionSignatureRow {
    const char* name;
    const char* signature;
};
extern const KSStdFunctionSignatureRow kStdFunctionSignatures[];
extern const std::size_t kStdFunctionSignatureCount;

// The words of the language itself, as the formatter enters them.
extern const char kKSStatementKeywords[];
extern const char kKSOperatorWords[];
