/*
 * Lets the user choose the calendar that imported events go into and hands the choice to a
 * callback. The menu class fills the combo box and reports picks by ID text; the dialog resolves
 * each ID in the default store and keeps the calendar in m_selected. The menu is built when the
 * window is first shown, starting from the default calendar taken in the constructor. Import,
 * Cancel and reject all end in finish, which answers and closes.
 */
#include "icalitems/KRPickCalendarForCalendarItem.h"

#include "common/helpers/SharedHelpers.h"
#include "model/KRCalCalendar.h"
#include "store/CorvaneID.h"
#include "store/KRCalCalendarStore.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

// A null calendar or one without an ID gives an empty text, which the menu code reads as no
// calendar.
QString idTextOf(const std::shared_ptr<KRCalCalendar>& calendar)
{
    if (!calendar)
        return {};
    auto id = CorvaneID::CorvaneIDFromObject(calendar);
    return id ? id->stringValue() : QString();
}

// The circle is 10 pixels wide in a 12-pixel image, leaving a transparent pixel on each side for
// its smoothed edge. An invalid colour gives a grey dot.
QIcon colourDot(const QColor& colour)
{
    QPixmap pm(12, 12);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colour.isValid() ? colour : QColor(Qt::gray));
    p.setPen(Qt::NoPen);
    p.drawEllipse(1, 1, 10, 10);
    return QIcon(pm);
}

} // namespace

KRImportCalendarMenu::KRImportCalendarMenu(QComboBox* menu, const QString& selectedCalendarID, KRModelStore* store, QObject* parent)
    : QObject(parent), m_menu(menu), m_selectedID(selectedCalendarID)
{
    fill(store);
    connect(m_menu, &QComboBox::activated, this, [this](int index) {
        const QString id = m_menu->itemData(index).toString();
        // Group headings carry no ID, so picking one changes nothing, even where the model could
        // not disable them.
        if (id.isEmpty())
            return;
        m_selectedID = id;
        emit didSelectCalendarWithID(id);
    });
}

// Headings and separators take up indexes too. Groups of two and one calendars give heading 0,
// calendars 1 and 2, separator 3, heading 4 and calendar 5, so entries are found by ID and not by
// position.
void KRImportCalendarMenu::fill(KRModelStore* store)
{
    m_menu->clear();
    if (!store)
        return;
    auto* model = qobject_cast<QStandardItemModel*>(m_menu->model());
    bool first = true;
    for (const auto& [group, calendars] : KRCalCalendar::AllCalendarsGroupedBySyncAccountUsingStore(store)) {
        if (calendars.empty())
            continue;
        if (!first)
            m_menu->insertSeparator(m_menu->count());
        first = false;
        m_menu->addItem(group.isEmpty() ? localized(QStringLiteral("Calendars")) : group);
        if (model)
            model->item(m_menu->count() - 1)->setEnabled(false);
        for (const auto& cal : calendars) {
            if (!cal || cal->isDeleted())
                continue;
            m_menu->addItem(colourDot(cal->color()), cal->title(), idTextOf(cal));
            if (model && cal->readOnly())
                model->item(m_menu->count() - 1)->setEnabled(false);
        }
    }
    // Qt makes the first entry added to an empty combo box current, which here is a heading; this
    // puts the selection on the chosen calendar, or on nothing for -1.
    m_menu->setCurrentIndex(selectedMenuItem());
}

int KRImportCalendarMenu::selectedMenuItem() const
{
    return m_selectedID.isEmpty() ? -1 : m_menu->findData(m_selectedID);
}

KRPickCalendarForCalendarItem::KRPickCalendarForCalendarItem(Completion completion, QWidget* parent)
    : QDialog(parent), m_completion(std::move(completion))
{
    // Without a store m_selected stays null, and Import then answers as Cancel does.
    if (auto* store = KRCalCalendarStore::defaultCalendarStore())
        m_selected = store->defaultEventCalendar();
    setModal(true);
    m_popup = new QComboBox(this);
    m_import = new QPushButton(localized(QStringLiteral("Import")), this);
    m_cancel = new QPushButton(localized(QStringLiteral("Cancel")), this);
    m_import->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_import);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_popup);
    layout->addLayout(buttons);
    connect(m_import, &QPushButton::clicked, this, &KRPickCalendarForCalendarItem::importAction);
    connect(m_cancel, &QPushButton::clicked, this, &KRPickCalendarForCalendarItem::cancelAction);
}

KRPickCalendarForCalendarItem::~KRPickCalendarForCalendarItem() = default;

void KRPickCalendarForCalendarItem::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    setWindowTitle(localized(QStringLiteral("Add to Corvane")));
    // Built once, so showing the window again keeps the menu and the user's choice.
    if (!m_selector) {
        m_selector = new KRImportCalendarMenu(m_popup, idTextOf(m_selected), KRCalCalendarStore::defaultCalendarStore(), this);
        connect(m_selector, &KRImportCalendarMenu::didSelectCalendarWithID, this,
                &KRPickCalendarForCalendarItem::calendarSelectorDidSelectCalendarWithID);
        m_popup->setCurrentIndex(m_selector->selectedMenuItem());
    }
}

void KRPickCalendarForCalendarItem::calendarSelectorDidSelectCalendarWithID(const QString& calendarID)
{
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    if (!store)
        return;
    auto calendar = std::dynamic_pointer_cast<KRCalCalendar>(store->fetchObjectWithID(CorvaneID::CorvaneIDFromString(calendarID)));
    // A calendar deleted while the window was open (or any unresolvable id) is not chosen: the
    // menu shows the previous choice again.
    if (!calendar || calendar->isDeleted() || calendar->readOnly()) {
        // Setting the index in code does not emit activated, so this does not call the slot again.
        if (m_selector)
            m_popup->setCurrentIndex(m_popup->findData(idTextOf(m_selected)));
        return;
    }
    m_selected = calendar;
}

void KRPickCalendarForCalendarItem::runModal()
{
    exec();
}

void KRPickCalendarForCalendarItem::importAction() { finish(m_selected); }
void KRPickCalendarForCalendarItem::cancelAction() { finish(nullptr); }

// The window's close button and Escape count as Cancel, so the modal session always ends.
void KRPickCalendarForCalendarItem::reject() { finish(nullptr); }

void KRPickCalendarForCalendarItem::finish(const std::shared_ptr<KRCalCalendar>& result)
{
    if (!m_answered) {
        // Set before the completion runs, so a call that comes back here while it is running
        // closes the window without answering twice.
        m_answered = true;
        if (m_completion)
            m_completion(result);
    }
    hide();
    done(result ? QDialog::Accepted : QDialog::Rejected);
}
