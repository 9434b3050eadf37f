/*
 * Grammar of the debug information files (".ksd") that the compiler writes
 * with /g (a program's symbols) and /e (the system symbols).  antlr and dlg
 * turn it into KSDC_SymbInfoParser and KSDC_SymbInfoLexer at build time.
 *
 * Every record is a ".stabs" or ".stabn" line; comment lines (the include
 * markers and the code listing) begin with an apostrophe and are skipped by
 * the lexer's COMMENT mode.  The parser stops at the first error: each rule's
 * handler raises KSDC_SymbInfoException naming the rule.
 */

#header <<
#include "AToken.h"
typedef ANTLRCommonToken ANTLRToken;
#include "KSDC_SymbInfoParserSupport.h"
>>

#lexclass START
#token Eof "@"
/* skipped characters of the normal mode */
#token "\ "     << skip(); >>
#token "\t"     << skip(); >>
#token "\r"     << skip(); >>
#token "\n"     << skip(); newline(); >>
#token "'"      << skip(); mode(COMMENT); >>

#lexclass COMMENT
#token "~[\n]"  << skip(); >>
#token "\n"     << skip(); newline(); mode(START); >>

#lexclass START
#token TOK_PLUS         "\+"
#token TOK_MINUS        "\-"
#token TOK_POINT        "\."
#token TOK_DOLLAR       "\$"
#token TOK_UNDERSCORE   "_"
#token TOK_SEMICOLON    ";"
#token TOK_EQUALS       "="
#token TOK_COLON        ":"
#token TOK_LBRACK       "\("
#token TOK_RBRACK       "\)"
#token TOK_COMMA        ","
#token TOK_QUOTE        "\""
#token TOK_NUM_STAB     "\.stabn"
#token TOK_STR_STAB     "\.stabs"
#token TOK_DESC_GSUB    ":S"
#token TOK_DESC_LSUB    ":s"
#token TOK_DESC_FUNC    ":f"
#token TOK_DESC_PVERS   ":Z"
#token TOK_DESC_SVERS   ":z"
#token TOK_DESC_INCSIG  ":p"
#token TOK_DESC_PROG    ":P"
#token TOK_DESC_VAR     ":v"
#token TOK_DESC_REF     ":r"
#token TOK_DESC_RESULT  ":R"
#token TOK_DESC_TYPE    ":t"
#token TOK_DESC_CONST   ":c"
#token TOK_DEF_ARRAY    "=a"
#token TOK_DEF_STRUCT   "=s"
#token TOK_DEF_BASE     "=b"
#token TOK_LETTER_D     ":d"
#token TOK_LETTER_I     ":i"
#token TOK_LETTER_L     ":l"
#token TOK_STAB_GSYM    "ST_GSYM"
#token TOK_STAB_LSYM    "ST_LSYM"
#token TOK_STAB_FUNC    "ST_FUNC"
#token TOK_STAB_PSYM    "ST_PSYM"
#token TOK_STAB_LINE    "ST_LINENO"
#token TOK_STAB_BINC    "ST_BINCL"
#token TOK_STAB_EINC    "ST_EINCL"
#token TOK_STAB_FILE    "ST_SFILE"
#token TOK_STAB_PROG    "ST_PROG"
#token TOK_STAB_DBGI    "ST_DBGI"
#token TOK_STAB_FRET    "ST_FRET"
#token TOK_SIZE         "\@s"
#token TOK_NAME         "[a-zA-Z_\$][a-zA-Z0-9_\$]*"
#token TOK_FILE_NAME    "\|~[\|\n]*\|"
#token TOK_NUM          "[0-9]+"
#token TOK_FLOAT        "[0-9]+\.[0-9]*{[eE]{[\+\-]}[0-9]+} | \.[0-9]+{[eE]{[\+\-]}[0-9]+} | [0-9]+[eE]{[\+\-]}[0-9]+"
#token TOK_STRING_CONST "<~[>\n]*>"
#token TOK_TRUE         "\@true"
#token TOK_FALSE        "\@false"
/* a run of hexadecimal digits that starts with decimal digits and goes on
   with a letter, as in a digest ("3eb9..."): without it the lexer would
   stop inside a number's exponent ("3e") and fail.  Listed last, so that
   a number ("1e5") of the same length stays a number. */
#token TOK_HEX_RUN      "[0-9]+[a-zA-Z][0-9a-zA-Z]*"

class KSDC_SymbInfoParser {
<<
public:
    // The model that the actions fill; set before parsing.
    KSDC_SymbolModel* model = nullptr;
    // Shared with the lexer.
    const KSDC_PendingLexError* lexError = nullptr;

private:
    KSDC_RecordState rec;

    void RuleError(const char* rule) { KSDC_RaiseRuleError(rule, LT(1)->getLine(), lexError); }
>>

/* symbol file: records up to the end of the input */
parseStabFile
    :   ( numericalStab | stringStab )* Eof
        << KSDC_EndOfFile(model); >>
    ;
    exception default : << RuleError("parseStabFile"); >>

/* ".stabn" record: a line entry */
numericalStab
    :   TOK_NUM_STAB stabParameters
        << KSDC_LineRecord(model, rec); >>
    ;
    exception default : << RuleError("numericalStab"); >>

/* ".stabs" record */
stringStab
    :   << rec.Clear(); >>
        TOK_STR_STAB TOK_QUOTE stabString TOK_QUOTE TOK_COMMA stabParameters
        << KSDC_StringRecord(model, rec); >>
    ;
    exception default : << RuleError("stringStab"); >>

stabParameters
    :   << long d = 0, v = 0; >>
        stabType TOK_COMMA stabDesc > [d] TOK_COMMA stabValue > [v]
        << rec.desc = d; rec.value = v; >>
    ;
    exception default : << RuleError("stabParameters"); >>

stabType
    :   TOK_STAB_GSYM << rec.kind = KSDC_ST_GSYM; >>
    |   TOK_STAB_LSYM << rec.kind = KSDC_ST_LSYM; >>
    |   TOK_STAB_FUNC << rec.kind = KSDC_ST_FUNC; >>
    |   TOK_STAB_PSYM << rec.kind = KSDC_ST_PSYM; >>
    |   TOK_STAB_LINE << rec.kind = KSDC_ST_LINENO; >>
    |   TOK_STAB_BINC << rec.kind = KSDC_ST_BINCL; >>
    |   TOK_STAB_EINC << rec.kind = KSDC_ST_EINCL; >>
    |   TOK_STAB_FILE << rec.kind = KSDC_ST_SFILE; >>
    |   TOK_STAB_PROG << rec.kind = KSDC_ST_PROG; >>
    |   TOK_STAB_FRET << rec.kind = KSDC_ST_FRET; >>
    |   TOK_STAB_DBGI << rec.kind = KSDC_ST_DBGI; >>
    ;
    exception default : << RuleError("stabType"); >>

/* the quoted part: a name or a file name, then what it describes */
stabString
    :   (   f:TOK_FILE_NAME << rec.name = KSDC_FileNameText(f->getText()); >>
        |   name << rec.name = rec.nameBuf; >>
        )
        { symbolDesc }
        << KSDC_SymbolDesc(model, rec); >>
    ;
    exception default : << RuleError("stabString"); >>

/* an identifier; the compiler's own name in the version record may also carry
   points, signs and digits */
name
    :   (   n1:TOK_NAME       << rec.AppendName(n1->getText()); >>
        |   n2:TOK_NUM        << rec.AppendName(n2->getText()); >>
        |   n3:TOK_UNDERSCORE << rec.AppendName(n3->getText()); >>
        |   n4:TOK_DOLLAR     << rec.AppendName(n4->getText()); >>
        |   n5:TOK_HEX_RUN    << rec.AppendName(n5->getText()); >>
        |   keyword
        )
        (   m1:TOK_NAME       << rec.AppendName(m1->getText()); >>
        |   m2:TOK_NUM        << rec.AppendName(m2->getText()); >>
        |   m3:TOK_MINUS      << rec.AppendName(m3->getText()); >>
        |   m4:TOK_PLUS       << rec.AppendName(m4->getText()); >>
        |   m5:TOK_POINT      << rec.AppendName(m5->getText()); >>
        |   m6:TOK_FLOAT      << rec.AppendName(m6->getText()); >>
        |   m7:TOK_UNDERSCORE << rec.AppendName(m7->getText()); >>
        |   m8:TOK_DOLLAR     << rec.AppendName(m8->getText()); >>
        |   m9:TOK_HEX_RUN    << rec.AppendName(m9->getText()); >>
        )*
    ;
    exception default : << RuleError("name"); >>

/* words that are tokens of their own but may also be a program's names */
keyword
    :   << rec.AppendName(LT(1)->getText()); >>
        (   TOK_STAB_GSYM | TOK_STAB_LSYM | TOK_STAB_FUNC | TOK_STAB_PSYM | TOK_STAB_LINE
        |   TOK_STAB_BINC | TOK_STAB_EINC | TOK_STAB_FILE | TOK_STAB_PROG | TOK_STAB_FRET
        |   TOK_STAB_DBGI
        )
    ;
    exception default : << RuleError("keyword"); >>

symbolDesc
    :   TOK_DESC_GSUB << rec.letter = 'S'; >>
    |   TOK_DESC_LSUB << rec.letter = 's'; >>
    |   TOK_DESC_FUNC << rec.letter = 'f'; >>
    |   TOK_DESC_PVERS << rec.letter = 'Z'; >> stringConst
    |   TOK_DESC_SVERS << rec.letter = 'z'; >> stringConst
    |   TOK_DESC_PROG << rec.letter = 'P'; >> signature
    |   TOK_DESC_INCSIG << rec.letter = 'p'; >> signature
    |   TOK_DESC_VAR << rec.letter = 'v'; >> typeInfo
    |   TOK_DESC_REF << rec.letter = 'r'; >> typeInfo
    |   TOK_DESC_RESULT << rec.letter = 'R'; >> typeInfo
    |   TOK_DESC_TYPE << rec.letter = 't'; >> typeNumber typeDef
    |   TOK_DESC_CONST << rec.letter = 'c'; >> constValue
    ;
    exception default : << RuleError("symbolDesc"); >>

/* type reference of a variable, parameter or function result */
typeInfo
    :   << long s = -1, u = -1, tn = 0; >>
        TOK_EQUALS typeNumber << tn = rec.typeNo; >>
        {   size > [s] << u = s; >> { TOK_LBRACK integer > [u] TOK_RBRACK }
        |   TOK_DEF_ARRAY << rec.anonymous = true; >> arrayType << s = u = rec.lastSize; >>
        |   TOK_DEF_STRUCT << rec.anonymous = true; >> structType << s = u = rec.lastSize; >>
        }
        << KSDC_VariableType(model, rec, tn, s, u); >>
    ;
    exception default : << RuleError("typeInfo"); >>

/* type definition after ":t" */
typeDef
    :   TOK_DEF_ARRAY arrayType
    |   TOK_DEF_STRUCT structType
    |   TOK_DEF_BASE base
    ;
    exception default : << RuleError("typeDef"); >>

/* a<count>{,<count>};<element type>;@s<size>[(<length>)];@s<total size> */
arrayType
    :   << long n = 0, et = 0, es = 0, eu = -1, ts = 0; KSDC_BeginArray(model, rec); >>
        integer > [n] << KSDC_AddDimension(model, n); >>
        ( TOK_COMMA integer > [n] << KSDC_AddDimension(model, n); >> )*
        TOK_SEMICOLON typeNumber << et = rec.typeNo; >>
        TOK_SEMICOLON size > [es] { TOK_LBRACK integer > [eu] TOK_RBRACK }
        TOK_SEMICOLON size > [ts]
        << KSDC_EndArray(model, et, es, eu, ts); rec.lastSize = ts; >>
    ;
    exception default : << RuleError("arrayType"); >>

/* s{<field>:<type>,<offset>,@s<size>[(<length>)];};@s<total size> */
structType
    :   << long off = 0, fs = 0, fu = -1, ts = 0; KSDC_BeginStruct(model, rec); >>
        /* an action at the head of a loop runs once, before it */
        (   << rec.ClearName(); >>
            name TOK_COLON typeNumber TOK_COMMA integer > [off] TOK_COMMA size > [fs]
            { TOK_LBRACK integer > [fu] TOK_RBRACK } TOK_SEMICOLON
            << KSDC_AddField(model, rec, off, fs, fu); rec.ClearName(); fu = -1; >>
        )*
        TOK_SEMICOLON size > [ts]
        << KSDC_EndStruct(model, ts); rec.lastSize = ts; >>
    ;
    exception default : << RuleError("structType"); >>

/* b@s<size>[(<length>)]:<letter> */
base
    :   << long s = 0, u = -1; char l = 0; >>
        size > [s] { TOK_LBRACK integer > [u] TOK_RBRACK }
        (   TOK_LETTER_D << l = 'd'; >>
        |   TOK_LETTER_I << l = 'i'; >>
        |   TOK_DESC_CONST << l = 'c'; >>
        |   TOK_LETTER_L << l = 'l'; >>
        |   TOK_DESC_TYPE << l = 't'; >>
        |   TOK_DESC_LSUB << l = 's'; >>
        )
        << KSDC_BaseType(model, rec, l, s, u); >>
    ;
    exception default : << RuleError("base"); >>

/* <type>=[sign](<float>|<integer>|<text>) */
constValue
    :   << int sg = 1; long iv = 0; >>
        typeNumber TOK_EQUALS sign > [sg]
        (   floatpoint << KSDC_ConstDouble(model, rec, sg, rec.text.c_str()); >>
        |   integer > [iv] << KSDC_ConstInteger(model, rec, sg * iv); >>
        |   stringConst << KSDC_ConstString(model, rec); >>
        /* a Double folded beyond its range (or to no number) is written the
           way the C library prints it: "inf", "nan" */
        |   w:TOK_NAME
            << if (!KSDC_IsNonFiniteText(w->getText())) RuleError("constValue");
               KSDC_ConstDouble(model, rec, sg, w->getText()); >>
        )
    ;
    exception default : << RuleError("constValue"); >>

typeNumber
    :   << int sg = 1; long v = 0; >>
        sign > [sg] integer > [v]
        << rec.typeNo = sg * v; >>
    ;
    exception default : << RuleError("typeNumber"); >>

sign > [int sg]
    :   << $sg = 1; >>
        {   TOK_PLUS
        |   TOK_MINUS << $sg = -1; >>
        }
    ;
    exception default : << RuleError("sign"); >>

/* first number of the parameters: a source line or 0 */
stabDesc > [long v]
    :   << int sg = 1; >>
        sign > [sg] t:TOK_NUM
        << $v = sg * KSDC_NumberValue(t->getText()); >>
    ;
    exception default : << RuleError("stabDesc"); >>

/* second number of the parameters: a code address, an offset, a line or 0 */
stabValue > [long v]
    :   << int sg = 1; >>
        sign > [sg] t:TOK_NUM
        << $v = sg * KSDC_NumberValue(t->getText()); >>
    ;
    exception default : << RuleError("stabValue"); >>

size > [long v]
    :   << long n = 0; >>
        TOK_SIZE integer > [n]
        << $v = n; >>
    ;
    exception default : << RuleError("size"); >>

integer > [long v]
    :   t:TOK_NUM << $v = KSDC_NumberValue(t->getText()); >>
    ;
    exception default : << RuleError("integer"); >>

floatpoint
    :   t:TOK_FLOAT << rec.text = t->getText(); >>
    ;
    exception default : << RuleError("floatpoint"); >>

stringConst
    :   t:TOK_STRING_CONST << rec.text = t->getText(); >>
    ;
    exception default : << RuleError("stringConst"); >>

/* the 32 hexadecimal digits of a digest; digits and letters may come as
   separate tokens, and the placeholder of blanks gives no token at all */
signature
    :   (   a:TOK_NAME  << rec.AppendSignature(a->getText()); >>
        |   b:TOK_NUM   << rec.AppendSignature(b->getText()); >>
        |   c:TOK_FLOAT << rec.AppendSignature(c->getText()); >>
        |   d:TOK_HEX_RUN << rec.AppendSignature(d->getText()); >>
        )*
    ;
    exception default : << RuleError("signature"); >>

}
