#pragma once
// A tab view without tabs of its own: it shows the view of the selected item and reports
// selections and changes of its items by signals (where the tab view's delegate heard them).
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

class QStackedLayout;
class TabView;

class TabViewItem : public QObject {
    Q_OBJECT
public:
    explicit TabViewItem(QObject* identifier = nullptr, QObject* parent = nullptr);

    QObject* identifier() const { return m_identifier; }
    void setIdentifier(QObject* identifier) { m_identifier = identifier; }
    QString label() const { return m_label; }
    void setLabel(const QString& label) { m_label = label; }
    QString toolTip() const { return m_toolTip; }
    void setToolTip(const QString& toolTip) { m_toolTip = toolTip; }
    QWidget* view() const { return m_view; }
    virtual void setView(QWidget* view);
    TabView* tabView() const { return m_tabView; }

private:
    friend class TabView;
    QPointer<QObject> m_identifier;
    QString m_label;
    QString m_toolTip;
    QPointer<QWidget> m_view;
    QPointer<TabView> m_tabView;
};

class TabView : public QWidget {
    Q_OBJECT
public:
    explicit TabView(QWidget* parent = nullptr);

    QList<TabViewItem*> tabViewItems() const;
    int numberOfTabViewItems() const { return int(tabViewItems().size()); }
    int indexOfTabViewItem(const TabViewItem* item) const;
    int indexOfTabViewItemWithIdentifier(const QObject* identifier) const;
    TabViewItem* tabViewItemAtIndex(int index) const;

    // The tab view keeps an item nobody else owns, and lets it go when it is removed.
    void addTabViewItem(TabViewItem* item);
    void insertTabViewItem(TabViewItem* item, int index);
    void removeTabViewItem(TabViewItem* item);

    void selectTabViewItem(TabViewItem* item);
    void selectTabViewItemAtIndex(int index);
    TabViewItem* selectedTabViewItem() const { return m_selected; }

    // Called by an item whose view changed.
    void itemViewChanged(TabViewItem* item);

signals:
    void didSelectTabViewItem(TabViewItem* item);
    void numberOfTabViewItemsChanged();

private:
    QStackedLayout* m_stack;
    QList<QPointer<TabViewItem>> m_items;
    QPointer<TabViewItem> m_selected;
};
