/*
 * Keeps the tabs in step with a CKSOpenFileList. Each change (Add, Remove, Update, Select,
 * Refresh) updates the list first and then rebuilds the tab texts and tool tips from it in Redraw.
 * A tab the user picks is turned back into its view and sent out as ViewChosen.
 */
#include "CKSOpenFileBar.h"

#include "CKSStudioView.h"
#include "KSQtUtil.h"

CKSOpenFileBar::CKSOpenFileBar(QWidget* parent) : QTabBar(parent)
{
    setExpanding(false);
    setDocumentMode(true);
    connect(this, &QTabBar::currentChanged, this, [this](int index) {
        // m_updating is set for the whole of Redraw, so tab changes that Redraw makes are not
        // reported as the user's choice.
        if (m_updating || index < 0 || std::size_t(index) >= m_list.Count())
            return;
        auto* view = const_cast<CKSStudioView*>(static_cast<const CKSStudioView*>(m_list.DocumentAt(std::size_t(index))));
        emit ViewChosen(view);
    });
}

void CKSOpenFileBar::Add(CKSStudioView* view)
{
    m_list.Add(view, view->Title());
    Redraw();
}

void CKSOpenFileBar::Remove(CKSStudioView* view)
{
    m_list.Remove(view);
    if (m_active == view)
        m_active = nullptr;
    Redraw();
}

void CKSOpenFileBar::Update(CKSStudioView* view)
{
    m_list.Update(view, view->Title());
    Redraw();
}

void CKSOpenFileBar::Select(CKSStudioView* view)
{
    m_active = view;
    Redraw();
}

void CKSOpenFileBar::Refresh(CKSStudioView* active)
{
    m_active = active;
    Redraw();
}

void CKSOpenFileBar::Redraw()
{
    m_updating = true;
    m_list.Refresh(m_active);
    // Tabs are trimmed or appended only at the end, so existing tabs keep their places and only
    // their texts are rewritten.
    while (count() > int(m_list.Count()))
        removeTab(count() - 1);
    for (std::size_t i = 0; i < m_list.Count(); ++i) {
        if (int(i) >= count())
            addTab(QString());
        setTabText(int(i), Q(m_list.TabText(i)));
        setTabToolTip(int(i), Q(static_cast<const CKSStudioView*>(m_list.DocumentAt(i))->Path()));
    }
    const int index = m_list.IndexOf(m_active);
    if (index >= 0)
        setCurrentIndex(index);
    m_updating = false;
}
