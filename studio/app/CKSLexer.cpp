#include "CKSLexer.h"

#include "editor/KSSFormater.h"
#include "core/KSFolding.h"

#include <Qsci/qsciscintilla.h>

#include <QColor>
#include <vector>

CKSLexer::CKSLexer(const CKSSFormater& formater, QObject* parent)
    : QsciLexerCustom(parent), m_formater(formater)
{
    for (int c = 0; c < kSymbolCategoryCount; ++c)
        SetFace(c, m_faces[static_cast<std::size_t>(c)]);
}

QString CKSLexer::description(int style) const
{
    if (style >= 0 && style < kSymbolCategoryCount)
        return QString::fromUtf8(kSymbolCategories[style].name);
    return {};
}

const char* CKSLexer::wordCharacters() const
{
    return "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_$";
}

void CKSLexer::SetFace(int category, const KSSymbolFace& face)
{
    if (category < 0 || category >= kSymbolCategoryCount)
        return;
    m_faces[static_cast<std::size_t>(category)] = face;
    setColor(QColor(int(KSRed(face.colour)), int(KSGreen(face.colour)), int(KSBlue(face.colour))),
             category);
    QFont font = m_font;
    font.setBold(face.bold);
    font.setItalic(face.italic);
    setFont(font, category);
    setPaper(Qt::white, category);
}

void CKSLexer::SetTextFont(const QFont& font)
{
    m_font = font;
    setDefaultFont(font);
    for (int c = 0; c < kSymbolCategoryCount; ++c)
        SetFace(c, m_faces[static_cast<std::size_t>(c)]);
}

void CKSLexer::styleText(int start, int end)
{
    QsciScintilla* ed = editor();
    if (!ed || end <= start)
        return;
    // Whole lines: a line's classes depend on nothing but its own text.
    const int firstLine = int(ed->SendScintilla(QsciScintilla::SCI_LINEFROMPOSITION, start));
    const int lastLine = int(ed->SendScintilla(QsciScintilla::SCI_LINEFROMPOSITION, end - 1));
    const int from = int(ed->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, firstLine));
    const int to = int(ed->SendScintilla(QsciScintilla::SCI_GETLINEENDPOSITION, lastLine));
    const int length = int(ed->SendScintilla(QsciScintilla::SCI_GETLENGTH));
    const int stop = std::min(std::max(to, end), length);
    // The line holding `end` too: the empty last line of a text that ends
    // with a line end has no character to style, but a level all the same.
    SetFoldLevels(firstLine, int(ed->SendScintilla(QsciScintilla::SCI_LINEFROMPOSITION, end)));
    startStyling(from);
    m_styledLines += lastLine - firstLine + 1;
    if (!m_colouring) {
        setStyling(stop - from, 0);
        return;
    }
    const QByteArray text = ed->bytes(from, stop);
    // bytes() may add a terminating zero: only the range counts.
    const std::size_t n = std::size_t(std::min<qsizetype>(text.size(), stop - from));
    std::vector<HHTokenClass> classes(n);
    if (n > 0)
        m_formater.Classify(HHText(text.constData(), n), classes.data());
    std::size_t i = 0;
    while (i < n) {
        const int style = KSCategoryOfClass(classes[i]);
        std::size_t j = i + 1;
        while (j < n && KSCategoryOfClass(classes[j]) == style)
            ++j;
        setStyling(int(j - i), style);
        i = j;
    }
    if (int(n) < stop - from)
        setStyling(stop - from - int(n), 0);
}

void CKSLexer::SetFoldLevels(int firstLine, int lastLine)
{
    QsciScintilla* ed = editor();
    // Each line's level follows from the depth after the line before, which
    // the line state keeps.
    int depth = firstLine > 0 ? int(ed->SendScintilla(QsciScintilla::SCI_GETLINESTATE, firstLine - 1)) : 0;
    for (int line = firstLine; line <= lastLine; ++line) {
        const int start = int(ed->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, line));
        const int end = int(ed->SendScintilla(QsciScintilla::SCI_GETLINEENDPOSITION, line));
        const QByteArray bytes = ed->bytes(start, end);
        const std::string text(bytes.constData(), std::size_t(std::min<qsizetype>(bytes.size(), end - start)));
        const KSFoldLine fold = KSFoldLineAfter(depth, text);
        int level = QsciScintilla::SC_FOLDLEVELBASE + fold.level;
        if (fold.header)
            level |= QsciScintilla::SC_FOLDLEVELHEADERFLAG;
        if (int(ed->SendScintilla(QsciScintilla::SCI_GETFOLDLEVEL, line)) != level)
            ed->SendScintilla(QsciScintilla::SCI_SETFOLDLEVEL, line, level);
        ed->SendScintilla(QsciScintilla::SCI_SETLINESTATE, line, fold.depthAfter);
        depth = fold.depthAfter;
    }
}
