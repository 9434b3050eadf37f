// Statements: the dispatch on the first token of a line, assignments,
// calls, label placement, the control statements with their forward-jump
// chains, error handling and write.
#include <strings.h>

#include "kscdbg.h"
#include "kscdiag.h"
#include "ksclib/kscenvdata.h"
#include "kscgen.h"
#include "kscparse_int.h"

namespace {

// A Logical condition (error 26).
bool ParseCondition() {
  // The expression leaves its type in g_exprType; Fail reports error 26 and returns false, so the
  // `||` yields false only after the report.
  ParseExpression();
  if (Failed()) return false;
  return IsLogical(g_exprType) || Fail(26);
}

// Only a value of letter 'i' passes; an expression with no type (g_exprType null) is reported as
// error 27 as well.
bool ParseIntegerExpression() {
  ParseExpression();
  if (Failed()) return false;
  return g_exprType && g_exprType->letter == 'i' ? true : Fail(27);
}

// assignment = designator "=" expression
void ParseAssignment(Object* var) {
  // The line record is taken while the variable's name is still the current token, before Advance
  // moves on to the first token after it, where ParseDesignator starts.
  LineRecord();
  if (!Advance()) return;
  Designator d;
  if (!ParseDesignator(var, &d, 89)) return;
  if (!ExpectEquals()) return;
  ParseExpression();
  if (Failed()) return;
  Object* target = d.type;
  // Only the value side may be converted, so an Integer value can go to a Double target but not
  // the reverse; anything else is error 25.
  if (!AssignCompatible(target, g_exprType)) { Fail(25); return; }
  if (target->letter == 'u') {
    // The block move carries its size in one word: a larger block cannot
    // be copied by one instruction and must not be cut short.
    if (TypeSize(target) > 0xFFFF) { Fail(77); return; }
    // The value is already on the stack; the target's address is pushed after it, and the move
    // copies TypeSize bytes instead of storing one value.
    EmitCLdAddr(var, d.address, d.indexed);
    EmitCMove(static_cast<uint16_t>(TypeSize(target)));
    return;
  }
  // String targets get their type's extra value pushed before the store; other letters are stored
  // directly.
  if (target->kind == kStringType) EmitCLdImmInteger(target->extra);
  EmitCStore(var, d.address, d.indexed, target->letter);
}

// mid-assignment = mid-target "=" expression
void ParseMidAssignment(Object* function) {
  LineRecord();
  if (function->value != kStdMid3) {  // only Mid$ can be a target
    Fail(89);
    return;
  }
  ParseMidTarget(function);
  if (Failed()) return;
  if (!ExpectEquals()) return;
  ParseExpression();
  if (Failed()) return;
  // ParseMidTarget has already emitted the target part, so kStdIns combines it with this string
  // value; a value of any other kind, or with no type, is error 25.
  if (!g_exprType || g_exprType->kind != kStringType) { Fail(25); return; }
  EmitCStdFct(kStdIns, 'o');
}

// label-placement = label ":"
void ParseLabelPlacement(Object* label) {
  // Placement ends with the colon, not a new line: ParseStatement flags it, so ParseStatementList
  // lets another statement follow on the same line.
  if (label->extra != 0) { Fail(59); return; }
  PlaceLabel(label);
  if (!Advance()) return;
  Expect(tColon, 49);
}

// if = "if" condition "then" statements {"elseif" condition "then" statements} ["else" statements] "end" "if"
void ParseIf() {
  // falseChain collects the jump taken when the latest condition is false; endChain collects the
  // jumps from the end of each branch to after "end if". For "if A … elseif B … else … end if",
  // A's false jump lands at B's test, B's at the else statements, and both branch-end jumps land
  // after "end if".
  LineRecord();
  if (!Advance() || !ParseCondition()) return;
  int32_t falseChain = kNoChain, endChain = kNoChain;
  EmitCJmp('F', &falseChain);
  if (!Expect(tThen, 40) || !NeedNewLine()) return;
  ParseStatementList();
  while (!Failed() && g_token.code == tElseif) {
    // The branch that just ended jumps to the end first; only then is the false chain resolved, so
    // a false condition lands on the elseif test and not on that jump.
    EmitCJmp(' ', &endChain);
    ResolveChain(&falseChain);
    LineRecord();
    if (!Advance() || !ParseCondition()) return;
    EmitCJmp('F', &falseChain);
    if (!Expect(tThen, 40) || !NeedNewLine()) return;
    ParseStatementList();
  }
  if (Failed()) return;
  if (g_token.code == tElse) {
    EmitCJmp(' ', &endChain);
    ResolveChain(&falseChain);
    if (!Advance() || !NeedNewLine()) return;
    ParseStatementList();
    if (Failed()) return;
  } else {
    // Without else, the last false jump lands directly after the final branch.
    ResolveChain(&falseChain);
  }
  if (!Expect(tEnd, 42) || !Expect(tIf, 41)) return;
  ResolveChain(&endChain);
}

// A case constant: a literal or a constant's name, of the selector's letter.
bool ParseCaseConstant(char selector) {
  // Logical values can only come from a named constant, since no literal gives 'l'. A constant's
  // letter is checked before anything is emitted; a literal's letter is checked afterwards.
  char letter;
  switch (g_token.code) {
    case tInteger: EmitCLdImmInteger(g_token.intValue); letter = 'i'; break;
    case tReal: EmitCLdImmDouble(g_token.realValue); letter = 'd'; break;
    case tString: EmitCLdImmString(g_token.stringRef); letter = 's'; break;
    case tIdent: {
      Object* c = Lookup(g_token.ident);
      if (Failed()) return false;
      if (c->kind != kConst) return Fail(14);
      letter = c->letter;
      if (letter != selector) return Fail(25);
      switch (letter) {
        case 'i': EmitCLdImmInteger(c->value); break;
        case 'd': EmitCLdImmDouble(ConstDouble(c)); break;
        case 'l': EmitCLdImmLogical(c->value & 0xFF); break;
        case 's': EmitCLdImmString(static_cast<uint16_t>(c->value & 0xFFFF)); break;
        default: return Fail(72);
      }
      break;
    }
    default:
      return Fail(14);
  }
  if (letter != selector) return Fail(25);
  return Advance();
}

// select = "select" "case" expression {"case" constants statements} ["case" "else" statements] "end" "select"
void ParseSelect() {
  LineRecord();
  if (!Advance() || !Expect(tCase, 43)) return;
  ParseExpression();
  if (Failed()) return;
  // A selector with no type becomes 'o', which no literal matches, so every case constant after it
  // fails.
  char selector = g_exprType ? g_exprType->letter : 'o';
  if (!NeedNewLine()) return;
  int32_t nextCase = kNoChain, endChain = kNoChain;
  bool elseSeen = false;
  while (!Failed() && g_token.code == tCase) {
    // Once "case else" has been seen, any further case is error 45.
    if (elseSeen) { Fail(45); return; }
    if (!Advance()) return;
    if (g_token.code == tElse) {
      // The previous case's false jump lands here, and the selector value, which stays on the
      // stack through the tests, is popped before the else statements.
      ResolveChain(&nextCase);
      EmitCPop(1);
      if (!Advance() || !NeedNewLine()) return;
      ParseStatementList();
      elseSeen = true;
      continue;
    }
    ResolveChain(&nextCase);
    int32_t bodyChain = kNoChain;
    for (;;) {
      // For "case 1, 2", each constant except the last jumps to the body on a match ('T'); the
      // last jumps to the next case on a mismatch ('F').
      if (!ParseCaseConstant(selector)) return;
      if (g_token.code != tComma) break;
      EmitCCaseJmp('T', selector, &bodyChain);
      if (!Advance()) return;
    }
    if (!NeedNewLine()) return;
    EmitCCaseJmp('F', selector, &nextCase);
    ResolveChain(&bodyChain);
    EmitCPop(1);
    ParseStatementList();
    if (Failed()) return;
    EmitCJmp(' ', &endChain);
  }
  if (Failed()) return;
  // Without case else, the last case's false jump lands here and pops the selector, so every path
  // leaves the stack as it found it.
  if (!elseSeen) {
    ResolveChain(&nextCase);
    EmitCPop(1);
  }
  ResolveChain(&endChain);
  if (!Expect(tEnd, 42)) return;
  Expect(tSelect, 44);
}

// do = "do" ["while" condition] statements "loop" ["until" condition]
void ParseDo() {
  // The enclosing loop's exit chain is set aside so that an exit inside this loop joins only this
  // loop's chain; it is restored at the end.
  int32_t outerExit = g_ps.exitChain;
  g_ps.exitChain = kNoChain;
  ++g_ps.loopDepth;
  int32_t start = CurrentAddress();
  if (!Advance()) return;
  bool whileGiven = false;
  // Only a "while" on the same line as "do" is the loop condition.
  if (g_token.code == tWhile && !g_token.firstOfLine) {
    whileGiven = true;
    LineRecord();
    if (!Advance() || !ParseCondition()) return;
    // A false while condition joins the exit chain, so it leaves the loop at the same place as
    // exit does.
    EmitCJmp('F', &g_ps.exitChain);
  }
  if (!NeedNewLine()) return;
  ParseStatementList();
  if (Failed() || !Expect(tLoop, 52)) return;
  if (g_token.code == tUntil && !g_token.firstOfLine) {
    if (whileGiven) { Fail(51); return; }
    LineRecord();
    if (!Advance() || !ParseCondition()) return;
    // With until, the loop jumps back to start while the condition is false and falls through once
    // it is true.
    EmitCJmpTo('F', start);
  } else {
    EmitCJmpTo(' ', start);
  }
  ResolveChain(&g_ps.exitChain);
  g_ps.exitChain = outerExit;
  --g_ps.loopDepth;
}

// for = "for" counter "=" expression "to" expression ["step" expression] statements "next" [counter]
void ParseFor() {
  LineRecord();
  int32_t outerExit = g_ps.exitChain;
  g_ps.exitChain = kNoChain;
  ++g_ps.loopDepth;
  ++g_ps.forDepth;
  if (!Advance()) return;
  if (g_token.code != tIdent) { Fail(15); return; }
  Object* counter = Lookup(g_token.ident);
  if (Failed()) return;
  // The counter must be a local Integer variable that is not already a counter. While the body is
  // parsed its kind is kLocalCounter, so assigning to it or reusing it in a nested for is error
  // 33.
  if (counter->kind == kGlobalVar) { Fail(29); return; }
  if (counter->kind == kGlobalCounter || counter->kind == kLocalCounter) { Fail(33); return; }
  if (counter->kind != kLocalVar) { Fail(31); return; }
  if (!counter->type || counter->type->letter != 'i') { Fail(30); return; }
  counter->kind = kLocalCounter;
  if (!Advance() || !ExpectEquals() || !ParseIntegerExpression()) return;
  EmitCStore(counter, counter->value, false, 'i');
  if (!Expect(tTo, 53) || !ParseIntegerExpression()) return;
  if (g_token.code == tStep && !g_token.firstOfLine) {
    if (!Advance() || !ParseIntegerExpression()) return;
  } else {
    EmitCLdImmInteger(1);
  }
  // The loop keeps three values on the stack: limit, step (1 if none is given) and the counter's
  // address. EmitCForBeg may jump straight to the exit chain.
  EmitCLdAddr(counter, counter->value, false);
  EmitCForBeg(&g_ps.exitChain);
  int32_t start = CurrentAddress();
  if (!NeedNewLine()) return;
  ParseStatementList();
  if (Failed()) return;
  EmitCForTst(start);
  // Exit jumps land before the pop, so leaving by exit also removes the three loop values.
  ResolveChain(&g_ps.exitChain);
  EmitCPop(3);
  if (!Expect(tNext, 54)) return;
  if (g_token.code == tIdent && !g_token.firstOfLine) {
    if (g_token.ident != counter->name) { Fail(46); return; }
    if (!Advance()) return;
  }
  counter->kind = kLocalVar;
  g_ps.exitChain = outerExit;
  --g_ps.loopDepth;
  --g_ps.forDepth;
}

// exit = "exit" ["sub" | "function"]
void ParseExit() {
  LineRecord();
  if (!Advance()) return;
  if ((g_token.code == tSub || g_token.code == tFunction) && !g_token.firstOfLine) {
    // "exit sub" or "exit function" must match the routine's kind, so either one in the program
    // body is error 57. Three values are popped for each open for loop before the return.
    if (g_token.code != g_ps.routineKind) { Fail(57); return; }
    if (g_ps.result) EmitCLoad(g_ps.result, g_ps.result->value, false, g_ps.result->letter);
    if (g_ps.forDepth > 0) EmitCPop(static_cast<uint16_t>(3 * g_ps.forDepth));
    EmitCRetJmp();
    Advance();
    return;
  }
  // A plain exit leaves the innermost do or for loop. It does not advance, so the following token
  // must begin a new line.
  if (g_ps.loopDepth == 0) { Fail(55); return; }
  EmitCJmp(' ', &g_ps.exitChain);
}

// on-error = "on" "Error" ("Goto" (label | 0) | "Resume" "next")
void ParseOnError() {
  if (!Advance()) return;
  // "Error", "Goto" and "Resume" are not keywords; they are matched as identifiers without regard
  // to case.
  if (!TokenIsWord("Error")) { Fail(50); return; }
  if (!Advance()) return;
  if (TokenIsWord("Goto")) {
    if (!Advance()) return;
    if (g_token.code == tInteger) {
      // "Goto 0" clears the error handler; any other number is error 17.
      if (g_token.intValue != 0) { Fail(17); return; }
      EmitCClrErr();
      Advance();
      return;
    }
    if (g_token.code != tIdent) { Fail(17); return; }
    Object* label = Lookup(g_token.ident);
    if (Failed()) return;
    if (label->kind != kLabel) { Fail(17); return; }
    EmitCSetErr(label);
    Advance();
    return;
  }
  if (TokenIsWord("Resume")) {
    if (!Advance() || !Expect(tNext, 54)) return;
    EmitCResm();
    return;
  }
  Fail(50);
}

// write = "write" expression
void ParseWrite() {
  LineRecord();
  if (!Advance()) return;
  ParseExpression();
  if (Failed()) return;
  char letter = g_exprType ? g_exprType->letter : 'o';
  // Only Double, Integer, Logical and String values can be written; anything else is error 8.
  if (letter != 'd' && letter != 'i' && letter != 'l' && letter != 's') { Fail(8); return; }
  EmitCWrite(letter);
}

// call = "call" (sub | system-routine) [arguments]
void ParseCall() {
  LineRecord();
  if (!Advance()) return;
  if (g_token.code != tIdent) { Fail(18); return; }
  Object* o = Lookup(g_token.ident);
  if (Failed()) return;
  // Functions cannot be called with call: only subs and system routines are accepted, with the
  // name left as the current token for the call parsers.
  if (o->kind == kSub) ParseRoutineCall(o);
  else if (o->kind == kSysRoutine) ParseSystemCall(o);
  else Fail(18);
}

// Parses one statement; `label` tells a label placement, which needs no
// new line after it.
void ParseStatement(bool* label) {
  *label = false;
  switch (g_token.code) {
    case tIf: ParseIf(); return;
    case tSelect: ParseSelect(); return;
    case tDo: ParseDo(); return;
    case tFor: ParseFor(); return;
    case tExit: ParseExit(); return;
    case tOn: ParseOnError(); return;
    case tWrite: ParseWrite(); return;
    case tCall: ParseCall(); return;
    default: break;
  }
  // Only tIdent can reach this point, because ParseStatementList calls StartsStatement first and
  // every keyword start is handled above.
  Object* o = Lookup(g_token.ident);
  if (Failed()) return;
  switch (o->kind) {
    case kGlobalVar: case kLocalVar: case kRefParam: case kValParam: case kFuncResult:
      ParseAssignment(o);
      return;
    case kStdFunction:
      ParseMidAssignment(o);
      return;
    case kSub:
      LineRecord();
      ParseRoutineCall(o);
      return;
    case kSysRoutine:
      LineRecord();
      ParseSystemCall(o);
      return;
    case kLabel:
      *label = true;
      ParseLabelPlacement(o);
      return;
    case kGlobalCounter: case kLocalCounter:
      Fail(33);
      return;
    default:
      Fail(34);
      return;
  }
}

// Any other token ends the statement list, leaving the closing keyword (end, else, elseif, case,
// loop, next) or the end of the source to the caller.
bool StartsStatement(int32_t code) {
  switch (code) {
    case tIdent: case tCall: case tIf: case tSelect: case tDo: case tFor: case tExit:
    case tOn: case tWrite:
      return true;
    default:
      return false;
  }
}

}  // namespace

// statements = {statement new-line | label-placement}
void ParseStatementList() {
  // Each nested block re-enters this function, so the guard limits block depth to kNestingMax; its
  // destructor undoes the count on every return.
  NestingGuard guard;
  if (!guard.Entered()) return;
  while (!Failed()) {
    // A declaration or routine header among statements is error 47 rather than a quiet end of the
    // list.
    if (IsDeclarationStart(g_token.code) || g_token.code == tSub || g_token.code == tFunction) {
      Fail(47);
      return;
    }
    if (!StartsStatement(g_token.code)) return;
    bool label;
    ParseStatement(&label);
    if (Failed()) return;
    if (!label && !NeedNewLine()) return;
  }
}
