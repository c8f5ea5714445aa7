/*
 * Shows a list of tagged titles in a popover and reports the row chosen. Opening rebuilds the rows
 * from the menu items, then hands this controller to a new popover as its content. A row selection
 * updates the selected tag, emits it, and asks the popover to close; the popover's didClose then
 * leads to popoverDidClose, which lets go of it, so each opening gets a fresh one. The table
 * itself outlives the popovers.
 */
#include "common/widgets/PopoverTableView.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>

PopoverTableCellView::PopoverTableCellView(QWidget* parent)
    : QWidget(parent), m_check(new QLabel(this)), m_title(new QLabel(this))
{
    // Presses pass through to the table beneath, which turns them into a row selection.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(4);
    // The fixed width keeps titles aligned whether or not a row has a mark.
    m_check->setFixedWidth(14);
    layout->addWidget(m_check);
    layout->addWidget(m_title, 1);
}

QString PopoverTableCellView::title() const { return m_title->text(); }
void PopoverTableCellView::setTitle(const QString& title) { m_title->setText(title); }
QString PopoverTableCellView::checkmarkString() const { return m_check->text(); }
void PopoverTableCellView::setCheckmarkString(const QString& mark) { m_check->setText(mark); }

KRDPopoverTableView::KRDPopoverTableView(QObject* parent) : QTViewController(parent) {}

KRDPopoverTableView::~KRDPopoverTableView()
{
    // Disconnected first, so that closing signals cannot run popoverDidClose during destruction.
    // The popover's destructor detaches the view, which needs this controller still alive.
    if (m_popover) {
        disconnect(m_popover, nullptr, this, nullptr);
        delete m_popover.data();
    }
}

QWidget* KRDPopoverTableView::loadView()
{
    auto* table = new QTableWidget(0, 1);
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setShowGrid(false);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setFrameShape(QFrame::NoFrame);
    // Focus would make the view pick a current row of its own when the popover opens; the
    // popover itself takes the keys (Escape).
    table->setFocusPolicy(Qt::NoFocus);
    connect(table, &QTableWidget::itemSelectionChanged, this, [this] { tableViewSelectionDidChange(); });
    m_table = table;
    return table;
}

QTableWidget* KRDPopoverTableView::tableView()
{
    // Loads the view on first use, which sets m_table.
    view();
    return m_table;
}

PopoverTableCellView* KRDPopoverTableView::cellViewAtRow(int row)
{
    return qobject_cast<PopoverTableCellView*>(tableView()->cellWidget(row, 0));
}

void KRDPopoverTableView::reloadData()
{
    QTableWidget* table = tableView();
    // Replacing rows can change the selection; with signals blocked that is not taken for a
    // choice.
    table->blockSignals(true);
    table->clearContents();
    table->setRowCount(numberOfRowsInTableView());
    for (int row = 0; row < m_menuItems.size(); ++row) {
        table->setItem(row, 0, new QTableWidgetItem);
        auto* cell = new PopoverTableCellView;
        cell->setTag(m_menuItems[row].tag);
        cell->setTitle(m_menuItems[row].title);
        // With tags 0, 1, 2 and selected tag 1, only the second row gets the mark; rows sharing a
        // tag would all get it.
        cell->setCheckmarkString(cell->tag() == m_selectedTag ? m_checkmarkString : QString());
        table->setCellWidget(row, 0, cell);
    }
    table->blockSignals(false);
}

void KRDPopoverTableView::updateCheckmark()
{
    // Tests m_table rather than calling tableView(), so setting a tag or mark early does not
    // create the view.
    if (!m_table)
        return;
    for (int row = 0; row < m_table->rowCount(); ++row)
        if (PopoverTableCellView* cell = cellViewAtRow(row))
            cell->setCheckmarkString(cell->tag() == m_selectedTag ? m_checkmarkString : QString());
}

void KRDPopoverTableView::setSelectedTag(qint64 tag)
{
    if (tag == m_selectedTag)
        return;
    m_selectedTag = tag;
    updateCheckmark();
}

void KRDPopoverTableView::setCheckmarkString(const QString& mark)
{
    // QString's == treats null and empty as equal, so nullness is compared separately.
    if (mark == m_checkmarkString && mark.isNull() == m_checkmarkString.isNull())
        return;
    m_checkmarkString = mark;
    updateCheckmark();
}

void KRDPopoverTableView::showRelativeToRect(const QRect& rect, QWidget* view, Qt::Edge preferredEdge)
{
    if (m_popover)
        return;
    reloadData();
    auto* popover = new KRPopover;
    popover->setContentSize(QSize(kContentWidth, kContentHeight));
    popover->setBehavior(KRPopover::Behavior::Semitransient);
    popover->setContentViewController(this);
    connect(popover, &KRPopover::didClose, this, [this] { popoverDidClose(); });
    m_popover = popover;
    popover->showRelativeToRect(rect, view, preferredEdge);
}

void KRDPopoverTableView::dismiss()
{
    if (m_popover)
        m_popover->performClose();
}

void KRDPopoverTableView::tableViewSelectionDidChange()
{
    QTableWidget* table = tableView();
    const QList<QTableWidgetSelectionRange> ranges = table->selectedRanges();
    if (!ranges.isEmpty()) {
        const int row = ranges.first().topRow();
        if (PopoverTableCellView* cell = cellViewAtRow(row)) {
            // Stored before the signal, so a listener already reads the new selectedTag().
            setSelectedTag(cell->tag());
            emit didSelectItemWithTag(cell->tag());
        }
        // Clearing lets the same row be chosen again next time. It also re-enters this method with
        // no ranges, and that inner call dismisses; the outer dismiss() then finds m_popover null
        // if the close went through.
        table->clearSelection();
    }
    dismiss();
}

void KRDPopoverTableView::popoverDidClose()
{
    KRPopover* popover = m_popover;
    // Cleared before didClose is emitted, so a listener may reopen the menu at once.
    m_popover = nullptr;
    if (popover) {
        if (isViewLoaded() && view()->parentWidget() == popover)
            view()->setParent(nullptr);
        // Deferred because the popover is still emitting its own didClose here.
        popover->deleteLater();
    }
    emit didClose();
}
