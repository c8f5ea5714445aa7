/*
 * Supplies the built-in forms of the five row menu hooks and the lists of spans that a delete may
 * offer. rowMenuServices hands out one shared struct, so a hook replaced there changes for all
 * later callers until resetRowMenuServices puts the whole set back. The span values serve as
 * indexes too: askSpan picks its button titles by them and answers with one of them or kCancel.
 */
#include "views/groups/menus/RowMenuServices.h"
#include "platform/StaticInit.h"

#include "common/helpers/SharedHelpers.h"
#include "common/logging/KRLog.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "store/KRCalCalendarStore.h"

#include <QAbstractButton>
#include <QAction>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QPixmap>

#include <map>

namespace {

// The delete or change question, one button per offered span.
int askSpan(const std::vector<int>& options, bool isDelete)
{
    QMessageBox box(QMessageBox::Warning, localized(isDelete ? QStringLiteral("Delete Recurring Event") : QStringLiteral("Change Recurring Event")),
                    localized(isDelete ? QStringLiteral("Delete Recurring Event") : QStringLiteral("Change Recurring Event")));
    box.setInformativeText(localized(QStringLiteral("Delete Recurring Event Alert Text")));
    static const char* const deleteTitles[] = {"Delete This Occurrence", "Delete Future Occurrences", "Delete All Occurrences"};
    static const char* const changeTitles[] = {"Change This Occurrence", "Change Future Occurrences", "Change All Occurrences"};
    // The box reports only which button was clicked, so this map leads from the button back to its
    // span.
    std::map<QAbstractButton*, int> spans;
    // The range test keeps the index within the three titles. The options {0, 2} give "Delete This
    // Occurrence" and "Delete All Occurrences" when deleting.
    for (int span : options)
        if (span >= EventSpan::kThisOccurrence && span <= EventSpan::kAllOccurrences)
            spans[static_cast<QAbstractButton*>(
                box.addButton(localized(QString::fromLatin1((isDelete ? deleteTitles : changeTitles)[span])), QMessageBox::AcceptRole))] = span;
    box.addButton(localized(QStringLiteral("Cancel")), QMessageBox::RejectRole);
    box.exec();
    // Cancel is not in the map, so it ends as kCancel, as does closing the box without a span
    // button.
    const auto it = spans.find(box.clickedButton());
    return it != spans.end() ? it->second : EventSpan::kCancel;
}

// Every calendar an event can be in, grouped by account, the selected one marked.
void fillCalendars(QMenu& menu, const CorvaneIDPtr& selected, std::function<void(const CorvaneIDPtr&)> chosen)
{
    menu.clear();
    for (const auto& [group, calendars] : KRCalCalendar::AllCalendarsGroupedBySyncAccount()) {
        if (!menu.actions().isEmpty())
            menu.addSeparator();
        // The account name is a disabled entry: it heads its group and cannot be chosen.
        menu.addAction(group)->setEnabled(false);
        for (const auto& calendar : calendars) {
            const CorvaneIDPtr id = CorvaneID::CorvaneIDFromObject(calendar);
            QAction* action = menu.addAction(calendar->title());
            action->setCheckable(true);
            action->setChecked(id && selected && id->isEqual(*selected));
            // Read-only calendars stay visible, and marked if selected, but cannot be picked as a
            // target.
            action->setEnabled(!calendar->readOnly());
            // The identifier and the callback are captured by value because the action fires after
            // this function has returned.
            QObject::connect(action, &QAction::triggered, &menu, [id, chosen] { chosen(id); });
        }
    }
}

// Within the store's own calendars: the event's series changes calendar. Moves into or out of the
// system calendar need the editors' copy-and-delete and are refused here (logged).
void moveEvent(const CorvaneIDPtr& calendarID, const CorvaneIDPtr& eventID)
{
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    auto calendar = std::dynamic_pointer_cast<KRCalCalendar>(store->fetchObjectWithID(calendarID));
    auto event = std::dynamic_pointer_cast<KRCalEvent>(store->fetchObjectWithID(eventID));
    // A failed cast also covers an identifier that finds no object, so both pointers are valid
    // past this point.
    if (!calendar || !event || std::dynamic_pointer_cast<KRCalCalendarEK>(calendar) || std::dynamic_pointer_cast<KRCalEventEK>(event)) {
        KR_LOG_WARN(QStringLiteral("Event not moved to the calendar: %1").arg(eventID ? eventID->stringValue() : QString()));
        return;
    }
    // An occurrence leads to its root, so moving one moves the series. Exceptions carry a calendar
    // of their own and must be set as well, or the series would be split between two calendars.
    auto root = event->rootItem() ? event->rootItem() : event;
    root->setCalendar(calendar);
    for (const auto& exception : root->exceptions())
        exception->setCalendar(calendar);
    store->saveChanges();
}

void fillActions(QMenu& menu)
{
    static const char* const titles[] = {"None", "Next Action", "Active", "Planning", "Delegated", "Waiting",
                                         "Hold", "Postponed", "Someday", "Cancelled", "Reference"};
    static const char* const icons[] = {"", "NextAction", "Active", "Planning", "Delegated", "Waiting",
                                        "Hold", "Postponed", "Someday", "Cancelled", "Reference"};
    // The tag indexes both tables, so the bound and the two tables must change together. Tag 5,
    // for example, is "Waiting" in each.
    for (int tag = 0; tag <= 10; ++tag) {
        QAction* action = menu.addAction(localized(QString::fromLatin1(titles[tag])));
        action->setData(tag);
        action->setCheckable(true);
        const QString file = QStringLiteral(":/widgets/icons/%1.png").arg(QString::fromLatin1(icons[tag]));
        // "None" gets no icon, and an item whose image is not in the resources shows its title
        // only.
        if (tag > 0 && QFile::exists(file))
            action->setIcon(QIcon(QPixmap(file).scaledToHeight(18, Qt::SmoothTransformation)));
    }
}

void noticeReadOnly()
{
    QMessageBox box(QMessageBox::Warning, localized(QStringLiteral("Read Only")), localized(QStringLiteral("Read Only")));
    box.setInformativeText(localized(QStringLiteral("Cannot Delete Read Only Items")));
    box.addButton(localized(QStringLiteral("OK")), QMessageBox::AcceptRole);
    box.exec();
}

RowMenuServices leastForms() { return {&askSpan, &fillCalendars, &moveEvent, &fillActions, &noticeReadOnly}; }

} // namespace

RowMenuServices& rowMenuServices()
{
    // Made on the first call, so the hooks are filled before a caller can read or replace them.
    static RowMenuServices services = leastForms();
    return services;
}

void resetRowMenuServices() { rowMenuServices() = leastForms(); }

namespace EventSpan {
const std::vector<int> kOptionsForSystemEvents KR_CONSTANT_LEVEL(0){kThisOccurrence, kFutureOccurrences};
// spanForEvent recognises a root by comparing its options with this list by content, so the list
// must stay different from the other two.
const std::vector<int> kOptionsForRoots KR_CONSTANT_LEVEL(0){kThisOccurrence, kAllOccurrences};
const std::vector<int> kOptionsForOccurrences KR_CONSTANT_LEVEL(0){kThisOccurrence, kFutureOccurrences, kAllOccurrences};
} // namespace EventSpan
