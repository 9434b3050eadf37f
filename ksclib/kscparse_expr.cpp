// Expressions: operator levels with their type rules, factors, variable
// designators, calls of program functions and standard functions, and the
// passing of arguments to routines of the program and of the system.
// Code is emitted while the expression is read; in the constant
// evaluation mode the same emitters compute on the compile-time stack.
#include <cstring>
#include <cstdint>

#include "ksc_cxtb.h"
#include "kscdiag.h"
#include "ksclib/kscenvdata.h"
#include "kscgen.h"
#include "kscparse_int.h"

// Compiles expressions by recursive descent, one function per precedence level from "or" down to
// factors, emitting code for each operand as it is read. g_exprType is shared state that holds the
// static type of the value just produced, and every caller reads it right after a sub-parse. Each
// step reports errors through Fail and checks Failed before going on, so a failed parse returns
// early with its code left incomplete. Calls of program routines wrap their argument parsing in
// BeginCall and EndCall, which track the current and maximal call depth in g_ps. Designators turn
// subscripts and record fields into an address plus an indexed flag, which loads and address loads
// then use.
Object* g_exprType;

namespace {

// A null type yields 'o', which none of the predicates below test for, so each of them is false
// for an untyped value.
char Letter(const Object* type) { return type ? type->letter : 'o'; }
bool IsInteger(const Object* type) { return Letter(type) == 'i'; }
bool IsDouble(const Object* type) { return Letter(type) == 'd'; }
bool IsString(const Object* type) { return type && type->kind == kStringType; }
bool IsArray(const Object* type) { return type && type->kind == kArrayType; }

// Binary operands: an Integer meeting a Double is converted on its own side.
bool OperandsCompatible(Object** left, Object** right) {
  Object* l = *left;
  Object* r = *right;
  if (CompatibleTypes(l, r)) return true;
  if (IsDouble(l) && IsInteger(r)) {
    EmitCConv(false);
    *right = l;
    return true;
  }
  if (IsInteger(l) && IsDouble(r)) {
    EmitCConv(true);
    *left = r;
    return true;
  }
  return false;
}

// A by-reference argument's type against its parameter's.
bool ReferenceCompatible(const Object* param, const Object* actual, bool* tooShort) {
  *tooShort = false;
  if (param == actual) return true;
  if (IsDouble(param) && IsDouble(actual)) return true;
  if (IsArray(param) && IsArray(actual)) return CompatibleArrays(param, actual);
  if (IsString(param) && IsString(actual)) {
    if (param->extra == 0 || actual->extra >= param->extra) return true;
    *tooShort = true;
    return false;
  }
  return false;
}

void ParseAndExpression();
void ParseNotExpression();
void ParseRelation();
void ParseSimpleExpression();
void ParseTerm();
void ParsePower();
void ParseFactor();

// The constant's letter selects the immediate load. A logical keeps only the low byte of value,
// and a string keeps the low 16 bits as its pool reference. An unknown letter is error 72 and
// leaves g_exprType unchanged.
void LoadConstant(const Object* c) {
  switch (c->letter) {
    case 'i': EmitCLdImmInteger(c->value); break;
    case 'd': EmitCLdImmDouble(ConstDouble(c)); break;
    case 'l': EmitCLdImmLogical(c->value & 0xFF); break;
    case 's': EmitCLdImmString(static_cast<uint16_t>(c->value & 0xFFFF)); break;
    default: Fail(72); return;
  }
  g_exprType = c->type;
}

// Operands joined by one logical operator ("and" or "or"), left to right.
void ParseLogicalChain(int32_t sub, Operator op, void (*operand)()) {
  operand();
  while (!Failed() && AtOperator(tLogicOp, sub)) {
    if (!IsLogical(g_exprType)) { Fail(6); return; }
    if (!Advance()) return;
    operand();
    if (Failed()) return;
    if (!IsLogical(g_exprType)) { Fail(25); return; }
    EmitOperator(op, 'l');
    g_exprType = g_typeLogical;
  }
}

// and-expression = not-expression {"and" not-expression}
void ParseAndExpression() { ParseLogicalChain(sAnd, opAnd, ParseNotExpression); }

// not-expression = {"not"} relation
void ParseNotExpression() {
  // Repeated "not"s collapse by parity. For example, "not not x" emits nothing but still requires
  // x to be Logical, while three "not"s emit one opNot.
  int nots = 0;
  while (AtOperator(tLogicOp, sNot)) {
    ++nots;
    if (!Advance()) return;
  }
  ParseRelation();
  if (Failed() || nots == 0) return;
  if (!IsLogical(g_exprType)) { Fail(6); return; }
  if (nots % 2 == 1) EmitOperator(opNot, 'l');
  g_exprType = g_typeLogical;
}

// relation = simple-expression [relational-operator simple-expression]
void ParseRelation() {
  ParseSimpleExpression();
  // At most one relational operator is taken, and a second one is left for the caller. Any sub not
  // listed, including less-than, maps to opLt.
  if (Failed() || g_token.code != tRelOp) return;
  Operator op;
  switch (g_token.sub) {
    case sEq: op = opEq; break;
    case sNe: op = opNe; break;
    case sGt: op = opGt; break;
    case sGe: op = opGe; break;
    case sLe: op = opLe; break;
    default: op = opLt; break;
  }
  Object* left = g_exprType;
  if (!Advance()) return;
  ParseSimpleExpression();
  if (Failed()) return;
  Object* right = g_exprType;
  // The conversion emitted here needs both operands already on the stack. The comparison uses the
  // left operand's letter after conversion, and the result is always Logical.
  if (!OperandsCompatible(&left, &right)) { Fail(25); return; }
  if (Failed()) return;
  EmitOperator(op, Letter(left));
  g_exprType = g_typeLogical;
}

// simple-expression = ["+" | "-"] term {("+" | "-") term}
void ParseSimpleExpression() {
  // A leading sign applies to the first term as a whole. In "-2 ^ 2", ParseTerm parses the power
  // first, so the negation applies to 4. A "+" sign only checks that the term is numeric and emits
  // nothing.
  bool sign = false, negate = false;
  if (g_token.code == tArithOp && (g_token.sub == sPlus || g_token.sub == sMinus)) {
    sign = true;
    negate = g_token.sub == sMinus;
    if (!Advance()) return;
  }
  ParseTerm();
  if (Failed()) return;
  if (sign) {
    if (!IsNumeric(g_exprType)) { Fail(6); return; }
    if (negate) EmitOperator(opNeg, Letter(g_exprType));
  }
  while (!Failed() && g_token.code == tArithOp &&
         (g_token.sub == sPlus || g_token.sub == sMinus)) {
    bool plus = g_token.sub == sPlus;
    Object* left = g_exprType;
    // "+" with a String on the left means concatenation. "-" with a String on the left is error 6.
    bool concat = plus && IsString(left);
    if (!concat && !IsNumeric(left)) { Fail(6); return; }
    if (!Advance()) return;
    ParseTerm();
    if (Failed()) return;
    Object* right = g_exprType;
    if (concat) {
      if (!IsString(right)) { Fail(25); return; }
      EmitOperator(opConcat, 's');
    } else {
      if (!IsNumeric(right) || !OperandsCompatible(&left, &right)) { Fail(25); return; }
      if (Failed()) return;
      EmitOperator(plus ? opPlus : opMinus, Letter(left));
    }
    // The result takes the right operand's type, which after OperandsCompatible is Double whenever
    // either side was Double. For concatenation this keeps the right string's type.
    g_exprType = right;
  }
}

// term = power {("*" | "/" | "\" | "mod") power}
void ParseTerm() {
  ParsePower();
  while (!Failed() && g_token.code == tArithOp &&
         (g_token.sub == sTimes || g_token.sub == sDiv || g_token.sub == sIntDiv ||
          g_token.sub == sMod)) {
    int32_t sub = g_token.sub;
    Object* left = g_exprType;
    bool integral = sub == sIntDiv || sub == sMod;
    if (integral ? !IsInteger(left) : !IsNumeric(left)) { Fail(6); return; }
    if (!Advance()) return;
    ParsePower();
    if (Failed()) return;
    Object* right = g_exprType;
    if (integral) {
      if (!IsInteger(right)) { Fail(25); return; }
      EmitOperator(sub == sIntDiv ? opIntDiv : opMod, 'i');
      g_exprType = g_typeInteger;
      continue;
    }
    if (!IsNumeric(right) || !OperandsCompatible(&left, &right)) { Fail(25); return; }
    if (Failed()) return;
    EmitOperator(sub == sTimes ? opTimes : opDiv, Letter(left));
    g_exprType = sub == sTimes ? right : g_typeDouble;
  }
}

// power = factor ["^" power]
void ParsePower() {
  // NestingGuard bounds the recursion depth. The right side recurses, so 2^3^2 groups as 2^(3^2).
  // The result type is always Double, even for 2^3.
  NestingGuard guard;
  if (!guard.Entered()) return;
  ParseFactor();
  if (Failed() || !AtOperator(tArithOp, sPower)) return;
  Object* left = g_exprType;
  if (!IsNumeric(left)) { Fail(6); return; }
  if (!Advance()) return;
  ParsePower();
  if (Failed()) return;
  Object* right = g_exprType;
  if (!IsNumeric(right) || !OperandsCompatible(&left, &right)) { Fail(25); return; }
  if (Failed()) return;
  EmitOperator(opPower, Letter(left));
  g_exprType = g_typeDouble;
}

void ParseStandardCall(Object* function);
void ParseFunctionCall(Object* function);

// factor = literal | constant | designator | function-call | "(" expression ")"
void ParseFactor() {
  switch (g_token.code) {
    case tInteger:
      EmitCLdImmInteger(g_token.intValue);
      g_exprType = g_typeInteger;
      Advance();
      return;
    case tReal:
      EmitCLdImmDouble(g_token.realValue);
      g_exprType = g_typeDouble;
      Advance();
      return;
    case tString:
      // A string literal longer than 255 characters is error 5.
      if (PoolTextLength(g_token.stringRef) > 255) { Fail(5); return; }
      EmitCLdImmString(g_token.stringRef);
      g_exprType = g_typeString;
      Advance();
      return;
    case tLParen:
      if (!Advance()) return;
      ParseExpression();
      if (Failed()) return;
      if (g_token.code != tRParen) { Fail(9); return; }
      Advance();
      return;
    case tIdent:
      break;
    default:
      Fail(38);
      return;
  }
  Object* o = Lookup(g_token.ident);
  if (Failed()) return;
  if (o->kind == kConst) {
    LoadConstant(o);
    if (!Failed()) Advance();
    return;
  }
  bool variable = IsVariableKind(o->kind) || o->kind == kGlobalCounter || o->kind == kLocalCounter;
  if (variable || o->kind == kFunction || o->kind == kStdFunction) {
    // In constant evaluation mode, variables, counters and function calls are rejected with error
    // 75, while literals and constants still load.
    if (InConstEval()) { Fail(75); return; }
  }
  if (variable) {
    if (!Advance()) return;
    Designator d;
    if (!ParseDesignator(o, &d, 19)) return;
    char letter = Letter(d.type);
    switch (letter) {
      case 'd': case 'i': case 'l': case 's':
        EmitCLoad(o, d.address, d.indexed, letter);
        break;
      // A designator whose type letter is 'u' is read through EmitCGetSrc instead of a plain load.
      case 'u':
        EmitCGetSrc(o, d.address, d.indexed);
        break;
      default:
        Fail(72);
        return;
    }
    g_exprType = d.type;
    return;
  }
  if (o->kind == kFunction) { ParseFunctionCall(o); return; }
  if (o->kind == kStdFunction) { ParseStandardCall(o); return; }
  // Any other kind of name, such as a sub, is error 32 inside an expression.
  Fail(32);
}

// The next argument of a standard function: "," (error 21).
bool NextStdArgument() {
  // Fail returns false, so callers can chain these helpers with || and &&.
  if (g_token.code != tComma) return Fail(21);
  return Advance();
}

bool NumericArgument() {
  ParseExpression();
  if (Failed()) return false;
  return IsNumeric(g_exprType) || Fail(28);
}
bool StringArgument() {
  ParseExpression();
  if (Failed()) return false;
  return IsString(g_exprType) || Fail(35);
}
bool IntegerArgument(int error = 27) {
  ParseExpression();
  if (Failed()) return false;
  return IsInteger(g_exprType) || Fail(error);
}

// A string literal or the name of a string constant, whose text becomes
// a token: the token number is loaded as an Integer.
bool TokenArgument() {
  uint16_t text = 0;
  if (g_token.code == tString) {
    text = g_token.stringRef;
  } else if (g_token.code == tIdent) {
    Object* o = Lookup(g_token.ident);
    if (Failed()) return false;
    if (o->kind != kConst) return Fail(14);
    if (o->letter != 's') return Fail(25);
    text = static_cast<uint16_t>(o->value & 0xFFFF);
  } else {
    return Fail(14);
  }
  int32_t number = EnterToken(text);
  if (Failed()) return false;
  EmitCLdImmInteger(number);
  return Advance();
}

// standard-call = name "(" arguments ")"
void ParseStandardCall(Object* function) {
  // function->value is the standard-function number, and an empty argument list is error 21.
  // letter defaults to the result type's letter. Abs, Rnd and Srnd take it from the argument
  // instead, and Fill takes it from its second argument, to select the emitted variant.
  int32_t number = function->value;
  if (!Advance()) return;
  if (g_token.code != tLParen) { Fail(10); return; }
  if (!Advance()) return;
  if (g_token.code == tRParen) { Fail(21); return; }
  Object* result = nullptr;
  char letter = 'o';
  bool emit = true;
  switch (number) {
    case kStdAbs: case kStdRnd: case kStdSrnd:
      if (!NumericArgument()) return;
      result = g_exprType;
      letter = Letter(result);
      break;
    case kStdInt: case kStdRound: case kStdSgn:
      if (!NumericArgument()) return;
      result = g_typeInteger;
      break;
    case kStdCos: case kStdSin: case kStdAtn: case kStdTan: case kStdExp: case kStdLog: case kStdSqr:
      if (!NumericArgument()) return;
      result = g_typeDouble;
      break;
    case kStdAsc: case kStdLen:
      if (!StringArgument()) return;
      result = g_typeInteger;
      break;
    // The first argument decides the form. For example, InStr(3, a, b) starts with an Integer and
    // becomes kStdInStr3, while InStr(a, b) becomes kStdInStr.
    case kStdInStr: case kStdInStr3:
      ParseExpression();
      if (Failed()) return;
      if (IsInteger(g_exprType)) {
        number = kStdInStr3;
        if (!NextStdArgument() || !StringArgument()) return;
      } else if (IsString(g_exprType)) {
        number = kStdInStr;
      } else {
        Fail(35);
        return;
      }
      if (!NextStdArgument() || !StringArgument()) return;
      result = g_typeInteger;
      break;
    case kStdVal:
      if (!StringArgument()) return;
      result = g_typeDouble;
      break;
    case kStdChr:
      if (!IntegerArgument()) return;
      result = g_typeString;
      break;
    case kStdFill:
      if (!IntegerArgument() || !NextStdArgument()) return;
      ParseExpression();
      if (Failed()) return;
      if (!IsInteger(g_exprType) && !IsString(g_exprType)) { Fail(35); return; }
      letter = Letter(g_exprType);
      result = g_typeString;
      break;
    case kStdStr:
      if (!NumericArgument()) return;
      result = g_typeString;
      break;
    case kStdLCase: case kStdUCase: case kStdLTrim: case kStdRTrim:
      if (!StringArgument()) return;
      result = g_exprType;
      break;
    case kStdLeft: case kStdRight:
      if (!StringArgument() || !NextStdArgument() || !IntegerArgument()) return;
      result = g_typeString;
      break;
    // The third argument is optional. Its presence switches the number to kStdMid3.
    case kStdMid2: case kStdMid3:
      if (!StringArgument() || !NextStdArgument() || !IntegerArgument()) return;
      number = kStdMid2;
      if (g_token.code == tComma) {
        if (!Advance() || !IntegerArgument()) return;
        number = kStdMid3;
      }
      result = g_typeString;
      break;
    // The argument must be a sub with globalNo >= 0 and a second record on its type chain (error
    // 70 otherwise). That record's value is loaded as a compile-time Integer, and no
    // standard-function call is emitted.
    case kStdGlobFctNbr: {
      if (g_token.code != tIdent) { Fail(18); return; }
      Object* sub = Lookup(g_token.ident);
      if (Failed()) return;
      if (sub->kind != kSub) { Fail(18); return; }
      if (sub->globalNo < 0 || !sub->type || !sub->type->next) { Fail(70); return; }
      EmitCLdImmInteger(sub->type->next->value);
      if (!Advance()) return;
      result = g_typeInteger;
      emit = false;
      break;
    }
    case kStdSFormat:
      if (!StringArgument() || !NextStdArgument()) return;
      ParseExpression();
      if (Failed()) return;
      if (!IsNumeric(g_exprType) && !IsLogical(g_exprType)) { Fail(28); return; }
      result = g_typeString;
      break;
    case kStdEof:
      if (!IntegerArgument(74)) return;
      result = g_typeLogical;
      break;
    case kStdGetBit:
      if (!IntegerArgument() || !NextStdArgument() || !IntegerArgument()) return;
      result = g_typeLogical;
      break;
    case kStdGetTokenText:
      if (!TokenArgument()) return;
      result = g_typeString;
      break;
    default:
      Fail(72);
      return;
  }
  // A missing ")" is error 11. g_exprType is set only once the whole call has parsed.
  if (g_token.code != tRParen) { Fail(11); return; }
  if (letter == 'o') letter = Letter(result);
  if (emit) EmitCStdFct(number, letter);
  g_exprType = result;
  Advance();
}

// The frame record of a routine: its size and its own maximal call depth.
int32_t FrameSize(const Object* routine) { return routine->type ? routine->type->value : 0; }
int32_t FrameDepth(const Object* routine) { return routine->type ? routine->type->extra : 0; }

// callDepth is raised before the arguments are parsed, so calls nested in the arguments are
// measured on top of this frame. BeginCall must be paired with EndCall.
void BeginCall(const Object* routine) {
  EmitCAlloc(static_cast<uint32_t>(FrameSize(routine)));
  g_ps.callDepth += FrameSize(routine);
}
void EndCall(const Object* routine) {
  // For example, with callDepth 10, frame size 6 and depth 4, BeginCall raises callDepth to 16.
  // EndCall then records a reach of 20 if it exceeds the maximum and returns callDepth to 10.
  int32_t reach = g_ps.callDepth + FrameDepth(routine);
  if (reach > g_ps.maxCallDepth) g_ps.maxCallDepth = reach;
  g_ps.callDepth -= FrameSize(routine);
}

bool IsParameter(const Object* p) { return p && (p->kind == kRefParam || p->kind == kValParam); }

// The parameter chain of a routine; a sub calling itself finds its
// parameters at the head of the scope being compiled.
Object* FirstParameter(const Object* routine) {
  // A leading kFuncResult record is skipped, so the chain starts at the first real parameter.
  Object* p = routine->params;
  if (!p && routine == g_ps.routine) p = CurrentScope();
  if (p && p->kind == kFuncResult) p = p->next;
  return IsParameter(p) ? p : nullptr;
}

// A variable argument for a by-reference parameter: its address is pushed.
bool ReferenceArgument(Designator* d) {
  if (g_token.code != tIdent) return Fail(15);
  Object* v = Lookup(g_token.ident);
  if (Failed()) return false;
  if (v->kind == kGlobalCounter || v->kind == kLocalCounter) return Fail(33);
  if (!IsVariableKind(v->kind)) return Fail(32);
  if (!Advance()) return false;
  if (!ParseDesignator(v, d, 19)) return false;
  EmitCLdAddr(v, d->address, d->indexed);
  return !Failed();
}

// A by-reference parameter receives the argument's address, stored with letter 'p' into the slot
// given by param->value. A by-value String argument also pushes the parameter's capacity before
// the store.
bool ProgramArgument(const Object* param) {
  if (param->kind == kRefParam) {
    Designator d;
    if (!ReferenceArgument(&d)) return false;
    bool tooShort;
    if (!ReferenceCompatible(param->type, d.type, &tooShort)) return Fail(tooShort ? 79 : 25);
    EmitCStoreArg(param->value, 'p');
    return !Failed();
  }
  ParseExpression();
  if (Failed()) return false;
  if (!AssignCompatible(param->type, g_exprType)) return Fail(25);
  if (IsString(param->type)) EmitCLdImmInteger(param->type->extra);
  EmitCStoreArg(param->value, Letter(param->type));
  return !Failed();
}

// Nothing is stored here: the arguments stay on the stack for EmitCSysCall. For a g_typeDoubleTId
// reference parameter, the type check is replaced by loading the variable type's UnitCode after
// its address. For a g_typeDoubleTId value, an Integer argument loads 0 as its unit code.
// Parameters of type letter 't' take a token argument.
bool SystemArgument(const Object* param) {
  if (param->kind == kRefParam) {
    Designator d;
    if (!ReferenceArgument(&d)) return false;
    if (param->type == g_typeDoubleTId) {
      EmitCLdImmInteger(UnitCode(d.type));
      return !Failed();
    }
    bool tooShort;
    if (!ReferenceCompatible(param->type, d.type, &tooShort)) return Fail(tooShort ? 79 : 25);
    return true;
  }
  if (Letter(param->type) == 't') return TokenArgument();
  ParseExpression();
  if (Failed()) return false;
  Object* value = g_exprType;
  if (!AssignCompatible(param->type, value)) return Fail(25);
  if (param->type == g_typeDoubleTId) EmitCLdImmInteger(IsDouble(value) ? UnitCode(value) : 0);
  return !Failed();
}

// arguments = "(" [argument {"," argument}] ")" against the parameter chain
bool ParseArguments(Object* first, bool system) {
  if (g_token.code != tLParen) return first ? Fail(21) : true;
  if (!Advance()) return false;
  Object* p = first;
  if (g_token.code == tRParen) {
    if (p) return Fail(21);
    return Advance();
  }
  if (!p) return Fail(21);
  for (;;) {
    if (!(system ? SystemArgument(p) : ProgramArgument(p))) return false;
    p = IsParameter(p->next) ? p->next : nullptr;
    if (g_token.code == tComma) {
      if (!p) return Fail(21);
      if (!Advance()) return false;
      continue;
    }
    if (g_token.code == tRParen) {
      if (p) return Fail(21);
      return Advance();
    }
    return Fail(11);
  }
}

// function-call = name "(" arguments ")"
void ParseFunctionCall(Object* function) {
  // Unlike ParseRoutineCall, a function used in an expression needs "(" (error 10). The result
  // type comes from the head of params, and is Integer when there is none.
  if (!Advance()) return;
  if (g_token.code != tLParen) { Fail(10); return; }
  BeginCall(function);
  if (!ParseArguments(FirstParameter(function), false)) return;
  EmitCCallFct(function);
  EndCall(function);
  g_exprType = function->params ? function->params->type : g_typeInteger;
}

}  // namespace

// Loop counters are not variable kinds here, so callers that accept them test for them separately.
bool IsVariableKind(int32_t kind) {
  return kind == kGlobalVar || kind == kLocalVar || kind == kRefParam || kind == kValParam ||
         kind == kFuncResult;
}
bool IsNumeric(const Object* type) { return IsInteger(type) || IsDouble(type); }
bool IsLogical(const Object* type) { return Letter(type) == 'l'; }

// An Integer value is converted for a Double target, and no other direction is converted. Because
// the conversion is emitted, the value must already be on the stack.
bool AssignCompatible(const Object* target, const Object* value) {
  if (CompatibleTypes(target, value)) return true;
  if (IsDouble(target) && IsInteger(value)) {
    EmitCConv(false);
    return true;
  }
  return false;
}

// expression = and-expression {"or" and-expression}
void ParseExpression() {
  // The guard bounds recursion through parenthesized and nested expressions.
  NestingGuard guard;
  if (!guard.Entered()) return;
  ParseLogicalChain(sOr, opOr, ParseAndExpression);
}

// designator = name {"(" expression {"," expression} ")" | "." field}
bool ParseDesignator(Object* var, Designator* d, int arrayError) {
  d->var = var;
  d->indexed = false;
  d->type = var->type;
  int32_t offset = 0;
  for (;;) {
    if (g_token.code == tLParen) {
      if (!d->type || d->type->kind != kArrayType) return Fail(arrayError);
      Object* descriptor = d->type->type;
      Object* element = descriptor ? descriptor->type : nullptr;
      Object* dim = descriptor ? descriptor->dims : nullptr;
      if (!element || !dim) return Fail(72);
      if (!Advance()) return false;
      bool later = false;
      for (; dim; dim = dim->next) {
        if (later) {
          if (g_token.code != tComma) return Fail(20);
          if (!Advance()) return false;
        }
        ParseExpression();
        if (Failed()) return false;
        if (!IsInteger(g_exprType)) return Fail(27);
        EmitCSubscr(dim->next ? dim->next->value : TypeSize(element), later);
        later = true;
      }
      if (g_token.code == tComma) return Fail(20);
      if (g_token.code != tRParen) return Fail(11);
      if (d->indexed) EmitOperator(opPlus, 'i');
      d->indexed = true;
      d->type = element;
      if (!Advance()) return false;
    } else if (g_token.code == tPeriod) {
      if (!d->type || d->type->kind != kRecordType) return Fail(23);
      if (!Advance()) return false;
      if (g_token.code != tIdent) return Fail(15);
      Object* field = FindField(d->type, g_token.ident);
      if (Failed()) return false;
      offset += field->offset;
      d->type = field->type;
      if (!Advance()) return false;
    } else {
      break;
    }
  }
  if (!d->type) return Fail(72);
  // A by-reference parameter's value is its slot and not the data's address. For that reason a
  // field offset is pushed and added to the run-time offset, instead of being folded into the
  // address.
  if (var->kind == kRefParam) {
    // The variable's address is known only at run time: the field offset
    // joins the run-time offset.
    if (offset != 0) {
      EmitCLdImmInteger(offset);
      if (d->indexed) EmitOperator(opPlus, 'i');
      d->indexed = true;
    }
    d->address = var->value;
  } else {
    d->address = var->value + offset;
  }
  return !Failed();
}

// When there are no parameters, the parentheses may be omitted, as ParseArguments allows.
void ParseRoutineCall(Object* routine) {
  if (!Advance()) return;
  BeginCall(routine);
  if (!ParseArguments(FirstParameter(routine), false)) return;
  if (routine->kind == kFunction) EmitCCallFct(routine); else EmitCCall(routine);
  EndCall(routine);
}

// System routines get no frame, so the call depth is unchanged. Their params are used only when
// the head is a parameter.
void ParseSystemCall(Object* sysRoutine) {
  if (!Advance()) return;
  if (!ParseArguments(IsParameter(sysRoutine->params) ? sysRoutine->params : nullptr, true)) return;
  EmitCSysCall(sysRoutine);
}

// mid-target = "Mid$" "(" string-variable "," start ["," length] ")"
void ParseMidTarget(Object* stdFunction) {
  if (!Advance()) return;
  if (g_token.code != tLParen) { Fail(89); return; }
  if (!Advance()) return;
  if (g_token.code != tIdent) { Fail(90); return; }
  Object* v = Lookup(g_token.ident);
  if (Failed()) return;
  if (v->kind != kGlobalVar && v->kind != kLocalVar && v->kind != kFuncResult) { Fail(90); return; }
  if (!Advance()) return;
  Designator d;
  if (!ParseDesignator(v, &d, 19)) return;
  if (!IsString(d.type)) { Fail(90); return; }
  EmitCLdAddr(v, d.address, d.indexed);
  EmitCLdImmInteger(d.type->extra);
  if (g_token.code != tComma) { Fail(21); return; }
  if (!Advance() || !IntegerArgument()) return;
  if (g_token.code == tComma) {
    if (!Advance() || !IntegerArgument()) return;
  } else {
    // When the length is omitted, 256 is loaded in its place.
    EmitCLdImmInteger(256);
  }
  if (g_token.code != tRParen) { Fail(11); return; }
  Advance();
}

// Accepts an integer literal or the name of an Integer constant within [low, high]. It returns -1
// on any failure, so callers must check Failed when -1 lies in range.
int32_t ParseIntegerConstant(int32_t low, int32_t high, int rangeError) {
  int32_t value = -1;
  if (g_token.code == tInteger) {
    value = g_token.intValue;
  } else if (g_token.code == tIdent) {
    Object* o = Lookup(g_token.ident);
    if (Failed()) return -1;
    if (o->kind != kConst) { Fail(14); return -1; }
    if (o->letter != 'i') { Fail(13); return -1; }
    value = o->value;
  } else if (g_token.code == tReal || g_token.code == tString) {
    Fail(13);
    return -1;
  } else {
    Fail(14);
    return -1;
  }
  if (value < low || value > high) { Fail(rangeError); return -1; }
  if (!Advance()) return -1;
  return value;
}
