// The error that stops the symbol file parser: a lexical or syntax error,
// its text completed with the line at which it was found.
#pragma once

#include <stdexcept>
#include <string>

class KSDC_SymbInfoException : public std::runtime_error {
public:
    KSDC_SymbInfoException(const std::string& text, long line)
        : std::runtime_error(text + " at line " + std::to_string(line)), m_line(line)
    {
    }
    long Line() const { return m_line; }

private:
    long m_line;
};
