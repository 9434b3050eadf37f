// Breakpoint conditions and log messages.  A condition is written in
// Kestrel's own syntax: comparisons (=, <>, <, <=, >, >=) of variable
// expressions (names with indices and fields, as a watch takes them) and
// constants (numbers, "texts", True, False), joined by Not, And and Or with
// parentheses; keywords and names in any letter case.  A log message is a
// text whose {expression} parts are replaced by the expressions' values as
// the Watch window shows them ({{ and }} stand for the braces).
//
// Nothing here talks to the target: the values come through a reader that
// the caller gives, so the rules can be checked without one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "debugger/KSDex.h"

// Reads the value of a variable expression: 0 or a KSD_RC_ code.
using KSValueReader = std::function<std::uint16_t(const std::string& expression, DexValue& value)>;
// The type letter of a variable expression where the condition will be
// evaluated: 0 or a KSD_RC_ code.
using KSTypeReader = std::function<std::uint16_t(const std::string& expression, char& type)>;

struct KSConditionNode;

class KSCondition {
public:
    KSCondition();
    ~KSCondition();
    KSCondition(KSCondition&&) noexcept;
    KSCondition& operator=(KSCondition&&) noexcept;

    // Reads a condition; false with the reason in `error` for a text that
    // is not one ("expected a comparison operator at column 5").
    bool Parse(const std::string& text, std::string& error);
    // Checks the names and types with the symbols, before the condition is
    // ever evaluated: false with the reason.
    bool Check(const KSTypeReader& typeOf, std::string& error) const;
    // Evaluates with the values of the halt: false with the reason when it
    // cannot be evaluated (a name unknown here, a value of the wrong type).
    bool Evaluate(const KSValueReader& read, bool& result, std::string& error) const;

    // The variable expressions the condition reads, in order.
    std::vector<std::string> Variables() const;
    const std::string& Text() const { return m_text; }
    bool Empty() const { return m_root == nullptr; }

private:
    std::string m_text;
    std::unique_ptr<KSConditionNode> m_root;
};

// A log message split into its texts and expressions.
struct KSLogMessage {
    struct Part {
        bool expression = false;
        std::string text;
    };
    std::vector<Part> parts;

    // False with the reason for an unclosed or empty {}.
    bool Parse(const std::string& message, std::string& error);
    // The message with every {expression} replaced by its formatted value
    // (or the Watch window's text for a value it cannot read).
    std::string Format(const KSValueReader& read) const;
};

// The reason of a lookup code, for a message about `expression`
// ("unknown name \"kk\"").
std::string KSExpressionProblem(std::uint16_t code, const std::string& expression);
