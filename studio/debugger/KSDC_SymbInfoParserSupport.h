// What the generated symbol file parser needs besides the pccts run time:
// the state of the record being read and the actions that feed the model.
#pragma once

#include <string>

class KSDC_SymbolModel;

// Record kinds as the actions number them.
enum {
    KSDC_ST_GSYM = 0,
    KSDC_ST_LSYM = 1,
    KSDC_ST_FUNC = 2,
    KSDC_ST_PSYM = 3,
    KSDC_ST_LINENO = 4,
    KSDC_ST_BINCL = 5,
    KSDC_ST_EINCL = 6,
    KSDC_ST_SFILE = 7,
    KSDC_ST_PROG = 8,
    KSDC_ST_FRET = 9,
    KSDC_ST_DBGI = 10,
};

// Pieces of the record being read.
struct KSDC_RecordState {
    // Names and digests are cut to these lengths, whatever the file holds.
    static constexpr std::size_t kNameMax = 255;
    static constexpr std::size_t kSignatureMax = 64;

    int kind = -1;
    char letter = 0;      // the letter after ':' in the quoted part
    std::string name;     // the record's name (or file name)
    std::string nameBuf;  // name being collected by the name rule
    std::string text;     // a text in angle brackets, as written
    std::string signature;
    bool anonymous = false;  // an anonymous type was defined for the variable
    long typeNo = 0;         // last type number read
    long desc = 0, value = 0;
    long lastSize = 0;       // total size of the last array or record type

    void Clear() { *this = KSDC_RecordState(); }
    void ClearName() { nameBuf.clear(); }
    void AppendName(const char* piece);
    void AppendSignature(const char* piece);
};

// A lexical error found while the parser still works on the record before it.
// The lexer reads one token ahead, so it meets a bad character before the
// record in front of it is complete; the error is kept here and raised when
// the parser reaches the bad token, so that the complete record is entered.
struct KSDC_PendingLexError {
    bool pending = false;
    std::string text;
    long line = 0;
};

// Raises the pending lexical error if there is one, else a syntax error in `rule`.
[[noreturn]] void KSDC_RaiseRuleError(const char* rule, long line, const KSDC_PendingLexError* lexError);

long KSDC_NumberValue(const char* digits);
// True for the words a Double that is infinite or not a number is written as.
bool KSDC_IsNonFiniteText(const char* word);
std::string KSDC_FileNameText(const char* token);
// Decodes a text in angle brackets: brackets removed, "\hh" becomes that byte.
std::string KSDC_DecodeStringConst(const std::string& token);

void KSDC_EndOfFile(KSDC_SymbolModel* model);
void KSDC_LineRecord(KSDC_SymbolModel* model, const KSDC_RecordState& rec);
void KSDC_SymbolDesc(KSDC_SymbolModel* model, const KSDC_RecordState& rec);
void KSDC_StringRecord(KSDC_SymbolModel* model, const KSDC_RecordState& rec);
void KSDC_VariableType(KSDC_SymbolModel* model, const KSDC_RecordState& rec, long typeNo, long size, long useable);
void KSDC_BeginArray(KSDC_SymbolModel* model, const KSDC_RecordState& rec);
void KSDC_AddDimension(KSDC_SymbolModel* model, long count);
void KSDC_EndArray(KSDC_SymbolModel* model, long elemType, long elemSize, long elemUseable, long totalSize);
void KSDC_BeginStruct(KSDC_SymbolModel* model, const KSDC_RecordState& rec);
void KSDC_AddField(KSDC_SymbolModel* model, const KSDC_RecordState& rec, long offset, long size, long useable);
void KSDC_EndStruct(KSDC_SymbolModel* model, long totalSize);
void KSDC_BaseType(KSDC_SymbolModel* model, const KSDC_RecordState& rec, char letter, long size, long useable);
void KSDC_ConstDouble(KSDC_SymbolModel* model, const KSDC_RecordState& rec, int sign, const char* text);
void KSDC_ConstInteger(KSDC_SymbolModel* model, const KSDC_RecordState& rec, long value);
void KSDC_ConstString(KSDC_SymbolModel* model, const KSDC_RecordState& rec);
