/*
 * Builds the Workspace Preferences dialog on its own copy of the editor settings: each control
 * starts from that copy and writes every change straight back into it, so Cancel leaves the
 * caller's settings untouched and the caller reads the result through Settings() after accept. At
 * construction, fonts this machine lacks are replaced in the copy, and a note beside each font
 * says what was replaced. The category list drives the colour, bold and italic controls:
 * ShowCategory fills them from the selected face, and m_showing keeps their handlers from writing
 * back while it does.
 */
#include "CKSEditorSheet.h"

#include "core/KSPreferences.h"
#include "KSQtUtil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cstring>

namespace {

// Looks the control name up in kEditorPageHelp row by row; a name with no row gets an empty help
// text rather than an error.
const char* Help(const char* control)
{
    for (std::size_t i = 0; i < kEditorPageHelpCount; ++i)
        if (std::strcmp(kEditorPageHelp[i].control, control) == 0)
            return kEditorPageHelp[i].text;
    return "";
}

// Builds the QColor from the three parts KSRed, KSGreen and KSBlue give; the QColor keeps its
// default, fully opaque alpha.
QColor ToQColor(KSColour c) { return QColor(int(KSRed(c)), int(KSGreen(c)), int(KSBlue(c))); }

}  // namespace

CKSEditorSheet::CKSEditorSheet(const CKSEditorSettings& settings, QWidget* parent)
    : QDialog(parent), m_settings(settings)
{
    setWindowTitle("Workspace Preferences");
    // The font is taken by reference, so the settings copy ends up holding the font actually in
    // use; the note stays hidden when nothing was missing.
    auto noteLabel = [](const char* name, KSFontSetting& font) {
        const KSFontInUse use = KSQtFontInUse(font);
        font = use.font;
        auto* note = new QLabel(Q(KSFontSubstituteNote(use)));
        note->setObjectName(name);
        note->setWordWrap(true);
        note->setVisible(!use.missing.empty());
        return note;
    };
    // The notes are built first so that the copy already holds the fonts in use before ShowFonts
    // and the controls read it.
    m_textFontNote = noteLabel("textFontNote", m_settings.textFont);
    m_watchFontNote = noteLabel("watchFontNote", m_settings.wvarFont);
    m_outputFontNote = noteLabel("outputFontNote", m_settings.outputFont);
    auto* pages = new QTabWidget(this);

    // ---- editor page
    auto* editor = new QWidget;
    auto* grid = new QGridLayout(editor);
    m_tabSize = new QSpinBox;
    m_tabSize->setObjectName("tabSize");
    // The spin box clamps a stored size outside kMinTabSize..kMaxTabSize, but the copy keeps the
    // stored value until the box is changed, since its handler is connected only later.
    m_tabSize->setRange(kMinTabSize, kMaxTabSize);
    m_tabSize->setValue(m_settings.tabSize);
    KSSetHelpText(m_tabSize, Help("TabSize"));
    m_autoIndent = new QCheckBox("Auto indent");
    m_autoIndent->setObjectName("autoIndent");
    m_autoIndent->setChecked(m_settings.autoIndent);
    KSSetHelpText(m_autoIndent, Help("AutoIndent"));
    m_syntax = new QCheckBox("Syntax colouring");
    m_syntax->setObjectName("syntaxHighlighting");
    m_syntax->setChecked(m_settings.syntaxHighlighting);
    KSSetHelpText(m_syntax, Help("SyntaxHighlighting"));
    m_caseCorrection = new QCheckBox("Case correction");
    m_caseCorrection->setObjectName("caseCorrection");
    m_caseCorrection->setChecked(m_settings.caseCorrection);
    KSSetHelpText(m_caseCorrection, Help("CaseCorrection"));
    m_textFont = new QLabel;
    m_textFont->setObjectName("textFont");
    auto* textFontButton = new QPushButton("Font...");
    textFontButton->setObjectName("textFontButton");
    KSSetHelpText(textFontButton, Help("TextFont"));
    m_categories = new QListWidget;
    m_categories->setObjectName("categories");
    for (const KSSymbolCategoryRow& row : kSymbolCategories)
        m_categories->addItem(QString::fromUtf8(row.name));
    KSSetHelpText(m_categories, Help("Category"));
    m_colours = new QComboBox;
    m_colours->setObjectName("colour");
    // Each palette entry gets a swatch icon, its "#rrggbb" name as text and the raw colour as item
    // data; ShowCategory finds an entry by that data.
    for (KSColour c : kDefaultPalette) {
        QPixmap swatch(32, 12);
        swatch.fill(ToQColor(c));
        m_colours->addItem(QIcon(swatch), ToQColor(c).name(), QVariant::fromValue(uint(c)));
    }
    KSSetHelpText(m_colours, Help("Colour"));
    m_bold = new QCheckBox("Bold");
    m_bold->setObjectName("bold");
    KSSetHelpText(m_bold, Help("Bold"));
    m_italic = new QCheckBox("Italic");
    m_italic->setObjectName("italic");
    KSSetHelpText(m_italic, Help("Italic"));
    auto* reset = new QPushButton("Reset");
    reset->setObjectName("reset");
    KSSetHelpText(reset, Help("Reset"));

    auto* tabRow = new QHBoxLayout;
    tabRow->addWidget(new QLabel("Tab size:"));
    tabRow->addWidget(m_tabSize);
    tabRow->addStretch();
    grid->addLayout(tabRow, 0, 0, 1, 2);
    grid->addWidget(m_autoIndent, 1, 0);
    grid->addWidget(m_syntax, 2, 0);
    grid->addWidget(m_caseCorrection, 3, 0);
    auto* fontRow = new QHBoxLayout;
    fontRow->addWidget(new QLabel("Editor font:"));
    fontRow->addWidget(m_textFont, 1);
    fontRow->addWidget(textFontButton);
    grid->addLayout(fontRow, 4, 0, 1, 2);
    grid->addWidget(m_textFontNote, 5, 0, 1, 2);
    // The category list spans rows 6 to 9 of column 0, with colour, bold, italic and reset stacked
    // beside it in column 1.
    grid->addWidget(m_categories, 6, 0, 4, 1);
    grid->addWidget(m_colours, 6, 1);
    grid->addWidget(m_bold, 7, 1);
    grid->addWidget(m_italic, 8, 1);
    grid->addWidget(reset, 9, 1);

    // Every handler writes into m_settings at once; the tab size goes through SetTabSize.
    connect(m_tabSize, &QSpinBox::valueChanged, this, [this](int v) { m_settings.SetTabSize(v); });
    connect(m_autoIndent, &QCheckBox::toggled, this, [this](bool on) { m_settings.autoIndent = on; });
    connect(m_syntax, &QCheckBox::toggled, this, [this](bool on) { m_settings.syntaxHighlighting = on; });
    connect(m_caseCorrection, &QCheckBox::toggled, this,
            [this](bool on) { m_settings.caseCorrection = on; });
    connect(textFontButton, &QPushButton::clicked, this, [this] { ChooseFont(m_settings.textFont, m_textFontNote); });
    connect(m_categories, &QListWidget::currentRowChanged, this, &CKSEditorSheet::ShowCategory);
    // Null while ShowCategory is filling the controls or when no row is selected, so that showing
    // a face never writes into it and a change with no category selected is dropped.
    auto face = [this]() -> KSSymbolFace* {
        const int row = m_categories->currentRow();
        return (m_showing || row < 0) ? nullptr : &m_settings.faces[std::size_t(row)];
    };
    // Index -1, left when a face's colour is not in the palette, keeps the face's colour as it is.
    connect(m_colours, &QComboBox::currentIndexChanged, this, [this, face](int index) {
        if (KSSymbolFace* f = face(); f && index >= 0)
            f->colour = KSColour(m_colours->itemData(index).toUInt());
    });
    connect(m_bold, &QCheckBox::toggled, this, [face](bool on) {
        if (KSSymbolFace* f = face())
            f->bold = on;
    });
    connect(m_italic, &QCheckBox::toggled, this, [face](bool on) {
        if (KSSymbolFace* f = face())
            f->italic = on;
    });
    // ResetFaces does not touch the widgets, so the selected row is shown again to bring the
    // controls in line.
    connect(reset, &QPushButton::clicked, this, [this] {
        m_settings.ResetFaces();
        ShowCategory(m_categories->currentRow());
    });

    // ---- fonts page
    auto* fonts = new QWidget;
    auto* ff = new QFormLayout(fonts);
    m_watchFont = new QLabel;
    m_watchFont->setObjectName("watchFont");
    m_outputFont = new QLabel;
    m_outputFont->setObjectName("outputFont");
    auto* watchButton = new QPushButton("Font...");
    KSSetHelpText(watchButton, KSPreferenceHelp("watch window font"));
    auto* outputButton = new QPushButton("Font...");
    KSSetHelpText(outputButton, KSPreferenceHelp("output window font"));
    // Puts the font label, stretching, beside its button with no margins, so that it lines up with
    // the form's other fields.
    auto row = [](QLabel* label, QPushButton* button) {
        auto* box = new QWidget;
        auto* l = new QHBoxLayout(box);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(label, 1);
        l->addWidget(button);
        return box;
    };
    ff->addRow("Watch window:", row(m_watchFont, watchButton));
    ff->addRow(QString(), m_watchFontNote);
    ff->addRow("Output window:", row(m_outputFont, outputButton));
    ff->addRow(QString(), m_outputFontNote);
    connect(watchButton, &QPushButton::clicked, this, [this] { ChooseFont(m_settings.wvarFont, m_watchFontNote); });
    connect(outputButton, &QPushButton::clicked, this,
            [this] { ChooseFont(m_settings.outputFont, m_outputFontNote); });

    pages->addTab(editor, "Editor");
    pages->addTab(fonts, "Fonts");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages);
    layout->addWidget(buttons);

    // Tall enough to show every category without scrolling: with 16-pixel rows, 8 categories and a
    // 1-pixel frame this gives 16 × 8 + 2 = 130.
    m_categories->setMinimumHeight(m_categories->sizeHintForRow(0) * kSymbolCategoryCount +
                                   2 * m_categories->frameWidth());
    // ShowFonts runs after the notes have replaced missing fonts; selecting row 0 last emits
    // currentRowChanged, which fills the face controls through ShowCategory.
    ShowFonts();
    m_categories->setCurrentRow(0);
}

QString CKSEditorSheet::FontText(const KSFontSetting& font) const
{
    // Converts at this widget's vertical logical DPI, so the same stored setting can read
    // differently on another screen.
    return Q(KSFontDisplayText(font, logicalDpiY()));
}

void CKSEditorSheet::ShowFonts()
{
    m_textFont->setText(FontText(m_settings.textFont));
    m_watchFont->setText(FontText(m_settings.wvarFont));
    m_outputFont->setText(FontText(m_settings.outputFont));
}

// Opens the font dialog on the current font; Cancel leaves both the setting and its note alone. A
// chosen font is stored at this window's DPI, its note is hidden because the user's choice
// replaces the substitute, and all three labels are refreshed.
void CKSEditorSheet::ChooseFont(KSFontSetting& font, QLabel* note)
{
    bool ok = false;
    const QFont chosen = QFontDialog::getFont(&ok, KSQtFont(font), this);
    if (!ok)
        return;
    font = KSFontSettingOf(chosen, logicalDpiY());
    note->hide();
    ShowFonts();
}

// Rows outside the category table, such as -1, are ignored; m_showing brackets the setters so that
// the handlers they fire do not write back.
void CKSEditorSheet::ShowCategory(int category)
{
    if (category < 0 || category >= kSymbolCategoryCount)
        return;
    m_showing = true;
    const KSSymbolFace& f = m_settings.faces[std::size_t(category)];
    m_colours->setCurrentIndex(m_colours->findData(QVariant::fromValue(uint(f.colour))));
    m_bold->setChecked(f.bold);
    m_italic->setChecked(f.italic);
    m_showing = false;
}
