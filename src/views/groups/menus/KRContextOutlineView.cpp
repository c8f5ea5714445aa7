/*
 * Converts the position of a context menu event to viewport coordinates, pops up the menu found
 * for that point, and accepts the event even when there is none.
 */
#include "views/groups/menus/KRContextOutlineView.h"

#include <QContextMenuEvent>
#include <QMenu>

QMenu* KRContextOutlineView::menuForPoint(const QPoint& viewportPoint) const
{
    if (!m_delegate)
        return m_ownMenu;
    const QModelIndex index = indexAt(viewportPoint);
    return m_delegate->customMenuForRow(index.isValid() ? index.row() : -1);
}

void KRContextOutlineView::contextMenuEvent(QContextMenuEvent* event)
{
    if (QMenu* menu = menuForPoint(viewport()->mapFrom(this, event->pos())))
        menu->popup(event->globalPos());
    event->accept();
}
