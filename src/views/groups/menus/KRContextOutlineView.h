#pragma once
// An outline whose context menu its delegate chooses for the row under the pointer (-1 below the
// last row); without such a delegate the outline's own menu is shown.
//
// Thread rules: main thread only.
#include <QPointer>
#include <QTreeView>

class QMenu;

class KRContextOutlineViewDelegate {
public:
    virtual ~KRContextOutlineViewDelegate() = default;
    // The menu for the row; none shows no menu.
    virtual QMenu* customMenuForRow(int row) = 0;
};

class KRContextOutlineView : public QTreeView {
    Q_OBJECT
public:
    using QTreeView::QTreeView;

    void setMenuDelegate(KRContextOutlineViewDelegate* delegate) { m_delegate = delegate; }
    void setOwnMenu(QMenu* menu) { m_ownMenu = menu; }
    // The menu for a point in the viewport.
    QMenu* menuForPoint(const QPoint& viewportPoint) const;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    KRContextOutlineViewDelegate* m_delegate = nullptr; // not owned
    QPointer<QMenu> m_ownMenu;
};
