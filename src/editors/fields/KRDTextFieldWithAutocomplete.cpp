/*
 * Runs the suggestion list: builds its window and table, fills them, and turns keys, clicks and
 * focus changes into a pick or a dismissal. A key release asks the delegate to begin; its answer
 * comes in through completeWithItems(), which stores the items, rebuilds the rows and shows the
 * window. A pick goes through selectRow(), which hands the item back and hides the window. A row's
 * number is the index of its item, so rows and items must stay in step.
 */
#include "editors/fields/KRDTextFieldWithAutocomplete.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QTableWidget>
#include <QVBoxLayout>

KRDTextFieldWithAutocomplete::KRDTextFieldWithAutocomplete(QWidget* parent) : QLineEdit(parent)
{
    // The list has no parent, so the destructor must delete it. The no-focus flag and the
    // show-without-activating attribute let it appear while the field's own window stays active
    // and typing goes on.
    m_window = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    m_window->setAttribute(Qt::WA_ShowWithoutActivating);
    m_window->setAccessibleName(tr("Suggestions"));
    // Black text on a light list, whatever the desktop's colours.
    QPalette light;
    light.setColor(QPalette::Base, Qt::white);
    light.setColor(QPalette::Window, Qt::white);
    light.setColor(QPalette::Text, Qt::black);
    m_window->setPalette(light);
    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);

    m_table = new QTableWidget(0, 1, m_window);
    m_table->setObjectName(QStringLiteral("text"));
    m_table->setAccessibleName(tr("Suggestions"));
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Qt keeps rows at least as high as the minimum section size, which the style sets; lowering
    // it to 1 lets the pitch of 17 + 3 = 20 pixels hold, and completeWithItems() relies on that
    // pitch for the window's height.
    m_table->verticalHeader()->setMinimumSectionSize(1);
    m_table->verticalHeader()->setDefaultSectionSize(kRowHeight + kIntercellSpacingHeight);
    m_table->setColumnWidth(0, kListWidth);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setFocusPolicy(Qt::NoFocus); // the keyboard stays in the field
    m_table->setFrameShape(QFrame::NoFrame);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_table);
    connect(m_table, &QTableWidget::cellClicked, this, [this] { selectRow(); });
}

KRDTextFieldWithAutocomplete::~KRDTextFieldWithAutocomplete()
{
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    delete m_window;
}

bool KRDTextFieldWithAutocomplete::isListVisible() const { return m_window->isVisible(); }

QString KRDTextFieldWithAutocomplete::rowRichText(const QString& title)
{
    // Only the first ", " splits: "Cafe, Oslo, Norway" gives a bold "Cafe" above "Oslo, Norway". A
    // comma with no space after it splits nothing. The parts are escaped because they go into rich
    // text, where a "<" would start a tag.
    const qsizetype comma = title.indexOf(QStringLiteral(", "));
    const QString style = QStringLiteral("<span style=\"color:#000000;font-size:12pt\">%1</span>");
    if (comma < 0)
        return style.arg(title.toHtmlEscaped());
    return style.arg(QStringLiteral("<b style=\"font-size:13pt\">%1</b><br>%2")
                         .arg(title.left(comma).toHtmlEscaped(), title.mid(comma + 2).toHtmlEscaped()));
}

// Rows are counted from the titles but picks are looked up in the items, so both lists need the
// same length and order. Empty items hide the window and leave the old rows in the table.
void KRDTextFieldWithAutocomplete::completeWithItems(const QVariantList& items, const QStringList& titles)
{
    m_items = items;
    m_titles = titles;
    if (items.isEmpty()) {
        m_window->hide();
        return;
    }
    // Reload.
    m_table->clearContents();
    m_table->setRowCount(int(titles.size()));
    for (int row = 0; row < titles.size(); ++row) {
        auto* label = new QLabel(rowRichText(titles.at(row)));
        label->setTextFormat(Qt::RichText);
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_table->setCellWidget(row, 0, label);
    }
    // Size: at most ten rows show; a longer list scrolls.
    const int visible = std::min<int>(int(titles.size()), kMaxVisibleRows);
    const int height = (kRowHeight + kIntercellSpacingHeight) * visible;
    m_window->setFixedSize(kListWidth, height);
    // Hang it under the field, aligned with its left edge.
    m_window->move(mapToGlobal(QPoint(0, this->height())));
    watchWindow();
    m_window->show();
    m_window->raise();
}

void KRDTextFieldWithAutocomplete::dismissMe() { m_window->hide(); }

// Runs at each showing, since the field may have moved to another top-level window. The filter
// leaves the old window before it joins the new one.
void KRDTextFieldWithAutocomplete::watchWindow()
{
    QWidget* top = window();
    if (top == m_watchedWindow)
        return;
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = top;
    if (top)
        top->installEventFilter(this);
}

bool KRDTextFieldWithAutocomplete::eventFilter(QObject* watched, QEvent* event)
{
    // The field's window losing its active state to another window (not to the list) or hiding.
    if (watched == m_watchedWindow) {
        if (event->type() == QEvent::Hide || (event->type() == QEvent::WindowDeactivate && QApplication::activeWindow() != m_window))
            dismissMe();
    }
    return QLineEdit::eventFilter(watched, event);
}

void KRDTextFieldWithAutocomplete::moveSelection(int step)
{
    const int rows = m_table->rowCount();
    if (rows == 0)
        return;
    const int current = m_table->currentRow();
    // With no current row both keys start at row 0. Otherwise the clamp stops at the ends: in five
    // rows, Down on row 4 stays at 4.
    const int next = current < 0 ? 0 : std::clamp(current + step, 0, rows - 1);
    m_table->selectRow(next);
    m_table->setCurrentCell(next, 0);
    m_table->scrollToItem(m_table->item(next, 0));
    m_table->scrollTo(m_table->model()->index(next, 0));
}

// Shared by click, Return, Enter and Tab. It reads the table's selection, so with no row selected
// it returns and leaves the list open.
void KRDTextFieldWithAutocomplete::selectRow()
{
    const auto selected = m_table->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    const int row = selected.first().row();
    if (row < 0 || row >= m_items.size())
        return;
    // A copy, so it stays valid if the delegate replaces the items during the call.
    const QVariant item = m_items.at(row);
    if (m_delegate)
        m_delegate->textFieldSelectedObject(this, item);
    dismissMe();
}

// Tab has to be caught here, because QWidget::event() uses it to move the focus before
// keyPressEvent() would see it.
bool KRDTextFieldWithAutocomplete::event(QEvent* event)
{
    // Tab picks the selected row, then moves the focus on as usual.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Tab && isListVisible())
        selectRow();
    return QLineEdit::event(event);
}

void KRDTextFieldWithAutocomplete::keyPressEvent(QKeyEvent* event)
{
    const bool visible = isListVisible();
    switch (event->key()) {
    // The release of Backspace asks for no suggestions either, so deleting closes the list until a
    // key that asks is released.
    case Qt::Key_Backspace:
        dismissMe();
        break; // the character is deleted as usual
    case Qt::Key_Escape:
        if (visible) {
            dismissMe();
            event->accept();
            return;
        }
        break;
    case Qt::Key_Down:
    case Qt::Key_Up:
        if (visible) {
            moveSelection(event->key() == Qt::Key_Down ? 1 : -1);
            event->accept();
            return;
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (visible) {
            selectRow();
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    QLineEdit::keyPressEvent(event);
}

// Asking on release means the pressed key has already changed the text. The keys listed start no
// search; without Return among them, letting go of the key that picked a row would ask again.
void KRDTextFieldWithAutocomplete::keyReleaseEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Backspace:
    case Qt::Key_Escape:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
        break; // modifiers alone type nothing
    default:
        if (m_delegate)
            m_delegate->beginAutoCompleteForTextField(this);
        break;
    }
    QLineEdit::keyReleaseEvent(event);
}

void KRDTextFieldWithAutocomplete::focusOutEvent(QFocusEvent* event)
{
    // The end of editing; a change of active window is the event filter's to judge.
    if (isListVisible() && event->reason() != Qt::ActiveWindowFocusReason)
        dismissMe();
    QLineEdit::focusOutEvent(event);
}
