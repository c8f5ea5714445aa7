/*
 * Shows one preference pane at a time, picked from a checkable toolbar. An added pane gets an
 * action, a stack page and a place in m_panes, all at the same index. Toolbar clicks and outside
 * calls both go through selectPaneAtIndex, which keeps stack, toolbar, title and m_selected in
 * step.
 */
#include "preferences/KRPreferencesWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

KRPreferencesWindow::KRPreferencesWindow(KRPreferencesHost* host, QWidget* parent)
    : QWidget(parent), m_host(host), m_toolbar(new QToolBar(this)), m_actions(new QActionGroup(this)), m_stack(new QStackedWidget(this))
{
    setWindowTitle(tr("Preferences"));
    setAccessibleName(tr("Preferences"));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setAccessibleName(tr("Preference panes"));
    m_actions->setExclusive(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_toolbar);
    layout->addWidget(m_stack, 1);
}

KRPreferencesWindow::~KRPreferencesWindow()
{
    // The views belong to their panes: take them out before the stack deletes its children.
    while (m_stack->count() > 0)
        m_stack->removeWidget(m_stack->widget(0));
    // removeWidget leaves the stack as the view's parent, so the parent is cleared too. m_panes is
    // destroyed after this body but before QWidget deletes its children.
    for (auto& pane : m_panes)
        if (QWidget* v = pane->paneView())
            v->setParent(nullptr);
}

void KRPreferencesWindow::addPane(std::unique_ptr<KRPreferencePane> pane)
{
    if (!pane)
        return;
    const int index = int(m_panes.size());
    QAction* action = m_toolbar->addAction(pane->toolbarItemImage(), pane->toolbarItemLabel());
    action->setCheckable(true);
    action->setObjectName(pane->paneIdentifier());
    m_actions->addAction(action);
    connect(action, &QAction::triggered, this, [this, index] { selectPaneAtIndex(index); });
    m_stack->addWidget(pane->paneView());
    m_panes.push_back(std::move(pane));
    // Must follow push_back, because selectPaneAtIndex looks the pane up in m_panes. m_selected is
    // -1 only until the first pane is in.
    if (m_selected < 0)
        selectPaneAtIndex(0);
}

KRPreferencePane* KRPreferencesWindow::paneAtIndex(int index) const
{
    return index >= 0 && index < paneCount() ? m_panes[size_t(index)].get() : nullptr;
}

KRPreferencePane* KRPreferencesWindow::paneWithIdentifier(const QString& identifier) const
{
    for (const auto& p : m_panes)
        if (p->paneIdentifier() == identifier)
            return p.get();
    return nullptr;
}

void KRPreferencesWindow::selectPaneAtIndex(int index)
{
    KRPreferencePane* pane = paneAtIndex(index);
    if (!pane)
        return;
    m_selected = index;
    m_stack->setCurrentWidget(pane->paneView());
    // setChecked emits toggled but not triggered, so this does not call selectPaneAtIndex again.
    // The exclusive group unchecks the previous action.
    m_actions->actions().at(index)->setChecked(true);
    setWindowTitle(pane->toolbarItemLabel());
    emit paneSelected(index);
}
