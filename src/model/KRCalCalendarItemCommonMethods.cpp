/*
 * Works on events, tasks and notes alike: joins icons, plans alarm rows, writes tombstones, moves
 * sync records and orders mixed lists. The operations take the shared item base class and use
 * dynamic_cast where a kind needs its own treatment. Alarm rows, tombstones and sync records are
 * made through a store, and nothing here saves it, so the caller's save carries the changes. The
 * comparators return -1, 0 or 1, and a context token compared by address tells the task and note
 * orderings to reverse.
 */
#include "model/KRCalCalendarItemCommonMethods.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalAttachmentInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalItem.h"
#include "model/KRCalNote.h"
#include "model/KRCalTask.h"
#include "model/KRItemRowRules.h"
#include "model/KRModelStore.h"
#include "model/KRModelSupport.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"

#include "platform/time/TimeValue.h"

#include "objectstore/predicate/PredicateSql.h"
#include "common/settings/KRDefaultKeys.h"

#include <QDateTime>
#include <QtDebug>

using namespace objectstore;

namespace {
// Just the address of this byte matters: applyContext compares pointers and does not read the
// value.
const char kDescendingToken = 0;
}
const void* const KRSortContextDescending = &kDescendingToken;

QString KRCalCalendarItemCommonMethods::stringForSensitivity(int code)
{
    switch (code) {
    case 0: return krmodel::localized(QStringLiteral("Normal"));
    case 1: return krmodel::localized(QStringLiteral("Personal"));
    case 2: return krmodel::localized(QStringLiteral("Private"));
    case 3: return krmodel::localized(QStringLiteral("Confidential"));
    // An unknown code gives an empty text that skips localization, so a caller can tell it from
    // code 0, which has a name.
    default: return QStringLiteral("");
    }
}

QString KRCalCalendarItemCommonMethods::fullStringForItem(const KRCoreCalCalendarItemProtocol* item)
{
    if (!item)
        return {};
    auto calendar = item->calendar();
    QStringList tagIcons;
    for (auto& tag : item->tags())
        tagIcons << tag->icon();
    // An item without a calendar still gets its tag icons and its own icon; a null text stands in
    // for the calendar's.
    return krmodel::itemIconString(calendar ? calendar->icon() : QString(), tagIcons, item->icon());
}

QString krmodel::itemIconString(const QString& calendarIcon, const QStringList& tagIcons, const QString& icon)
{
    // The order is fixed: calendar icon, tag icons in the order given, own icon. With calendar
    // "A", tags "B" and "C" and own icon "D" the result is "ABCD".
    QString text = calendarIcon;
    for (const QString& tagIcon : tagIcons)
        text += tagIcon;
    text += icon;
    // Concatenating empty texts can leave an empty text that is not null, so the empty case is
    // turned into a null one for callers that test isNull.
    return text.isEmpty() ? QString() : text;
}

void KRCalCalendarItemCommonMethods::deleteAllAttachmentsForItem(const KRCoreCalCalendarItemProtocol* item)
{
    if (!item)
        return;
    for (auto& attachment : item->attachments())
        attachment->removeFileIfUnshared();
}

bool KRCalCalendarItemCommonMethods::firesWithinRowHorizon(platform::TimeValue fire, platform::TimeValue now)
{
    static constexpr double kRowHorizon = 2592000.0; // 30 days
    // A firing even one second in the past fails the second test, so an alarm already missed gets
    // no row.
    return !platform::isNoDate(fire) && fire >= now && fire <= now + kRowHorizon;
}

void KRCalCalendarItemCommonMethods::createLocalNotificationsInStore(KRModelStore* store, KRCalCalendarItemProtocol* item)
{
    if (!store || !item)
        return;
    // A deleted exception stands for an occurrence that no longer takes place, so it must not
    // ring.
    auto* exception = dynamic_cast<KRCalEventException*>(item);
    if (exception && exception->isDeletedException())
        return;
    auto* event = dynamic_cast<KRCalEvent*>(item);
    auto* task = dynamic_cast<KRCalTask*>(item);
    if (!event && !task)
        return;
    // Mirrored events and system reminders get rows here only when the setting hands their alarms
    // to the program. Without this test the same alarm could ring twice, once from the system and
    // once from here.
    if (!krmodel::boolSetting(KRDefaultKeys::KREventKitUseKRAlarms)
        && ((event && dynamic_cast<KRCalEventEK*>(item)) || (task && task->isEKReminder())))
        return;
    // The calendar's alarm flag is checked for events alone; a task goes on to the loop whatever
    // its calendar says. An event without a calendar counts as one whose calendar generates no
    // alarms.
    if (event) {
        auto calendar = event->calendar();
        if (!calendar || !calendar->generateAlarmsForThisDevice()) {
            if (krmodel::loggingAreas() != 0)
                qWarning().noquote() << QStringLiteral("%1's calendar is set not to generate alarms, so we skipped generating an alarm").arg(item->title());
            return;
        }
    }
    const platform::TimeValue reference = item->alarmReferenceTime();
    const platform::TimeValue now = platform::currentTime();
    // A local list of the item's rows. Rows made in the loop are appended to it, so a later alarm
    // is also checked against those made a moment before.
    auto rows = item->objectsForKey<KRAlarmNotification>(QStringLiteral("notifications"));
    for (auto& alarm : item->objectsForKey<KRCalAlarm>(QStringLiteral("alarms"))) {
        const platform::TimeValue t = alarm->triggerTimeRelativeTo(reference);
        if (!firesWithinRowHorizon(t, now))
            continue;
        if (AlarmNotificationExistsInSet(rows, alarm.get(), t)) {
            if (krmodel::logArea(krmodel::LogAlarms))
                qDebug().noquote() << QStringLiteral("ALARM LOGGING (KRCalCalendarItem:createLocalNotificationsInStore): Skipped creating task notification (already exists) %1 at %2")
                                          .arg(item->title(), platform::toQDateTime(t).toString(Qt::ISODate));
            continue;
        }
        auto row = store->insertNewObjectOfType<KRAlarmNotification>();
        if (!row)
            continue;
        row->setParentAlarm(alarm);
        // The relationship to fill depends on the kind. Notes have already returned above, so
        // whatever is not an event here is a task.
        row->setObject(item->self(), event ? QStringLiteral("event") : QStringLiteral("task"));
        row->setTimeToFire(t);
        rows.push_back(row);
        if (krmodel::logArea(krmodel::LogAlarms))
            qDebug().noquote() << QStringLiteral("ALARM LOGGING (KRCalCalendarItem:createLocalNotificationsInStore): Created notification for %1 at %2")
                                      .arg(item->title(), platform::toQDateTime(t).toString(Qt::ISODate));
    }
}

void KRCalCalendarItemCommonMethods::createDeletedItemRecordsIgnoringSyncAccounts(const QSet<ObjectID>& accountIDs,
                                                                                 KRCoreCalCalendarItemProtocol* item)
{
    KRModelStore* store = item ? item->store() : nullptr;
    if (!store)
        return;
    // One tombstone per record, not per item: an item synced with two accounts leaves two, unless
    // an account is missing or in the set to ignore.
    for (auto& record : krmodel::syncInfoOf(item)) {
        auto account = record->account();
        if (!account || accountIDs.contains(account->objectID()))
            continue;
        const QString uid = record->uid();
        const QString storageUID = account->storageUIDFor(*record);
        // Both identifiers are needed to name the item on the other side, so a record lacking
        // either is skipped, and logged when sync logging is on.
        if (uid.isEmpty() || storageUID.isEmpty()) {
            if (krmodel::logArea(krmodel::LogSync))
                qWarning().noquote() << QStringLiteral("We are not creating a delete record for %1 because its got no UID(%2) or storage UID(%3) : %4")
                                            .arg(item->title(), uid, storageUID, item->uriRepresentation().toString());
            continue;
        }
        KRDeletedItem::insertForRecord(store, *record, item->className(), true);
        if (krmodel::logArea(krmodel::LogSync) || krmodel::logArea(krmodel::LogDebug))
            qInfo().noquote() << QStringLiteral("===CREATING KRDELETEDITEM RECORDS FOR ITEM: %1 with info: %2").arg(item->title(), uid);
    }
}

void KRCalCalendarItemCommonMethods::moveSyncRecordsAfterCalendarChange(KRModelStore* store, KRCoreCalCalendarItemProtocol* item,
                                                                         const std::function<bool(const KRSyncAccount&)>& renews)
{
    if (!store || !item)
        return;
    using Accounts = std::vector<std::shared_ptr<KRSyncAccount>>;
    auto holds = [](const Accounts& list, const KRSyncAccount* account) {
        return std::any_of(list.begin(), list.end(), [&](const auto& a) { return a->isObjectIDEqualTo(account); });
    };
    // Both lists are filled before anything is removed or added. The records read here are the
    // ones the removal below deletes, so collecting them later would give a different answer.
    // Several records of one account count once.
    Accounts before, after;
    for (auto& record : krmodel::syncInfoOf(item))
        if (auto account = record->account(); account && !holds(before, account.get()))
            before.push_back(account);
    if (auto calendar = item->calendar())
        for (auto& account : calendar->syncAccounts())
            if (account->supportsClass(item->className()) && !holds(after, account.get()))
                after.push_back(account);
    // With A and B before and B and C after, A loses its records, C gains some and B is left
    // alone. If renews answers true for B, B fails this test and goes through both loops below.
    auto keeps = [&](const KRSyncAccount& account) { return holds(before, &account) && holds(after, &account) && !(renews && renews(account)); };
    const ObjectList items{item->self()};
    // Removal comes before addition because a renewing account is in both lists; in the other
    // order the removal would take the new records away again.
    for (auto& account : before)
        if (!keeps(*account) && !store->ignoresAccount(account.get()))
            account->removeSyncInfoForCalendarItemsAndTheirChildren(items, true);
    for (auto& account : after)
        if (!keeps(*account) && !store->ignoresAccount(account.get()))
            account->addSyncInfoForCalendarItemsAndTheirChildren(items);
}

namespace krmodel {

int compareValues(const QVariant& a, const QVariant& b)
{
    // Missing means invalid or null. Two missing values tie, and a missing one sorts last:
    // (missing, 5) gives 1 and (5, missing) gives -1.
    const bool aMissing = !a.isValid() || a.isNull();
    const bool bMissing = !b.isValid() || b.isNull();
    if (aMissing || bMissing)
        return aMissing == bMissing ? 0 : (aMissing ? 1 : -1);
    // One text is enough to compare both as texts, so the number 10 against the text "9" gives -1,
    // since "1" comes before "9".
    if (a.typeId() == QMetaType::QString || b.typeId() == QMetaType::QString) {
        const int c = a.toString().compare(b.toString());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    const double x = a.toDouble();
    const double y = b.toDouble();
    return x < y ? -1 : (x > y ? 1 : 0);
}

} // namespace krmodel

namespace {

// The order of the names is the sort order, as KRCompareCalendarItems compares these values with
// <. Moving one would regroup mixed lists.
enum Kind { Other, Event, Task, Note };

// The casts also match subclasses, so occurrences, exceptions and mirrored events count as events.
// A null object matches none and is Other.
Kind kindOf(const ManagedObject* o)
{
    if (dynamic_cast<const KRCalEvent*>(o))
        return Event;
    if (dynamic_cast<const KRCalTask*>(o))
        return Task;
    if (dynamic_cast<const KRCalNote*>(o))
        return Note;
    return Other;
}

} // namespace

int KRCompareCalendarItems(const ManagedObject* a, const ManagedObject* b, const void* context)
{
    const Kind ka = kindOf(a);
    const Kind kb = kindOf(b);
    // Objects of no item kind come first and tie among themselves (never "first" both ways).
    if (ka != kb)
        return ka < kb ? -1 : 1;
    // Both objects are of one kind here. The context goes to tasks and notes but not to events, so
    // a descending token reverses neither the events nor the order of the kinds.
    switch (ka) {
    case Event: return KRCompareEvents(a, b);
    case Task: return KRCompareTasksByDueDate(a, b, context);
    case Note: return KRCompareNotesByPinDate(a, b, context);
    default: return 0;
    }
}

int KRCompareItemsByTitle(const ManagedObject* a, const ManagedObject* b)
{
    // Case and diacritics folded the same way the predicates fold them, then compared by code
    // point: a total order.
    const int options = CaseInsensitive | DiacriticInsensitive;
    // A null object is compared as if its title were empty, so it sorts before titled ones.
    const QString x = foldString(a ? a->valueForKey(QStringLiteral("title")).toString() : QString(), options);
    const QString y = foldString(b ? b->valueForKey(QStringLiteral("title")).toString() : QString(), options);
    const int c = x.compare(y);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
