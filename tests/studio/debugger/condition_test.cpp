// Breakpoint conditions, log messages and hit rules, and the breakpoint
// list's new fields as the worker brings them to a (scripted) target.
#include <gtest/gtest.h>

#include <cctype>
#include <map>

#include "debugger/CKSBreakPointDoc.h"
#include "debugger/KSCondition.h"
#include "debug_fixture.h"

namespace {

// Every field is filled from d whatever the type: i is d truncated (2.5 gives 2), l is 1 for any
// non-zero d, and s is set only when given.
DexValue Value(char type, double d = 0, const std::string& s = "")
{
    DexValue v;
    v.type = type;
    v.d = d;
    v.i = static_cast<std::int32_t>(d);
    v.l = d != 0 ? 1 : 0;
    v.s = s;
    return v;
}

// The values of a halt, by expression as the condition names them.
const std::map<std::string, DexValue> kHalt = {
    {"k", Value('i', 7)},        {"d", Value('d', 2.5)},   {"name", Value('s', 0, "abc")},
    {"flag", Value('l', 1)},     {"grid(2,3)", Value('i', 4)}, {"pair.nkey", Value('i', -1)},
    {"tok", Value('t')},
};

// As the variable lookup reads a name: letter case, blanks and a leading
// "." do not count.
std::uint16_t Read(const std::string& expression, DexValue& value)
{
    // The key drops every blank and lowers every letter, so "grid(2, 3)" reads as "grid(2,3)" and
    // "pair.nKey" as "pair.nkey". A name not in kHalt gives KSD_RC_IVIDENT, which the condition
    // reports as an unknown name.
    std::string key;
    for (char c : expression)
        if (c != ' ')
            key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!key.empty() && key[0] == '.')
        key.erase(0, 1);
    auto it = kHalt.find(key);
    if (it == kHalt.end())
        return KSD_RC_IVIDENT;
    value = it->second;
    return 0;
}

// Each text must parse and evaluate against kHalt. For example, "k > -8" holds as 7 > -8, and "d =
// k" fails as 2.5 against 7.
TEST(Condition, EvaluatesInKestrelsSyntaxAndLetterCase)
{
    struct Case {
        const char* text;
        bool result;
    } cases[] = {
        {"k = 7", true},
        {"K <> 7", false},
        {"k < 8 AND k > 6", true},
        {"k >= 8 or k <= 6", false},
        {"not k = 7", false},
        {"Not (k = 7 Or d = 1)", false},
        {"k = 1 Or k = 7 And d = 2.5", true},  // And binds closer than Or
        {"(k = 1 Or k = 7) And d = 3", false},
        {"d > 2.49 And d < 2.51", true},
        {"k = d * 0 + 7", false},  // no arithmetic: refused below, not here
        {"k > -8", true},
        {"k = 7.0", true},          // an Integer compares with a Double as a number
        {"d = k", false},
        {"name = \"abc\"", true},
        {"name < \"abd\"", true},
        {"\"abc\" = name", true},
        {"flag", true},
        {"flag = False", false},
        {"Not flag", false},
        {"grid(2, 3) = 4", true},
        {"pair.nKey < 0", true},
        {".k = 7", true},
    };
    for (const Case& c : cases) {
        KSCondition cond;
        std::string why;
        // The arithmetic text must fail to parse, so it is checked at Parse and skipped before
        // evaluation.
        if (std::string(c.text) == "k = d * 0 + 7") {
            EXPECT_FALSE(cond.Parse(c.text, why)) << c.text;
            continue;
        }
        ASSERT_TRUE(cond.Parse(c.text, why)) << c.text << ": " << why;
        // The result is preset to the opposite of the expected value, so an Evaluate that succeeds
        // without writing it fails the check.
        bool result = !c.result;
        ASSERT_TRUE(cond.Evaluate(Read, result, why)) << c.text << ": " << why;
        EXPECT_EQ(result, c.result) << c.text;
    }
}

// Columns count from 1 and point where the fault begins. "k =" ends at column 4, one past its last
// character, and in "k == 7" the second = at column 4 starts the rest that is refused.
TEST(Condition, TextsThatAreNoConditionAreRefusedWithTheColumn)
{
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "the condition is empty"},
        {"k =", "the condition ends too early at column 4"},
        {"k = 7 And", "the condition ends too early at column 10"},
        {"(k = 7", "expected \")\" at column 7"},
        {"k = 7)", "unexpected \")\" at column 6"},
        {"k == 7", "unexpected \"= 7\" at column 4"},
        {"name = \"abc", "the text has no closing quote mark at column 12"},
        {"k = 7x", "\"7x\" is no number at column 5"},
        {"grid(k) = 1", "an index must be a number at column 6"},
        {"k = And", "expected a value before \"And\" at column 5"},
        {"k = 7 ; d = 1", "unexpected \"; d = 1\" at column 7"},
    };
    for (const Case& c : cases) {
        KSCondition cond;
        std::string why;
        EXPECT_FALSE(cond.Parse(c.text, why)) << c.text;
        EXPECT_EQ(why, c.error) << c.text;
    }
}

// These texts parse, and only evaluation finds the fault. Evaluate returns false with the message
// in why, and Check, given only types, returns the same message.
TEST(Condition, WhatCannotBeEvaluatedSaysWhy)
{
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"kk = 1", "unknown name in \"kk\""},
        {"k = name", "cannot compare \"k\" (a number) with \"name\" (a String)"},
        {"name = 1", "cannot compare \"name\" (a String) with 1 (a number)"},
        {"flag < True", "Logical values are compared only with = and <>"},
        {"k", "\"k\" is a number, not a Logical"},
        {"tok = 1", "\"tok\" has no value to compare"},
        {"(k = 1) = True", "a comparison cannot be compared"},
        // every name is read, even where the left side decides
        {"k = 7 Or kk = 1", "unknown name in \"kk\""},
    };
    for (const Case& c : cases) {
        KSCondition cond;
        std::string why;
        ASSERT_TRUE(cond.Parse(c.text, why)) << c.text << ": " << why;
        bool result = false;
        EXPECT_FALSE(cond.Evaluate(Read, result, why)) << c.text;
        EXPECT_EQ(why, c.error) << c.text;
        // the check with the symbols finds the same before any halt
        auto typeOf = [](const std::string& e, char& type) {
            DexValue v;
            std::uint16_t rc = Read(e, v);
            type = v.type;
            return rc;
        };
        std::string checked;
        EXPECT_FALSE(cond.Check(typeOf, checked)) << c.text;
        EXPECT_EQ(checked, c.error) << c.text;
    }
    KSCondition cond;
    std::string why;
    ASSERT_TRUE(cond.Parse("k = 1 Or name <> \"x\" And Not flag", why));
    // Variables lists the names in the order they appear in the text.
    EXPECT_EQ(cond.Variables(), (std::vector<std::string>{"k", "name", "flag"}));
}

TEST(LogMessage, ReplacesEachExpressionByItsWatchText)
{
    struct Case {
        const char* message;
        const char* out;
    } cases[] = {
        {"k={k}", "k=7"},
        {"{name} {d} {flag}", "\"abc\" 2.50000 TRUE"},
        {"{{k}} is {k}", "{k} is 7"},
        {"{ pair.nKey }!", "-1!"},
        {"{nothing}", "<unable to retrieve watch value>"},
        {"{tok}", "???"},
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        KSLogMessage m;
        std::string why;
        ASSERT_TRUE(m.Parse(c.message, why)) << c.message;
        EXPECT_EQ(m.Format(Read), c.out) << c.message;
    }
    struct Bad {
        const char* message;
        const char* error;
    } bad[] = {
        {"k={k", "a \"{\" without its \"}\" at column 3"},
        {"k=}", "a \"}\" without its \"{\" at column 3"},
        {"k={ }", "an empty {} at column 3"},
    };
    // Each refusal names the column of the brace at fault, counting from 1.
    for (const Bad& b : bad) {
        KSLogMessage m;
        std::string why;
        EXPECT_FALSE(m.Parse(b.message, why)) << b.message;
        EXPECT_EQ(why, b.error) << b.message;
    }
}

// KSHitHalts decides from the rule, its target and the hit number counted from 1. Multiple with 3
// halts on 3, 6 and 9, AtLeast with 7 halts on 7, 8 and 9, and Always ignores the target.
TEST(HitRule, HaltsOnTheHitsItNames)
{
    struct Case {
        KSHitRule rule;
        long target;
        std::vector<long> halts;  // of hits 1 to 9
    } cases[] = {
        {KSHitRule::Always, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {KSHitRule::Equal, 4, {4}},
        {KSHitRule::AtLeast, 7, {7, 8, 9}},
        {KSHitRule::Multiple, 3, {3, 6, 9}},
    };
    for (const Case& c : cases) {
        std::vector<long> halts;
        for (long hit = 1; hit <= 9; ++hit)
            if (KSHitHalts(c.rule, c.target, hit))
                halts.push_back(hit);
        // KSHitRuleText labels a failing row with the rule in words.
        EXPECT_EQ(halts, c.halts) << KSHitRuleText(c.rule, c.target);
    }
}

// SetCondition checks only the syntax and the breakpoint number, so "k =" and the unknown number n
// + 1 are refused at once. Names are checked against the symbols in Process through the dex's
// ExpressionType, where "kk" is missing from watchTypes. The refusal is said and kept for
// TakeRefusals, and the condition set before stays in force.
TEST(BreakPointDoc, ConditionsAreCheckedWithTheSymbolsAndARefusedOneLeavesTheOldInForce)
{
    CKSBreakPointDoc doc;
    ScriptedDex dex;
    dex.watchTypes = {{"k", {'i', 3}}, {"name", {'s', 3}}};
    doc.Set("dbgprog.kss", 33, true);
    const std::uint32_t n = doc.NumberAt("dbgprog.kss", 33);
    ASSERT_NE(n, 0u);
    std::string why;
    EXPECT_FALSE(doc.SetCondition(n, "k =", why));
    EXPECT_FALSE(doc.SetCondition(n + 1, "k = 1", why));
    ASSERT_TRUE(doc.SetCondition(n, "k = 2", why));
    std::vector<std::string> out;
    auto say = [&](const std::string& l) { out.push_back(l); };
    doc.Process(dex, say);
    // "k = 2" passes the symbol check, so nothing is said.
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(doc.SetCondition(n, "kk = 2", why));  // accepted until the symbols say otherwise
    doc.Process(dex, say);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], "#ERROR - Condition \"kk = 2\" of breakpoint 1 at dbgprog.kss:33 refused: unknown name in "
                      "\"kk\".");
    // TakeRefusals returns the lines said so far and empties its list.
    EXPECT_EQ(doc.TakeRefusals(), out);
    EXPECT_TRUE(doc.TakeRefusals().empty());
    CKSBreakPoint bp;
    ASSERT_TRUE(doc.GetNumber(n, bp));
    EXPECT_EQ(bp.condition, "k = 2");
    // A condition of blanks alone clears the condition rather than being refused.
    ASSERT_TRUE(doc.SetCondition(n, " ", why));
    ASSERT_TRUE(doc.GetNumber(n, bp));
    EXPECT_EQ(bp.condition, "");
}

// Process brings the target in line with the list. A disabled breakpoint is cleared there once,
// and a pass with nothing changed sends no operation.
TEST(BreakPointDoc, ADisabledBreakpointLeavesTheTargetAndComesBackWhenEnabled)
{
    CKSBreakPointDoc doc;
    ScriptedDex dex;
    auto none = [](const std::string&) {};
    doc.Set("dbgprog.kss", 33, true);
    const std::uint32_t n = doc.NumberAt("dbgprog.kss", 33);
    doc.Process(dex, none);
    ASSERT_TRUE(doc.IsSetAt("dbgprog.kss", 33));
    CKSBreakPoint hit;
    // FindHit ignores the directory and the letter case of the file the halt names.
    EXPECT_TRUE(doc.FindHit("/src/DBGPROG.KSS", 33, hit));  // the halt names the file its own way

    ASSERT_TRUE(doc.Enable(n, false));
    EXPECT_FALSE(doc.FindHit("dbgprog.kss", 33, hit));
    dex.ClearLog();
    doc.Process(dex, none);
    EXPECT_EQ(dex.Log(), (std::vector<std::string>{"ClearBreakPoint dbgprog.kss:33"}));
    EXPECT_FALSE(doc.IsSetAt("dbgprog.kss", 33));
    EXPECT_EQ(doc.LinesOf("dbgprog.kss"), (std::vector<int>{33}));  // still the user's
    dex.ClearLog();
    doc.Process(dex, none);
    EXPECT_TRUE(dex.Log().empty());

    ASSERT_TRUE(doc.Enable(n, true));
    doc.Process(dex, none);
    EXPECT_EQ(dex.Log(), (std::vector<std::string>{"SetBreakPoint dbgprog.kss:33"}));
    EXPECT_TRUE(doc.IsSetAt("dbgprog.kss", 33));

    // hits are counted by the rule and can be reset
    ASSERT_TRUE(doc.SetHitRule(n, KSHitRule::Multiple, 2));
    EXPECT_FALSE(doc.SetHitRule(n, KSHitRule::Equal, 0));
    EXPECT_FALSE(doc.CountHit(n));
    EXPECT_TRUE(doc.CountHit(n));
    ASSERT_TRUE(doc.ResetHits(n));
    EXPECT_FALSE(doc.CountHit(n));
    ASSERT_TRUE(doc.GetNumber(n, hit));
    EXPECT_EQ(hit.hits, 1);

    // a disabled breakpoint cleared by the user is gone at once
    ASSERT_TRUE(doc.Enable(n, false));
    doc.Process(dex, none);
    // Once disabled and cleared from the target, the breakpoint is removed outright, and its
    // number no longer exists for Enable.
    ASSERT_TRUE(doc.RemoveNumber(n));
    EXPECT_EQ(doc.Count(), 0u);
    EXPECT_FALSE(doc.Enable(n, true));
}

}  // namespace
