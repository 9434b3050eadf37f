// The formatters of the watch value column: one shared object per type
// letter that formats a value as the column shows it, and parses and checks
// a typed text back into the variable's representation.  String values are
// shown with their control characters escaped.
#pragma once

#include <string>

#include "debugger/KSDex.h"

// Format, parse and check of the values of one type letter.
class KSWatchFormatter {
public:
    virtual ~KSWatchFormatter() = default;
    virtual std::string Format(const DexValue& value) const = 0;
    // False when the text is refused; `value` gets the representation.
    virtual bool Parse(const std::string& text, DexValue& value) const = 0;
    virtual bool Check(const std::string& text) const
    {
        DexValue v;
        return Parse(text, v);
    }
    // The shared formatter of a type letter; null for a letter without one.
    static const KSWatchFormatter* ForType(char letter);
};

// A String value as it is shown: a backslash, a carriage return, a line
// feed and a tab as \\, \r, \n and \t, other control characters as \xHH.
std::string KSEscapeText(const std::string& text);
// A typed String value with those escapes (and \" for a quote mark) taken
// back; false for an unknown escape, a lone backslash at the end or \x00.
bool KSUnescapeText(const std::string& text, std::string& out);
