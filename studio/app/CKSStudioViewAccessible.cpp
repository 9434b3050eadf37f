/*
 * Gives screen readers a text interface onto the source editor by wrapping it in a
 * QAccessibleWidget that also implements QAccessibleTextInterface. Every offset that crosses the
 * interface is converted: Offset turns an editor byte position into a UTF-16 offset from the
 * line's index plus the code units counted from the line start, and Position goes the other way
 * through the line that the index finds for the offset. Pieces of text (a character, word, line or
 * the whole text) are found in byte positions by Bounds and are converted only at the end, in
 * Piece. StudioViewAccessible hands the wrapper to Qt for the editor class, and
 * StudioViewCaretOffset gives other code the same caret conversion.
 */
#include "CKSStudioViewAccessible.h"

#include "CKSStudioView.h"

#include <QAccessibleWidget>
#include <QFontMetrics>

namespace {

// A position of the text (bytes) as an offset in UTF-16 code units: where
// its line starts, from the line index, and the units from there.
int OffsetOf(const CKSStudioView* view, long position)
{
    // The line index is consulted only for UTF-8 documents; any other code page maps positions
    // straight through.
    if (view->SendScintilla(QsciScintillaBase::SCI_GETCODEPAGE) != QsciScintillaBase::SC_CP_UTF8)
        return int(position);  // one byte, one character
    // Example: a UTF-8 line starts at byte 100, and its index gives offset 90. A position at byte
    // 105, after "é" (2 bytes) and 3 ASCII bytes, counts 4 code units, giving 94.
    const long line = view->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, position);
    const long lineStart = view->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, line);
    return int(view->SendScintilla(QsciScintillaBase::SCI_INDEXPOSITIONFROMLINE, line,
                                   long(QsciScintillaBase::SC_LINECHARACTERINDEX_UTF16)) +
               view->SendScintilla(QsciScintillaBase::SCI_COUNTCODEUNITS, lineStart, position));
}

// The widget role is EditableText; the text methods are reached only through interface_cast below.
class CKSStudioViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit CKSStudioViewAccessible(CKSStudioView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

    // Returning this object as a QAccessibleTextInterface makes the text methods reachable; every
    // other interface is left to the base.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override
    {
        // Value is the whole editor text; names and descriptions come from the widget.
        if (t == QAccessible::Value)
            return View()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // Both flags are read from the view on each call, so switching the view to read-only is
        // reported at once.
        s.editable = !View()->isReadOnly();
        s.readOnly = View()->isReadOnly();
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    // QAccessibleTextInterface
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = 0;
        // Only selection 0 exists, and only while text is selected; otherwise both offsets stay 0.
        if (selectionIndex != 0 || !View()->hasSelectedText())
            return;
        *startOffset = Offset(Send(QsciScintillaBase::SCI_GETSELECTIONSTART));
        *endOffset = Offset(Send(QsciScintillaBase::SCI_GETSELECTIONEND));
    }
    int selectionCount() const override { return View()->hasSelectedText() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override
    {
        // Collapses the selection onto the caret, leaving the caret where it was.
        if (selectionIndex == 0)
            Send(QsciScintillaBase::SCI_SETEMPTYSELECTION, Send(QsciScintillaBase::SCI_GETCURRENTPOS));
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        // The offsets become byte positions before the editor selects them; any other selection
        // index is ignored.
        if (selectionIndex == 0)
            Send(QsciScintillaBase::SCI_SETSEL, Position(startOffset), Position(endOffset));
    }
    int cursorPosition() const override { return Offset(Send(QsciScintillaBase::SCI_GETCURRENTPOS)); }
    void setCursorPosition(int position) override { Send(QsciScintillaBase::SCI_GOTOPOS, Position(position)); }
    QString text(int startOffset, int endOffset) const override
    {
        return TextRange(Position(startOffset), Position(endOffset));
    }
    // Finds the piece at the offset, then the piece around the character just before its start.
    // The result is empty for an invalid offset, or when that piece starts the text.
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                             int* endOffset) const override
    {
        *startOffset = *endOffset = -1;
        long from = 0, to = 0;
        // The piece before starts at the character before, not the byte
        // before: that may lie inside a character of several bytes.
        if (!Bounds(ValidPosition(offset), type, from, to) || from == 0 ||
            !Bounds(Send(QsciScintillaBase::SCI_POSITIONBEFORE, from), type, from, to))
            return {};
        return Piece(from, to, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                            int* endOffset) const override
    {
        *startOffset = *endOffset = -1;
        long from = 0, to = 0;
        // Finds the piece at the offset, then the piece that starts at its end; nothing is
        // returned when the first piece already reaches the end of the text. `to` is passed by
        // value as the position before Bounds overwrites it.
        if (!Bounds(ValidPosition(offset), type, from, to) || to >= Length() || !Bounds(to, type, from, to))
            return {};
        return Piece(from, to, startOffset, endOffset);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                         int* endOffset) const override
    {
        *startOffset = *endOffset = -1;
        long from = 0, to = 0;
        // An invalid offset or an unsupported boundary leaves both offsets at -1 and returns empty
        // text.
        if (!Bounds(ValidPosition(offset), type, from, to))
            return {};
        return Piece(from, to, startOffset, endOffset);
    }
    // The byte length goes through Offset, so the count is in UTF-16 units like every other offset
    // here.
    int characterCount() const override { return Offset(Length()); }
    QRect characterRect(int offset) const override
    {
        // x and y come from the editor in viewport coordinates. The width is the widget font's
        // advance of the one character between position and next, and the height is the line's
        // text height. The rectangle is then moved to screen coordinates, as Qt expects.
        const long position = Position(offset);
        const int x = int(Send(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0, position));
        const int y = int(Send(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0, position));
        const long next = Send(QsciScintillaBase::SCI_POSITIONAFTER, position);
        const QFontMetrics metrics(View()->font());
        QRect rect(x, y, metrics.horizontalAdvance(TextRange(position, next)),
                   int(Send(QsciScintillaBase::SCI_TEXTHEIGHT, Send(QsciScintillaBase::SCI_LINEFROMPOSITION, position))));
        rect.moveTo(View()->viewport()->mapToGlobal(rect.topLeft()));
        return rect;
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        const QPoint p = View()->viewport()->mapFromGlobal(point);
        // SCI_POSITIONFROMPOINTCLOSE gives -1 when the point is not near any text, and that -1 is
        // passed on unconverted.
        const long position = Send(QsciScintillaBase::SCI_POSITIONFROMPOINTCLOSE, p.x(), p.y());
        return position < 0 ? -1 : Offset(position);
    }
    void scrollToSubstring(int startIndex, int endIndex) override
    {
        // SCI_SCROLLRANGE takes the secondary position first, so the start of the substring is the
        // one kept in view when both ends do not fit.
        Send(QsciScintillaBase::SCI_SCROLLRANGE, Position(endIndex), Position(startIndex));
    }
    QString attributes(int offset, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = offset;
        // No text attributes are reported: an empty run at the offset.
        return {};
    }

private:
    // widget() is the CKSStudioView that was passed to the constructor.
    CKSStudioView* View() const { return static_cast<CKSStudioView*>(widget()); }
    long Send(unsigned int message, unsigned long wParam = 0, long lParam = 0) const
    {
        return View()->SendScintilla(message, wParam, lParam);
    }
    long Length() const { return Send(QsciScintillaBase::SCI_GETTEXTLENGTH); }
    // Only UTF-8 documents need the UTF-16 line index; in any other code page a byte is a
    // character.
    bool Indexed() const { return Send(QsciScintillaBase::SCI_GETCODEPAGE) == QsciScintillaBase::SC_CP_UTF8; }

    int Offset(long position) const { return OffsetOf(View(), position); }
    long Position(int offset) const
    {
        // Without the index, the offset is clamped to 0 through the text length.
        if (!Indexed())
            return qBound(0L, long(offset), Length());
        // Reverses Offset: the line holding the offset, that line's first offset, then the
        // remaining code units walked forward from the line's byte start. Example: offset 94 on a
        // line with offset 90 at byte 100 gives 4 units, which is byte 105.
        const long line =
            Send(QsciScintillaBase::SCI_LINEFROMINDEXPOSITION, offset, QsciScintillaBase::SC_LINECHARACTERINDEX_UTF16);
        const long lineOffset =
            Send(QsciScintillaBase::SCI_INDEXPOSITIONFROMLINE, line, QsciScintillaBase::SC_LINECHARACTERINDEX_UTF16);
        return Send(QsciScintillaBase::SCI_POSITIONRELATIVECODEUNITS, Send(QsciScintillaBase::SCI_POSITIONFROMLINE, line),
                    offset - lineOffset);
    }
    // -1 (Qt's "the end of the text") or an offset within the text; -1 when
    // neither.
    long ValidPosition(int offset) const
    {
        // An empty text gives -1 for every offset, so all piece queries return nothing on an empty
        // document. Example: with 10 characters, -1 becomes 10 (the end), and 11 is rejected.
        const int count = characterCount();
        if (offset == -1)
            offset = count;
        if (count == 0 || offset < 0 || offset > count)
            return -1;
        return Position(offset);
    }
    QString TextRange(long from, long to) const
    {
        // The buffer has one byte more than the range for the terminator that SCI_GETTEXTRANGE
        // writes. The bytes are decoded as UTF-8 or Latin-1 to match the code page.
        if (to <= from)
            return {};
        QByteArray bytes(int(to - from) + 1, '\0');
        View()->SendScintilla(QsciScintillaBase::SCI_GETTEXTRANGE, from, to, bytes.data());
        return Indexed() ? QString::fromUtf8(bytes.constData(), int(to - from))
                         : QString::fromLatin1(bytes.constData(), int(to - from));
    }
    QString Piece(long from, long to, int* startOffset, int* endOffset) const
    {
        *startOffset = Offset(from);
        *endOffset = Offset(to);
        // Both ends go back to UTF-16 offsets for the caller's out-parameters; the text itself is
        // cut in bytes.
        return TextRange(from, to);
    }
    // The piece of the text of a kind around `position`; false when there
    // is none.  In a blank between words the word before it is the one.
    bool Bounds(long position, QAccessible::TextBoundaryType type, long& from, long& to) const
    {
        // A negative position is ValidPosition's rejection.
        if (position < 0)
            return false;
        switch (type) {
        case QAccessible::CharBoundary:
            from = position;
            // The end is the next character's position, so a character of several bytes comes out
            // whole.
            to = Send(QsciScintillaBase::SCI_POSITIONAFTER, position);
            return true;
        case QAccessible::WordBoundary:
            from = Send(QsciScintillaBase::SCI_WORDSTARTPOSITION, position, 1);
            to = Send(QsciScintillaBase::SCI_WORDENDPOSITION, position, 1);
            // Equal ends mean the position is not inside a word. `to` then moves back over the run
            // before the position to the end of the preceding word.
            if (from == to) {
                to = Send(QsciScintillaBase::SCI_WORDSTARTPOSITION, position, 0);
                // The blank run reaches the start of the text, so there is no word before it.
                if (to == 0)
                    return false;
                from = Send(QsciScintillaBase::SCI_WORDSTARTPOSITION, to, 1);
            }
            return true;
        case QAccessible::LineBoundary: {
            const long line = Send(QsciScintillaBase::SCI_LINEFROMPOSITION, position);
            from = Send(QsciScintillaBase::SCI_POSITIONFROMLINE, line);
            // The line end belongs to the line. Past the last line SCI_POSITIONFROMLINE gives the
            // text end, so only an empty last line yields no piece.
            to = Send(QsciScintillaBase::SCI_POSITIONFROMLINE, line + 1);
            return from != to;
        }
        case QAccessible::NoBoundary:
            // NoBoundary is the whole text.
            from = 0;
            to = Length();
            return true;
        default:
            // Sentence and paragraph boundaries are not supported.
            return false;
        }
    }
};

}  // namespace

namespace ksstudio {
int StudioViewCaretOffset(const CKSStudioView* view)
{
    // The same conversion as cursorPosition, usable without an accessible object.
    return OffsetOf(view, view->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS));
}

QAccessibleInterface* StudioViewAccessible(const QString& className, QObject* object)
{
    // The class name must match exactly and the object must be a widget; nullptr leaves the object
    // to Qt's other factories.
    if (className == QLatin1String("CKSStudioView") && object && object->isWidgetType())
        return new CKSStudioViewAccessible(static_cast<CKSStudioView*>(object));
    return nullptr;
}
}  // namespace ksstudio
