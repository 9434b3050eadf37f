// Actions of the symbol file grammar and the lexer's error reporting.
#include "KSDC_SymbInfoLexerExt.h"  // first: the pccts headers need the token types

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "KSDC_SymbInfoException.h"
#include "KSDC_SymbInfoParserSupport.h"
#include "debugger/KSDC_SymbolModel.h"

namespace {

// Every number of the file is a 32-bit quantity; larger texts are clamped so
// that no later arithmetic on them can overflow.
constexpr long kNumberMax = 0x7FFFFFFFL;

// Gives 0 to 15 for a hexadecimal digit in either case and -1 for anything else, so one call both
// tests and reads a digit of an escape.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The token numbers are part of the file format's description: the grammar
// must declare its tokens in this order (2 to 8 are the skipped characters).
constexpr ANTLRTokenType kTokenOrder[] = {
    Eof, TOK_PLUS, TOK_MINUS, TOK_POINT, TOK_DOLLAR, TOK_UNDERSCORE, TOK_SEMICOLON, TOK_EQUALS, TOK_COLON,
    TOK_LBRACK, TOK_RBRACK, TOK_COMMA, TOK_QUOTE, TOK_NUM_STAB, TOK_STR_STAB, TOK_DESC_GSUB, TOK_DESC_LSUB,
    TOK_DESC_FUNC, TOK_DESC_PVERS, TOK_DESC_SVERS, TOK_DESC_INCSIG, TOK_DESC_PROG, TOK_DESC_VAR, TOK_DESC_REF,
    TOK_DESC_RESULT, TOK_DESC_TYPE, TOK_DESC_CONST, TOK_DEF_ARRAY, TOK_DEF_STRUCT, TOK_DEF_BASE, TOK_LETTER_D,
    TOK_LETTER_I, TOK_LETTER_L, TOK_STAB_GSYM, TOK_STAB_LSYM, TOK_STAB_FUNC, TOK_STAB_PSYM, TOK_STAB_LINE,
    TOK_STAB_BINC, TOK_STAB_EINC, TOK_STAB_FILE, TOK_STAB_PROG, TOK_STAB_DBGI, TOK_STAB_FRET, TOK_SIZE, TOK_NAME,
    TOK_FILE_NAME, TOK_NUM, TOK_FLOAT, TOK_STRING_CONST, TOK_TRUE, TOK_FALSE,
};
// Checked at compile time: Eof must be 1 and the entry at index i must be i + 8, so TOK_PLUS is 9
// and TOK_FALSE, at index 51, is 59.
constexpr bool TokensNumberedInOrder()
{
    if (kTokenOrder[0] != 1)
        return false;
    for (std::size_t i = 1; i < std::size(kTokenOrder); ++i)
        if (kTokenOrder[i] != static_cast<int>(i) + 8)
            return false;
    return true;
}
static_assert(TokensNumberedInOrder(), "symbol file tokens are numbered 1, then 9 to 59");
static_assert(TOK_FALSE == 59);

}  // namespace

// The lexer calls this on a character that starts no token. Once an error is pending, later ones
// are not recorded, so the reported line is the earliest bad one. Returning token type 0 yields a
// token that no rule accepts, and the parser fails on it.
ANTLRTokenType KSDC_SymbInfoLexerExt::erraction()
{
    const char* text = reinterpret_cast<const char*>(_lextext);
    // Read as unsigned first, so a byte above 127 prints as 128 to 255 and not as a negative code.
    const short code = static_cast<short>(static_cast<unsigned char>(text[0]));
    char head[64];
    std::snprintf(head, sizeof head, "LexError in Line: %d :", line());
    char tail[32];
    std::snprintf(tail, sizeof tail, " (ascii: %hd)", code);
    if (!m_error.pending) {
        m_error.pending = true;
        m_error.text = std::string(head) + ", found " + text + tail;
        m_error.line = line();
    }
    return static_cast<ANTLRTokenType>(0);
}

void KSDC_RecordState::AppendName(const char* piece)
{
    // room is what is left below kNameMax and is zero once the buffer is full; with 250 characters
    // held, a 10-character piece adds only 5 and later pieces add nothing.
    const std::size_t room = kNameMax - std::min(nameBuf.size(), kNameMax);
    nameBuf.append(piece, std::min(std::strlen(piece), room));
}

void KSDC_RecordState::AppendSignature(const char* piece)
{
    // Same clamping as AppendName, with kSignatureMax as the limit.
    const std::size_t room = kSignatureMax - std::min(signature.size(), kSignatureMax);
    signature.append(piece, std::min(std::strlen(piece), room));
}

void KSDC_RaiseRuleError(const char* rule, long line, const KSDC_PendingLexError* lexError)
{
    // A pending lexical error wins, because the syntax error that follows it only reflects the
    // invalid token.
    if (lexError != nullptr && lexError->pending)
        throw KSDC_SymbInfoException(lexError->text, lexError->line);
    throw KSDC_SymbInfoException(std::string("Parser Error in Rule ") + rule, line);
}

// Reads leading decimal digits and stops at the first non-digit, so an empty text gives 0. Once
// the value passes 2147483647 that maximum is returned at once; for example "9999999999" gives
// 2147483647.
long KSDC_NumberValue(const char* digits)
{
    long v = 0;
    for (const char* p = digits; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > kNumberMax)
            return kNumberMax;
    }
    return v;
}

bool KSDC_IsNonFiniteText(const char* word)
{
    const std::string w(word);
    return SameTextNoCase(w, "inf") || SameTextNoCase(w, "nan");
}

// Strips at most one '|' from each end and then cuts the text to kNameMax characters; for example
// "|main.src|" becomes "main.src".
std::string KSDC_FileNameText(const char* token)
{
    std::string t(token);
    if (!t.empty() && t.front() == '|')
        t.erase(0, 1);
    if (!t.empty() && t.back() == '|')
        t.pop_back();
    return t.substr(0, KSDC_RecordState::kNameMax);
}

std::string KSDC_DecodeStringConst(const std::string& token)
{
    std::string t = token;
    if (!t.empty() && t.front() == '<')
        t.erase(0, 1);
    if (!t.empty() && t.back() == '>')
        t.pop_back();
    std::string out;
    out.reserve(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        // An escape needs a backslash and two hex digits that both exist; a lone or trailing
        // backslash is copied unchanged, so "<a\41b>" decodes to "aAb" while "<a\4>" stays "a\4".
        if (t[i] == '\\' && i + 2 < t.size() && HexValue(t[i + 1]) >= 0 && HexValue(t[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(t[i + 1]) * 16 + HexValue(t[i + 2]));
            i += 2;
        } else {
            out += t[i];
        }
    }
    return out;
}

void KSDC_EndOfFile(KSDC_SymbolModel* model) { model->EndOfFile(); }

void KSDC_LineRecord(KSDC_SymbolModel* model, const KSDC_RecordState& rec)
{
    model->AddLineEntry(rec.desc, rec.value);
}

void KSDC_SymbolDesc(KSDC_SymbolModel* model, const KSDC_RecordState& rec)
{
    // The letter selects the action; S and s begin a global or local sub, f a function, and
    // letters not listed are ignored.
    switch (rec.letter) {
    case 'S': model->BeginProcedure(rec.name, kProcGlobalSub); break;
    case 's': model->BeginProcedure(rec.name, kProcLocalSub); break;
    case 'f': model->BeginProcedure(rec.name, kProcFunction); break;
    case 'Z': model->SetProgramHeader(rec.name, rec.text); break;
    case 'z': model->SetSystemHeader(rec.name, rec.text); break;
    case 'P': model->SetProgram(rec.name, rec.signature); break;
    case 'p': model->EndIncludeFile(rec.signature); break;
    default: break;
    }
}

void KSDC_StringRecord(KSDC_SymbolModel* model, const KSDC_RecordState& rec)
{
    char scope = 0;
    // Kinds that do not depend on a scope are handled in this switch and return. Only GSYM and
    // LSYM fall through, with scope set, to the second switch, where the letter chooses between
    // type, variable and constant.
    switch (rec.kind) {
    case KSDC_ST_GSYM: scope = kScopeGlobal; break;
    case KSDC_ST_LSYM: scope = kScopeLocal; break;
    case KSDC_ST_FUNC: model->SetProcedureStart(rec.desc, rec.value); return;
    case KSDC_ST_PSYM:
        // For a parameter, 'v' adds a by-value variable and 'r' a by-reference one; any other
        // letter adds nothing, though the pending type line is still set.
        if (rec.anonymous)
            model->SetPendingTypeLine(rec.desc);
        if (rec.letter == 'v')
            model->AddVariable(kScopeByValue, rec.value, rec.desc);
        else if (rec.letter == 'r')
            model->AddVariable(kScopeByReference, rec.value, rec.desc);
        return;
    case KSDC_ST_FRET:
        if (rec.letter == 'v' || rec.letter == 'r' || rec.letter == 'R')
            model->AddVariable(kScopeLocal, rec.value, rec.desc);
        return;
    case KSDC_ST_BINCL: model->BeginIncludeFile(rec.name); return;
    case KSDC_ST_SFILE: model->SetMainFile(rec.name); return;
    default: return;
    }
    switch (rec.letter) {
    case 't': model->SetPendingTypeLine(rec.desc); break;
    case 'v':
        // An anonymous type defined with the variable is announced through SetPendingTypeLine
        // before the variable is added.
        if (rec.anonymous)
            model->SetPendingTypeLine(rec.desc);
        model->AddVariable(scope, rec.value, rec.desc);
        break;
    case 'c': model->SetConstScope(scope, rec.desc); break;
    default: break;
    }
}

void KSDC_VariableType(KSDC_SymbolModel* model, const KSDC_RecordState& rec, long typeNo, long size, long useable)
{
    model->SetVarType(rec.name, typeNo, size, useable);
}

void KSDC_BeginArray(KSDC_SymbolModel* model, const KSDC_RecordState& rec)
{
    // An anonymous array is begun with an empty name, so the model can tell it from a named one.
    model->BeginArrayType(rec.anonymous ? std::string() : rec.name, rec.typeNo);
}

void KSDC_AddDimension(KSDC_SymbolModel* model, long count) { model->AddDimension(count); }

void KSDC_EndArray(KSDC_SymbolModel* model, long elemType, long elemSize, long elemUseable, long totalSize)
{
    // A negative useable size means none was written, and the element size stands in; elemSize 4
    // with useable -1 stores 4 and 4. The element is set before EndArrayType closes the type.
    model->SetArrayElement(elemType, elemSize, elemUseable < 0 ? elemSize : elemUseable);
    model->EndArrayType(totalSize);
}

void KSDC_BeginStruct(KSDC_SymbolModel* model, const KSDC_RecordState& rec)
{
    model->BeginStructType(rec.anonymous ? std::string() : rec.name, rec.typeNo);
}

void KSDC_AddField(KSDC_SymbolModel* model, const KSDC_RecordState& rec, long offset, long size, long useable)
{
    // The field name comes from nameBuf, which the name rule collects, and not from the record's
    // own name.
    model->AddField(rec.nameBuf, rec.typeNo, offset, size, useable < 0 ? size : useable);
}

void KSDC_EndStruct(KSDC_SymbolModel* model, long totalSize) { model->EndStructType(totalSize); }

void KSDC_BaseType(KSDC_SymbolModel* model, const KSDC_RecordState& rec, char letter, long size, long useable)
{
    // BeginSimpleType must come first, since SetSimpleType fills the type it has just begun.
    model->BeginSimpleType(rec.name, rec.typeNo);
    model->SetSimpleType(letter, size, useable < 0 ? size : useable);
}

void KSDC_ConstDouble(KSDC_SymbolModel* model, const KSDC_RecordState& rec, int sign, const char* text)
{
    // from_chars reads "." as the decimal point whatever locale the
    // environment runs under; inf and nan come through as well.
    double v = 0.0;
    // If the text cannot be read, v stays 0.0. The sign arrives separately from the grammar and is
    // applied afterwards.
    std::from_chars(text, text + std::strlen(text), v);
    model->AddConstDouble(rec.name, rec.typeNo, sign < 0 ? -v : v);
}

void KSDC_ConstInteger(KSDC_SymbolModel* model, const KSDC_RecordState& rec, long value)
{
    model->AddConstInteger(rec.name, rec.typeNo, value);
}

void KSDC_ConstString(KSDC_SymbolModel* model, const KSDC_RecordState& rec)
{
    model->AddConstString(rec.name, rec.typeNo, KSDC_DecodeStringConst(rec.text));
}
