// The generated lexer with its error reporting: a character that starts no
// token is not skipped; it becomes an invalid token that no rule accepts, and
// the parser raises the lexical error's text when it reaches it.
#pragma once

#include "KSDC_SymbInfoTokens.h"
#include "KSDC_SymbInfoParser.h"  // token type (ANTLRToken) before the lexer's header
#include "DLexerBase.h"
#include "KSDC_SymbInfoLexer.h"

class KSDC_SymbInfoLexerExt : public KSDC_SymbInfoLexer {
public:
    explicit KSDC_SymbInfoLexerExt(DLGInputStream* in) : KSDC_SymbInfoLexer(in) {}

    const KSDC_PendingLexError* Error() const { return &m_error; }


protected:
    ANTLRTokenType erraction() override;

private:
    KSDC_PendingLexError m_error;
};
