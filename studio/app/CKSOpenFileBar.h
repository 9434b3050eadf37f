// The open files bar: a tab per open source or include document, the
// active one's title written "<title>".  Choosing a tab activates that
// document's window.
#pragma once

#include "core/CKSOpenFileList.h"

#include <QTabBar>

class CKSStudioView;

class CKSOpenFileBar : public QTabBar {
    Q_OBJECT
public:
    explicit CKSOpenFileBar(QWidget* parent = nullptr);

    void Add(CKSStudioView* view);
    void Remove(CKSStudioView* view);
    void Update(CKSStudioView* view);
    void Select(CKSStudioView* view);
    // Marks the active document's tab.
    void Refresh(CKSStudioView* active);
    const CKSOpenFileList& List() const { return m_list; }

signals:
    void ViewChosen(CKSStudioView* view);

private:
    void Redraw();

    CKSOpenFileList m_list;
    CKSStudioView* m_active = nullptr;
    bool m_updating = false;
};
