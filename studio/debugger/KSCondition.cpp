/*
 * Parses a condition text into a tree of KSConditionNode by recursive descent. The same walk then
 * either checks the tree against variable types or evaluates it against variable values, with one
 * set of type rules for both. Precedence runs from Or, the lowest, through And and Not down to a
 * single comparison between two operands. An operand is a number, quoted text, True or False, a
 * variable expression, or a condition in parentheses. KSLogMessage splits a message into literal
 * text and {expression} parts and fills in their values, and KSExpressionProblem words the codes
 * of a failed variable lookup.
 */
#include "debugger/KSCondition.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "debugger/CKSWatchDoc.h"
#include "debugger/KSDC_SymbolModel.h"
#include "debugger/KSWatchFormatter.h"
#include "util/KSReturnCodes.h"

enum class CondOp { Or, And, Not, Eq, Ne, Lt, Le, Gt, Ge, Variable, Number, Text, Truth };

// Or, And and the comparisons use both children, Not uses left only, and operands have none. For a
// number, text keeps the digits as written, next to the parsed value and whether it had no
// fraction or exponent.
struct KSConditionNode {
    CondOp op;
    std::string text;  // the variable expression, or the text constant
    double number = 0;
    bool integral = false;
    bool truth = false;
    std::unique_ptr<KSConditionNode> left, right;
};

namespace {

bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Holds a reference to the text, so the string must outlive the reader. m_p is the read position,
// and only the first failure is kept. Every level returns nullptr once a failure is recorded, and
// the levels above pass it up.
class Reader {
public:
    explicit Reader(const std::string& t) : m_t(t) {}

    // Comparisons do not chain: in "a < b < c" the parse stops after "a < b", and "< c" is
    // reported as unexpected.
    std::unique_ptr<KSConditionNode> Parse(std::string& error)
    {
        auto root = Or();
        if (root && !AtEnd())
            Fail("unexpected \"" + Rest() + "\"");
        if (!m_error.empty()) {
            error = m_error;
            return nullptr;
        }
        return root;
    }

private:
    void Blanks()
    {
        while (m_p < m_t.size() && (m_t[m_p] == ' ' || m_t[m_p] == '\t'))
            ++m_p;
    }
    bool AtEnd()
    {
        Blanks();
        return m_p >= m_t.size();
    }
    std::string Rest() const { return m_t.substr(m_p, 20); }
    // The column is 1-based from the current position, and a later failure never replaces the
    // first one.
    void Fail(const std::string& what)
    {
        if (m_error.empty())
            m_error = what + " at column " + std::to_string(m_p + 1);
    }
    // A keyword (And, Or, Not, True, False) as a whole word.
    bool Keyword(const char* word)
    {
        // Matched with SameTextNoCase, and only when no name character follows: "Order" is not
        // read as Or followed by "der".
        Blanks();
        const std::size_t n = std::strlen(word);
        if (m_t.size() - m_p < n || !SameTextNoCase(m_t.substr(m_p, n), word))
            return false;
        if (m_p + n < m_t.size() && IsNameChar(m_t[m_p + n]))
            return false;
        m_p += n;
        return true;
    }
    // An exact match with no case folding and no word-boundary check.
    bool Take(const char* symbol)
    {
        Blanks();
        if (m_t.compare(m_p, std::strlen(symbol), symbol) != 0)
            return false;
        m_p += std::strlen(symbol);
        return true;
    }

    std::unique_ptr<KSConditionNode> Join(CondOp op, std::unique_ptr<KSConditionNode> l,
                                          std::unique_ptr<KSConditionNode> r)
    {
        auto n = std::make_unique<KSConditionNode>();
        n->op = op;
        n->left = std::move(l);
        n->right = std::move(r);
        return n;
    }

    // Example: "a = 1 Or b And Not c" becomes Or(a = 1, And(b, Not c)).
    std::unique_ptr<KSConditionNode> Or()
    {
        auto l = And();
        while (l && Keyword("Or")) {
            auto r = And();
            if (!r)
                return nullptr;
            l = Join(CondOp::Or, std::move(l), std::move(r));
        }
        return l;
    }
    std::unique_ptr<KSConditionNode> And()
    {
        auto l = Not();
        while (l && Keyword("And")) {
            auto r = Not();
            if (!r)
                return nullptr;
            l = Join(CondOp::And, std::move(l), std::move(r));
        }
        return l;
    }
    std::unique_ptr<KSConditionNode> Not()
    {
        if (Keyword("Not")) {
            auto operand = Not();
            if (!operand)
                return nullptr;
            return Join(CondOp::Not, std::move(operand), nullptr);
        }
        return Relation();
    }
    std::unique_ptr<KSConditionNode> Relation()
    {
        auto l = Operand();
        if (!l)
            return nullptr;
        // Two-character symbols come first, so "<=" is not taken as "<" followed by an operand
        // that begins with "=", which would fail.
        static const std::pair<const char*, CondOp> kOps[] = {
            {"<=", CondOp::Le}, {">=", CondOp::Ge}, {"<>", CondOp::Ne},
            {"<", CondOp::Lt},  {">", CondOp::Gt},  {"=", CondOp::Eq},
        };
        for (const auto& [symbol, op] : kOps)
            if (Take(symbol)) {
                auto r = Operand();
                if (!r)
                    return nullptr;
                return Join(op, std::move(l), std::move(r));
            }
        return l;
    }
    std::unique_ptr<KSConditionNode> Operand()
    {
        Blanks();
        if (m_p >= m_t.size()) {
            Fail("the condition ends too early");
            return nullptr;
        }
        const char c = m_t[m_p];
        if (c == '(') {
            ++m_p;
            auto inner = Or();
            if (!inner)
                return nullptr;
            if (!Take(")")) {
                Fail("expected \")\"");
                return nullptr;
            }
            return inner;
        }
        auto n = std::make_unique<KSConditionNode>();
        if (c == '"') {
            // a text constant; "" stands for one quote mark
            ++m_p;
            for (;;) {
                if (m_p >= m_t.size()) {
                    Fail("the text has no closing quote mark");
                    return nullptr;
                }
                // Example: the constant "a""b" yields the text a"b.
                if (m_t[m_p] == '"') {
                    if (m_p + 1 < m_t.size() && m_t[m_p + 1] == '"') {
                        n->text += '"';
                        m_p += 2;
                        continue;
                    }
                    ++m_p;
                    break;
                }
                n->text += m_t[m_p++];
            }
            n->op = CondOp::Text;
            return n;
        }
        // Entered on a digit, a sign, or a "." followed by a digit. A sign belongs to the number,
        // so a negated variable such as "-x" is not accepted.
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' ||
            (c == '.' && m_p + 1 < m_t.size() && std::isdigit(static_cast<unsigned char>(m_t[m_p + 1])))) {
            const std::size_t start = m_p;
            if (c == '-' || c == '+')
                ++m_p;
            bool integral = true;
            while (m_p < m_t.size() && std::isdigit(static_cast<unsigned char>(m_t[m_p])))
                ++m_p;
            if (m_p < m_t.size() && m_t[m_p] == '.') {
                integral = false;
                ++m_p;
                while (m_p < m_t.size() && std::isdigit(static_cast<unsigned char>(m_t[m_p])))
                    ++m_p;
            }
            if (m_p < m_t.size() && (m_t[m_p] == 'e' || m_t[m_p] == 'E')) {
                integral = false;
                ++m_p;
                if (m_p < m_t.size() && (m_t[m_p] == '-' || m_t[m_p] == '+'))
                    ++m_p;
                while (m_p < m_t.size() && std::isdigit(static_cast<unsigned char>(m_t[m_p])))
                    ++m_p;
            }
            const std::string number = m_t.substr(start, m_p - start);
            char* end = nullptr;
            errno = 0;
            n->number = std::strtod(number.c_str(), &end);
            // Fails unless strtod used the whole span, no ERANGE was raised, and no name character
            // follows. So "-" alone, "1e" (strtod stops after "1") and "12abc" are all rejected.
            // The column then points at the start of the number.
            if (number == "-" || number == "+" || end != number.c_str() + number.size() || errno == ERANGE ||
                (m_p < m_t.size() && IsNameChar(m_t[m_p]))) {
                m_p = start;
                Fail("\"" + Rest() + "\" is no number");
                return nullptr;
            }
            n->integral = integral;
            n->text = number;
            n->op = CondOp::Number;
            return n;
        }
        if (Keyword("True") || Keyword("False")) {
            n->op = CondOp::Truth;
            // The keyword has just been consumed, so the last four characters are "True", or
            // "alse" from False.
            n->truth = SameTextNoCase(m_t.substr(m_p - 4, 4), "True");
            return n;
        }
        if (c == '.' || IsNameStart(c)) {
            // a variable expression: name, then ".field" or "(indices)"
            const std::size_t start = m_p;
            if (c == '.')
                ++m_p;
            if (m_p >= m_t.size() || !IsNameStart(m_t[m_p])) {
                Fail("expected a name");
                return nullptr;
            }
            // A keyword here means a value is missing, as in "a = Or b". m_p is put back so the
            // column points at the keyword.
            for (const char* kw : {"And", "Or", "Not"}) {
                std::size_t save = m_p;
                if (Keyword(kw)) {
                    m_p = save;
                    Fail("expected a value before \"" + std::string(kw) + "\"");
                    return nullptr;
                }
            }
            while (m_p < m_t.size() && IsNameChar(m_t[m_p]))
                ++m_p;
            // Example: "rec.items(1, 2).name". Blanks before "(" are allowed; otherwise m_p goes
            // back so trailing blanks are not part of the text. An index list may hold only
            // digits, commas and spaces, so an index cannot be a name, and the first ")" closes
            // it.
            for (;;) {
                if (m_p < m_t.size() && m_t[m_p] == '.' && m_p + 1 < m_t.size() && IsNameStart(m_t[m_p + 1])) {
                    ++m_p;
                    while (m_p < m_t.size() && IsNameChar(m_t[m_p]))
                        ++m_p;
                    continue;
                }
                std::size_t save = m_p;
                Blanks();
                if (m_p < m_t.size() && m_t[m_p] == '(') {
                    const std::size_t close = m_t.find(')', m_p);
                    if (close == std::string::npos) {
                        Fail("expected \")\"");
                        return nullptr;
                    }
                    for (std::size_t k = m_p + 1; k < close; ++k)
                        if (!std::isdigit(static_cast<unsigned char>(m_t[k])) && m_t[k] != ',' && m_t[k] != ' ') {
                            m_p = k;
                            Fail("an index must be a number");
                            return nullptr;
                        }
                    m_p = close + 1;
                    continue;
                }
                m_p = save;
                break;
            }
            n->op = CondOp::Variable;
            n->text = m_t.substr(start, m_p - start);
            return n;
        }
        Fail("unexpected \"" + Rest() + "\"");
        return nullptr;
    }

    const std::string& m_t;
    std::size_t m_p = 0;
    std::string m_error;
};

// The kind of a value for the type rules: number, text, logical.
enum class Kind { Number, Text, Logical, None };

// Letters other than these have no kind, and Value rejects them as something that cannot be
// compared.
Kind KindOfLetter(char letter)
{
    switch (letter) {
    case 'i':
    case 'd': return Kind::Number;
    case 's':
    case 'c': return Kind::Text;
    case 'l': return Kind::Logical;
    default: return Kind::None;
    }
}

const char* KindName(Kind k)
{
    switch (k) {
    case Kind::Number: return "a number";
    case Kind::Text: return "a String";
    case Kind::Logical: return "a Logical";
    default: return "a Token";
    }
}

bool IsComparison(CondOp op)
{
    return op == CondOp::Eq || op == CondOp::Ne || op == CondOp::Lt || op == CondOp::Le || op == CondOp::Gt ||
           op == CondOp::Ge;
}

bool IsOperand(CondOp op)
{
    return op == CondOp::Variable || op == CondOp::Number || op == CondOp::Text || op == CondOp::Truth;
}

// One walk serves the check (types only) and the evaluation (values).
class Walker {
public:
    // Exactly one reader is given. Check passes typeOf only, so variables carry just their type
    // letter and the computed truth means nothing. Evaluate passes read only.
    Walker(const KSTypeReader* typeOf, const KSValueReader* read) : m_typeOf(typeOf), m_read(read) {}
    std::string error;

    bool Truth(const KSConditionNode& n, bool& out)
    {
        switch (n.op) {
        case CondOp::Or:
        case CondOp::And: {
            bool l = false, r = false;
            if (!Truth(*n.left, l))
                return false;
            // Evaluated in full even when the left side decides, so that a
            // wrong name on the right is never hidden by the values of a halt.
            if (!Truth(*n.right, r))
                return false;
            out = n.op == CondOp::Or ? (l || r) : (l && r);
            return true;
        }
        case CondOp::Not:
            if (!Truth(*n.left, out))
                return false;
            out = !out;
            return true;
        default: break;
        }
        if (IsComparison(n.op))
            return Compare(n, out);
        // a lone operand must be a Logical
        DexValue v;
        Kind k;
        if (!Value(n, v, k))
            return false;
        // Example: a condition that is just "count", where count is an integer, fails with "count"
        // is a number, not a Logical.
        if (k != Kind::Logical) {
            error = Describe(n) + " is " + KindName(k) + ", not a Logical";
            return false;
        }
        out = v.l != 0;
        return true;
    }

private:
    static std::string Describe(const KSConditionNode& n)
    {
        switch (n.op) {
        case CondOp::Variable: return "\"" + n.text + "\"";
        case CondOp::Text: return "\"" + n.text + "\"";
        case CondOp::Truth: return n.truth ? "True" : "False";
        default: return n.text;
        }
    }

    // Constants get their kind straight from the node. Numbers always become 'd', so an integer
    // constant compares as a double.
    bool Value(const KSConditionNode& n, DexValue& v, Kind& k)
    {
        switch (n.op) {
        case CondOp::Number:
            k = Kind::Number;
            v.type = 'd';
            v.d = n.number;
            return true;
        case CondOp::Text:
            k = Kind::Text;
            v.type = 's';
            v.s = n.text;
            return true;
        case CondOp::Truth:
            k = Kind::Logical;
            v.type = 'l';
            v.l = n.truth ? 1 : 0;
            return true;
        case CondOp::Variable: {
            std::uint16_t rc = 0;
            if (m_read != nullptr) {
                rc = (*m_read)(n.text, v);
            } else {
                char letter = 0;
                rc = (*m_typeOf)(n.text, letter);
                v.type = letter;
            }
            if (rc != 0) {
                error = KSExpressionProblem(rc, n.text);
                return false;
            }
            k = KindOfLetter(v.type);
            if (k == Kind::None) {
                error = "\"" + n.text + "\" has no value to compare";
                return false;
            }
            // Integers are compared through d, so an 'i' value of 3 against the constant 3.5
            // compares 3.0 with 3.5 and is less.
            if (v.type == 'i') {
                v.d = v.i;  // compared as a number
            }
            return true;
        }
        default:
            // a comparison used as a value: (a = b) = c
            error = "a comparison cannot be compared";
            return false;
        }
    }

    bool Compare(const KSConditionNode& n, bool& out)
    {
        // Both sides must be plain operands. A parenthesised comparison or a Not on either side,
        // as in "(a = b) = c", is refused.
        if (!IsOperand(n.left->op) || !IsOperand(n.right->op)) {
            error = "a comparison cannot be compared";
            return false;
        }
        DexValue a, b;
        Kind ka, kb;
        if (!Value(*n.left, a, ka) || !Value(*n.right, b, kb))
            return false;
        // Kinds must match: a number variable against "5" fails even though the text holds a
        // number.
        if (ka != kb) {
            error = "cannot compare " + Describe(*n.left) + " (" + KindName(ka) + ") with " + Describe(*n.right) +
                    " (" + KindName(kb) + ")";
            return false;
        }
        if (ka == Kind::Logical && n.op != CondOp::Eq && n.op != CondOp::Ne) {
            error = "Logical values are compared only with = and <>";
            return false;
        }
        int c = 0;
        // Text is compared with std::string::compare, byte by byte and case-sensitive. Logical
        // values are only equal or unequal.
        if (ka == Kind::Number)
            c = a.d < b.d ? -1 : a.d > b.d ? 1 : 0;
        else if (ka == Kind::Text)
            c = a.s.compare(b.s) < 0 ? -1 : a.s.compare(b.s) > 0 ? 1 : 0;
        else
            c = (a.l != 0) == (b.l != 0) ? 0 : 1;
        switch (n.op) {
        case CondOp::Eq: out = c == 0; break;
        case CondOp::Ne: out = c != 0; break;
        case CondOp::Lt: out = c < 0; break;
        case CondOp::Le: out = c <= 0; break;
        case CondOp::Gt: out = c > 0; break;
        default: out = c >= 0; break;
        }
        return true;
    }

    const KSTypeReader* m_typeOf;
    const KSValueReader* m_read;
};

// Collects in preorder, left before right, and a name used twice appears twice.
void CollectVariables(const KSConditionNode* n, std::vector<std::string>& out)
{
    if (n == nullptr)
        return;
    if (n->op == CondOp::Variable)
        out.push_back(n->text);
    CollectVariables(n->left.get(), out);
    CollectVariables(n->right.get(), out);
}

}  // namespace

// Defaulted here, where KSConditionNode is complete, because std::unique_ptr needs the full type
// to destroy the tree.
KSCondition::KSCondition() = default;
KSCondition::~KSCondition() = default;
KSCondition::KSCondition(KSCondition&&) noexcept = default;
KSCondition& KSCondition::operator=(KSCondition&&) noexcept = default;

// The previous tree is dropped first, so after a failed parse Check and Evaluate report an empty
// condition. The text is kept even on failure. Only blanks and tabs count as empty.
bool KSCondition::Parse(const std::string& text, std::string& error)
{
    m_root.reset();
    m_text = text;
    if (text.find_first_not_of(" \t") == std::string::npos) {
        error = "the condition is empty";
        return false;
    }
    Reader reader(text);
    m_root = reader.Parse(error);
    return m_root != nullptr;
}

bool KSCondition::Check(const KSTypeReader& typeOf, std::string& error) const
{
    if (!m_root) {
        error = "the condition is empty";
        return false;
    }
    Walker w(&typeOf, nullptr);
    bool ignored = false;
    if (!w.Truth(*m_root, ignored)) {
        error = w.error;
        return false;
    }
    return true;
}

bool KSCondition::Evaluate(const KSValueReader& read, bool& result, std::string& error) const
{
    if (!m_root) {
        error = "the condition is empty";
        return false;
    }
    Walker w(nullptr, &read);
    if (!w.Truth(*m_root, result)) {
        error = w.error;
        return false;
    }
    return true;
}

std::vector<std::string> KSCondition::Variables() const
{
    std::vector<std::string> out;
    CollectVariables(m_root.get(), out);
    return out;
}

// "{{" and "}}" give literal braces. An expression ends at the first "}", cannot nest, and is
// trimmed of blanks and tabs. For example, "x={x}, {{y}}" yields the text "x=", the expression
// "x", and the text ", {y}". On failure, parts keeps what was gathered before the error.
bool KSLogMessage::Parse(const std::string& message, std::string& error)
{
    parts.clear();
    std::string text;
    for (std::size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if ((c == '{' || c == '}') && i + 1 < message.size() && message[i + 1] == c) {
            text += c;
            ++i;
            continue;
        }
        if (c == '}') {
            error = "a \"}\" without its \"{\" at column " + std::to_string(i + 1);
            return false;
        }
        if (c != '{') {
            text += c;
            continue;
        }
        const std::size_t close = message.find('}', i + 1);
        if (close == std::string::npos) {
            error = "a \"{\" without its \"}\" at column " + std::to_string(i + 1);
            return false;
        }
        std::string expr = message.substr(i + 1, close - i - 1);
        const std::size_t b = expr.find_first_not_of(" \t"), e = expr.find_last_not_of(" \t");
        if (b == std::string::npos) {
            error = "an empty {} at column " + std::to_string(i + 1);
            return false;
        }
        if (!text.empty())
            parts.push_back({false, text});
        text.clear();
        parts.push_back({true, expr.substr(b, e - b + 1)});
        i = close;
    }
    if (!text.empty())
        parts.push_back({false, text});
    return true;
}

// Literal parts are copied as they are. An expression whose read fails shows the no-value text,
// and one whose type has no formatter shows the not-readable text.
std::string KSLogMessage::Format(const KSValueReader& read) const
{
    std::string out;
    for (const Part& p : parts) {
        if (!p.expression) {
            out += p.text;
            continue;
        }
        DexValue v;
        const KSWatchFormatter* f = nullptr;
        if (read(p.text, v) != 0)
            out += kWatchNoValue;
        else if ((f = KSWatchFormatter::ForType(v.type)) == nullptr)
            out += kWatchNotReadable;
        else
            out += f->Format(v);
    }
    return out;
}

// Codes for a wrong name, index, field or scope get their own wording around the quoted
// expression. Every other code falls back to KsdRcMessage.
std::string KSExpressionProblem(std::uint16_t code, const std::string& expression)
{
    const std::string q = "\"" + expression + "\"";
    switch (code) {
    case KSD_RC_IVIDENT: return "unknown name in " + q;
    case KSD_RC_NOVAR: return q + " is not a variable";
    case KSD_RC_IVARRDIM: return "wrong index in " + q;
    case KSD_RC_IVSTRUCTCOMP: return "no such field in " + q;
    case KSD_RC_IVPOS: return q + " has no scope here";
    default: return q + ": " + KsdRcMessage(code);
    }
}
