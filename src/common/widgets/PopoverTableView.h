#pragma once
// A small menu in a popover: a one-column table of titled items with integer tags, the item whose
// tag is the selection marked by a check-mark text. Choosing a row selects its tag, reports it
// and closes the popover.
#include "common/widgets/Popover.h"
#include "common/widgets/ViewController.h"

#include <QList>
#include <QPointer>
#include <QString>

class QLabel;
class QTableWidget;

struct PopoverTableViewItem {
    QString title;
    qint64 tag = 0;
    static PopoverTableViewItem itemWithTitle(const QString& title, qint64 tag) { return {title, tag}; }
};

// The view of one row: its check-mark text and its title.
class PopoverTableCellView : public QWidget {
    Q_OBJECT
public:
    explicit PopoverTableCellView(QWidget* parent = nullptr);
    qint64 tag() const { return m_tag; }
    void setTag(qint64 tag) { m_tag = tag; }
    QString title() const;
    void setTitle(const QString& title);
    QString checkmarkString() const;
    void setCheckmarkString(const QString& mark);

private:
    qint64 m_tag = 0;
    QLabel* m_check;
    QLabel* m_title;
};

class KRDPopoverTableView : public QTViewController {
    Q_OBJECT
public:
    static constexpr int kContentWidth = 175;
    static constexpr int kContentHeight = 312;

    explicit KRDPopoverTableView(QObject* parent = nullptr);
    ~KRDPopoverTableView() override;

    QList<PopoverTableViewItem> menuItems() const { return m_menuItems; }
    // Does not reload the rows; they are made when the menu opens.
    void setMenuItems(const QList<PopoverTableViewItem>& items) { m_menuItems = items; }
    qint64 selectedTag() const { return m_selectedTag; }
    void setSelectedTag(qint64 tag);
    QString checkmarkString() const { return m_checkmarkString; }
    void setCheckmarkString(const QString& mark);

    // Opens the menu's popover; nothing when it is already open.
    void showRelativeToRect(const QRect& rect, QWidget* view, Qt::Edge preferredEdge);
    void dismiss();
    KRPopover* popover() const { return m_popover; }

    QTableWidget* tableView();
    int numberOfRowsInTableView() const { return int(m_menuItems.size()); }
    PopoverTableCellView* cellViewAtRow(int row);

signals:
    // Every choice, also of the row already marked.
    void didSelectItemWithTag(qint64 tag);
    void didClose();

protected:
    QWidget* loadView() override;

private:
    void reloadData();
    void updateCheckmark();
    void tableViewSelectionDidChange();
    void popoverDidClose();

    QList<PopoverTableViewItem> m_menuItems;
    qint64 m_selectedTag = 0;
    QString m_checkmarkString;
    QPointer<KRPopover> m_popover;
    QPointer<QTableWidget> m_table;
};
