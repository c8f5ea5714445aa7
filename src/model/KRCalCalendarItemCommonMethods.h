#pragma once
// Class operations shared by events, tasks and notes, and the orderings of mixed items.
// Every comparator here is a strict weak ordering (so it can drive std::stable_sort); results
// are -1, 0 and 1.
#include "model/KRCalStoreObject.h"

#include <QColor>
#include <algorithm>
#include <functional>
#include <optional>

class KRCalCalendar;
class KRCalCalendarItemProtocol;
class KRCoreCalCalendarItemProtocol;
struct ICSImportError;
class KRSyncAccount;

// The sort-context token that reverses an ordering (compared by identity).
extern const void* const KRSortContextDescending;

using KRItemComparator = std::function<int(const objectstore::ManagedObject*, const objectstore::ManagedObject*, const void*)>;

class KRCalCalendarItemCommonMethods {
public:
    KRCalCalendarItemCommonMethods() = delete;

    // 0 "Normal", 1 "Personal", 2 "Private", 3 "Confidential" (localized); "" for other codes.
    static QString stringForSensitivity(int code);
    // Calendar icon, tag icons and own icon joined; a null string when all are empty.
    static QString fullStringForItem(const KRCoreCalCalendarItemProtocol* item);
    // Removes the files of the item's attachments; a file another attachment row still names is
    // kept. Failures are ignored; the attachment objects stay.
    static void deleteAllAttachmentsForItem(const KRCoreCalCalendarItemProtocol* item);
    // Alarm firings of an event or task within the next 30 days that have no row yet.
    static void createLocalNotificationsInStore(KRModelStore* store, KRCalCalendarItemProtocol* item);
    // Whether a new alarm row is planned for a firing time: from now to 30 days ahead, both ends
    // included (the alarm controller plans further rows as time goes on). noDateTime is outside.
    static bool firesWithinRowHorizon(platform::TimeValue fire, platform::TimeValue now);
    // Tombstones of an event, task or note for each record with a uid and a storage identifier
    // whose account is not in the set.
    static void createDeletedItemRecordsIgnoringSyncAccounts(const QSet<objectstore::ObjectID>& accountIDs,
                                                             KRCoreCalCalendarItemProtocol* item);
    // After an event, task or note changed calendar, in the saving store. Every sync record of the
    // item counts: an account holding one that the new calendar does not sync for the item's
    // class removes the records of the item and its children, leaving tombstones; an account of
    // the new calendar that syncs the class and holds none adds records. An account on both sides
    // keeps its records, unless `renews` answers true for it: then it removes them (with
    // tombstones) and adds new ones. Accounts the store ignores are left alone.
    // ---- Calendar file import (defined in icalitems, library icalitems) ----
    // The items made or changed, and at most one error (ICSImportError).
    using ICSImportCompletion = std::function<void(const objectstore::ObjectList& items, const std::optional<ICSImportError>& error)>;
    // Asks the user for the calendar of new events; null means cancelled.
    using CalendarPicker = std::function<std::shared_ptr<KRCalCalendar>()>;
    // Imports an iCalendar or vCalendar file into the default store on the main thread: new
    // events go to the calendar the picker answers (asked only when the file brings new events),
    // tasks to the default task calendar. Nothing is saved; the caller saves. The completion, when
    // given, is called exactly once before this returns. Without a picker the "Add to Corvane"
    // window asks.
    static void calendarItemsFromICSFile(const QString& path, const ICSImportCompletion& completion, const CalendarPicker& picker = {});

    static void moveSyncRecordsAfterCalendarChange(KRModelStore* store, KRCoreCalCalendarItemProtocol* item,
                                                   const std::function<bool(const KRSyncAccount&)>& renews = {});
};

// Mixed events, tasks and notes: events first, then tasks, then notes; within a kind the kind's
// own ordering. Objects of other kinds come before every item and are equal among themselves.
int KRCompareCalendarItems(const objectstore::ManagedObject* a, const objectstore::ManagedObject* b, const void* context);
// Titles compared ignoring case and diacritics.
int KRCompareItemsByTitle(const objectstore::ManagedObject* a, const objectstore::ManagedObject* b);

namespace krmodel {

// Compares two values by the platform's ordering (numbers and dates numerically, texts by code
// point); a missing value sorts after every present one.
int compareValues(const QVariant& a, const QVariant& b);
inline int applyContext(int result, const void* context) { return context == KRSortContextDescending ? -result : result; }

// Sorts in place with a stable sort driven by a -1/0/1 comparator.
template <class Ptr>
void stableSortItems(std::vector<Ptr>& items, const KRItemComparator& compare, const void* context = nullptr)
{
    std::stable_sort(items.begin(), items.end(), [&](const Ptr& a, const Ptr& b) { return compare(a.get(), b.get(), context) < 0; });
}

// The colour of an item without its own or a tag's: its project's, else its calendar's. Lists
// of many items ask once per project and calendar.
template <class Project, class Calendar>
QColor inheritedDisplayColor(const Project* project, const Calendar* calendar)
{
    if (project)
        if (const QColor projectColor = project->itemColor(); projectColor.isValid())
            return projectColor;
    if (calendar)
        if (const QColor calendarColor = calendar->color(); calendarColor.isValid())
            return calendarColor;
    return QColor(Qt::black);
}

// The colour of a task or note: its own or its tag's, else the inherited one.
template <class Item>
QColor itemDisplayColor(const Item& item)
{
    if (const QColor own = item.ownOrTagColor(); own.isValid())
        return own;
    return inheritedDisplayColor(item.project().get(), item.calendar().get());
}

} // namespace krmodel
