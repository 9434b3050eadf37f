// The Kestrel lexer of the source editor: Scintilla asks it to style the
// lines a change touched, and it classifies each of those lines with the
// Kestrel formatter and draws every class with its category's face.  It
// also gives those lines their fold levels from the block keywords.
#pragma once

#include "editor/KSEditorSettings.h"

#include <Qsci/qscilexercustom.h>

#include <cstddef>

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

    // An edit of the text at `line` (from 0) that added `linesAdded` lines
    // (fewer than 0: removed): the lines up to the edit's last must be
    // styled again before the rest of the text may keep its styles.
    void NoteEdit(int line, int linesAdded);

    // Lines styled since the counter was last reset (tests check that an
    // edit restyles only the lines it touches).
    int StyledLines() const { return m_styledLines; }
    void ResetStyledLines() { m_styledLines = 0; }

private:
    // The levels of the lines from the text of the range read from `from`;
    // true when the depth after the last line is the one it had before.
    bool SetFoldLevels(int firstLine, int lastLine, int from, const char* text, std::size_t n);

    const CKSSFormater& m_formater;
    bool m_colouring = true;
    KSSymbolFaces m_faces = KSDefaultSymbolFaces();
    QFont m_font;
    int m_styledLines = 0;
    // The last line an edit touched that has not been styled since (-1:
    // none); a text just loaded is one edit of all its lines.
    int m_editedUpTo = -1;
};
