#include "CKSLexer.h"

#include "editor/KSSFormater.h"
#include "core/KSFolding.h"

#include <Qsci/qsciscintilla.h>

#include <QColor>

#include <algorithm>
#include <cstdint>
#include <string>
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

void CKSLexer::NoteEdit(int line, int linesAdded)
{
    // The lines below an edit move with it.
    if (m_editedUpTo >= line)
        m_editedUpTo += linesAdded;
    m_editedUpTo = std::max(m_editedUpTo, line + std::max(linesAdded, 0));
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
    const QByteArray text = ed->bytes(from, stop);
    // bytes() may add a terminating zero: only the range counts.
    const std::size_t n = std::size_t(std::max(0, std::min(int(text.size()), stop - from)));
    // The line holding `end` too: the empty last line of a text that ends
    // with a line end has no character to style, but a level all the same.
    const int foldLast = int(ed->SendScintilla(QsciScintilla::SCI_LINEFROMPOSITION, end));
    const bool depthKept = SetFoldLevels(firstLine, foldLast, from, text.constData(), n);
    m_styledLines += lastLine - firstLine + 1;
    // One message for the whole range: a message a run costs more than
    // classifying the run.
    std::vector<char> styles(std::size_t(std::max(0, stop - from)), 0);
    if (m_colouring && n > 0) {
        std::vector<HHTokenClass> classes(n);
        m_formater.Classify(HHText(text.constData(), n), classes.data());
        for (std::size_t i = 0; i < n; ++i)
            styles[i] = char(KSCategoryOfClass(classes[i]));
    }
    startStyling(from);
    if (!styles.empty())
        ed->SendScintilla(QsciScintilla::SCI_SETSTYLINGEX, static_cast<uintptr_t>(styles.size()),
                          static_cast<const char*>(styles.data()));
    // Below every line an edit touched, the text keeps its styles and,
    // when the block depth after the last line styled is what it was, its
    // fold levels: the editor is told that all is styled, so that going to
    // the end of a long text after typing near its start restyles nothing.
    if (foldLast >= m_editedUpTo && depthKept) {
        m_editedUpTo = -1;
        startStyling(length);
    }
}

bool CKSLexer::SetFoldLevels(int firstLine, int lastLine, int from, const char* text, std::size_t n)
{
    QsciScintilla* ed = editor();
    // Each line's level follows from the depth after the line before, which
    // the line state keeps.
    int depth = firstLine > 0 ? int(ed->SendScintilla(QsciScintilla::SCI_GETLINESTATE, firstLine - 1)) : 0;
    bool kept = true;
    for (int line = firstLine; line <= lastLine; ++line) {
        // The line's text from the range already read, up to its line end.
        const long lineStart = long(ed->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, line)) - from;
        std::size_t a = std::size_t(std::clamp<long>(lineStart, 0, long(n))), b = a;
        while (b < n && text[b] != '\r' && text[b] != '\n')
            ++b;
        const KSFoldLine fold = KSFoldLineAfter(depth, std::string(text + a, b - a));
        int level = QsciScintilla::SC_FOLDLEVELBASE + fold.level;
        if (fold.header)
            level |= QsciScintilla::SC_FOLDLEVELHEADERFLAG;
        const int was = int(ed->SendScintilla(QsciScintilla::SCI_GETFOLDLEVEL, line));
        if (was != level) {
            // A folded block whose first line stops opening one is opened
            // first: its lines would stay hidden with nothing to show them.
            // Its block is found from the levels as they stand: asking the
            // editor would style the lines below from within this styling.
            if ((was & QsciScintilla::SC_FOLDLEVELHEADERFLAG) && !fold.header &&
                !ed->SendScintilla(QsciScintilla::SCI_GETFOLDEXPANDED, line)) {
                const int own = was & QsciScintilla::SC_FOLDLEVELNUMBERMASK;
                const int count = int(ed->SendScintilla(QsciScintilla::SCI_GETLINECOUNT));
                int last = line;
                while (last + 1 < count &&
                       (int(ed->SendScintilla(QsciScintilla::SCI_GETFOLDLEVEL, last + 1)) &
                        QsciScintilla::SC_FOLDLEVELNUMBERMASK) > own)
                    ++last;
                ed->SendScintilla(QsciScintilla::SCI_SETFOLDEXPANDED, line, 1L);
                if (last > line)
                    ed->SendScintilla(QsciScintilla::SCI_SHOWLINES, line + 1, long(last));
            }
            ed->SendScintilla(QsciScintilla::SCI_SETFOLDLEVEL, line, level);
        }
        if (line == lastLine)
            kept = int(ed->SendScintilla(QsciScintilla::SCI_GETLINESTATE, line)) == fold.depthAfter;
        ed->SendScintilla(QsciScintilla::SCI_SETLINESTATE, line, fold.depthAfter);
        depth = fold.depthAfter;
    }
    return kept;
}
