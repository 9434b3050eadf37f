/*
 * Converts target values to the text shown in the watch and variable columns and reads typed text
 * back into values, with one formatter object per type letter. ForType hands out shared constant
 * instances, the same string formatter for 'c' and 's', and null for other letters. Format builds
 * the column text; Parse returns false for text it refuses, and on success sets both the type
 * letter and the value. KSEscapeText and KSUnescapeText are the pair the string formatter uses to
 * keep control characters off the shown line.
 */
#include "debugger/KSWatchFormatter.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace {

class LogicalFormatter : public KSWatchFormatter {
public:
    std::string Format(const DexValue& v) const override { return v.l != 0 ? "TRUE" : "FALSE"; }
    bool Parse(const std::string& t, DexValue& v) const override
    {
        v.type = 'l';
        // Accepts TRUE, T, FALSE and F in any letter case; the type letter is set even when the
        // text is refused.
        if (strcasecmp(t.c_str(), "TRUE") == 0 || strcasecmp(t.c_str(), "T") == 0)
            v.l = 1;
        else if (strcasecmp(t.c_str(), "FALSE") == 0 || strcasecmp(t.c_str(), "F") == 0)
            v.l = 0;
        else
            return false;
        return true;
    }
};

class DoubleFormatter : public KSWatchFormatter {
public:
    std::string Format(const DexValue& v) const override
    {
        char buf[64];
        // The # flag keeps the decimal point and trailing zeros, so 1 shows as "1.00000".
        std::snprintf(buf, sizeof buf, "%#G", v.d);
        return buf;
    }
    bool Parse(const std::string& t, DexValue& v) const override
    {
        // strtod would skip leading blanks, so any blank is refused here first.
        if (t.empty() || t.find_first_of(" \t\n") != std::string::npos)
            return false;
        char* end = nullptr;
        errno = 0;
        double d = std::strtod(t.c_str(), &end);
        // Trailing characters or a value out of double's range refuse the text.
        if (*end != '\0' || errno == ERANGE)
            return false;
        // hexadecimal numbers, infinities and NaN are not decimal numbers
        if (t.find_first_of("xXnN") != std::string::npos)
            return false;
        v.type = 'd';
        v.d = d;
        return true;
    }
};

class IntegerFormatter : public KSWatchFormatter {
public:
    std::string Format(const DexValue& v) const override
    {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%li", static_cast<long>(v.i));
        return buf;
    }
    bool Parse(const std::string& t, DexValue& v) const override
    {
        if (t.empty() || t.find_first_of(" \t\n") != std::string::npos)
            return false;
        char* end = nullptr;
        errno = 0;
        // Parsed in base 10 into a wider type so the range check can refuse, for example,
        // "2147483648", which is INT32_MAX plus one.
        long long n = std::strtoll(t.c_str(), &end, 10);
        if (*end != '\0' || errno == ERANGE || n < INT32_MIN || n > INT32_MAX)
            return false;
        v.type = 'i';
        v.i = static_cast<std::int32_t>(n);
        return true;
    }
};

// A String is shown with its control characters escaped, so that a carriage
// return or a tab in a value cannot break the line it is shown on; the
// backslash is escaped too, so that every shown text reads back as the one
// value it came from.  Typed values take the same escapes.
class StringFormatter : public KSWatchFormatter {
public:
    std::string Format(const DexValue& v) const override { return "\"" + KSEscapeText(v.s) + "\""; }
    bool Parse(const std::string& t, DexValue& v) const override
    {
        std::string text;
        // Only the text before a NUL is read.
        if (!KSUnescapeText(t.substr(0, t.find('\0')), text))
            return false;
        v.type = 's';
        v.s = std::move(text);
        return true;
    }
};

class TokenFormatter : public KSWatchFormatter {
public:
    // A token's value is not shown, and Parse takes any text, setting only the type letter.
    std::string Format(const DexValue&) const override { return "???"; }
    bool Parse(const std::string&, DexValue& v) const override
    {
        v.type = 't';
        return true;
    }
};

const LogicalFormatter kLogical;
const DoubleFormatter kDouble;
const IntegerFormatter kInteger;
const StringFormatter kString;
const TokenFormatter kToken;

}  // namespace

const KSWatchFormatter* KSWatchFormatter::ForType(char letter)
{
    switch (letter) {
    case 'c':
    case 's': return &kString;
    case 'd': return &kDouble;
    case 'i': return &kInteger;
    case 'l': return &kLogical;
    case 't': return &kToken;
    default: return nullptr;
    }
}

std::string KSEscapeText(const std::string& text)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    // Bytes from 0x80 up pass unchanged; only ASCII control characters and DEL are escaped.
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            // Control characters without a short form become two lowercase hex digits, e.g. byte
            // 0x01 becomes "\x01" and DEL becomes "\x7f".
            if (c < 0x20 || c == 0x7F) {
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    return out;
}

bool KSUnescapeText(const std::string& text, std::string& out)
{
    auto hexDigit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A backslash at the very end is refused.
        if (++i == text.size())
            return false;
        switch (text[i]) {
        case '\\': out += '\\'; break;
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        // Accepts \" although KSEscapeText never writes it.
        case '"': out += '"'; break;
        case 'x': {
            // Exactly two hex digits must follow; "\x4" at the end of the text is refused.
            const int high = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
            // a NUL would end the value on the target
            if (high < 0 || low < 0 || (high == 0 && low == 0))
                return false;
            // For "\x41", high is 4 and low is 1, giving 4*16+1 = 65.
            out += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        // Any other escape letter refuses the whole text, and out holds only what was read before
        // it.
        default: return false;
        }
    }
    return true;
}
