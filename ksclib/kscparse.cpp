// Parser: the top of the single-pass recursive-descent compiler. The
// program shape, program-level and routine-level declarations, routine
// headers with their parameter lists, the storage layout of variables and
// frames, and the global routine table. Statements and expressions are in
// kscparse_stmt.cpp and kscparse_expr.cpp; only the parser drives the
// scanner, the tables and the generator.
#include "kscparse.h"

#include <cstdint>
#include <cstring>
#include <strings.h>

#include "kscconf.h"
#include "kscapp.h"
#include "kscdbg.h"
#include "kscdiag.h"
#include "kscgen.h"
#include "kscksa.h"
#include "kscparse_int.h"

// This parser state is shared with the statement and expression parsers; ParserReset restores its
// starting values.
ParserState g_ps;

namespace {

// ParserReset sets globalSize to this value, and DeclareErr then requires it still to be 4, so Err
// is always the first global allocated.
constexpr int32_t kGlobalDataStart = 4;  // "Err" takes bytes 4 to 7
// Every routine's frame starts allocating here, both at EnterRoutineLevel and after
// LeaveRoutineLevel.
constexpr int32_t kFrameStart = 18;
// A by-reference parameter takes this slot whatever its type, unlike a by-value parameter, which
// takes its type's full size.
constexpr int32_t kReferenceSize = 8;    // a by-reference parameter's slot
constexpr int32_t kStringMax = 255;
// Ordinary global subs get numbers 0 to 19; 20 to 22 belong to Install, Init and Stop.
constexpr int kOrdinaryGlobalMax = 20;

// The record or array type being declared: it cannot contain itself.
Object* s_incompleteType = nullptr;

// Returns 0 when type numbering is off.
int32_t TypeNumber() { return g_typeNumbers ? NextTypeNumber(false) : 0; }

// The anonymous type of "string * n".
Object* MakeStringType(int32_t maxLength) {
  Object* t = MakeAnonymous(kStringType, nullptr);
  if (Failed()) return nullptr;
  t->letter = 's';
  t->extra = maxLength;
  // value is the storage size: the characters plus one, passed through RoundEven. extra keeps the
  // maximum length, which ParseConst checks against.
  t->value = RoundEven(maxLength + 1);
  t->type = t;
  t->typeNo = g_typeString ? g_typeString->typeNo : 0;
  return t;
}

// length = integer literal | Integer constant, 0..255
Object* ParseStringLength() {
  // Only the form "* length" is accepted here; a missing "*" is error 12.
  if (!AtOperator(tArithOp, sTimes)) { Fail(12); return nullptr; }
  if (!Advance()) return nullptr;
  int32_t length = ParseIntegerConstant(0, kStringMax, 5);
  if (Failed()) return nullptr;
  return MakeStringType(length);
}

// type = type-name | "string" "*" length
Object* ParseType() {
  if (g_token.code == tStringKw) {
    if (!Advance()) return nullptr;
    return ParseStringLength();
  }
  if (g_token.code != tIdent) { Fail(7); return nullptr; }
  Object* t = Lookup(g_token.ident);
  if (Failed()) return nullptr;
  // Naming the type that is still being declared is error 7. This keeps a record field or array
  // element from having its own type.
  if (!IsType(t) || t == s_incompleteType) { Fail(7); return nullptr; }
  if (!Advance()) return nullptr;
  return t;
}

// dimensions = "(" count {"," count} ")"
// The counts go into the descriptor's chain; returns the element count.
int64_t ParseDimensions(Object* descriptor) {
  if (!Expect(tLParen, 10)) return -1;
  // The product is checked after each factor. Both factors stay within INT32_MAX, so the int64_t
  // never overflows. For example, (1000, 1000, 3000) reaches 3e9 and gets error 77.
  int64_t elements = 1;
  Object* last = nullptr;
  for (;;) {
    int32_t count = ParseIntegerConstant(1, INT32_MAX, 13);
    if (Failed()) return -1;
    // The previous dimension is passed to MakeAnonymous. The first dimension becomes
    // descriptor->dims, so the chain starts at the leftmost count.
    Object* dim = MakeAnonymous(kDimension, last);
    if (Failed()) return -1;
    dim->letter = 'i';
    dim->value = count;
    if (!last) descriptor->dims = dim;
    last = dim;
    elements *= count;
    if (elements > INT32_MAX) { Fail(77); return -1; }
    if (g_token.code != tComma) break;
    if (!Advance()) return -1;
  }
  if (!Expect(tRParen, 11)) return -1;
  return elements;
}

// Completes an array type once its element type is known.
bool FinishArrayType(Object* array, Object* descriptor, int64_t elements, Object* element) {
  descriptor->type = element;
  array->type = descriptor;
  array->letter = 'u';
  // The total size must also fit an int32_t. For example, 100000 elements of a 30000-byte type
  // give 3e9, which is error 77.
  int64_t size = elements * TypeSize(element);
  if (size > INT32_MAX) return Fail(77);
  array->value = static_cast<int32_t>(size);
  return true;
}

bool Local() { return g_ps.routineLevel; }

// The name after "dim" or "const", declared at the current level: it may
// not hide a global type (78), nor a variable the predefined "Err" (96).
Object* DeclareDataName(int32_t kind) {
  // The line is taken at "dim" or "const", before advancing to the name.
  int32_t line = CurrentLine();
  if (!Advance()) return nullptr;
  if (g_token.code != tIdent) { Fail(15); return nullptr; }
  const char* name = g_token.ident;
  Object* global = LookupGlobal(name);
  if (global && IsType(global)) { Fail(78); return nullptr; }
  // A constant may share the name Err; a variable may not.
  if (kind != kConst && global && global == g_ps.errVar) { Fail(96); return nullptr; }
  Object* o = Declare(name, kind, !Local());
  if (Failed()) return nullptr;
  o->line = line;
  return o;
}

// dim = "dim" name ["(" dimensions ")"] "as" type
void ParseDim() {
  Object* var = DeclareDataName(Local() ? kLocalVar : kGlobalVar);
  if (!var) return;
  int32_t line = var->line;
  if (!Advance()) return;
  Object* descriptor = nullptr;
  int64_t elements = 0;
  if (g_token.code == tLParen) {
    descriptor = MakeAnonymous(kArrayDesc, nullptr);
    if (Failed()) return;
    elements = ParseDimensions(descriptor);
    if (Failed()) return;
  }
  if (!Expect(tAs, 36)) return;
  Object* type = ParseType();
  if (Failed()) return;
  if (descriptor) {
    Object* array = MakeAnonymous(kArrayType, nullptr);
    if (Failed()) return;
    if (!FinishArrayType(array, descriptor, elements, type)) return;
    array->typeNo = TypeNumber();
    type = array;
  }
  var->type = type;
  var->letter = type->letter;
  // A local's offset is taken from the routine's frame, a global's from the global data.
  // var->value holds that offset.
  int32_t* running = Local() ? &g_ps.frameSize : &g_ps.globalSize;
  var->value = Allocate(running, TypeSize(type));
  if (Failed()) return;
  if (Local()) {
    // Local strings are initialised where they are declared.
    if (type->kind == kStringType) {
      EmitCStrIni(var);
    } else if (IsStringType(ElementType(type))) {
      int32_t elementSize = TypeSize(ElementType(type));
      EmitCLdImmInteger(elementSize);
      EmitCLdImmInteger(elementSize ? TypeSize(type) / elementSize : 0);
      EmitCStAIni(var);
    }
    if (Failed()) return;
  }
  if (DebugOn()) DbgVariable(var, Local(), line);
}

// Whether a constant's value fits its declared type; an Integer value
// for a Double-based type becomes a Double.
bool ConstantFits(const Object* declared, ConstValue* v) {
  // Integer widens to Double; for example, "const x as Double = 3" stores 3.0. Every other letter
  // must match exactly, and a structured type ('u') never fits.
  switch (declared->letter) {
    case 'd':
      if (v->letter == 'i') {
        v->d = v->i;
        v->letter = 'd';
      }
      return v->letter == 'd';
    case 'i': return v->letter == 'i';
    case 'l': return v->letter == 'l';
    case 's': return v->letter == 's';
    default: return false;
  }
}

// const = "const" name ["as" type] "=" constant-expression
void ParseConst() {
  Object* c = DeclareDataName(kConst);
  if (!c) return;
  int32_t line = c->line;
  if (!Advance()) return;
  Object* declared = nullptr;
  if (g_token.code == tAs) {
    if (!Advance()) return;
    declared = ParseType();
    if (Failed()) return;
  }
  // From here on, the expression is computed on the compile-time stack instead of being emitted.
  BeginConstEval();
  if (!ExpectEquals()) return;
  ParseExpression();
  if (Failed()) return;
  // g_exprType is read before EndConstEval, while it still describes this expression.
  Object* valueType = g_exprType;
  ConstValue v{};
  if (!EndConstEval(&v)) {
    // Error 72 is reported only if nothing earlier already failed, so the first error stands.
    if (!Failed()) Fail(72);
    return;
  }
  if (declared && !ConstantFits(declared, &v)) { Fail(25); return; }
  c->type = declared ? declared : valueType;
  c->letter = v.letter;
  switch (v.letter) {
    case 'i': c->value = v.i; break;
    case 'd': SetConstDouble(c, v.d); break;
    case 'l': c->value = v.l; break;
    case 's': {
      int32_t length = PoolTextLength(v.s);
      // A string that exceeds a declared maximum is error 83; for example, "as string * 3 =
      // "abcd"" has length 4 against 3. Any string over 255 is error 5.
      if (declared && declared->extra > 0 && length > declared->extra) { Fail(83); return; }
      if (length > kStringMax) { Fail(5); return; }
      c->value = v.s;
      c->extra = length;
      // Without "as", a string constant gets the open string type, not the expression's type.
      if (!declared) c->type = g_typeString;
      break;
    }
    default: Fail(72); return;
  }
  if (DebugOn()) DbgConstant(c, Local(), line);
}

// A record or array type being declared; until it is complete it cannot
// be used, so it cannot contain itself.
Object* DeclareStructuredType(const char* name, int32_t kind, int32_t line) {
  Object* t = Declare(name, kind, !Local());
  if (Failed()) return nullptr;
  t->line = line;
  t->letter = 'u';
  t->typeNo = TypeNumber();
  // While this is set, ParseType rejects the new type; both forms of the type declaration clear it
  // once the size is known.
  s_incompleteType = t;
  return t;
}

// type = "type" (name new-line field {field} | "dim" name "(" dimensions ")" "as" type) "end" [name]
void ParseTypeDeclaration() {
  int32_t line = CurrentLine();
  if (!Advance()) return;
  if (g_token.code == tDim) {
    if (!Advance()) return;
    if (g_token.code != tIdent) { Fail(15); return; }
    const char* name = g_token.ident;
    Object* array = DeclareStructuredType(name, kArrayType, line);
    if (Failed()) return;
    if (!Advance()) return;
    Object* descriptor = MakeAnonymous(kArrayDesc, nullptr);
    if (Failed()) return;
    int64_t elements = ParseDimensions(descriptor);
    if (Failed() || !Expect(tAs, 36)) return;
    Object* element = ParseType();
    if (Failed() || !FinishArrayType(array, descriptor, elements, element)) return;
    // The type is complete, so it may be used from here on, including in later declarations.
    s_incompleteType = nullptr;
    if (!Expect(tEnd, 42) || !EndName(name)) return;
    if (DebugOn()) DbgType(array, Local(), line);
    return;
  }
  if (g_token.code != tIdent) { Fail(16); return; }
  const char* name = g_token.ident;
  Object* record = DeclareStructuredType(name, kRecordType, line);
  if (Failed()) return;
  if (!Advance() || !NeedNewLine()) return;
  int32_t size = 0;
  Object* last = nullptr;
  // field = name "as" type new-line
  do {
    // A record needs at least one field, because the loop's test for "end" comes only after a
    // field has been parsed.
    if (g_token.code != tIdent) { Fail(15); return; }
    Object* field = DeclareInChain(g_token.ident, kField, record);
    if (Failed()) return;
    field->line = CurrentLine();
    if (!Advance() || !Expect(tAs, 36)) return;
    Object* type = ParseType();
    if (Failed()) return;
    field->type = type;
    field->letter = type->letter;
    // Each field's offset is the record's running size, and value keeps the field's own size. The
    // first field hangs from record->type.
    field->offset = Allocate(&size, TypeSize(type));
    field->value = TypeSize(type);
    if (Failed()) return;
    if (!last) record->type = field;
    last = field;
    if (!NeedNewLine()) return;
  } while (g_token.code != tEnd);
  // The record's size is the sum of its field allocations, so it is only known after "end".
  record->value = size;
  s_incompleteType = nullptr;
  if (!Advance() || !EndName(name)) return;
  if (DebugOn()) DbgType(record, Local(), line);
}

// label = "label" name
void ParseLabelDeclaration() {
  if (!Advance()) return;
  if (g_token.code != tIdent) { Fail(15); return; }
  // Labels are always declared locally. Their value starts as an empty jump chain, kNoChain, so
  // jumps to a label that is not yet placed can chain onto it.
  Object* label = Declare(g_token.ident, kLabel, false);
  if (Failed()) return;
  label->line = CurrentLine();
  label->value = kNoChain;
  label->extra = 0;
  // A failed Advance is seen by the caller through Failed().
  Advance();
}

// Local declarations of a routine body and the declarations of the
// program share these three.
bool ParseDeclaration() {
  // A label has no record, so nothing would end the hold on include records.
  if (g_token.code != tLabel) DbgBeginDeclaration();
  switch (g_token.code) {
    case tDim: ParseDim(); break;
    case tConst: ParseConst(); break;
    case tType: ParseTypeDeclaration(); break;
    case tLabel:
      if (!Local()) return Fail(56);
      ParseLabelDeclaration();
      break;
    default: return Fail(72);
  }
  // Each declaration must be followed by a new line.
  return !Failed() && NeedNewLine();
}

// parameter = ["byval"] name "as" (type-name | "string" | "string" "*" length)
bool ParseParameter() {
  bool byValue = false;
  if (g_token.code == tByval) {
    byValue = true;
    if (!Advance()) return false;
  }
  if (g_token.code != tIdent) return Fail(15);
  Object* p = Declare(g_token.ident, byValue ? kValParam : kRefParam, false);
  if (Failed()) return false;
  p->line = CurrentLine();
  if (!Advance() || !Expect(tAs, 36)) return false;
  Object* type = nullptr;
  if (g_token.code == tStringKw) {
    if (!Advance()) return false;
    // By value a string needs its length; by reference the length is
    // optional and the open string type takes a string of any length.
    if (byValue || AtOperator(tArithOp, sTimes)) {
      type = ParseStringLength();
      if (Failed()) return false;
    } else {
      type = g_typeString;
    }
  } else if (g_token.code == tIdent) {
    type = Lookup(g_token.ident);
    if (Failed()) return false;
    if (!IsType(type)) return Fail(7);
    // Arrays and records can only be passed by reference; by value they are error 22.
    if (byValue && (type->kind == kArrayType || type->kind == kRecordType)) return Fail(22);
    if (!Advance()) return false;
  } else {
    return Fail(7);
  }
  p->type = type;
  p->letter = type->letter;
  // For example, "byval n as Integer" takes Integer's size in the frame, while any by-reference
  // parameter takes 8 bytes.
  p->value = Allocate(&g_ps.frameSize, byValue ? TypeSize(type) : kReferenceSize);
  return !Failed();
}

// parameters = "(" [parameter {"," parameter}] ")"
bool ParseParameters() {
  if (!Advance()) return false;
  // An empty list "()" is accepted.
  if (g_token.code == tRParen) return Advance();
  for (;;) {
    if (!ParseParameter()) return false;
    if (g_token.code == tComma) {
      if (!Advance()) return false;
      continue;
    }
    if (g_token.code != tRParen) return Fail(11);
    return Advance();
  }
}

// Install, Init and Stop are matched without regard to case and always get 20, 21 and 22. Other
// names are numbered in order of declaration, and a 21st gets -1, which ParseRoutine reports as
// error 69.
int GlobalNumber(const char* name) {
  if (strcasecmp(name, "Install") == 0) return 20;
  if (strcasecmp(name, "Init") == 0) return 21;
  if (strcasecmp(name, "Stop") == 0) return 22;
  if (g_ps.ordinaryGlobals >= kOrdinaryGlobalMax) return -1;
  return g_ps.ordinaryGlobals++;
}

// Each routine starts with an empty frame at kFrameStart, no exit jumps chained and zero call and
// loop depths.
void EnterRoutineLevel(int32_t kindToken) {
  g_ps.routineLevel = true;
  g_ps.routineKind = kindToken;
  g_ps.frameSize = kFrameStart;
  g_ps.result = nullptr;
  g_ps.callDepth = 0;
  g_ps.maxCallDepth = 0;
  g_ps.exitChain = kNoChain;
  g_ps.loopDepth = 0;
  g_ps.forDepth = 0;
}

void LeaveRoutineLevel() {
  g_ps.routineLevel = false;
  g_ps.routineKind = tProgram;
  g_ps.frameSize = kFrameStart;
  g_ps.result = nullptr;
  g_ps.routine = nullptr;
  g_ps.maxCallDepth = 0;
  g_ps.callDepth = 0;
}

// routine = name ["(" parameters ")"] ["as" type-name] new-line {declaration new-line} statements "end" [name]
void ParseRoutine(int32_t kindToken, bool globalSub) {
  int32_t line = CurrentLine();
  if (!Advance()) return;
  if (g_token.code != tIdent) { Fail(15); return; }
  const char* name = g_token.ident;
  // Only a global sub's name is limited, because only those names go into the compiled
  // application's header.
  if (globalSub && std::strlen(name) > static_cast<size_t>(kRoutineNameMax)) { Fail(80); return; }
  Object* routine = Declare(name, kindToken == tSub ? kSub : kFunction, true);
  if (Failed()) return;
  routine->line = line;
  // The routine's entry address is taken before any of its code is emitted.
  routine->value = CurrentAddress();
  Object* frame = MakeAnonymous(kFrame, nullptr);
  if (Failed()) return;
  routine->type = frame;
  int number = -1;
  if (globalSub) {
    number = GlobalNumber(name);
    if (number < 0) { Fail(69); return; }
    routine->globalNo = number;
    GlobalRoutine& entry = g_globalRoutines[number];
    entry.used = true;
    std::strncpy(entry.name, name, kRoutineNameMax);
    entry.name[kRoutineNameMax] = '\0';
    // An anonymous Integer constant holding the global number is attached to the frame.
    Object* numberConst = MakeAnonymous(kConst, frame);
    if (Failed()) return;
    numberConst->letter = 'i';
    numberConst->type = g_typeInteger;
    numberConst->value = number;
  }
  EnterRoutineLevel(kindToken);
  g_ps.routine = routine;
  Object* result = nullptr;
  if (kindToken == tFunction) {
    // The function result is declared before the parameters, but its slot is allocated after them,
    // so it follows them in the frame.
    result = Declare(name, kFuncResult, false);
    if (Failed()) return;
    result->line = line;
  }
  if (!Advance()) return;
  if (g_token.code == tLParen) {
    if (!ParseParameters()) return;
  } else if (kindToken == tFunction) {
    Fail(10);
    return;
  }
  if (result) {
    if (!Expect(tAs, 36)) return;
    if (g_token.code != tIdent) { Fail(15); return; }
    Object* type = Lookup(g_token.ident);
    if (Failed()) return;
    // A function may return only a scalar or a string; any other type is error 8.
    if (type->kind != kScalarType && type->kind != kStringType) { Fail(8); return; }
    result->type = type;
    result->letter = type->letter;
    result->value = Allocate(&g_ps.frameSize, TypeSize(type));
    routine->letter = type->letter;
    if (Failed() || !Advance()) return;
    g_ps.result = result;
  }
  // This is called whether or not debug output is on.
  DbgAddRoutineName(routine->value, name);
  if (DebugOn()) {
    DbgRoutine(routine, globalSub, line);
    if (result) DbgFunctionResult(result);
    for (Object* p = CurrentScope(); p; p = p->next) {
      if (p->kind == kRefParam || p->kind == kValParam) DbgParameter(p, p->line);
    }
  }
  if (!NeedNewLine()) return;
  // routine body = {declaration new-line} statements
  while (!Failed() && (g_token.code == tDim || g_token.code == tConst || g_token.code == tType ||
                       g_token.code == tLabel)) {
    if (!ParseDeclaration()) return;
  }
  // All declarations come before the first statement: the frame is
  // complete, so a sub calling itself allocates the right size.
  frame->value = g_ps.frameSize;
  ParseStatementList();
  if (Failed()) return;
  if (g_token.code != tEnd) { Fail(42); return; }
  if (!NeedNewLine()) return;
  LineRecord();
  // A function leaves its result on the stack before the return jump.
  if (result) EmitCLoad(result, result->value, false, result->letter);
  EmitCRetJmp();
  if (Failed() || !Advance() || !EndName(name)) return;
  // The frame size is recorded again after the body, together with the deepest call depth in
  // extra.
  frame->value = g_ps.frameSize;
  frame->extra = g_ps.maxCallDepth;
  if (globalSub) {
    GlobalRoutine& entry = g_globalRoutines[number];
    entry.codeAddress = routine->value;
    entry.memoryOffset = g_ps.routineMemory;
    entry.frameSize = g_ps.frameSize;
    // Each global sub's memory follows the previous one's. For example, a first sub with frame 30
    // and call depth 4 gets offset 0, and the next gets offset 34.
    g_ps.routineMemory += g_ps.frameSize + g_ps.maxCallDepth;
  }
  // Closing the scope gives the routine's declarations back as its parameter chain.
  routine->params = CloseScope();
  if (Failed()) return;
  LeaveRoutineLevel();
  // Each routine's code is appended to the scratch file as soon as the routine ends.
  FlushCode();
}

// The predefined "Err": an Integer at the start of the global data.
bool DeclareErr() {
  if (g_ps.globalSize != kGlobalDataStart) return Fail(72);
  // The current token is saved and restored around the name lookup, so parsing continues from it
  // unchanged.
  Token saved = g_token;
  const char* name = LookupOrEnterName("Err");
  g_token = saved;
  if (!name) return false;
  Object* err = Declare(name, kGlobalVar, true);
  if (Failed()) return false;
  err->type = g_typeInteger;
  err->letter = 'i';
  err->value = Allocate(&g_ps.globalSize, TypeSize(g_typeInteger));
  g_ps.errVar = err;
  return !Failed();
}

}  // namespace

// Each guard counts one more level of nesting; passing kNestingMax is error 66.
NestingGuard::NestingGuard() : ok_(++g_ps.nesting <= kNestingMax) {
  if (!ok_) Fail(66);
}

bool Fail(int number) {
  // Only the first error is reported. The result is always false, so callers can write "return
  // Fail(n)".
  if (!Failed()) ReportError(number);
  return false;
}

bool Advance() {
  NextToken();
  return !Failed();
}

bool Expect(int32_t code, int error) {
  if (g_token.code != code) return Fail(error);
  return Advance();
}

bool ExpectEquals() {
  if (!AtOperator(tRelOp, sEq)) return Fail(39);
  return Advance();
}

bool NeedNewLine() {
  // A token that starts a line, or the end of the source, counts as a line break; anything else is
  // error 37.
  if (g_token.firstOfLine || g_token.code == tEndOfSource) return true;
  return Fail(37);
}

bool AtOperator(int32_t code, int32_t sub) { return g_token.code == code && g_token.sub == sub; }

bool EndName(const char* name) {
  // The name after "end" is optional: with no identifier on the same line, nothing is checked. A
  // different name is error 46.
  if (g_token.code != tIdent || g_token.firstOfLine) return true;
  if (g_token.ident != name) return Fail(46);
  return Advance();
}

bool DebugOn() { return g_options.debugInfo && DbgActive(); }

void LineRecord() {
  if (DebugOn()) DbgLine(CurrentAddress(), CurrentLine());
}

bool IsDeclarationStart(int32_t code) {
  return code == tDim || code == tConst || code == tType || code == tLabel;
}

void ParserReset() {
  // The global routine table is cleared here as well as in KsaReset.
  g_ps = ParserState{};
  s_incompleteType = nullptr;
  g_ps.routineKind = tProgram;
  g_ps.globalSize = kGlobalDataStart;
  g_ps.frameSize = kFrameStart;
  g_ps.exitChain = kNoChain;
  g_exprType = nullptr;
  for (GlobalRoutine& r : g_globalRoutines) r = GlobalRoutine{};
}

// program = "program" name new-line {program-declaration new-line} "end" [name] [configuration]
void ParseProgram() {
  if (Failed()) return;
  if (g_token.code != tProgram) { Fail(48); return; }
  if (!Advance()) return;
  if (g_token.code != tIdent) { Fail(15); return; }
  const char* name = g_token.ident;
  if (std::strlen(name) > static_cast<size_t>(kRoutineNameMax)) { Fail(80); return; }
  if (DebugOn()) {
    DbgVersionRecord(g_options.programName, false);
    DbgProgramRecord(name, CurrentAddress());
  }
  // Err is declared right after the program line, before any other global, so it takes bytes 4 to
  // 7.
  if (!Advance() || !NeedNewLine() || !DeclareErr()) return;
  // program-declaration = dim | const | type | ["global"] "sub" routine | "function" routine
  for (;;) {
    int32_t code = g_token.code;
    if (IsDeclarationStart(code)) {
      if (!ParseDeclaration()) return;
      continue;
    }
    if (code != tGlobal && code != tSub && code != tFunction) break;
    DbgBeginDeclaration();
    bool global = code == tGlobal;
    if (global) {
      if (!Advance()) return;
      // Only a sub can be global; "global function" is error 18.
      if (g_token.code != tSub) { Fail(18); return; }
    }
    ParseRoutine(g_token.code, global);
    if (Failed() || !NeedNewLine()) return;
  }
  if (g_token.code != tEnd) { Fail(42); return; }
  if (!NeedNewLine() || !Advance() || !EndName(name)) return;
  FlushCode();
  if (Failed()) return;
  g_codeSizes.globalMem = g_ps.globalSize;
  g_codeSizes.localMem = g_ps.routineMemory;
  g_codeSizes.stringTable = PoolSize();
  // Code words are two bytes each; for example, 1200 flushed words give 2400 code bytes.
  g_codeSizes.codeBytes = 2 * FlushedWords();
  // The header is recorded only after the final flush has fixed the code size.
  KsaRecordHeader(name);
  if (Failed()) return;
  AppWrite(name);
}
