/*
 * Checks the editor's symbol faces and settings. It covers default colours and category class
 * names, the text form of a face and how bad text falls back, loading and saving through a
 * profile, applying settings to a view, and the font and caret texts. FakeProfile and FakeView
 * take the place of storage and of the editor window and record every write or call, so the tests
 * can compare the order of calls as well as the values.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "editor/KSEditorSettings.h"
#include "editor/KSSymbolFaces.h"

namespace {

// A profile in memory that records the order of its writes.
class FakeProfile : public IKSProfile {
public:
    std::string GetProfileString(const std::string& section, const std::string& key,
                                 const std::string& fallback) const override
    {
        // Keys are joined as "section/key", which is why the tests read and set entries such as
        // "Editor/TabSize".
        auto it = values.find(section + "/" + key);
        return it == values.end() ? fallback : it->second;
    }
    int GetProfileInt(const std::string& section, const std::string& key, int fallback) const override
    {
        auto it = values.find(section + "/" + key);
        // Values are stored as text; std::stoi throws on text that does not begin with a number.
        return it == values.end() ? fallback : std::stoi(it->second);
    }
    void WriteProfileString(const std::string& section, const std::string& key, const std::string& value) override
    {
        values[section + "/" + key] = value;
        // Only the key is recorded, without its section, so the order check compares bare key
        // names.
        written.push_back(key);
    }
    void WriteProfileInt(const std::string& section, const std::string& key, int value) override
    {
        // Int writes go through the string writer, so they are recorded in `written` as well.
        WriteProfileString(section, key, std::to_string(value));
    }
    std::map<std::string, std::string> values;
    std::vector<std::string> written;
};

TEST(KSSymbolFacesTest, DefaultFacesAndClassNames)
{
    const KSSymbolFaces faces = KSDefaultSymbolFaces();
    // Colours keep red in the low byte, so 0xFF0000 is pure blue, 0x008000 green and 0x800000 dark
    // blue; the HTML page shows these as #0000ff, #008000 and #000080.
    EXPECT_EQ(faces[1], (KSSymbolFace{0xFF0000, false, false}));  // blue: red in the low byte
    EXPECT_EQ(faces[2], (KSSymbolFace{0x008000, false, false}));
    EXPECT_EQ(faces[3], (KSSymbolFace{0xFF00FF, false, false}));
    EXPECT_EQ(faces[5], (KSSymbolFace{0, true, false}));
    EXPECT_EQ(faces[6], (KSSymbolFace{0, true, false}));
    EXPECT_EQ(faces[9], (KSSymbolFace{0x800000, false, false}));
    // Class names follow the category index: 8 and 10 match ".preprocessor" and ".user-defined-2"
    // in the highlighter's CSS.
    EXPECT_EQ(KSCategoryClassName(0), "default");
    EXPECT_EQ(KSCategoryClassName(8), "preprocessor");
    EXPECT_EQ(KSCategoryClassName(10), "user-defined-2");
    EXPECT_EQ(KSSymbolFaceKey(10), "SymbolFace-10");
}

TEST(KSSymbolFacesTest, FaceTextRoundTrip)
{
    // KSRgb(0,128,0) is 128 shifted left by 8 bits, which is 32768. The text form is the decimal
    // colour followed by bold and italic as 0 or 1.
    EXPECT_EQ(KSFaceToText({KSRgb(0, 128, 0), false, false}), "32768 0 0");
    EXPECT_EQ(KSFaceToText({KSRgb(255, 255, 255), true, true}), "16777215 1 1");
    const KSSymbolFace faces[] = {{0, false, false}, {0xFFFFFF, true, true}, {KSRgb(1, 2, 3), true, false}};
    for (const KSSymbolFace& face : faces)
        EXPECT_EQ(KSFaceFromText(KSFaceToText(face), {0x123456, false, true}), face);
}

TEST(KSSymbolFacesTest, StoredFacesThatDoNotReadKeepTheirDefault)
{
    // In the fallback, bold is false and italic true, so each case shows which fields came from
    // the text.
    const KSSymbolFace fallback{KSRgb(0, 0, 255), false, true};
    const struct {
        const char* text;
        KSSymbolFace face;
    } cases[] = {
        {"255 1 0", {255, true, false}},
        {"  12  0\t1 trailing", {12, false, false} /* italic 1 */},
        {"65280", {65280, false, true}},  // bold and italic missing
        {"65280 2", {65280, true, true}},
        {"", fallback},
        {"blue", fallback},
        {"16777216 1 0", {fallback.colour, true, false}},  // not an RGB value
        {"-1 0 0", {fallback.colour, false, false}},
        {"99999999999999999999 1 1", fallback},
        {"7 x 1", {7, false, true}},
    };
    // A missing or unreadable field keeps the fallback from that field on, as in "65280" and "7 x
    // 1". Any nonzero flag counts as true, tabs and runs of spaces separate fields, and trailing
    // words are ignored. A colour above 0xFFFFFF or below 0 keeps the fallback colour but still
    // reads the flags, while a number that overflows gives the whole fallback.
    for (const auto& c : cases) {
        KSSymbolFace expected = c.face;
        // That case's initializer lists italic as false; this line sets it to true, so the face
        // expected is {12, false, true}.
        if (std::string(c.text) == "  12  0\t1 trailing")
            expected.italic = true;
        EXPECT_EQ(KSFaceFromText(c.text, fallback), expected) << c.text;
    }
}

TEST(KSEditorSettingsTest, DefaultsLoadAndSaveInTableOrder)
{
    CKSEditorSettings settings;
    // Font sizes are stored as negative heights; the text and output fonts both default to
    // Fixedsys at -12.
    EXPECT_EQ(settings.textFont, (KSFontSetting{"Fixedsys", -12}));
    EXPECT_EQ(settings.outputFont, (KSFontSetting{"Fixedsys", -12}));
    EXPECT_EQ(settings.tabSize, 4);
    EXPECT_TRUE(settings.autoIndent && settings.syntaxHighlighting && settings.caseCorrection && settings.watchBar);

    // an empty profile leaves every default
    FakeProfile empty;
    CKSEditorSettings loaded;
    // With nothing stored, Load keeps every default, so the loaded settings equal a freshly built
    // object.
    loaded.Load(empty);
    EXPECT_EQ(loaded, settings);

    FakeProfile profile;
    settings.Save(profile);
    const std::vector<std::string> order = {
        "TextFontName", "TextFontSize", "WVarFontName", "WVarFontSize", "OutputFontName", "OutputFontSize",
        "TabSize", "AutoIndent", "SyntaxHighlighting", "CaseCorrection", "WatchBar",
        "SymbolFace-0", "SymbolFace-1", "SymbolFace-2", "SymbolFace-3", "SymbolFace-4", "SymbolFace-5",
        "SymbolFace-6", "SymbolFace-7", "SymbolFace-8", "SymbolFace-9", "SymbolFace-10"};
    // Save writes each key exactly once, in this fixed order: the three fonts, the tab size, the
    // four switches, then faces 0 to 10.
    EXPECT_EQ(profile.written, order);
    // Face 1 is stored as 0xFF0000 written in decimal, followed by both flags as 0.
    EXPECT_EQ(profile.values["Editor/SymbolFace-1"], "16711680 0 0");
    EXPECT_EQ(profile.values["Editor/TextFontSize"], "-12");
}

TEST(KSEditorSettingsTest, ChangedSettingsRoundTripAndBadValuesAreTamed)
{
    CKSEditorSettings changed;
    changed.textFont = {"DejaVu Sans Mono", -16};
    changed.wvarFont = {"Monospace", -11};
    // The tab size goes through SetTabSize; the bad-value check below shows that it stays within 1
    // to 20.
    changed.SetTabSize(8);
    changed.autoIndent = false;
    changed.caseCorrection = false;
    changed.watchBar = false;
    changed.faces[4] = {KSRgb(10, 20, 30), true, true};
    FakeProfile profile;
    changed.Save(profile);
    CKSEditorSettings loaded;
    loaded.Load(profile);
    EXPECT_EQ(loaded, changed);
    // ResetFaces brings back the default faces.
    loaded.ResetFaces();
    EXPECT_EQ(loaded.faces, KSDefaultSymbolFaces());

    FakeProfile bad;
    // The bad values are: a tab size of 0, an empty font name with size 0, an unreadable face, and
    // a switch stored as 7.
    bad.values = {{"Editor/TabSize", "0"}, {"Editor/TextFontName", ""}, {"Editor/TextFontSize", "0"},
                  {"Editor/SymbolFace-2", "junk"}, {"Editor/SyntaxHighlighting", "7"}};
    CKSEditorSettings tamed;
    tamed.Load(bad);
    // 0 is raised to the lowest tab size, 1; further down, 99 is lowered to the highest, 20.
    EXPECT_EQ(tamed.tabSize, 1);
    // With both the name empty and the size 0, the whole font reverts to Fixedsys -12.
    EXPECT_EQ(tamed.textFont, (KSFontSetting{"Fixedsys", -12}));
    // The unreadable face falls back to its entry in kSymbolCategories, the table of defaults.
    EXPECT_EQ(tamed.faces[2], kSymbolCategories[2].face);
    // Any nonzero number reads as on.
    EXPECT_TRUE(tamed.syntaxHighlighting);
    bad.values["Editor/TabSize"] = "99";
    // Loading again into the same object, with only TabSize changed, shows the upper bound.
    tamed.Load(bad);
    EXPECT_EQ(tamed.tabSize, 20);
}

class FakeView : public IKSEditorView {
public:
    // Each override records one text line naming the call and its arguments, so the whole sequence
    // of calls can be compared as one vector.
    void SetTabSize(int columns) override { calls.push_back("tab " + std::to_string(columns)); }
    void SetAutoIndent(bool on) override { calls.push_back(std::string("indent ") + (on ? "1" : "0")); }
    void SetSyntaxColouring(bool on) override { calls.push_back(std::string("colour ") + (on ? "1" : "0")); }
    void SetCaseCorrection(bool on) override { calls.push_back(std::string("case ") + (on ? "1" : "0")); }
    void SetCategoryFace(int category, const KSSymbolFace& face) override
    {
        calls.push_back("face " + std::to_string(category) + " " + KSFaceToText(face));
    }
    void SetTextFont(const std::string& name, int height) override
    {
        calls.push_back("font " + name + " " + std::to_string(height));
    }
    void Recolour() override { calls.push_back("recolour"); }
    std::vector<std::string> calls;
};

TEST(KSEditorSettingsTest, AppliedToAViewInOrder)
{
    CKSEditorSettings settings;
    settings.SetTabSize(2);
    settings.syntaxHighlighting = false;
    FakeView view;
    KSApplyEditorSettings(settings, view);
    // The view receives the tab size, then the three switches, then every category face, then the
    // text font, with Recolour called last. The watch bar, the watch-variable font and the output
    // font are not passed to the view.
    std::vector<std::string> expected = {"tab 2", "indent 1", "colour 0", "case 1"};
    for (int i = 0; i < kSymbolCategoryCount; ++i)
        expected.push_back("face " + std::to_string(i) + " " + KSFaceToText(kSymbolCategories[i].face));
    expected.push_back("font Fixedsys -12");
    expected.push_back("recolour");
    EXPECT_EQ(view.calls, expected);
}

TEST(KSEditorSettingsTest, FontAndCaretTexts)
{
    // Points come from the negative height and the dpi: 12×72/96 = 9; 13×72/96 = 9.75, which
    // rounds to 10; 16×72/120 = 9.6, which rounds to 10. A dpi of 0 gives 12 for height 16, the
    // same result as 96 dpi.
    EXPECT_EQ(KSFontDisplayText({"Fixedsys", -12}, 96), "Fixedsys, 9 pt");
    EXPECT_EQ(KSFontDisplayText({"Courier New", -13}, 96), "Courier New, 10 pt");  // 9.75 rounds up
    EXPECT_EQ(KSFontDisplayText({"Courier New", -16}, 120), "Courier New, 10 pt");
    EXPECT_EQ(KSFontDisplayText({"Courier New", -16}, 0), "Courier New, 12 pt");
    // The caret text starts with two spaces, and a line or column below 1 is shown as 1.
    EXPECT_EQ(KSCaretPositionText(12, 5), "  Ln 12, Col 5");
    EXPECT_EQ(KSCaretPositionText(0, -3), "  Ln 1, Col 1");
}

}  // namespace
