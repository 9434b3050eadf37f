// The Kestrel lexer of the source editor: Scintilla asks it to style the
// lines a change touched, and it classifies each of those lines with the
// Kestrel formatter and draws every class with its category's face.  It
// also gives those lines their fold levels from the block keywords.
#pragma once

#include "editor/KSEditorSettings.h"

#include <Qsci/qscilexercustom.h>

class CKSSFormater;

class CKSLexer : public QsciLexerCustom {
    Q_OBJECT
public:
    explicit CKSLexer(const CKSSFormater& formater, QObject* parent = nullptr);

    const char* language() const override { return "Kestrel"; }
    QString description(int style) const override;
    const char* wordCharacters() const override;
    void styleText(int start, int end) override;

    void SetColouring(bool on) { m_colouring = on; }
    bool Colouring() const { return m_colouring; }
    void SetFace(int category, const KSSymbolFace& face);
    void SetTextFont(const QFont& font);

    // Lines styled since the counter was last reset (tests check that an
    // edit restyles only the lines it touches).
    int StyledLines() const { return m_styledLines; }
    void ResetStyledLines() { m_styledLines = 0; }

private:
    void SetFoldLevels(int firstLine, int lastLine);

    const CKSSFormater& m_formater;
    bool m_colouring = true;
    KSSymbolFaces m_faces = KSDefaultSymbolFaces();
    QFont m_font;
    int m_styledLines = 0;
};
