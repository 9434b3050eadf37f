// The generated lexer with its error reporting: a character that starts no
// token raises KSDC_SymbInfoException instead of being skipped.
#pragma once

#include "KSDC_SymbInfoTokens.h"
#include "KSDC_SymbInfoParser.h"  // token type (ANTLRToken) before the lexer's header
#include "DLexerBase.h"
#include "KSDC_SymbInfoLexer.h"

class KSDC_SymbInfoLexerExt : public KSDC_SymbInfoLexer {
public:
    explicit KSDC_SymbInfoLexerExt(DLGInputStream* in) : KSDC_SymbInfoLexer(in) {}

    int CurrentLine() { return line(); }

protected:
    ANTLRTokenType erraction() override;
};
