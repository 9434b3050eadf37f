// The find bar under the editor windows: Find and Replace in the active
// source without a modal box.  It counts the matches as the text or the
// options change, marks every match in the editor and the current one
// apart, and greys the replace fields for a view that is read-only (a source
// being debugged).  The searching itself is KSTextSearch's.
#pragma once

#include "core/KSTextSearch.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "CKSStudioView.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CKSFindBar : public QWidget {
    Q_OBJECT
public:
    CKSFindBar(std::function<CKSStudioView*()> activeView, QWidget* parent = nullptr);

    // Shows the bar (with the replace row when `replace`), takes the word at
    // the caret or the one-line selection as the text to find, and focuses it.
    void Open(bool replace);
    void Close();

    // From the caret, wrapping at the end (or start) of the text.  False
    // when nothing matches.
    bool FindNext();
    bool FindPrevious();
    // Replaces the selected match and goes to the next one.
    bool ReplaceCurrent();
    // Every match of the active source, as one undo step; returns how many.
    int ReplaceAll();

    QLineEdit* FindEdit() const { return m_find; }
    QLineEdit* ReplaceEdit() const { return m_replace; }
    QCheckBox* MatchCaseBox() const { return m_matchCase; }
    QCheckBox* WholeWordBox() const { return m_wholeWord; }
    QCheckBox* RegexBox() const { return m_regex; }
    QLabel* Status() const { return m_status; }
    KSFindOptions Options() const;

public slots:
    // The active view or its text changed: count and mark again.
    void Refresh();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool Find(bool forward);
    void ShowStatus(CKSStudioView* view, const KSTextSearch& search, const std::vector<KSTextMatch>& matches);
    void WatchView(CKSStudioView* view);

    std::function<CKSStudioView*()> m_activeView;
    QLineEdit* m_find;
    QLineEdit* m_replace;
    QCheckBox* m_matchCase;
    QCheckBox* m_wholeWord;
    QCheckBox* m_regex;
    QPushButton* m_replaceOne;
    QPushButton* m_replaceAll;
    QWidget* m_replaceRow;
    QLabel* m_status;
    QTimer m_refreshTimer;
    QMetaObject::Connection m_viewChanged;
    QPointer<CKSStudioView> m_watched;
};
