// Turning one store-change notification into what a view must insert, refresh and remove.

#include "common/logging/KRLog.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalNote.h"
#include "model/KRCalTask.h"
#include "model/KRProject.h"
#include "store/CorvaneID.h"
#include "store/KRCalCalendarStoreImpl.h"

using namespace objectstore;

namespace {
// Sorts the contents of a store-change notification into lists a view can apply.
// ChangesToCalendarItems compares each changed object with the caller's tables of shown items,
// keyed by identifier string, and with one predicate for each kind, then returns a map of updated
// objects, inserted objects and deleted IDs. ObjectTypesModifiedInNotification and
// CountOfObjectsModifiedInNotification only summarise the same user info as class names or a
// number. All three first pass the notification through isChangeNotification and return an empty
// result when it has another name.
const QString kEventChanges = QStringLiteral("eventChanges");
const QString kTaskChanges = QStringLiteral("taskChanges");
const QString kNoteChanges = QStringLiteral("noteChanges");

// A null predicate means no filter, so it lets every object through.
bool matches(const PredicatePtr& p, const ObjectPtr& o) { return !p || p->evaluate(*o); }

// Templates are ruled out explicitly, so an event or task template isn't listed for a view even
// when it casts to the item class.
bool isEventItem(const ObjectPtr& o) { return std::dynamic_pointer_cast<KRCalEvent>(o) && !std::dynamic_pointer_cast<KRCalEventTemplate>(o); }
bool isTaskItem(const ObjectPtr& o) { return std::dynamic_pointer_cast<KRCalTask>(o) && !std::dynamic_pointer_cast<KRCalTaskTemplate>(o); }
bool isDeletedException(const ObjectPtr& o)
{
    auto ex = std::dynamic_pointer_cast<KRCalEventException>(o);
    return ex && ex->isDeletedException();
}

// The result has to be spelled exactly like the keys of the shown tables, because it is looked up
// there. A project with a sync calendar gets an identifier made from both objects. The entity is
// asked for the relationship before the value is read. Without an identifier the result is an
// empty string.
QString identifierOf(const ObjectPtr& o)
{
    CorvaneIDPtr id;
    if (auto project = std::dynamic_pointer_cast<KRProject>(o)) {
        ObjectPtr calendar;
        if (project->entity().relationship(QStringLiteral("syncCalendar")))
            calendar = project->objectForKey<ManagedObject>(QStringLiteral("syncCalendar"));
        id = calendar ? CorvaneID::CorvaneIDFromProject(project, calendar) : CorvaneID::initWithObject(project);
    } else {
        id = CorvaneID::initWithObject(o);
    }
    return id ? id->stringValue() : QString();
}

bool isChangeNotification(const platform::Notification& n, bool warn)
{
    if (n.name == KRCalendarStoreChangedNotification)
        return true;
    // An empty name is refused silently; only a different, non-empty name is logged, and only if
    // the caller asked for it.
    if (warn && !n.name.isEmpty())
        KR_LOG_WARN(QStringLiteral("Invalid notification type passed to ObjectTypesModifiedInNotification: %1").arg(n.name));
    return false;
}

void appendUnique(ObjectList& list, const ObjectPtr& o)
{
    // Compares pointers, not object IDs, and keeps the order of first appearance.
    if (std::find(list.begin(), list.end(), o) == list.end())
        list.push_back(o);
}
} // namespace

// Moves a recurring root event from the updated to the deleted list when one of its exceptions
// replaces the first occurrence. For example, a series starting on 3 March at 09:00 is moved if an
// exception's original date is that same moment; one for 10 March leaves it alone. With no such
// event the map comes back unchanged.
QVariantMap KRCalCalendarStore::userInfoTreatingRootEventsWithExceptionsAsDeleted(const QVariantMap& userInfo) const
{
    ObjectList updated = objectsForKey(userInfo, NSUpdatedObjectsKey);
    ObjectList collected;
    for (const auto& o : updated) {
        // An exact class name is required, so subclasses such as occurrences and exceptions are
        // passed over. It also justifies the static cast below.
        if (o->entity().className() != QLatin1String("KRCalEvent"))
            continue;
        auto ev = std::static_pointer_cast<KRCalEvent>(o);
        if (!ev->hasRecurrence() || !ev->isRootEvent())
            continue;
        for (const auto& ex : ev->exceptions()) {
            auto exception = std::dynamic_pointer_cast<KRCalEventException>(ex);
            if (exception && exception->originalOccurrenceDate() == ev->startDate()) {
                collected.push_back(o);
                // One matching exception is enough; going on could collect the same event again.
                break;
            }
        }
    }
    if (collected.empty())
        return userInfo;
    QVariantMap out = userInfo;
    ObjectList deleted = objectsForKey(userInfo, NSDeletedObjectsKey);
    for (const auto& c : collected) {
        appendUnique(deleted, c);
        updated.erase(std::remove(updated.begin(), updated.end(), c), updated.end());
    }
    out.insert(NSDeletedObjectsKey, objectVariantList(deleted));
    out.insert(NSUpdatedObjectsKey, objectVariantList(updated));
    return out;
}

QVariantMap KRCalCalendarStore::ChangesToCalendarItems(const ShownItems& shown, const platform::Notification& notification,
                                                       const PredicatePtr& eventPredicate, const PredicatePtr& taskPredicate,
                                                       const PredicatePtr& notePredicate)
{
    if (!isChangeNotification(notification, false))
        return {};
    // Without a default store the raw user info is used, and the calendar refresh further down is
    // skipped.
    auto* store = defaultCalendarStore();
    const QVariantMap info = store ? store->userInfoTreatingRootEventsWithExceptionsAsDeleted(notification.userInfo) : notification.userInfo;
    const auto shownEvents = shown.value(kEventChanges), shownTasks = shown.value(kTaskChanges), shownNotes = shown.value(kNoteChanges);
    ObjectList updatedOut, insertedOut;
    QList<ObjectID> deletedOut;
    QSet<ObjectID> changedCalendars;
    auto addDeleted = [&](const ObjectID& id) {
        if (!deletedOut.contains(id))
            deletedOut << id;
    };

    for (const auto& o : objectsForKey(info, NSUpdatedObjectsKey)) {
        if (auto project = std::dynamic_pointer_cast<KRProject>(o); project && project->isInbox())
            continue;
        bool match = false;
        const QHash<QString, ObjectPtr>* table = nullptr;
        if (isEventItem(o)) {
            // A deleted exception counts as not matching whatever the predicate says, so one that
            // is on show goes to the deleted list.
            match = !isDeletedException(o) && matches(eventPredicate, o);
            table = &shownEvents;
        } else if (isTaskItem(o)) {
            match = matches(taskPredicate, o);
            table = &shownTasks;
        } else if (std::dynamic_pointer_cast<KRCalNote>(o)) {
            match = matches(notePredicate, o);
            table = &shownNotes;
        } else if (std::dynamic_pointer_cast<KRCalCalendar>(o)) {
            // Calendars are only remembered here; they matter later if no item changed.
            changedCalendars.insert(o->objectID());
            continue;
        } else {
            continue;
        }
        const bool isShown = table->contains(identifierOf(o));
        // Four cases: matching and shown is an update; matching but not shown is an insert; shown
        // but no longer matching is a delete; neither is ignored. So an event edited out of the
        // predicate's range leaves the view although the store still has it.
        if (match)
            appendUnique(isShown ? updatedOut : insertedOut, o);
        else if (isShown)
            addDeleted(o->objectID());
    }

    // Deleted objects arrive as bare IDs, with no class or predicate to test. The key built from
    // the ID is therefore looked for in all three tables, and IDs that aren't shown are dropped.
    for (const QVariant& v : info.value(KRDeletedObjectIDsKey).toList()) {
        const ObjectID id = v.value<ObjectID>();
        const QString key = CorvaneID::CorvaneIDWrapperForManagedObjectID(id)->stringValue();
        if (shownEvents.contains(key) || shownTasks.contains(key) || shownNotes.contains(key))
            addDeleted(id);
    }

    for (const auto& o : objectsForKey(info, NSInsertedObjectsKey)) {
        if (isEventItem(o)) {
            auto ev = std::static_pointer_cast<KRCalEvent>(o);
            // A newly inserted recurring event isn't listed itself unless it is a KRCalEventEK, an
            // occurrence or an exception. Events without recurrence pass straight on to the
            // predicate.
            const bool taken = !ev->hasRecurrence() || std::dynamic_pointer_cast<KRCalEventEK>(o)
                               || std::dynamic_pointer_cast<KRCalEventOccurrence>(o) || std::dynamic_pointer_cast<KRCalEventException>(o);
            if (taken && !isDeletedException(o) && matches(eventPredicate, o))
                appendUnique(insertedOut, o);
        } else if (isTaskItem(o)) {
            if (matches(taskPredicate, o))
                appendUnique(insertedOut, o);
        } else if (std::dynamic_pointer_cast<KRCalNote>(o)) {
            if (matches(notePredicate, o))
                appendUnique(insertedOut, o);
        }
    }

    // A calendar change alone refreshes the shown events of that calendar.
    if (updatedOut.empty() && insertedOut.empty() && deletedOut.isEmpty() && !changedCalendars.isEmpty() && store) {
        for (auto it = shownEvents.begin(); it != shownEvents.end(); ++it) {
            const auto& item = it.value();
            if (!item)
                continue;
            auto calendar = managedObjectFromVariant(item->valueForKey(QStringLiteral("calendar")));
            // The object handed out is the one the default store returns for the ID, not the one
            // in the shown table. An item the store can't supply is left out.
            if (calendar && changedCalendars.contains(calendar->objectID()))
                if (auto fresh = store->objectWithID(item->objectID()))
                    appendUnique(updatedOut, fresh);
        }
    }

    QVariantMap result;
    // Empty lists get no key, so an empty map means the view has nothing to do.
    if (!updatedOut.empty())
        result.insert(NSUpdatedObjectsKey, objectVariantList(updatedOut));
    if (!insertedOut.empty())
        result.insert(NSInsertedObjectsKey, objectVariantList(insertedOut));
    if (!deletedOut.isEmpty()) {
        QVariantList ids;
        for (const auto& id : deletedOut)
            ids << QVariant::fromValue(id);
        result.insert(KRDeletedObjectIDsKey, ids);
    }
    return result;
}

QSet<QString> KRCalCalendarStore::ObjectTypesModifiedInNotification(const platform::Notification& notification, const QStringList* limitingTo)
{
    QSet<QString> out;
    if (!isChangeNotification(notification, true))
        return out;
    QStringList remaining = limitingTo ? *limitingTo : QStringList();
    // Returns false when the search can stop. With a limit of KRCalTask and KRCalNote, the scan
    // ends once both have been seen; without a limit it runs through everything. An empty limit
    // list stops at the first object with an empty result.
    auto take = [&](const QString& cls) {
        if (!limitingTo) {
            out.insert(cls);
            return true;
        }
        if (remaining.removeOne(cls))
            out.insert(cls);
        return !remaining.isEmpty();
    };
    for (const QString& key : {NSUpdatedObjectsKey, NSInsertedObjectsKey})
        for (const auto& o : objectsForKey(notification.userInfo, key))
            if (!take(o->entity().className()))
                return out;
    for (const QVariant& v : notification.userInfo.value(KRDeletedObjectIDsKey).toList())
        if (!take(v.value<ObjectID>().entityName()))
            return out;
    return out;
}

// Adds the sizes of the three lists without comparing them, so an object that is both inserted and
// updated counts twice.
qint64 calstore::CountOfObjectsModifiedInNotification(const platform::Notification& notification)
{
    if (!isChangeNotification(notification, true))
        return 0;
    return qint64(notification.userInfo.value(NSInsertedObjectsKey).toList().size() + notification.userInfo.value(NSUpdatedObjectsKey).toList().size()
                  + notification.userInfo.value(KRDeletedObjectIDsKey).toList().size());
}
