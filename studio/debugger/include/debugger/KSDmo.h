// DMO, the debug monitor: the questions the debug executive asks of the
// symbol model.  Source positions become halt points and back, expressions
// become references to the target's variables.  Nothing here talks to the
// target, so every rule can be checked without one.
//
// A halt point is the running index of a line table entry; the table that
// the target receives holds each entry's code address in the same order, and
// the target names a halt point by that address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "debugger/KSDC_SymbolModel.h"
#include "link/KSDcal.h"

// Where an expression lives on the target and what its value looks like.
struct DmoVarInfo {
    DcalVarRef ref;
    DcalFrameRef frame;  // start address of the routine; 0 for globals and "Err"
    char typeLetter = 0;
    long stringLength = 0;  // declared length of a String
    int scopeTag = 0;       // scope of the procedure it lives in; 0: global
};

// One variable, element or field as the Variables list shows it.
struct DmoSymbol {
    std::string name;        // "k", "(2,3)", "nKey"
    std::string expression;  // what reads it: "k", "gGrid(2,3)", "gPair.nKey"
    std::string typeName;    // "Integer", "Pair", "Integer(2, 3)"
    char letter = 0;         // d i l s c t of a simple value, 'a' array, 'r' record
    long children = 0;       // elements of an array, fields of a record
    char scope = 0;          // G, I, L, V, R of a variable; 0 for an element or field
};

class DMO {
public:
    explicit DMO(KSDC_SymbolModel& model) : m_model(model) {}

    KSDC_SymbolModel& Model() const { return m_model; }

    // The code address of every halt point, in halt point order.
    std::vector<std::int32_t> HaltPointTable() const;

    // File and line to halt point.  The line moves to the halt point taken
    // and is written back.  0, or 269 when there is no such position.
    std::uint16_t FindHaltPoint(const std::string& file, long& line, long& haltPoint) const;
    // A halt point's position and procedure; false when out of range.
    bool HaltPointPosition(long haltPoint, std::string& file, long& line) const;
    const ProcNode* HaltPointProcedure(long haltPoint) const;
    // The code address by which the target knows a halt point.
    std::int32_t HaltPointAddress(long haltPoint) const;

    // Program counter to file and line: 0, or 264 when no line has code there.
    std::uint16_t SourceOfPc(long pc, std::string& file, long& line) const;
    // The procedure whose code holds the program counter (null: none).
    const ProcNode* ProcedureOfPc(long pc) const;
    // The scope tag of a program counter: its procedure's scope, 0 for none.
    int ScopeTagOfPc(long pc) const;

    // An expression seen from the program counter `pc`: 0 or a KSD_RC_ code
    // (265, 266, 269, 270, 271, 272, 274).  `isConstant` is set when the
    // name is a constant (the code is then 270).
    std::uint16_t LookupVariable(const std::string& expression, long pc, DmoVarInfo& info) const;

    // The locals of the procedure holding `pc`: parameters first, then the
    // local variables, each group in declaration order.  264 without one.
    std::uint16_t Locals(long pc, std::vector<DmoSymbol>& out) const;
    // The program's global variables in declaration order, "Err" last.
    void Globals(std::vector<DmoSymbol>& out) const;
    // The elements (from `first`, at most `count`) or fields of the array or
    // record that `expression` names, seen from `pc`; a lookup code else.
    std::uint16_t Children(const std::string& expression, long pc, long first, long count,
                           std::vector<DmoSymbol>& out) const;
    // The symbol of an expression (its type and children), seen from `pc`.
    std::uint16_t Describe(const std::string& expression, long pc, DmoSymbol& out) const;
    // The name of the procedure that starts at a code address ("" none).
    std::string ProcedureStartingAt(long address) const;

    // The names of the application's procedures in the model's order.
    std::vector<std::string> ProcedureNames() const;
    // The names of its global subroutines in the model's order: the
    // routines a target can start.
    std::vector<std::string> GlobalSubNames() const;

    // Whether two file names denote the same file: letter case ignored, and a
    // bare name matches a path that ends in it.
    static bool SameFile(const std::string& a, const std::string& b);

private:
    int FileIndex(const std::string& file) const;
    // Type name, letter and children of a type number.
    void DescribeType(long typeNo, long useable, DmoSymbol& out) const;
    // A symbol for each variable, in their order.
    void AppendSymbols(const std::vector<const VarNode*>& vars, std::vector<DmoSymbol>& out) const;
    // Follows an expression's selectors from its variable; `simpleOnly`
    // asks that they end at a simple value (else an array or record may
    // be left over).  A lookup code, or 0 with what was reached.
    struct Reached {
        const VarNode* var = nullptr;
        const ProcNode* proc = nullptr;
        const AnyNode* type = nullptr;
        long offset = 0;
        long declared = 0;
    };
    std::uint16_t Walk(const std::string& expression, long pc, bool simpleOnly, Reached& at) const;

    KSDC_SymbolModel& m_model;
};
