// Parser internals shared by its three grammar areas: declarations and
// the program shape (kscparse.cpp), statements (kscparse_stmt.cpp) and
// expressions with designators and calls (kscparse_expr.cpp).
#pragma once
#include <cstdint>

#include "kscbase.h"
#include "kscscan.h"

// Parser state of one run, reset by ParserReset().
struct ParserState {
  bool routineLevel;       // inside a routine: declarations are local
  int32_t routineKind;     // tProgram, tSub or tFunction (checked by exit)
  int32_t globalSize;      // running size of the global data, from 4
  int32_t frameSize;       // running frame size of the routine, from 18
  Object* result;          // the function result variable, none in a sub
  int32_t callDepth;       // bytes allocated by the calls being built
  int32_t maxCallDepth;    // largest call depth the routine reaches
  int32_t exitChain;       // forward chain of the innermost loop's exits
  int32_t loopDepth;
  int32_t forDepth;
  int32_t nesting;         // recursion depth of expressions and statements
  int32_t routineMemory;   // running memory offset of the global routines
  int32_t ordinaryGlobals; // global subs numbered 0..19 so far
  Object* errVar;          // the predefined "Err"
  Object* routine;         // the routine being compiled
};
extern ParserState g_ps;

// Hostile input (thousands of nested parentheses or blocks) must not
// exhaust the C stack: recursion is bounded and reported like an
// overflowing evaluation stack.
constexpr int32_t kNestingMax = 500;

// Guard of one level of recursion; Entered() is false after the error.
class NestingGuard {
 public:
  NestingGuard();
  ~NestingGuard() { --g_ps.nesting; }
  bool Entered() const { return ok_; }
 private:
  bool ok_;
};

// Common helpers: each reports its error and returns false.
bool Fail(int number);
bool Advance();                        // NextToken(), false once failed
bool Expect(int32_t code, int error);  // the token, then the next one
bool ExpectEquals();                   // "=" (error 39), then the next token
bool NeedNewLine();                    // error 37 unless first of its line
bool AtOperator(int32_t code, int32_t sub);
// Optional "end" name: an identifier on the same line must be `name`.
bool EndName(const char* name);

// Debug information records are written only with the debug option.
bool DebugOn();
void LineRecord();  // line record for the statement at the current token

// Expressions (kscparse_expr.cpp).
extern Object* g_exprType;  // type of the value just parsed
void ParseExpression();

struct Designator {
  Object* var;
  int32_t address;  // with the constant field offset folded in
  bool indexed;     // a run-time offset is on the stack
  Object* type;     // type of the selected part
};
// Parses subscripts and fields after a variable's name (the current
// token follows the name). `arrayError` is 19, or 89 where Mid$ may stand.
bool ParseDesignator(Object* var, Designator* d, int arrayError);
bool IsVariableKind(int32_t kind);  // variables, parameters, function result
bool IsNumeric(const Object* type);
bool IsLogical(const Object* type);
// Type rule of an assignment or a by-value argument: only the value side
// is converted (Integer to Double); false when incompatible.
bool AssignCompatible(const Object* target, const Object* value);
// Calls of subs and functions of the program; the current token is the
// routine's name.
void ParseRoutineCall(Object* routine);
void ParseSystemCall(Object* sysRoutine);
void ParseMidTarget(Object* stdFunction);  // "Mid$(" target, before "="
// Length of "string * n" and array counts: an integer literal or the name
// of an Integer constant (error 13 or 14) from `low` to `high` (else
// `rangeError`, reported at the number itself); returns -1 after an error.
int32_t ParseIntegerConstant(int32_t low, int32_t high, int rangeError);

// Statements (kscparse_stmt.cpp).
void ParseStatementList();

// Declarations (kscparse.cpp), shared with the routine bodies.
bool IsDeclarationStart(int32_t code);
