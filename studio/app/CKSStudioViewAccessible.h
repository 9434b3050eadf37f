// What a screen reader is told of the source editor. Offsets are those of
// Qt's strings (UTF-16 code units) and come from the editor's index of
// where each line starts in them, so finding one costs a line, not the
// text before it: on a large program the reader's view of the caret never
// counts the characters from the start of the text. Installed once by the
// first editor; Qt asks a factory for the most derived class first, so this
// one stands in front of the editing component's own.
#pragma once

class CKSStudioView;
class QAccessibleInterface;
class QObject;
class QString;

namespace ksstudio {
QAccessibleInterface* StudioViewAccessible(const QString& className, QObject* object);
// The caret as a screen reader counts it.
int StudioViewCaretOffset(const CKSStudioView* view);
}
