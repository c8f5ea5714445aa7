/*
 * Keeps an ordered list of items and shows the selected item's widget through a stacked layout.
 * Items are held by guarded pointers, so one deleted elsewhere drops out by itself, and indexes
 * count live items only. A view may be set before or after its item is inserted: itemViewChanged
 * puts it into the stack either way.
 */
#include "common/widgets/TabView.h"

#include <QStackedLayout>

TabViewItem::TabViewItem(QObject* identifier, QObject* parent) : QObject(parent), m_identifier(identifier) {}

void TabViewItem::setView(QWidget* view)
{
    m_view = view;
    if (m_tabView)
        m_tabView->itemViewChanged(this);
}

TabView::TabView(QWidget* parent) : QWidget(parent), m_stack(new QStackedLayout(this))
{
    m_stack->setContentsMargins(0, 0, 0, 0);
}

QList<TabViewItem*> TabView::tabViewItems() const
{
    QList<TabViewItem*> out;
    for (const auto& i : m_items)
        if (i)
            out.append(i);
    return out;
}

int TabView::indexOfTabViewItem(const TabViewItem* item) const
{
    return int(tabViewItems().indexOf(const_cast<TabViewItem*>(item)));
}

int TabView::indexOfTabViewItemWithIdentifier(const QObject* identifier) const
{
    const auto items = tabViewItems();
    for (int i = 0; i < items.size(); ++i)
        if (items[i]->identifier() == identifier)
            return i;
    return -1;
}

TabViewItem* TabView::tabViewItemAtIndex(int index) const
{
    const auto items = tabViewItems();
    return index >= 0 && index < items.size() ? items[index] : nullptr;
}

void TabView::addTabViewItem(TabViewItem* item) { insertTabViewItem(item, numberOfTabViewItems()); }

void TabView::insertTabViewItem(TabViewItem* item, int index)
{
    if (!item || indexOfTabViewItem(item) >= 0)
        return;
    // Dead entries go first so that list positions agree with the index. With a dead entry before
    // A and B, index 1 would otherwise land before A instead of between A and B.
    m_items.removeAll(nullptr);
    index = std::clamp(index, 0, int(m_items.size()));
    m_items.insert(index, item);
    item->m_tabView = this;
    if (!item->parent())
        item->setParent(this);
    itemViewChanged(item);
    const bool first = !m_selected;
    emit numberOfTabViewItemsChanged();
    // A slot of the signal may have selected an item already; that choice is kept.
    if (first && !m_selected)
        selectTabViewItem(item);
}

void TabView::removeTabViewItem(TabViewItem* item)
{
    const int index = indexOfTabViewItem(item);
    if (index < 0)
        return;
    m_items.removeAll(item);
    item->m_tabView = nullptr;
    if (item->view())
        m_stack->removeWidget(item->view());
    const bool wasSelected = m_selected == item;
    // Cleared before the signal, so its slots don't find the removed item still selected.
    if (wasSelected)
        m_selected = nullptr;
    if (item->parent() == this)
        item->deleteLater();
    emit numberOfTabViewItemsChanged();
    // The item that moved into the gap is selected, or the new last one: removing index 2 of three
    // gives min(2, 1) = 1.
    if (wasSelected && numberOfTabViewItems() > 0)
        selectTabViewItemAtIndex(std::min(index, numberOfTabViewItems() - 1));
}

void TabView::selectTabViewItem(TabViewItem* item)
{
    if (!item || indexOfTabViewItem(item) < 0)
        return;
    m_selected = item;
    // An item without a view can be selected too; itemViewChanged shows its view once it is set.
    if (item->view())
        m_stack->setCurrentWidget(item->view());
    emit didSelectTabViewItem(item);
}

void TabView::selectTabViewItemAtIndex(int index) { selectTabViewItem(tabViewItemAtIndex(index)); }

void TabView::itemViewChanged(TabViewItem* item)
{
    if (QWidget* v = item->view()) {
        if (m_stack->indexOf(v) < 0)
            m_stack->addWidget(v);
        if (m_selected == item)
            m_stack->setCurrentWidget(v);
    }
}
