/*
 * Sets up the generic formatter for this language and keeps the data that case correction and
 * signature tips use. The constructor fills the scanner's language description. It then enters
 * statement keywords, type names and constants from the environment rows, the preprocessor word,
 * operator words, standard functions and system routines. AddKnownName keeps three maps under one
 * folded key: the token class, the spelling to restore, and an optional declaration line.
 * CorrectCase and GetSignature read those maps. TokenHook and LookupWord give lines that open with
 * "#" their own classes and word table.
 */
#include "editor/KSSFormater.h"

#include <iterator>
#include <vector>

#include "ksclib/kscenvdata.h"

const char kKSStatementKeywords[] =
    "AS BYVAL CALL CASE CONST DIM DO ELSE ELSEIF END ERR EXIT FOR FUNCTION GLOBAL IF LABEL LOOP "
    "NEXT ON PROGRAM SELECT STEP SUB THEN TO TYPE UNTIL WHILE WRITE";
const char kKSOperatorWords[] = "AND MOD NOT OR";

// "String" is a keyword of the language, not a name of the environment, but
// it is coloured and spelled like the type names.
static const char kStringKeyword[] = "String";

// Each standard function row looks up its declaration line here by name, without regard to case; a
// function with no row here gets no signature.
const KSStdFunctionSignatureRow kStdFunctionSignatures[] = {
    {"Abs", "Function Abs(Number)"},
    {"Asc", "Function Asc(String) As Integer"},
    {"Atn", "Function Atn(Double) As Double"},
    {"Chr$", "Function Chr$(Integer) As String"},
    {"Cos", "Function Cos(Double) As Double"},
    {"Eof", "Function Eof(FileId) As Logical"},
    {"Exp", "Function Exp(Double) As Double"},
    {"InStr", "Function InStr([Start], String1, String2) As String"},
    {"Int", "Function Int(Number) As Integer"},
    {"LCase$", "Function LCase$(String) As String"},
    {"Left$", "Function Left$(String, Integer)"},
    {"Len", "Function Len(String)"},
    {"Log", "Function Log(Double) As Double"},
    {"LTrim$", "Function LTrim$(String)"},
    {"Mid$", "Function Mid$(String, StartNumber, [Length])"},
    {"Right$", "Function Right$(String, Integer)"},
    {"Rnd", "Function Rnd(Number) As Number"},
    {"Round", "Function Round(Number) As Number"},
    {"RTrim$", "Function RTrim$(String)"},
    {"SFormat", "Function SFormat(FormatString, Number) As String"},
    {"Sgn", "Function Sgn(Number) As Integer"},
    {"Sin", "Function Sin(Number As Double) As Double"},
    {"Sqr", "Function Sqr(Number As Double) As Double"},
    {"SRnd", "Function SRnd(Number) As Number"},
    {"Str$", "Function Str(Number) As String"},
    {"String$", "Function String$(Integer, Number) As String"},
    {"Tan", "Function Tan(Number As Double) As Double"},
    {"UCase$", "Function UCase$(String) As String"},
    {"Val", "Function Val(String) As Double"},
};
const std::size_t kStdFunctionSignatureCount = std::size(kStdFunctionSignatures);

// Compares without regard to case for ASCII letters only, folding a-z to upper case: "chr$" and
// "CHR$" match, while other bytes must be equal; names of different length fail at once.
bool KSSameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = char(x - 32);
        if (y >= 'a' && y <= 'z')
            y = char(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

namespace {

// Linear search that gives the first matching row's text, or nullptr when the name has no row.
const char* StdFunctionSignature(std::string_view name)
{
    for (const KSStdFunctionSignatureRow& row : kStdFunctionSignatures)
        if (KSSameName(row.name, name))
            return row.signature;
    return nullptr;
}

// The declaration line of a system routine as the generated routine table
// writes it: "Sub Name ( byVal a, b As RECORD_Type )".
std::string RoutineSignature(const EnvRow& routine, const EnvRow* param, const EnvRow* end,
                             const std::vector<const char*>& structuredTypes)
{
    // Each member row from `param` up to `end` adds one parameter, comma-separated; no members
    // gives "Sub Name (  )" with two blanks.
    std::string params;
    for (; param != end; ++param) {
        if (!params.empty())
            params += ", ";
        if (param->kind == EnvRowKind::ParamByValue)
            params += "byVal ";
        // A row without a name adds an empty parameter text, so the commas still line up.
        params += param->name ? param->name : "";
        // A type appears as "As Type" only when it names an array or record type, spelled as that
        // type's row spells it. For example, a by-value "x" of another type and a "p" of record
        // POINT give "Sub Move ( byVal x, p As POINT )".
        if (param->type)
            for (const char* t : structuredTypes)
                if (KSSameName(t, param->type)) {
                    params += " As ";
                    params += t;
                    break;
                }
    }
    return std::string("Sub ") + routine.name + " ( " + params + " )";
}

}  // namespace

CKSSFormater::CKSSFormater()
{
    m_customTokens = true;
    // With case folding on, every table below is keyed by the upper-case form of its words.
    m_caseSensitive = false;
    m_lineComment1 = "'";
    m_stringDelimiters = "\"'";
    m_escapeChar = 0;
    m_operatorChars = "+-*/\\^<>=,()";
    // Allowing "$" inside identifiers makes names such as "Chr$" or "Left$" scan as one word.
    m_extraIdentChars = "$";
    m_extraNumberStartChars = "";
    m_procTemplates[0] = "Sub %s(%s)";
    m_procTemplates[1] = "Function %s(%s)";
    m_procTemplates[2] = "Sub %s_%s(%s)";
    m_procTemplates[3] = "Function %s_%s(%s)";
    m_procTemplates[4] = "End %s";
    m_procTemplates[5] = "End %s";

    // Later entries replace the class of an earlier one, so the order counts.
    AddWords(kKSStatementKeywords, kClassKeyword);

    const std::span<const EnvRow> rows = InstrumentRows();
    // Holds only array and record type names; RoutineSignature matches parameter types against
    // them.
    std::vector<const char*> structuredTypes;
    AddKnownName(kStringKeyword, kClassConstant);
    for (const BaseTypeRow& row : BaseTypeRows())
        AddKnownName(row.name, kClassConstant);
    for (const EnvRow& row : rows) {
        if (row.kind == EnvRowKind::StringType || row.kind == EnvRowKind::ArrayType ||
            row.kind == EnvRowKind::RecordType)
            AddKnownName(row.name, kClassConstant);
        // String types are coloured as types but never get an "As" clause in a routine signature.
        if (row.kind == EnvRowKind::ArrayType || row.kind == EnvRowKind::RecordType)
            structuredTypes.push_back(row.name);
    }

    for (const LogicalConstantRow& row : LogicalConstantRows())
        AddKnownName(row.name, kClassConstant);
    for (const EnvRow& row : rows)
        if (row.kind == EnvRowKind::Constant || row.kind == EnvRowKind::DoubleConstant ||
            row.kind == EnvRowKind::StringConstant)
            AddKnownName(row.name, kClassConstant);

    // Entered only in the preprocessor table, so the word is recognised only after a line-opening
    // "#".
    m_preprocessorTable.SetAt("INCLUDE", kClassPreprocessor);

    // Operator words come after the constants, so any name entered both ways ends up as an
    // operator.
    AddWords(kKSOperatorWords, kClassOperator);

    for (const StandardFunctionRow& row : StandardFunctionRows()) {
        const char* signature = StdFunctionSignature(row.name);
        // An empty signature makes AddKnownName store no declaration line.
        AddKnownName(row.name, kClassStdFunction, signature ? signature : "");
        m_functionNames.emplace_back(row.name);
    }

    // Each routine row is followed by its member rows. `end` stops at the first non-member row,
    // and setting i to end - 1 lets the loop's ++i land on it. For example, Routine, param, param,
    // Constant gives end = 3, takes rows 1 and 2 as parameters, and continues at row 3.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].kind != EnvRowKind::Routine)
            continue;
        std::size_t end = i + 1;
        while (end < rows.size() && IsMemberRow(rows[end].kind))
            ++end;
        AddKnownName(rows[i].name, kClassSysFunction,
                     RoutineSignature(rows[i], rows.data() + i + 1, rows.data() + end, structuredTypes));
        m_functionNames.emplace_back(rows[i].name);
        i = end - 1;
    }
}

// A repeated name takes the new class and spelling. Because an empty signature is not written, an
// earlier name's declaration line survives.
void CKSSFormater::AddKnownName(std::string_view name, HHTokenClass cls, const std::string& signature)
{
    const std::string folded = FoldCase(name);
    m_wordTable.SetAt(folded, cls);
    m_caseTable.SetAt(folded, std::string(name));
    if (!signature.empty())
        m_signatures.SetAt(folded, signature);
}

// Gives nullptr for a word no AddKnownName call entered.
const std::string* CKSSFormater::GetCaseSpelling(std::string_view word) const
{
    return m_caseTable.Lookup(FoldCase(word));
}

// Gives an empty string when the name has no declaration line.
std::string CKSSFormater::GetSignature(std::string_view name) const
{
    const std::string* signature = m_signatures.Lookup(FoldCase(name));
    return signature ? *signature : std::string();
}

// Returns true only when the word actually changed. Keywords and operator words get one capital
// and then lower case ("ELSEIF" becomes "Elseif", "and" becomes "And"). Types, constants and
// functions take their stored spelling. Every other class, and a word that is empty or opens with
// a blank, is left alone.
bool CKSSFormater::CorrectCase(std::string& word, HHTokenClass cls) const
{
    if (word.empty() || word[0] == ' ')
        return false;
    std::string fixed;
    if (cls == kClassKeyword || cls == kClassOperator) {
        fixed = word;
        for (std::size_t i = 0; i < fixed.size(); ++i) {
            char& c = fixed[i];
            if (i == 0 && c >= 'a' && c <= 'z')
                c = char(c - 32);
            else if (i > 0 && c >= 'A' && c <= 'Z')
                c = char(c + 32);
        }
    } else if (cls == kClassConstant || cls == kClassStdFunction || cls == kClassSysFunction) {
        const std::string* spelling = GetCaseSpelling(word);
        if (spelling == nullptr)
            return false;
        fixed = *spelling;
    } else {
        return false;
    }
    if (fixed == word)
        return false;
    word = fixed;
    return true;
}

bool CKSSFormater::CorrectCase(std::string& word) const
{
    return CorrectCase(word, GetWordClass(word));
}

// A "#" that opens a line makes it a preprocessor line, in which "<...>"
// is a file name written as a string.
std::size_t CKSSFormater::TokenHook(const HHText& text, std::size_t pos, HHScanState& state,
                                    HHTokenClass& cls) const
{
    // The first token of each line decides whether the line is a preprocessor line, so the flag
    // never carries over from the previous line.
    const char32_t c = text.At(pos);
    if (state.lineStart) {
        state.preprocessorLine = c == '#';
        if (state.preprocessorLine) {
            cls = kClassPreprocessor;
            return 1;
        }
    }
    if (state.preprocessorLine && c == '<') {
        std::size_t j = pos + 1;
        while (j < text.Length() && !IsLineEnd(text.At(j))) {
            // The name runs to the first ">" not preceded by a backslash, including that ">". For
            // example, "<a.inc>" has length 7; without a closing ">" the token runs to the line
            // end.
            if (text.At(j) == '>' && text.At(j - 1) != '\\') {
                ++j;
                break;
            }
            ++j;
        }
        cls = kClassString;
        return j - pos;
    }
    // Zero leaves this position to the generic rules.
    return 0;
}

HHTokenClass CKSSFormater::LookupWord(std::string_view folded, const HHScanState& state) const
{
    // On a preprocessor line only the preprocessor table counts, so every other word there stays
    // plain.
    const HHTokenClass* cls =
        state.preprocessorLine ? m_preprocessorTable.Lookup(folded) : m_wordTable.Lookup(folded);
    return cls ? *cls : kClassPlain;
}
