/*
 * Carries out the commands of the event context menu on the calendar store. A command starts from
 * selectedIDs, which reads the event rows when they were set and the view objects otherwise, and
 * then looks the events up by identifier. Delete and duplicate make their change in the store
 * handed to the fetch block, which may not be the default one. m_eventRows and m_items exclude
 * each other, so the setter called last decides the selection. The span question, the read-only
 * notice and the calendar submenu go through the replaceable hooks of rowMenuServices.
 */
#include "views/groups/menus/EventRowMenuController.h"

#include "common/helpers/SharedHelpers.h"
#include "common/logging/KRLog.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "store/KRCalCalendarStore.h"
#include "viewobjects/VQCalendarItem.h"
#include "views/groups/ItemConversions.h"
#include "views/groups/menus/RowMenuServices.h"

#include <QAction>
#include <QMenu>

#include <algorithm>

using namespace rowmenus;

namespace {

const QString kEventNibName = QStringLiteral("EventRowMenuController");

const std::vector<MenuEntry>& eventMenuItems()
{
    // The selector strings are the keys that dispatch, validateMenuItem and requiresSelection
    // compare, so one renamed here must be renamed there too. "Move to Calendar" has no selector:
    // buildMenu makes it a submenu, and menuNeedsUpdate finds it by its tag, 100.
    static const std::vector<MenuEntry> items{
        {"", "Move to Calendar", EventRowMenuController::kCalendarTag},
        {"", "-"},
        {"convertToTask:", "Convert to Task"},
        {"makeTemplate:", "Make Template"},
        {"share:", "Share"},
        {"mapLocation:", "Map Location"},
        {"", "-"},
        {"cut:", "Cut"},
        {"copy:", "Copy"},
        {"paste:", "Paste"},
        {"duplicate:", "Duplicate"},
        {"delete:", "Delete"},
    };
    return items;
}

} // namespace

EventRowMenuController::EventRowMenuController(QObject* parent)
    : RowMenuController(kEventNibName, eventMenuItems(), localized(QStringLiteral("Event")), parent)
{
}

void EventRowMenuController::setEventRows(EventRowList rows)
{
    m_eventRows = std::move(rows);
    m_items.clear();
}

void EventRowMenuController::setEventItems(std::vector<std::shared_ptr<VQCalendarItem>> items)
{
    m_items = std::move(items);
    // Without rows, rowIDs answers nullopt and selectedIDs falls back to m_items. An empty row
    // list would be different: it counts as an empty selection.
    m_eventRows.reset();
}

std::optional<QList<CorvaneIDPtr>> EventRowMenuController::rowIDs() const
{
    if (!m_eventRows)
        return std::nullopt;
    QList<CorvaneIDPtr> ids;
    // Null rows and rows without an identifier are skipped, so the result can be shorter than the
    // row list.
    for (const auto& row : *m_eventRows)
        if (row && row->corvaneID)
            ids << row->corvaneID;
    return ids;
}

std::optional<QVariantMap> EventRowMenuController::dictionaryForObject(const objectstore::ObjectPtr& object) const
{
    // An object that is not an event gives nullopt, and copy then leaves it out.
    return std::dynamic_pointer_cast<KRCalEvent>(object) ? VQItemDictionaryForEvent(object) : std::nullopt;
}

void EventRowMenuController::dispatch(QAction* item)
{
    const QString selector = selectorOf(item);
    if (selector == QLatin1String("delete:"))
        deleteEventItems();
    else if (selector == QLatin1String("convertToTask:"))
        convertToTask();
    else if (selector == QLatin1String("makeTemplate:"))
        makeTemplate();
    else if (selector == QLatin1String("duplicate:"))
        duplicate();
    else if (selector == QLatin1String("copy:"))
        copy();
    else if (selector == QLatin1String("paste:"))
        paste();
    else if (selector == QLatin1String("cut:"))
        cut();
}

bool EventRowMenuController::validateMenuItem(QAction* item)
{
    const qsizetype count = selectedIDs().size();
    const QString selector = selectorOf(item);
    // This check comes first so that duplicate, delete, cut and copy are off with nothing
    // selected. Paste is not among them and may be enabled without a selection.
    if (count == 0 && requiresSelection(item))
        return false;
    if (selector == QLatin1String("paste:"))
        return VQMenuController::canPasteType(VQMenuController::PasteKind::Event);
    // Both commands use only the first identifier, so they are offered for exactly one selected
    // event.
    if (selector == QLatin1String("makeTemplate:") || selector == QLatin1String("convertToTask:"))
        return count == 1;
    if (selector == QLatin1String("share:") || selector == QLatin1String("mapLocation:"))
        return false;
    return true;
}

void EventRowMenuController::menuNeedsUpdate()
{
    QMenu* m = menu();
    if (!m)
        return;
    for (QAction* item : m->actions())
        if (!item->isSeparator() && !item->menu())
            item->setEnabled(validateMenuItem(item));
    const QList<CorvaneIDPtr> ids = selectedIDs();
    if (ids.size() != 1)
        return; // the submenu of an earlier single selection stays and moves them all
    QMenu* calendars = submenuOf(*m, kCalendarTag);
    if (!calendars)
        return;
    menuStore()->fetchObjectWithIDAndPerformBlock(ids.front(), [&](const objectstore::ObjectPtr& object, KRCalCalendarStore*) {
        const auto event = std::dynamic_pointer_cast<KRCalEvent>(object);
        if (!event)
            return;
        // The submenu is kept between openings, so the entries for the previous event must go
        // before the hook fills it, whichever form of the hook is in use.
        calendars->clear();
        // The callback reads the selection when a calendar is picked, not when the submenu is
        // filled.
        rowMenuServices().calendarSelector(*calendars, CorvaneID::CorvaneIDFromObject(event->calendar()),
                                           [this](const CorvaneIDPtr& calendar) { calendarSelected(calendar); });
    });
}

void EventRowMenuController::calendarSelected(const CorvaneIDPtr& calendar)
{
    for (const auto& id : selectedIDs())
        rowMenuServices().setCalendarForEvent(calendar, id);
}

std::vector<int> EventRowMenuController::spanOptionsForEvent(const KRCalEvent& event)
{
    // The empty list means there is nothing to ask; spanForEvent turns it into kThisOccurrence.
    if (!event.hasRecurrence())
        return {};
    // Tested before isRootEvent, so a system event is never offered "all", even when it is a root.
    if (dynamic_cast<const KRCalEventEK*>(&event))
        return EventSpan::kOptionsForSystemEvents;
    if (event.isRootEvent())
        return EventSpan::kOptionsForRoots;
    return EventSpan::kOptionsForOccurrences;
}

int EventRowMenuController::spanForEvent(const KRCalEvent& event, int chosen)
{
    // Narrows one answer to what each event permits. With chosen 1 (future), a root offering {0,
    // 2} gets 2; with chosen 2 (all), a system event offering {0, 1} gets 1. A choice found in the
    // options is returned as it is.
    const std::vector<int> options = spanOptionsForEvent(event);
    if (options.empty() || std::find(options.begin(), options.end(), chosen) != options.end())
        return options.empty() ? EventSpan::kThisOccurrence : chosen;
    // From the root, "this and future" is the whole series; a system event cannot lose its past
    // from here, so "all" stops at "this and future".
    return options == EventSpan::kOptionsForRoots ? EventSpan::kAllOccurrences : EventSpan::kFutureOccurrences;
}

std::optional<QList<CorvaneIDPtr>> EventRowMenuController::deleteEventItems()
{
    const QList<CorvaneIDPtr> ids = selectedIDs();
    if (ids.isEmpty())
        return QList<CorvaneIDPtr>();

    // Phase 1: the first read-only or repeating event decides.
    int span = EventSpan::kThisOccurrence;
    bool stopped = false;
    // Nothing is deleted in this pass, so a notice or Cancel leaves the whole selection untouched.
    // The scan ends at the first event that is read-only or repeats: if a repeating event is met
    // before a read-only one, the span is asked and the read-only one is left out in phase 2.
    menuStore()->fetchObjectsWithIDsAndPerformBlock(ids, [&](const objectstore::ObjectPtr& object, KRCalCalendarStore*, bool* stop) {
        const auto event = std::dynamic_pointer_cast<KRCalEvent>(object);
        if (!event)
            return;
        if (!event->isEditable()) {
            rowMenuServices().readOnlyNotice();
            stopped = *stop = true;
            return;
        }
        if (event->hasRecurrence()) {
            // The buttons fit this one event only. The answer is applied to the others through
            // spanForEvent.
            span = rowMenuServices().spanRequest(spanOptionsForEvent(*event), true);
            stopped = span == EventSpan::kCancel;
            *stop = true;
        }
    });
    // nullopt makes deleteItems report false, while an empty list, as for an empty selection,
    // counts as success.
    if (stopped)
        return std::nullopt;

    // Phase 2: delete what may be deleted, each with the span it allows.
    QList<CorvaneIDPtr> deleted;
    std::vector<KRCalCalendarStore*> otherStores;
    menuStore()->fetchObjectsWithIDsAndPerformBlock(ids, [&](const objectstore::ObjectPtr& object, KRCalCalendarStore* s, bool*) {
        const auto event = std::dynamic_pointer_cast<KRCalEvent>(object);
        // Editability is tested again because phase 1 may have stopped before it reached this
        // event.
        if (!event || !s || !event->isEditable())
            return;
        // Read before the delete, so that the identifier does not depend on what the event still
        // holds afterwards.
        const CorvaneIDPtr id = CorvaneID::CorvaneIDFromObject(event);
        s->deleteEvent(event, spanForEvent(*event, span));
        s->saveChanges();
        // The delegate is given the selection's own identifier objects where one is equal; the one
        // read from the event is the fallback.
        for (const auto& selected : ids)
            if (id && selected->isEqual(*id)) {
                deleted << selected;
                return;
            }
        deleted << id;
    });
    // The delegate is told even when no event was deleted, and it gets the span the user chose,
    // not the narrowed span of each event.
    if (m_delegate)
        m_delegate->eventRowMenuControllerDidDeleteEvents(*this, deleted, span);
    return deleted;
}

void EventRowMenuController::convertToTask()
{
    const QList<CorvaneIDPtr> ids = selectedIDs();
    if (ids.isEmpty())
        return;
    const CorvaneIDPtr id = ids.front();
    // Set inside the fetch block and read right after the call, so this relies on the block having
    // run by then. It stays false when the event is not found or no task could be made, and then
    // no question is asked.
    bool made = false;
    menuStore()->fetchObjectWithIDAndPerformBlock(id, [&](const objectstore::ObjectPtr& object, KRCalCalendarStore*) {
        if (const auto event = std::dynamic_pointer_cast<KRCalEvent>(object))
            made = ItemConversions::taskFromEvent(*event) != nullptr;
    });
    if (!made)
        return;
    const QString kind = localized(QStringLiteral("Event"));
    // confirm takes the last title, "Keep", as the cancel button, so "Delete" has index 0 and is
    // the only answer that runs the callback.
    m_alert = confirm(m_delegate ? m_delegate->delegateWindow() : nullptr,
                      localized(QStringLiteral("Delete Original %@")).replace(QStringLiteral("%@"), kind),
                      localized(QStringLiteral("DeleteAfterConversionQuestion")).replace(QStringLiteral("%@"), kind),
                      {localized(QStringLiteral("Delete")), localized(QStringLiteral("Keep"))}, [id](bool) {
                          // Runs when the user answers, after convertToTask has returned. It
                          // therefore captures the identifier by value and fetches the event
                          // again, which may be gone by then.
                          menuStore()->fetchObjectWithIDAndPerformBlock(id, [](const objectstore::ObjectPtr& object, KRCalCalendarStore* s) {
                              if (const auto event = std::dynamic_pointer_cast<KRCalEvent>(object); event && s) {
                                  s->deleteEvent(event, EventSpan::kAllOccurrences);
                                  s->saveChanges();
                              }
                          });
                      });
    // The task is kept whatever the answer.
    menuStore()->saveChanges();
}

void EventRowMenuController::makeTemplate()
{
    const QList<CorvaneIDPtr> ids = selectedIDs();
    if (ids.isEmpty())
        return;
    menuStore()->fetchObjectWithIDAndPerformBlock(ids.front(), [&](const objectstore::ObjectPtr& object, KRCalCalendarStore*) {
        const auto event = std::dynamic_pointer_cast<KRCalEvent>(object);
        if (!event)
            return;
        // A template with the same title is replaced, not added beside the old one. The search
        // stops at the first match, so at most one old template goes.
        menuStore()->enumerateObjectsForFetchRequest(menuStore()->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalEventTemplate")),
                                                [&](const objectstore::ObjectPtr& candidate, int, bool* stop) {
                                                    auto old = std::dynamic_pointer_cast<KRCalEvent>(candidate);
                                                    if (old && old->title() == event->title()) {
                                                        menuStore()->deleteObject(old);
                                                        *stop = true;
                                                    }
                                                });
        event->insertNewTemplateObject(menuStore());
        // One save covers both the removal of the old template and the new one.
        menuStore()->saveChanges();
    });
}

void EventRowMenuController::duplicateAndApplyAction(const std::function<void(KRCalEvent&)>& block)
{
    menuStore()->fetchObjectsWithIDsAndPerformBlock(selectedIDs(), [&](const objectstore::ObjectPtr& object, KRCalCalendarStore* s, bool*) {
        const auto event = std::dynamic_pointer_cast<KRCalEvent>(object);
        if (!event || !s)
            return;
        // An occurrence takes its data from the root of its series; an event without a root is its
        // own source.
        const auto root = event->rootItem() ? event->rootItem() : event;
        auto copy = std::dynamic_pointer_cast<KRCalEvent>(s->insertNewObjectOfType(root->entityName()));
        if (!copy)
            return;
        copy->copyEventDataFromEvent(*root);
        // Read before the start time changes, so that it is the length copied from the root. The
        // start then comes from the selected occurrence: with a duration of 3600 and a start of
        // 10000, the end is set to 13600.
        const double duration = copy->duration();
        const platform::TimeValue start = event->occurrenceTime();
        copy->setStartTime(start);
        copy->setEndTime(start + duration);
        // One single event at the chosen occurrence.
        if (copy->hasRecurrence())
            copy->setRecurrenceRule(nullptr, false);
        // The copy of an event that cannot be edited goes to the default event calendar of the
        // same store.
        if (!root->isEditable())
            copy->setCalendar(s->defaultEventCalendar());
        // The caller's changes are made before the save, so they are stored together with the
        // copy. duplicate passes an empty function, hence the test.
        if (block)
            block(*copy);
        s->saveChanges();
    });
}

void EventRowMenuController::pasteToHost()
{
    if (m_delegate)
        m_delegate->paste();
}
