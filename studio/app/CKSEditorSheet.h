// The Workspace Preferences sheet: the editor page (tab size, auto indent,
// colouring, case correction, editor font, category faces) and the fonts
// page (watch and output window fonts).
#pragma once

#include "editor/KSEditorSettings.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;

class CKSEditorSheet : public QDialog {
    Q_OBJECT
public:
    // The sheet shows, and hands back, the fonts the windows draw with: a
    // stored family this machine lacks is replaced by the system's fixed
    // font, with a remark saying so.
    CKSEditorSheet(const CKSEditorSettings& settings, QWidget* parent = nullptr);
    const CKSEditorSettings& Settings() const { return m_settings; }
    // "%s, %d pt" at this window's resolution.
    QString FontText(const KSFontSetting& font) const;

private:
    void ShowCategory(int category);
    void ShowFonts();
    void ChooseFont(KSFontSetting& font, QLabel* note);

    CKSEditorSettings m_settings;
    QSpinBox* m_tabSize;
    QCheckBox* m_autoIndent;
    QCheckBox* m_syntax;
    QCheckBox* m_caseCorrection;
    QLabel* m_textFont;
    QListWidget* m_categories;
    QComboBox* m_colours;
    QCheckBox* m_bold;
    QCheckBox* m_italic;
    QLabel* m_watchFont;
    QLabel* m_outputFont;
    // What each font replaced, said beside it until another font is chosen.
    QLabel* m_textFontNote;
    QLabel* m_watchFontNote;
    QLabel* m_outputFontNote;
    bool m_showing = false;
};
