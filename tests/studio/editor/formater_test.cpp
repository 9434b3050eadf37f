#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "editor/KSSFormater.h"
#include "editor/KSSymbolFaces.h"
#include "ksclib/kscenvdata.h"

namespace {

// One letter per class, so that an expected classification can be written
// under its source text.
char Letter(HHTokenClass cls)
{
    switch (cls) {
    case kClassPlain: return '.';
    case kClassKeyword: return 'K';
    case kClassComment: return 'C';
    case kClassOperator: return 'O';
    case kClassNumber: return 'N';
    case kClassString: return 'S';
    case kClassConstant: return 'T';
    case kClassStdFunction: return 'F';
    case kClassPreprocessor: return 'P';
    case kClassSysFunction: return 'Y';
    default: return '?';
    }
}

std::string Mask(const std::vector<HHTokenClass>& classes)
{
    std::string mask;
    for (HHTokenClass c : classes)
        mask += Letter(c);
    return mask;
}

const CKSSFormater& Formater()
{
    static const CKSSFormater formater;
    return formater;
}

std::string Classified(const std::string& text)
{
    return Mask(Formater().Classify(text));
}

std::string Upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
    return s;
}

std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return s;
}

struct MaskCase {
    const char* text;
    const char* mask;
};

TEST(KSSFormaterTest, ClassifiesLinesAsTheRulesSay)
{
    const MaskCase cases[] = {
        // keywords, a type, a plain name and a comment to the end of the line
        {"Dim x As Integer ' note", "KKK...KK.TTTTTTT.CCCCCC"},
        // a single quote inside a double-quoted string is part of the string
        {"s = \"it's\" ' x", "..O.SSSSSS.CCC"},
        {"x = 'a \"b\"", "..O.CCCCCC"},
        // an unterminated string ends with the line
        {"s = \"abc", "..O.SSSS"},
        // the preprocessor line: "#", its word and a file name in <...>
        {"#include <defs.ksi>", "PPPPPPPP.SSSSSSSSSS"},
        {"  # INCLUDE \"x.ksi\"", "..P.PPPPPPP.SSSSSSS"},
        {"#include <a\\>b> x", "PPPPPPPP.SSSSSS.."},
        {"#include <abc", "PPPPPPPP.SSSS"},
        // other words are not looked up in a preprocessor line
        {"#Dim", "P..."},
        // "include" elsewhere, and "#" or "<" not opening a line
        {"x = include", "..O........"},
        {"x # include < 2", "............O.N"},
        // numbers: hexadecimal, one "-", one ".", again after the exponent
        {"a = 0x1F + 10-2", "..O.NNNN.O.NNNN"},
        {"1.5e-3 1.2.3 1-2-3 3.5E2.5", "NNNNNN.NNN.N.NNNON.NNNNNNN"},
        {"12ab 0x 0xG 0X1fg", "NN...N..N...NNNN."},
        // words with "$", standard functions, system routines and constants
        {"a$ = Left$(b$, 2)", "...O.FFFFFO..O.NO"},
        {"Call BAP_FineAdjust(Pi, MMI_F1_KEY)", "KKKK.YYYYYYYYYYYYYYOTTO.TTTTTTTTTTO"},
        {"If a and b Then", "KK...OOO...KKKK"},
        {"x = a Mod 2 + Not b Or c", "..O...OOO.N.O.OOO...OO.."},
        {"a+b-c*d/e\\f^g<h>i=j,(k)", ".O.O.O.O.O.O.O.O.O.OO.O"},
        // "_" does not start a word, other characters are plain
        {"x_1 _String; @", ".....TTTTTT..."},
        {"End Sub", "KKK.KKK"},
    };
    for (const MaskCase& c : cases)
        EXPECT_EQ(Classified(c.text), c.mask) << c.text;
}

TEST(KSSFormaterTest, LineStartsAndEndsOfEveryKind)
{
    // CRLF, CR alone and LF alone each end a line; nothing carries over.
    const std::string text = "#include <a>\r\ninclude\r#include x\n\ninclude 'c\r\nx";
    const std::string expected = std::string("PPPPPPPP.SSS") + ".." + "......." + "." + "PPPPPPPP.." + "." + "." +
                                 "........CC" + ".." + ".";
    EXPECT_EQ(Classified(text), expected);
}

TEST(KSSFormaterTest, LongWordsArePlain)
{
    const std::string word600(600, 'A');
    EXPECT_EQ(Classified(word600), std::string(600, '.'));
    // a keyword glued to a long word is part of it
    EXPECT_EQ(Classified("Dim" + std::string(509, 'x')), std::string(512, '.'));
}

TEST(KSSFormaterTest, WholeTextPassEqualsLineByLine)
{
    const std::string text =
        "Program Main\r\n  Dim a As String ' Dim\r\n#include <x.ksi>\n  a = Chr$(65) + \"'\"\r  Call "
        "TMC_GetAngle(ang, rc)\r\nEnd Program";
    const std::vector<HHTokenClass> whole = Formater().Classify(text);
    std::vector<HHTokenClass> lines(text.size(), 0xFFFF);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        EXPECT_EQ(Formater().ClassifyLine(std::string_view(text).substr(start, end - start), lines.data() + start), 0);
        while (end < text.size() && (text[end] == '\r' || text[end] == '\n'))
            lines[end++] = 0;
        start = end;
    }
    EXPECT_EQ(Mask(whole), Mask(lines));

    // 16-bit text classifies as its bytes do
    const std::u16string wide(text.begin(), text.end());
    std::vector<HHTokenClass> wideClasses(wide.size());
    Formater().Classify(wide, wideClasses.data());
    EXPECT_EQ(Mask(wideClasses), Mask(whole));
}

TEST(KSSFormaterTest, NonAsciiTextIsPlainOutsideStringsAndComments)
{
    // "é" is two bytes in UTF-8; neither is a letter, so "Dim" after it is a keyword
    EXPECT_EQ(Classified("\xC3\xA9" "Dim \"\xC3\xA9\" '\xC3\xA9"), "..KKK.SSSS.CCC");
}

struct CaseFix {
    const char* word;
    const char* fixed;  // nullptr: left alone
};

TEST(KSSFormaterTest, CorrectsTheCaseOfKnownWords)
{
    const CaseFix cases[] = {
        {"and", "And"},
        {"dim", "Dim"},
        {"ELSEIF", "Elseif"},
        {"integer", "Integer"},
        {"bap_fineadjust", "BAP_FineAdjust"},
        {"true", "True"},
        {"chr$", "Chr$"},
        {"string", "String"},
        {"mmi_f1_key", "MMI_F1_KEY"},
        {"Dim", nullptr},  // already right
        {" dim", nullptr},
        {"myVar", nullptr},
        {"include", nullptr},  // a preprocessor word, not a keyword
        {"", nullptr},
    };
    for (const CaseFix& c : cases) {
        std::string word = c.word;
        EXPECT_EQ(Formater().CorrectCase(word), c.fixed != nullptr) << c.word;
        EXPECT_EQ(word, c.fixed ? c.fixed : c.word);
    }
    // with the class given by the editor: a word of another class stays
    std::string word = "integer";
    EXPECT_FALSE(Formater().CorrectCase(word, kClassComment));
    EXPECT_TRUE(Formater().CorrectCase(word, kClassConstant));
    EXPECT_EQ(word, "Integer");
}

// Every name of the environment is known with its class and spelling, and
// classifies so in any case when it can be written as a word.
TEST(KSSFormaterTest, EveryNameOfTheEnvironmentHasItsClass)
{
    const CKSSFormater& f = Formater();
    int checked = 0;
    auto expectName = [&](const char* name, HHTokenClass cls) {
        ++checked;
        EXPECT_EQ(f.GetWordClass(name), cls) << name;
        const std::string* spelling = f.GetCaseSpelling(Lower(name));
        ASSERT_NE(spelling, nullptr) << name;
        EXPECT_EQ(*spelling, name);
        if (CHHGenericFormater::IsLetter(static_cast<unsigned char>(name[0]))) {
            EXPECT_EQ(Classified(Lower(name)), std::string(std::strlen(name), Letter(cls))) << name;
        }
    };
    for (const BaseTypeRow& row : BaseTypeRows())
        expectName(row.name, kClassConstant);
    for (const LogicalConstantRow& row : LogicalConstantRows())
        expectName(row.name, kClassConstant);
    for (const StandardFunctionRow& row : StandardFunctionRows())
        expectName(row.name, kClassStdFunction);
    for (const EnvRow& row : InstrumentRows()) {
        switch (row.kind) {
        case EnvRowKind::Constant:
        case EnvRowKind::DoubleConstant:
        case EnvRowKind::StringConstant:
        case EnvRowKind::StringType:
        case EnvRowKind::ArrayType:
        case EnvRowKind::RecordType: expectName(row.name, kClassConstant); break;
        case EnvRowKind::Routine:
            expectName(row.name, kClassSysFunction);
            EXPECT_EQ(f.GetSignature(row.name).rfind(std::string("Sub ") + row.name + " ( ", 0), 0u) << row.name;
            break;
        default: break;
        }
    }
    EXPECT_EQ(checked, kEnvBaseTypes + kEnvLogicalConstants + kEnvStandardFunctions + kEnvConstants +
                           kEnvStringTypes + kEnvArrayTypes + kEnvRecordTypes + kEnvRoutines);
}

// The tables hold exactly the environment's names and the language's words.
TEST(KSSFormaterTest, TableCountsFollowTheEnvironment)
{
    int counts[0x1001] = {};
    Formater().GetWordTable().ForEach([&](std::string_view word, HHTokenClass cls) {
        EXPECT_EQ(word, Upper(std::string(word)));
        ++counts[cls];
    });
    EXPECT_EQ(counts[kClassKeyword], 30);
    EXPECT_EQ(counts[kClassOperator], 4);
    EXPECT_EQ(counts[kClassConstant], 1 + kEnvBaseTypes + kEnvStringTypes + kEnvArrayTypes + kEnvRecordTypes +
                                          kEnvLogicalConstants + kEnvConstants);
    EXPECT_EQ(counts[kClassStdFunction], kEnvStandardFunctions);
    EXPECT_EQ(counts[kClassSysFunction], kEnvRoutines);
    EXPECT_EQ(Formater().GetWordTable().GetHashTableSize(), 17u);
    EXPECT_EQ(Formater().m_preprocessorTable.GetHashTableSize(), 17u);
    EXPECT_EQ(Formater().m_functionNames.size(), std::size_t(kEnvStandardFunctions + kEnvRoutines));
}

TEST(KSSFormaterTest, SignaturesOfFunctionsAndRoutines)
{
    const CKSSFormater& f = Formater();
    EXPECT_EQ(f.GetSignature("bap_fineadjust"), "Sub BAP_FineAdjust ( byVal dSearchHz, byVal dSearchV )");
    EXPECT_EQ(f.GetSignature("Close"), "Sub Close ( byVal fileId )");
    EXPECT_EQ(f.GetSignature("TMC_GetAngle"), "Sub TMC_GetAngle ( Angle As TMC_ANGLE_Type, ReturnCode )");
    EXPECT_EQ(f.GetSignature("eof"), "Function Eof(FileId) As Logical");
    EXPECT_EQ(f.GetSignature("Str$"), "Function Str(Number) As String");
    EXPECT_EQ(f.GetSignature("Dim"), "");
    // every signature row belongs to a standard function of the environment
    for (std::size_t i = 0; i < kStdFunctionSignatureCount; ++i) {
        EXPECT_EQ(f.GetWordClass(kStdFunctionSignatures[i].name), kClassStdFunction) << kStdFunctionSignatures[i].name;
        EXPECT_EQ(f.GetSignature(kStdFunctionSignatures[i].name), kStdFunctionSignatures[i].signature);
    }
    EXPECT_EQ(f.m_procTemplates[0], "Sub %s(%s)");
    EXPECT_EQ(f.m_procTemplates[3], "Function %s_%s(%s)");
}

// The generic rules that Kestrel does not use: a second line comment that is
// a word, block comments over line ends, an escape character, case-sensitive
// words and extra number-start characters.
TEST(HHGenericFormaterTest, RulesKestrelLeavesUnused)
{
    CHHGenericFormater f;
    f.m_lineComment1 = "//";
    f.m_lineComment2 = "REM";
    f.m_blockCommentStart = "/*";
    f.m_blockCommentEnd = "*/";
    f.m_stringDelimiters = "\"";
    f.m_escapeChar = '\\';
    f.m_operatorChars = "=+";
    f.m_extraNumberStartChars = "&";
    f.AddWords("if While", kClassKeyword);

    const MaskCase cases[] = {
        {"REM note", "CCCCCCCC"},
        {"REMARK = 1", ".......O.N"},
        {"rem x", "....."},  // case-sensitive: "rem" is not "REM"
        {"if If While", "KK....KKKKK"},
        {"\"a\\\"b\" + &10", "SSSSSS.O.NNN"},
        {"a /* b */ c // d", "..CCCCCCC...CCCC"},
        {"a /* b\r\n c */ d", "..CCCC..CCCCC.."},
    };
    for (const MaskCase& c : cases)
        EXPECT_EQ(Mask(f.Classify(c.text)), c.mask) << c.text;

    // a block comment left open carries into the next line through the state
    std::vector<HHTokenClass> classes(8);
    EXPECT_EQ(f.ClassifyLine("x /* y", classes.data()), 1);
    EXPECT_EQ(Mask(std::vector<HHTokenClass>(classes.begin(), classes.begin() + 6)), "..CCCC");
    EXPECT_EQ(f.ClassifyLine("z */ if", classes.data(), 1), 0);
    EXPECT_EQ(Mask(std::vector<HHTokenClass>(classes.begin(), classes.begin() + 7)), "CCCC.KK");
    EXPECT_EQ(f.ClassifyLine("still", classes.data(), 1), 1);
}

TEST(KSSymbolFacesTest, ClassToCategory)
{
    const struct {
        HHTokenClass cls;
        int category;
    } cases[] = {
        {kClassPlain, 0},         {kClassKeyword, 1},     {kClassComment, 2},   {kClassOperator, 5},
        {kClassNumber, 4},        {kClassString, 3},      {kClassConstant, 6},  {kClassStdFunction, 7},
        {kClassPreprocessor, 8},  {kClassSysFunction, 9}, {kClassUser2, 10},    {0x0004, 0},
        {0x0003, 0},              {0xFFFF, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KSCategoryOfClass(c.cls), c.category) << c.cls;
}

}  // namespace
