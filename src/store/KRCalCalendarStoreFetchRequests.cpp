// The fetch-request catalogue: named builders for the questions the rest of the system asks.
// Date conditions have a timed branch compared with the dates themselves and an all-day branch
// compared with the dates' floating form, since all-day items store their dates shifted to GMT.

#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalNote.h"
#include "model/KRCalTask.h"
#include "model/KRModel.h"
#include "model/KRProject.h"
#include "model/KRTag.h"
#include "objectstore/ManagedObjectContext.h"
#include "objectstore/PersistentStoreCoordinator.h"
#include "store/KRCalCalendarStoreImpl.h"

#include <QRegularExpression>

using namespace objectstore;
using platform::TimeValue;

namespace {
// typeInteger of a checklist item (a task of this type that has a parent task).
constexpr int kChecklistTaskType = 1;

QVariant date(TimeValue t) { return QVariant(t); }
QVariant floating(TimeValue t) { return QVariant(floatingTimeFromTime(t)); }
QVariant objects(const ObjectList& list) { return QVariant(objectVariantList(list)); }

const QString kEventWindow = QStringLiteral(
    "(endDateInternal >= %@ AND startDateInternal <= %@ AND isAllDay == 0) OR "
    "(endDateInternal >= %@ AND startDateInternal <= %@ AND isAllDay == 1)");
// The window with a lower bound on the start as well (the start index can then bound the scan):
// an item reaching into the window starts no earlier than the window's start less the longest span.
const QString kBoundedEventWindow = QStringLiteral(
    "(endDateInternal >= %@ AND startDateInternal <= %@ AND startDateInternal >= %@ AND isAllDay == 0) OR "
    "(endDateInternal >= %@ AND startDateInternal <= %@ AND startDateInternal >= %@ AND isAllDay == 1)");
// Covers rounding in the subtraction; the window's own conditions still decide every row.
constexpr double kSpanMargin = 1.0;
const QString kEventEntity = QStringLiteral("KRCalEvent");
const QString kStartKey = QStringLiteral("startDateInternal");
const QString kEndKey = QStringLiteral("endDateInternal");
const QString kOccurrenceWindow = QStringLiteral(
    "((endDateInternal >= %@ AND occurrenceDateInternal <= %@ AND isAllDay == 0) OR "
    "(endDateInternal >= %@ AND occurrenceDateInternal <= %@ AND isAllDay == 1))");

QString joined(const QString& a, const QString& op, const QString& b)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    return QStringLiteral("(%1) %2 (%3)").arg(a, op, b);
}
} // namespace

KRFetchRequestPtr KRCalCalendarStore::newRequest(const QString& className) const
{
    const QString entity = entityNameForClass(className);
    if (entity.isEmpty())
        return nullptr;
    auto r = std::make_shared<KRFetchRequest>(entity);
    r->setIncludesSubentities(false);
    return r;
}

KRFetchRequestPtr KRCalCalendarStore::requestWithFormat(const QString& className, const QString& format, const QVariantList& args) const
{
    auto r = newRequest(className);
    if (!r)
        return nullptr;
    if (!format.isEmpty()) {
        QString error;
        if (!r->setPredicateFormat(format, args, &error))
            KR_LOG_ERROR(QStringLiteral("fetch request for %1 with an unreadable predicate: %2").arg(className, error));
    }
    return r;
}

// ---------------------------------------------------------------- generic

KRFetchRequestPtr KRCalCalendarStore::fetchRequestForAllObjectsOfType(const QString& className, bool withSubEntities) const
{
    auto r = newRequest(className);
    if (!r)
        return nullptr;
    r->setIncludesSubentities(withSubEntities);
    r->setSortDescriptors(KRModel::defaultSortDescriptors(className));
    return r;
}

KRFetchRequestPtr KRCalCalendarStore::fetchRequestForAllObjectsOfTypeHavingATagIncludingCompleted(const QString& className, bool includingCompleted) const
{
    return requestWithFormat(className, joined(QStringLiteral("tags.@count>0"), QStringLiteral("AND"),
                                               includingCompleted ? QString() : QStringLiteral("completedDate == nil")),
                             {});
}

KRFetchRequestPtr KRCalCalendarStore::fetchRequestWithAllObjectsOfType(const QString& className, const ObjectPtr& tag, bool includingCompleted) const
{
    return requestWithFormat(className, joined(QStringLiteral("ANY tags IN (%@)"), QStringLiteral("AND"),
                                               includingCompleted ? QString() : QStringLiteral("completedDate == nil")),
                             {objects({tag})});
}

// ---------------------------------------------------------------- events

std::optional<double> KRCalCalendarStore::longestEventSpan() const
{
    const auto& ctx = managedObjectContext();
    if (!ctx || !ctx->persistentStoreCoordinator())
        return std::nullopt;
    std::optional<double> stored;
    Error e;
    if (!ctx->persistentStoreCoordinator()->longestSpan(kEventEntity, kStartKey, kEndKey, &stored, &e)) {
        KR_LOG_ERROR(QStringLiteral("longest event span unreadable, the date window scans: %1").arg(e.description()));
        return std::nullopt;
    }
    double longest = stored.value_or(0.0);
    // Unsaved events are matched in memory against the same predicate.
    for (const ObjectList& pending : {ctx->insertedObjects(), ctx->updatedObjects()})
        for (const auto& o : pending) {
            if (o->entityName() != kEventEntity)
                continue;
            const QVariant from = o->primitiveValueForKey(kStartKey);
            const QVariant to = o->primitiveValueForKey(kEndKey);
            if (!from.isNull() && !to.isNull())
                longest = std::max(longest, to.toDouble() - from.toDouble());
        }
    return longest + kSpanMargin;
}

KRFetchRequestPtr KRCalCalendarStore::eventWindowRequest(TimeValue start, TimeValue end, const QString& extraCondition) const
{
    const std::optional<double> span = longestEventSpan();
    KRFetchRequestPtr r;
    if (span)
        r = requestWithFormat(kEventEntity, joined(kBoundedEventWindow, QStringLiteral("AND"), extraCondition),
                              {date(start), date(end), date(start - *span), floating(start), floating(end), QVariant(floatingTimeFromTime(start) - *span)});
    else
        r = requestWithFormat(kEventEntity, joined(kEventWindow, QStringLiteral("AND"), extraCondition),
                              {date(start), date(end), floating(start), floating(end)});
    if (r) {
        r->eventPredicateStartDate = start;
        r->eventPredicateEndDate = end;
    }
    return r;
}

KRFetchRequestPtr KRCalCalendarStore::eventFetchRequestWithStartDate(TimeValue start, TimeValue end) const
{
    return eventWindowRequest(start, end, QString());
}

KRFetchRequestPtr KRCalCalendarStore::eventsWithAlarmsFetchRequestWithStartDate(TimeValue start, TimeValue end) const
{
    return eventWindowRequest(start, end, QStringLiteral("alarmCountInternal > 0"));
}

KRFetchRequestPtr KRCalCalendarStore::eventFetchRequestWithEventsInCalendars(const ObjectList* calendars) const
{
    if (!calendars)
        return newRequest(QStringLiteral("KRCalEvent"));
    return requestWithFormat(QStringLiteral("KRCalEvent"), QStringLiteral("calendar in (%@)"), {objects(*calendars)});
}

KRFetchRequestPtr KRCalCalendarStore::eventFetchRequestWithPossibleOccurrencesBetween(TimeValue start, TimeValue end,
                                                                                      const ObjectList* calendars) const
{
    QString format = QStringLiteral(
        "((startDateInternal <= %@ AND isAllDay == 0) OR (startDateInternal <= %@ AND isAllDay == 1)) AND recurrenceRule != nil AND "
        "(recurrenceRule.endDate == nil OR ((recurrenceRule.endDate >= %@ AND isAllDay=0) OR (recurrenceRule.endDate >= %@ AND isAllDay=1)))");
    QVariantList args{date(end), floating(end), date(start), floating(start)};
    if (calendars) {
        format = joined(format, QStringLiteral("AND"), QStringLiteral("calendar in %@"));
        args << objects(*calendars);
    }
    return requestWithFormat(QStringLiteral("KRCalEvent"), format, args);
}

KRFetchRequestPtr KRCalCalendarStore::eventOccurrenceFetchRequestForEvent(const ObjectPtr& event, TimeValue start, TimeValue end) const
{
    return requestWithFormat(QStringLiteral("KRCalEventOccurrence"), QStringLiteral("rootItem == %@ AND ") + kOccurrenceWindow,
                             {objectVariant(event), date(start), date(end), floating(start), floating(end)});
}

KRFetchRequestPtr KRCalCalendarStore::eventOccurrencesFetchRequestForEvents(const ObjectList& events, TimeValue start, TimeValue end) const
{
    return requestWithFormat(QStringLiteral("KRCalEventOccurrence"), QStringLiteral("rootItem IN (%@) AND ") + kOccurrenceWindow,
                             {objects(events), date(start), date(end), floating(start), floating(end)});
}

KRFetchRequestPtr KRCalCalendarStore::cachedEventOccurrenceFetchRequestForEvent(const ObjectPtr& event, TimeValue when) const
{
    auto r = requestWithFormat(QStringLiteral("KRCalEventOccurrence"),
                               QStringLiteral("rootItem == %@ AND ((occurrenceDateInternal == %@ AND isAllDay == 0) OR "
                                              "(occurrenceDateInternal == %@ AND isAllDay == 1))"),
                               {objectVariant(event), date(when), floating(when)});
    if (r)
        r->setIncludesPendingChanges(true);
    return r;
}

KRFetchRequestPtr KRCalCalendarStore::eventExceptionFetchRequestForEventOnOrAfterOriginalStartDateOf(const ObjectPtr& event, TimeValue when) const
{
    if (!event)
        return nullptr;
    return requestWithFormat(QStringLiteral("KRCalEventException"),
                             QStringLiteral("exceptionRoot == %@ AND ((endDateInternal >= %@ AND originalOccurrenceDateInternal <= %@ AND isAllDay == 0) OR "
                                            "(endDateInternal >= %@ AND originalOccurrenceDateInternal <= %@ AND isAllDay == 1))"),
                             {objectVariant(event), date(when), date(NSDateExtensions::distantFuture), floating(when),
                              date(NSDateExtensions::distantFuture)});
}

KRFetchRequestPtr KRCalCalendarStore::eventExceptionFetchRequestForEventOriginalStartDate(const ObjectPtr& event, TimeValue when) const
{
    if (!event)
        return nullptr;
    return requestWithFormat(QStringLiteral("KRCalEventException"),
                             QStringLiteral("exceptionRoot == %@ AND ((originalOccurrenceDateInternal == %@ AND isAllDay == 0) OR "
                                            "(originalOccurrenceDateInternal == %@ AND isAllDay == 1))"),
                             {objectVariant(event), date(when), floating(when)});
}

KRFetchRequestPtr KRCalCalendarStore::eventExceptionFetchRequestForEventsInCalendars(const ObjectList* calendars) const
{
    if (!calendars)
        return newRequest(QStringLiteral("KRCalEventException"));
    return requestWithFormat(QStringLiteral("KRCalEventException"), QStringLiteral("calendar in (%@)"), {objects(*calendars)});
}

KRFetchRequestPtr KRCalCalendarStore::cachedEKEventWithsafeExternalCalendarIdentifier(const QString& identifier) const
{
    return requestWithFormat(QStringLiteral("KRCalEventEK"), QStringLiteral("externalIdentifier = %@"), {identifier});
}

KRFetchRequestPtr KRCalCalendarStore::cachedEKCalendarFetchRequestWithCalendarIdentifier(const QString& identifier) const
{
    return requestWithFormat(QStringLiteral("KRCalCalendarEK"), QStringLiteral("externalIdentifier = %@"), {identifier});
}

// ---------------------------------------------------------------- search

QString KRCalCalendarStore::RegExForSearchString(const QString& text)
{
    // Pattern metacharacters only: quotes stay as they are for the replacements below.
    static const QString metacharacters = QStringLiteral("\\^$.|?*+()[]{}");
    QString escaped;
    for (const QChar c : text) {
        if (metacharacters.contains(c))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    QString pattern = QStringLiteral(".*\\b%1.*").arg(escaped);
    pattern.replace(QStringLiteral("'"), QStringLiteral("('|\u2019)"));
    pattern.replace(QStringLiteral("\u2019"), QStringLiteral("('|\u2019)"));
    pattern.replace(QStringLiteral("\""), QStringLiteral("(\"|\u201C)"));
    pattern.replace(QStringLiteral("\u201C"), QStringLiteral("(\"|\u201C)"));
    return pattern;
}

void KRCalCalendarStore::_updatePredicateForEventFetchRequest(KRFetchRequest& request, const QString& text, bool includeComments) const
{
    const QString pattern = RegExForSearchString(text);
    QString search = QStringLiteral(
        "title MATCHES[cd] %@ OR ANY locations.title MATCHES[cd] %@ OR ANY locations.locationDescription MATCHES[cd] %@ OR "
        "ANY tags.title MATCHES[cd] %@");
    QVariantList args{pattern, pattern, pattern, pattern};
    if (includeComments) {
        search = joined(search, QStringLiteral("OR"), QStringLiteral("notesInfo.notes CONTAINS[cd] %@ "));
        args << text;
    }
    FetchRequest searchOnly(request.entityName());
    QString error;
    if (!searchOnly.setPredicateFormat(search, args, &error)) {
        KR_LOG_ERROR(QStringLiteral("search predicate did not parse: %1").arg(error));
        return;
    }
    request.setPredicate(request.predicate() ? Predicate::andPredicate({request.predicate(), searchOnly.predicate()})
                                             : searchOnly.predicate());
}

KRFetchRequestPtr KRCalCalendarStore::eventFetchRequestWithSearchString(const QString& text, TimeValue from, TimeValue to,
                                                                        bool includeComments) const
{
    auto r = eventFetchRequestWithStartDate(from, to);
    if (!r)
        return nullptr;
    _updatePredicateForEventFetchRequest(*r, text, includeComments);
    r->searchString = text;
    r->searchComments = includeComments;
    return r;
}

KRFetchRequestPtr KRCalCalendarStore::eventFetchRequestWithSearchString(const QString& text) const
{
    const QVariantMap options = KRDefaultKeys::sharedGroupDefaults().dictionaryForKey(KRDefaultKeys::KRSearchViewOptions);
    const qint64 range = options.value(QStringLiteral("DateRange"), 3).toLongLong();
    const bool comments = options.value(QStringLiteral("Comments")).toBool();
    const TimeValue now = platform::currentTime();
    auto days = [now](int n) { return NSDateExtensions::dateByAddingDays(now, n); };
    TimeValue from = platform::noDateTime, to = platform::noDateTime;
    switch (range) {
    case 1: from = days(-1825), to = now; break;
    case 2: from = now, to = days(1825); break;
    case 3: from = days(-365), to = days(365); break;
    case 4: from = days(-730), to = days(730); break;
    case 5: from = days(-1825), to = days(1825); break;
    default:
        KR_LOG_WARN(QStringLiteral("Unexpected value for DateRange in KRSearchViewOptions (%1)").arg(range));
        // Without a range both ends are open.
        from = 0, to = 0;
        break;
    }
    return eventFetchRequestWithSearchString(text, from, to, comments);
}

KRFetchRequestPtr KRCalCalendarStore::notesFetchRequestWithSearchString(const QString& text) const
{
    return requestWithFormat(QStringLiteral("KRCalNote"),
                             QStringLiteral("title CONTAINS[cd] %@ OR notesInfo.notes CONTAINS[cd] %@ OR ANY tags.title CONTAINS[cd] %@ OR "
                                            "project.title CONTAINS[cd] %@"),
                             {text, text, text, text});
}

// ---------------------------------------------------------------- filters and notes

KRFetchRequestPtr KRCalCalendarStore::taskAndNotefetchRequestForFilter(const ObjectList* filter) const
{
    if (!filter)
        return nullptr;
    auto noTag = KRTag::NoTag();
    bool hasNoTag = false;
    ObjectList tags, calendars;
    for (const auto& o : *filter) {
        if (std::dynamic_pointer_cast<KRTag>(o)) {
            if (noTag && o->objectID() == noTag->objectID())
                hasNoTag = true;
            else
                tags.push_back(o);
        } else if (std::dynamic_pointer_cast<KRCalCalendar>(o)) {
            calendars.push_back(o);
        }
    }
    if (!hasNoTag && tags.empty() && calendars.empty())
        return nullptr;
    QString format;
    QVariantList args;
    if (!calendars.empty()) {
        format = QStringLiteral("calendar IN %@");
        args << objects(calendars);
    } else if (!tags.empty()) {
        format = QStringLiteral("ANY tags IN %@");
        args << objects(tags);
    }
    if (hasNoTag)
        format = joined(format, QStringLiteral("OR"), QStringLiteral("tags.@count == 0"));
    auto r = std::make_shared<KRFetchRequest>();
    r->setIncludesSubentities(false);
    r->setPredicateFormat(format, args);
    return r;
}

KRFetchRequestPtr KRCalCalendarStore::noteFetchRequestForFilter(const ObjectList* filter) const
{
    auto r = taskAndNotefetchRequestForFilter(filter);
    if (r)
        r->setEntityName(entityNameForClass(QStringLiteral("KRCalNote")));
    return r;
}

KRFetchRequestPtr KRCalCalendarStore::noteFetchRequestWithNotesInProject(const ObjectPtr& project) const
{
    return requestWithFormat(QStringLiteral("KRCalNote"), QStringLiteral("project == %@"), {objectVariant(project)});
}

KRFetchRequestPtr KRCalCalendarStore::noteFetchRequestHavingAProject()
{
    auto inbox = KRProject::InboxUsingCalendarStore(this);
    return requestWithFormat(QStringLiteral("KRCalNote"), QStringLiteral("project != nil AND project != %@"), {objectVariant(inbox)});
}

KRFetchRequestPtr KRCalCalendarStore::noteFetchRequestWithStarred() const
{
    return requestWithFormat(QStringLiteral("KRCalNote"), QStringLiteral("flaggedInteger == 1"), {});
}

KRFetchRequestPtr KRCalCalendarStore::noteFetchRequestWithNotesPinnedOnDateBetween(TimeValue start, TimeValue end) const
{
    return requestWithFormat(QStringLiteral("KRCalNote"), QStringLiteral("(dateToPinOnCalendar >= %@ AND dateToPinOnCalendar <= %@)"),
                             {date(start), date(end)});
}

KRFetchRequestPtr KRCalCalendarStore::noteFetchRequestWithNotesDatedBetween(TimeValue start, TimeValue end) const
{
    return requestWithFormat(QStringLiteral("KRCalNote"),
                             QStringLiteral("(createdDate >= %@ AND createdDate <= %@) OR (lastModifiedDate >= %@ AND lastModifiedDate <= %@) OR "
                                            "(dateToPinOnCalendar >= %@ AND dateToPinOnCalendar <= %@)"),
                             {date(start), date(end), date(start), date(end), date(start), date(end)});
}

// ---------------------------------------------------------------- alarm firings

KRFetchRequestPtr KRCalCalendarStore::alarmNotificationFetchRequestForDay(TimeValue day, bool includePastAlarms) const
{
    const TimeValue lower = includePastAlarms ? NSDateExtensions::beginningOfDay(day) : platform::currentTime();
    return requestWithFormat(QStringLiteral("KRAlarmNotification"),
                             QStringLiteral("dateToFire >= %@ AND dateToFire <= %@ AND localNotification != nil"),
                             {date(lower), date(NSDateExtensions::endOfDay(day))});
}

KRFetchRequestPtr KRCalCalendarStore::alarmNotificationFetchRequestForItem(const ObjectPtr& item, bool limitToFuture) const
{
    QString format = std::dynamic_pointer_cast<KRCalTask>(item) ? QStringLiteral("parentAlarm.task == %@") : QStringLiteral("ANY parentAlarm.events == %@");
    QVariantList args{objectVariant(item)};
    if (!limitToFuture) {
        format = joined(format, QStringLiteral("AND"), QStringLiteral("dateToFire > %@"));
        args << date(platform::currentTime());
    }
    return requestWithFormat(QStringLiteral("KRAlarmNotification"), format, args);
}

KRFetchRequestPtr KRCalCalendarStore::alarmNotificationFetchRequestForAlarm(const ObjectPtr& alarm, bool limitToFuture) const
{
    QString format = QStringLiteral("parentAlarm == %@");
    QVariantList args{objectVariant(alarm)};
    if (!limitToFuture) {
        format = joined(format, QStringLiteral("AND"), QStringLiteral("dateToFire > %@"));
        args << date(platform::currentTime());
    }
    return requestWithFormat(QStringLiteral("KRAlarmNotification"), format, args);
}

KRFetchRequestPtr KRCalCalendarStore::alarmNotificationFetchRequestForAlarmAndCalendarItem(const ObjectPtr& alarm, const ObjectPtr& item) const
{
    QString key;
    if (std::dynamic_pointer_cast<KRCalTask>(item))
        key = QStringLiteral("task");
    else if (std::dynamic_pointer_cast<KRCalNote>(item))
        key = QStringLiteral("note");
    else if (std::dynamic_pointer_cast<KRCalEvent>(item))
        key = QStringLiteral("event");
    if (key.isEmpty())
        return newRequest(QStringLiteral("KRAlarmNotification"));
    return requestWithFormat(QStringLiteral("KRAlarmNotification"), QStringLiteral("parentAlarm == %@ AND %1 == %@").arg(key),
                             {objectVariant(alarm), objectVariant(item)});
}

KRFetchRequestPtr KRCalCalendarStore::alarmNotificationFetchRequestWithAlarmsNeedingToBeSyncedWithMaxAvailable(int count) const
{
    const TimeValue now = platform::currentTime();
    auto r = requestWithFormat(QStringLiteral("KRAlarmNotification"),
                               QStringLiteral("localNotification == nil AND dateToFire >= %@ AND dateToFire <= %@"),
                               {date(now - 259200), date(now + 259200)});
    if (r) {
        r->setSortDescriptors({SortDescriptor(QStringLiteral("dateToFire"), true)});
        r->setFetchLimit(count);
    }
    return r;
}

KRFetchRequestPtr KRCalCalendarStore::alarmNotificationFetchRequestWithAlarmsBetween(TimeValue start, TimeValue end) const
{
    return requestWithFormat(QStringLiteral("KRAlarmNotification"), QStringLiteral("dateToFire >= %@ AND dateToFire <= %@"),
                             {date(start), date(end)});
}

KRFetchRequestPtr KRCalCalendarStore::contextFetchRequestForContextsWithLocation() const
{
    return requestWithFormat(QStringLiteral("KRContext"), QStringLiteral("locations.@count == 0"), {});
}

KRFetchRequestPtr KRCalCalendarStore::locationFetchRequestForMonitoredLocations() const
{
    return requestWithFormat(QStringLiteral("KRLocation"),
                             QStringLiteral("((proximity > 0 AND locationNotificationRadius != -1) OR beacon != nil) AND "
                                            "(task != nil OR context != nil OR savedFilter != nil)"),
                             {});
}

// ---------------------------------------------------------------- sync records

KRFetchRequestPtr KRCalCalendarStore::syncInfoFetchRequestForAccount(const ObjectPtr& account) const
{
    auto r = requestWithFormat(QStringLiteral("KRAbstractSyncInfo"), QStringLiteral("account == %@"), {objectVariant(account)});
    if (r) {
        r->setIncludesSubentities(true);
        r->setIncludesPendingChanges(false);
    }
    return r;
}

QString KRCalCalendarStore::syncInfoClassForClass(const QString& className)
{
    static const QList<QPair<QString, QString>> table{
        {QStringLiteral("KRCalEvent"), QStringLiteral("KRCalEventSyncInfo")},
        {QStringLiteral("KRCalTask"), QStringLiteral("KRCalTaskSyncInfo")},
        {QStringLiteral("KRCalNote"), QStringLiteral("KRCalNoteSyncInfo")},
        {QStringLiteral("KRContext"), QStringLiteral("KRContextSyncInfo")},
        {QStringLiteral("KRBeacon"), QStringLiteral("KRBeaconSyncInfo")},
        {QStringLiteral("KRCalCalendar"), QStringLiteral("KRCalendarSyncInfo")},
        {QStringLiteral("KRLocation"), QStringLiteral("KRLocationSyncInfo")},
        {QStringLiteral("KRTag"), QStringLiteral("KRTagSyncInfo")},
        {QStringLiteral("KRSmartGroup"), QStringLiteral("KRSmartGroupSyncInfo")},
        {QStringLiteral("KRCalAlarm"), QStringLiteral("KRAlarmSyncInfo")},
        {QStringLiteral("KRCalAttendee"), QStringLiteral("KRAttendeeSyncInfo")},
        {QStringLiteral("KRCalAttachmentInfo"), QStringLiteral("KRCalAttachmentSyncInfo")},
    };
    const auto model = KRModel::model();
    const auto* entity = model ? model->entity(className) : nullptr;
    for (const auto& [item, info] : table) {
        const auto* base = model ? model->entity(item) : nullptr;
        if (entity && base && entity->isKindOfEntity(base))
            return info;
    }
    return QStringLiteral("KRAbstractSyncInfo");
}

namespace {
// "objectType == %@" for each class, joined by OR, in list order.
QString anyOfTypes(const QStringList& classNames, QVariantList& args)
{
    QStringList parts;
    for (const QString& c : classNames) {
        parts << QStringLiteral("objectType == %@");
        args << c;
    }
    return parts.join(QStringLiteral(" OR "));
}

KRFetchRequestPtr syncRecords(KRFetchRequestPtr r, bool pending)
{
    if (r) {
        r->setIncludesSubentities(true);
        r->setIncludesPendingChanges(pending);
    }
    return r;
}
} // namespace

KRFetchRequestPtr KRCalCalendarStore::syncInfoFetchRequestForAccountUID(const ObjectPtr& account, const QString& uid,
                                                                        const QString& className) const
{
    if (className.isEmpty())
        return syncRecords(requestWithFormat(QStringLiteral("KRAbstractSyncInfo"), QStringLiteral("uid == %@ AND account == %@"),
                                             {uid, objectVariant(account)}),
                           true);
    return syncRecords(requestWithFormat(QStringLiteral("KRAbstractSyncInfo"), QStringLiteral("uid == %@ AND account == %@ AND objectType == %@"),
                                         {uid, objectVariant(account), className}),
                       true);
}

KRFetchRequestPtr KRCalCalendarStore::syncInfoFetchRequestForChangedObjectsOfType(const QString& className, const ObjectPtr& account) const
{
    return syncRecords(requestWithFormat(syncInfoClassForClass(className),
                                         QStringLiteral("needsSync == 1 AND account == %@ AND uid <> nil AND objectType == %@"),
                                         {objectVariant(account), className}),
                       false);
}

KRFetchRequestPtr KRCalCalendarStore::syncInfoFetchRequestForChangedObjectsOfTypes(const QStringList& classNames, const ObjectPtr& account) const
{
    if (classNames.isEmpty())
        return nullptr;
    QVariantList args{objectVariant(account)};
    const QString types = anyOfTypes(classNames, args);
    return syncRecords(requestWithFormat(syncInfoClassForClass(classNames.first()),
                                         joined(QStringLiteral("needsSync == 1 AND account == %@ AND uid <> nil"), QStringLiteral("AND"), types), args),
                       false);
}

KRFetchRequestPtr KRCalCalendarStore::syncInfoFetchRequestForNewObjectsOfType(const QString& className, const ObjectPtr& account) const
{
    const auto model = KRModel::model();
    if (!model || !model->entity(className)) {
        KR_LOG_WARN(QStringLiteral("syncInfoFetchRequestForNewObjectsOfType: %1 is not a stored class").arg(className));
        return nullptr;
    }
    return syncRecords(requestWithFormat(syncInfoClassForClass(className),
                                         QStringLiteral("objectType == %@ AND account == %@ AND uid == nil AND needsSync == 1"),
                                         {className, objectVariant(account)}),
                       false);
}

KRFetchRequestPtr KRCalCalendarStore::syncInfoFetchRequestForPendingObjectsOnAccount(const ObjectPtr& account) const
{
    return syncRecords(requestWithFormat(QStringLiteral("KRAbstractSyncInfo"), QStringLiteral("pendingSync == 1 AND account == %@"),
                                         {objectVariant(account)}),
                       false);
}

KRFetchRequestPtr KRCalCalendarStore::syncInfoFetchRequestForObjectsOfType(const QString& className, const ObjectPtr& account) const
{
    return syncRecords(requestWithFormat(syncInfoClassForClass(className), QStringLiteral("objectType == %@ AND account == %@"),
                                         {className, objectVariant(account)}),
                       false);
}

KRFetchRequestPtr KRCalCalendarStore::syncInfoFetchRequestForDeletedObjectsOfType(const QString& className, const ObjectPtr& account) const
{
    return syncRecords(requestWithFormat(QStringLiteral("KRDeletedItem"), QStringLiteral("objectType == %@ AND account == %@"),
                                         {className, objectVariant(account)}),
                       false);
}

KRFetchRequestPtr KRCalCalendarStore::syncInfoFetchRequestForDeletedObjectsOfTypes(const QStringList& classNames, const ObjectPtr& account) const
{
    if (classNames.isEmpty())
        return nullptr;
    QVariantList args{objectVariant(account)};
    const QString types = anyOfTypes(classNames, args);
    return syncRecords(requestWithFormat(QStringLiteral("KRDeletedItem"), joined(QStringLiteral("account == %@"), QStringLiteral("AND"), types), args),
                       false);
}

// ---------------------------------------------------------------- tasks and projects

namespace {
QString completion(const QString& format, bool includingCompleted)
{
    return includingCompleted ? format : joined(format, QStringLiteral("AND"), QStringLiteral("completedDate == nil"));
}
} // namespace

PredicatePtr KRCalCalendarStore::predicateAddedForChecklistWithPredicate(const PredicatePtr& predicate)
{
    // Checklist items are tasks of type 1 with a parent; task lists show their parents only.
    static const PredicatePtr notChecklistItem =
        Predicate::fromFormat(QStringLiteral("typeInteger == nil OR NOT (typeInteger == %@ AND parentTask <> nil)"), {kChecklistTaskType});
    return predicate ? Predicate::andPredicate({notChecklistItem, predicate}) : notChecklistItem;
}

KRFetchRequestPtr KRCalCalendarStore::taskRequest(const QString& format, const QVariantList& args, bool excludeChecklist) const
{
    auto r = requestWithFormat(QStringLiteral("KRCalTask"), format, args);
    if (r && excludeChecklist)
        r->setPredicate(predicateAddedForChecklistWithPredicate(r->predicate()));
    return r;
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestWithTasksInCalendars(const ObjectList* calendars, bool includingCompleted) const
{
    QVariantList args;
    QString format;
    if (calendars) {
        format = QStringLiteral("calendar in %@");
        args << objects(*calendars);
    }
    return taskRequest(completion(format, includingCompleted), args, true);
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestWithTasksDueBetween(TimeValue start, TimeValue end, bool includingCompleted,
                                                                          const ObjectList* calendars) const
{
    QString format = QStringLiteral("(endDateInternal >= %@ AND endDateInternal <= %@ AND isAllDay == 0) OR "
                                    "(endDateInternal >= %@ AND endDateInternal <= %@ AND isAllDay == 1)");
    QVariantList args{date(start), date(end), date(NSDateExtensions::adjustedToGMT(start)), date(NSDateExtensions::adjustedToGMT(end))};
    if (calendars) {
        format = joined(format, QStringLiteral("AND"), QStringLiteral("calendar in %@"));
        args << objects(*calendars);
    }
    if (includingCompleted) {
        format = joined(format, QStringLiteral("OR"), QStringLiteral("completedDate >= %@ AND completedDate <= %@"));
        args << date(start) << date(end);
    } else {
        format = completion(format, false);
    }
    return taskRequest(format, args, true);
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestWithExternalIdentifier(const QString& identifier) const
{
    return taskRequest(QStringLiteral("externalIdentifier == %@"), {identifier}, false);
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestForAllReminders() const
{
    return taskRequest(QStringLiteral("isEKReminder = YES"), {}, false);
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestWithTasksInProject(const ObjectPtr& project, bool includingCompleted) const
{
    return taskRequest(completion(QStringLiteral("project == %@"), includingCompleted), {objectVariant(project)}, true);
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestWithStarredIncludingCompleted(bool includingCompleted) const
{
    return taskRequest(completion(QStringLiteral("flaggedInteger == 1"), includingCompleted), {}, true);
}

KRFetchRequestPtr KRCalCalendarStore::projectFetchRequestIncludingClosedProjects(bool includingClosed) const
{
    return requestWithFormat(QStringLiteral("KRProject"), includingClosed ? QString() : QStringLiteral("completedDate == nil"), {});
}

KRFetchRequestPtr KRCalCalendarStore::unsyncedProjectFetchRequestIncludingClosedProjects(bool includingClosed) const
{
    return requestWithFormat(QStringLiteral("KRProject"),
                             includingClosed ? QStringLiteral("syncAccounts.@count == 0")
                                             : QStringLiteral("completedDate == nil && syncAccounts.@count == 0"),
                             {});
}

namespace {
QVariant adjusted(TimeValue t) { return QVariant(NSDateExtensions::adjustedToGMT(t)); }

// "… AND calendar in %@" when calendars are given.
void inCalendars(QString& format, QVariantList& args, const ObjectList* calendars)
{
    if (!calendars)
        return;
    format = joined(format, QStringLiteral("AND"), QStringLiteral("calendar in %@"));
    args << objects(*calendars);
}

// With completed tasks: OR completed inside the range; without: AND not completed.
void completedInRange(QString& format, QVariantList& args, bool includingCompleted, TimeValue start, TimeValue end)
{
    if (includingCompleted) {
        format = joined(format, QStringLiteral("OR"), QStringLiteral("completedDate >= %@ AND completedDate <= %@"));
        args << date(start) << date(end);
    } else {
        format = joined(format, QStringLiteral("AND"), QStringLiteral("completedDate == nil"));
    }
}

const QString kInProgressOnDate = QStringLiteral(
    "startDateInternal == nil OR (startDateInternal <= %@ AND startDateIncludesTimeInteger == 1) OR "
    "(startDateInternal <= %@ AND startDateIncludesTimeInteger == 0)");
} // namespace

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestWithTasksDueBefore(TimeValue when, bool includingCompleted, const ObjectList* calendars) const
{
    QString format = QStringLiteral("(endDateInternal < %@ AND isAllDay == 0) OR (endDateInternal < %@ AND isAllDay == 1)");
    QVariantList args{date(when), adjusted(when)};
    inCalendars(format, args, calendars);
    return taskRequest(completion(format, includingCompleted), args, true);
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestWithTasksUndatedWithCalendars(const ObjectList* calendars, bool includingCompleted) const
{
    QString format = QStringLiteral("endDateInternal == nil AND startDateInternal == nil");
    QVariantList args;
    inCalendars(format, args, calendars);
    return taskRequest(completion(format, includingCompleted), args, true);
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestWithTasksStartingBetween(TimeValue start, TimeValue end, const ObjectList* calendars) const
{
    QString format = QStringLiteral(
        "((startDateInternal >= %@ AND startDateInternal <= %@ AND startDateIncludesTimeInteger == 1) OR "
        "(startDateInternal >= %@ AND startDateInternal <= %@ AND startDateIncludesTimeInteger == 0)) AND completedDate == nil");
    QVariantList args{date(start), date(end), floating(start), floating(end)};
    inCalendars(format, args, calendars);
    return taskRequest(format, args, true);
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestWithTasksInProgressBetween(TimeValue start, TimeValue end, bool includingCompleted,
                                                                                 const ObjectList* calendars) const
{
    const TimeValue today = NSDateExtensions::beginningOfDay(platform::currentTime());
    // Tasks that span part of the window; from today on, tasks without a start that are due in
    // or after it too. Those are one part with the spanning ones (the same due-date bound), not
    // a part of their own: SQLite would serve such a part by the start date's index and read
    // every task without a start, most tasks of a large store, where the due date's index reads
    // only the tasks due from the window on.
    const QString started = end >= today ? QStringLiteral("(startDateInternal <= %@ OR startDateInternal == nil)")
                                         : QStringLiteral("startDateInternal <= %@");
    QString format = QStringLiteral(
        "((%1 AND endDateInternal >= %@ AND isAllDay == 0) OR (%1 AND endDateInternal >= %@ AND isAllDay == 1))\t\tOR\t\t\t"
        "(((endDateInternal <= %@ AND isAllDay == 0) OR (endDateInternal <= %@ AND isAllDay == 1)) AND %@ >= %@ AND %@ <= %@ AND completedDate == nil)\t\tOR\t\t"
        "((endDateInternal == nil AND startDateInternal <= %@ AND startDateIncludesTimeInteger == 1) OR "
        "(endDateInternal == nil AND startDateInternal <= %@ AND startDateIncludesTimeInteger == 0))").arg(started);
    QVariantList args{date(end),   date(start), adjusted(end), adjusted(start), date(today), adjusted(today),
                      date(today), date(start), date(today),   date(end),       date(end),   adjusted(end)};
    inCalendars(format, args, calendars);
    completedInRange(format, args, includingCompleted, start, end);
    return taskRequest(format, args, true);
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestWithTasksInProgressOnDate(TimeValue day, bool includingCompleted,
                                                                                const ObjectList* calendars) const
{
    QString format = kInProgressOnDate;
    QVariantList args{date(NSDateExtensions::endOfDay(day)), adjusted(day)};
    inCalendars(format, args, calendars);
    completedInRange(format, args, includingCompleted, NSDateExtensions::beginningOfDay(day), NSDateExtensions::endOfDay(day));
    return taskRequest(format, args, true);
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestWithTasksCompletedSince(TimeValue since, const ObjectList* calendars) const
{
    const bool always = since <= NSDateExtensions::distantPast;
    QString format = always ? QStringLiteral("completedDate != nil") : QStringLiteral("completedDate >= %@");
    QVariantList args;
    if (!always)
        args << date(since);
    inCalendars(format, args, calendars);
    return taskRequest(format, args, true);
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestWithTasksCompletedBetween(TimeValue start, TimeValue end, const ObjectList* calendars) const
{
    QString format = QStringLiteral("completedDate >= %@ AND completedDate <= %@");
    QVariantList args{date(start), date(end)};
    inCalendars(format, args, calendars);
    return taskRequest(format, args, true);
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestForCalendarViewsShowingTasksBetween(TimeValue start, TimeValue end) const
{
    auto& settings = KRDefaultKeys::sharedGroupDefaults();
    const qint64 style = settings.hasValueForKey(QStringLiteral("KRTasksShowInCalendarStyle"))
                             ? settings.integerForKey(QStringLiteral("KRTasksShowInCalendarStyle"))
                             : 1;
    const bool showCompleted = settings.hasValueForKey(QStringLiteral("KRTasksCalendarShowCompletedTasks"))
                                   ? settings.boolForKey(QStringLiteral("KRTasksCalendarShowCompletedTasks"))
                                   : true;
    const TimeValue wideStart = start - 86400.0, wideEnd = end + 86400.0;
    const TimeValue now = platform::currentTime();
    const bool nowInside = now >= wideStart && now <= wideEnd;
    auto* store = defaultCalendarStore();
    const KRCalCalendarStore* builder = store ? store : this;
    KRFetchRequestPtr r;
    if (style != 1 || (showCompleted && nowInside))
        r = builder->taskFetchRequestWithTasksInProgressBetween(start, end, showCompleted, nullptr);
    else if (nowInside)
        r = builder->taskFetchRequestWithTasksDueBefore(wideEnd, false, nullptr);
    else
        r = builder->taskFetchRequestWithTasksDueBetween(wideStart, wideEnd, showCompleted, nullptr);
    if (r)
        r->setRelationshipKeyPathsForPrefetching({QStringLiteral("tags")});
    return r;
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestForAllTasksInSeries(const ObjectPtr& firstTask) const
{
    return taskRequest(QStringLiteral("rootItem == %@"), {objectVariant(firstTask)}, true);
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestWithTasksInInboxIncludingCompleted(bool includingCompleted)
{
    auto inbox = KRProject::InboxUsingCalendarStore(this);
    return taskRequest(completion(QStringLiteral("project == %@"), includingCompleted), {objectVariant(inbox)}, true);
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestForTasksHavingAProjectIncludingCompleted(bool includingCompleted)
{
    auto inbox = KRProject::InboxUsingCalendarStore(this);
    return taskRequest(completion(QStringLiteral("project != nil AND project != %@"), includingCompleted), {objectVariant(inbox)}, true);
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestForTasksHavingAContextIncludingCompleted(bool includingCompleted) const
{
    return taskRequest(completion(QStringLiteral("context != nil"), includingCompleted), {}, true);
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestWithTasksInContext(const ObjectPtr& context, bool includingCompleted, bool inProgressOnly) const
{
    QString format = completion(QStringLiteral("context == %@"), includingCompleted);
    QVariantList args{objectVariant(context)};
    auto r = taskRequest(format, args, true);
    if (r && inProgressOnly) {
        auto progress = taskFetchRequestWithTasksInProgressOnDate(platform::currentTime(), includingCompleted, nullptr);
        if (progress && progress->predicate())
            r->setPredicate(Predicate::andPredicate({r->predicate(), progress->predicate()}));
    }
    return r;
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestWithAction(int action, bool includingCompleted) const
{
    return taskRequest(completion(QStringLiteral("actionInteger == %@"), includingCompleted), {action}, true);
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestForFilter(const ObjectList* filter) const
{
    auto r = taskAndNotefetchRequestForFilter(filter);
    if (r)
        r->setEntityName(entityNameForClass(QStringLiteral("KRCalTask")));
    return r;
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestWithParent(const ObjectPtr& parent, bool includeCompletedChildren) const
{
    return taskRequest(completion(QStringLiteral("parentTask == %@ AND isEKReminder == NO"), includeCompletedChildren),
                       {parent ? objectVariant(parent) : QVariant()}, false);
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestWithSearchString(const QString& text, bool includeComments, bool includeCompletedTasks) const
{
    const QString pattern = RegExForSearchString(text);
    QString format = QStringLiteral(
        "title MATCHES[cd] %@ OR ANY tags.title MATCHES[cd] %@ OR project.title MATCHES[cd] %@ OR context.title MATCHES[cd] %@ OR "
        "ANY locations.title MATCHES[cd] %@ OR ANY locations.locationDescription MATCHES[cd] %@");
    QVariantList args{pattern, pattern, pattern, pattern, pattern, pattern};
    if (includeComments) {
        format = joined(format, QStringLiteral("OR"), QStringLiteral("notesInfo.notes CONTAINS[cd] %@ "));
        args << text;
    }
    return taskRequest(completion(format, includeCompletedTasks), args, false);
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestWithSearchString(const QString& text) const
{
    const QVariantMap options = KRDefaultKeys::sharedGroupDefaults().dictionaryForKey(KRDefaultKeys::KRSearchViewOptions);
    return taskFetchRequestWithSearchString(text, options.value(QStringLiteral("Comments")).toBool(),
                                            options.value(QStringLiteral("CompletedTasks")).toBool());
}
