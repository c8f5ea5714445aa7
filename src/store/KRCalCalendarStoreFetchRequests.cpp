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
// Takes the same instant as date() but shifts it to the floating form, so a window condition
// passes each bound twice: once for the timed branch and once for the all-day branch. Passing the
// plain date to the all-day branch would move its limit by the zone's offset and catch or lose
// items at the edges of the window.
QVariant floating(TimeValue t) { return QVariant(floatingTimeFromTime(t)); }
QVariant objects(const ObjectList& list) { return QVariant(objectVariantList(list)); }

// An overlap test with both ends inclusive: the event ends at or after the window's start and
// starts at or before its end. For a window of 100 to 200, an event from 50 to 100 matches, and
// one that starts at 201 does not. The text has no parentheses around the whole OR, so further
// conditions have to be added through joined().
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
// Unlike kEventWindow, this text carries its own outer parentheses, because the occurrence
// requests put "rootItem ... AND " in front of it by plain concatenation. AND binds tighter than
// OR, so without them the all-day branch would match occurrences of every event. The upper bound
// tests the occurrence's date rather than a start date.
const QString kOccurrenceWindow = QStringLiteral(
    "((endDateInternal >= %@ AND occurrenceDateInternal <= %@ AND isAllDay == 0) OR "
    "(endDateInternal >= %@ AND occurrenceDateInternal <= %@ AND isAllDay == 1))");

// Combines two conditions, with each side in parentheses so that an OR inside one side cannot leak
// into the other. "a OR b" joined by AND with "c" gives "(a OR b) AND (c)", where plain text would
// read as a OR (b AND c). An empty side drops out together with the operator, which lets callers
// pass an optional condition as an empty string. The %@ placeholders stay in text order, so the
// arguments of b must follow those of a.
QString joined(const QString& a, const QString& op, const QString& b)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    return QStringLiteral("(%1) %2 (%3)").arg(a, op, b);
}
} // namespace

KRFetchRequestPtr KRCalCalendarStore::Internals::newRequest(const KRCalCalendarStore& self, const QString& className)
{
    // A class name without an entity gives a null request. The builders pass that null on, so each
    // step that sets something on a request tests it first.
    const QString entity = self.entityNameForClass(className);
    if (entity.isEmpty())
        return nullptr;
    auto r = std::make_shared<KRFetchRequest>(entity);
    // Subentities are off for requests built here. A builder that needs them, such as those for
    // the sync records, has to turn them on again afterwards.
    r->setIncludesSubentities(false);
    return r;
}

// The base of nearly all the builders: args fill the %@ placeholders from left to right, so the
// order of the list has to follow the text of the format. An empty format sets no predicate, and
// the request then asks for all rows of the entity. A format that does not parse is logged, and
// the request is still returned.
KRFetchRequestPtr KRCalCalendarStore::Internals::requestWithFormat(const KRCalCalendarStore& self, const QString& className, const QString& format, const QVariantList& args)
{
    auto r = Internals::newRequest(self, className);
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
    auto r = Internals::newRequest(*this, className);
    if (!r)
        return nullptr;
    r->setIncludesSubentities(withSubEntities);
    r->setSortDescriptors(KRModel::defaultSortDescriptors(className));
    return r;
}

// The completed condition goes in as an empty string when completed items are wanted, and joined()
// then returns the tag condition alone. The class asked for must have both tags and completedDate
// if includingCompleted is false.
KRFetchRequestPtr KRCalCalendarStore::fetchRequestForAllObjectsOfTypeHavingATagIncludingCompleted(const QString& className, bool includingCompleted) const
{
    return Internals::requestWithFormat(*this, className, joined(QStringLiteral("tags.@count>0"), QStringLiteral("AND"),
                                               includingCompleted ? QString() : QStringLiteral("completedDate == nil")),
                             {});
}

KRFetchRequestPtr KRCalCalendarStore::fetchRequestWithAllObjectsOfType(const QString& className, const ObjectPtr& tag, bool includingCompleted) const
{
    return Internals::requestWithFormat(*this, className, joined(QStringLiteral("ANY tags IN (%@)"), QStringLiteral("AND"),
                                               includingCompleted ? QString() : QStringLiteral("completedDate == nil")),
                             {objects({tag})});
}

// ---------------------------------------------------------------- events

std::optional<double> KRCalCalendarStore::Internals::longestEventSpan(const KRCalCalendarStore& self)
{
    // Finds how far before a window an event can start and still reach into it. The result is
    // empty when there is no context or coordinator, or when the stored spans cannot be read.
    // eventWindowRequest then uses the window without a lower bound on the start, which gives the
    // same events at the cost of a longer scan.
    const auto& ctx = self.managedObjectContext();
    if (!ctx || !ctx->persistentStoreCoordinator())
        return std::nullopt;
    std::optional<double> stored;
    Error e;
    if (!ctx->persistentStoreCoordinator()->longestSpan(kEventEntity, kStartKey, kEndKey, &stored, &e)) {
        KR_LOG_ERROR(QStringLiteral("longest event span unreadable, the date window scans: %1").arg(e.description()));
        return std::nullopt;
    }
    // No stored span counts as 0, so a store without events still gets a bound, made of the margin
    // and whatever is unsaved.
    double longest = stored.value_or(0.0);
    // Unsaved events are matched in memory against the same predicate.
    for (const ObjectList& pending : {ctx->insertedObjects(), ctx->updatedObjects()})
        for (const auto& o : pending) {
            // The exact entity name is enough here, because the window request leaves subentities
            // out as well.
            if (o->entityName() != kEventEntity)
                continue;
            const QVariant from = o->primitiveValueForKey(kStartKey);
            const QVariant to = o->primitiveValueForKey(kEndKey);
            // An event that lacks either date has no span and cannot lengthen the result. With a
            // stored longest span of 3600 seconds and an unsaved event of 7200, the function
            // returns 7201. If the unsaved event were left out, the bound would be 3601, and that
            // event could be missed in a window that it reaches only with its last hour.
            if (!from.isNull() && !to.isNull())
                longest = std::max(longest, to.toDouble() - from.toDouble());
        }
    return longest + kSpanMargin;
}

// The base of the event window requests, including alarms and search. With a known span it adds a
// lower bound on the start: for a window starting at 10000 and a span of 3601, events must start
// at or after 6399. The bound cannot lose an event, since one starting earlier would have to be
// longer than the longest known span to reach the window. The extra condition is ANDed to the
// whole window, and its text must hold no placeholders because no argument is passed for it.
KRFetchRequestPtr KRCalCalendarStore::Internals::eventWindowRequest(const KRCalCalendarStore& self, TimeValue start, TimeValue end, const QString& extraCondition)
{
    const std::optional<double> span = Internals::longestEventSpan(self);
    KRFetchRequestPtr r;
    if (span)
        r = Internals::requestWithFormat(self, kEventEntity, joined(kBoundedEventWindow, QStringLiteral("AND"), extraCondition),
                              {date(start), date(end), date(start - *span), floating(start), floating(end), QVariant(floatingTimeFromTime(start) - *span)});
    else
        r = Internals::requestWithFormat(self, kEventEntity, joined(kEventWindow, QStringLiteral("AND"), extraCondition),
                              {date(start), date(end), floating(start), floating(end)});
    if (r) {
        // The request keeps the window as it was asked for, not the start lowered by the span, so
        // a reader of these fields sees the real limits.
        r->eventPredicateStartDate = start;
        r->eventPredicateEndDate = end;
    }
    return r;
}

KRFetchRequestPtr KRCalCalendarStore::eventFetchRequestWithStartDate(TimeValue start, TimeValue end) const
{
    return Internals::eventWindowRequest(*this, start, end, QString());
}

KRFetchRequestPtr KRCalCalendarStore::Internals::eventsWithAlarmsFetchRequestWithStartDate(const KRCalCalendarStore& self, TimeValue start, TimeValue end)
{
    return Internals::eventWindowRequest(self, start, end, QStringLiteral("alarmCountInternal > 0"));
}

// A null pointer and an empty list mean different things: null asks for the events of all
// calendars, while an empty list still sets the calendar condition.
KRFetchRequestPtr KRCalCalendarStore::eventFetchRequestWithEventsInCalendars(const ObjectList* calendars) const
{
    if (!calendars)
        return Internals::newRequest(*this, QStringLiteral("KRCalEvent"));
    return Internals::requestWithFormat(*this, QStringLiteral("KRCalEvent"), QStringLiteral("calendar in (%@)"), {objects(*calendars)});
}

// Finds recurring events that might have an occurrence in the window; the rule itself is not
// expanded here. The event must have begun by the window's end, and its rule must have no end date
// or one at or after the window's start. An event repeating from January with a rule ending in
// March is returned for a window in February but not for one in April.
KRFetchRequestPtr KRCalCalendarStore::Internals::eventFetchRequestWithPossibleOccurrencesBetween(const KRCalCalendarStore& self, TimeValue start, TimeValue end,
                                                                                      const ObjectList* calendars)
{
    QString format = QStringLiteral(
        "((startDateInternal <= %@ AND isAllDay == 0) OR (startDateInternal <= %@ AND isAllDay == 1)) AND recurrenceRule != nil AND "
        "(recurrenceRule.endDate == nil OR ((recurrenceRule.endDate >= %@ AND isAllDay=0) OR (recurrenceRule.endDate >= %@ AND isAllDay=1)))");
    // The window's end comes first, because the first two placeholders test the event's start and
    // the last two test the rule's end. A calendar list is the last condition, so its argument is
    // appended after these.
    QVariantList args{date(end), floating(end), date(start), floating(start)};
    if (calendars) {
        format = joined(format, QStringLiteral("AND"), QStringLiteral("calendar in %@"));
        args << objects(*calendars);
    }
    return Internals::requestWithFormat(self, QStringLiteral("KRCalEvent"), format, args);
}

KRFetchRequestPtr KRCalCalendarStore::Internals::eventOccurrenceFetchRequestForEvent(const KRCalCalendarStore& self, const ObjectPtr& event, TimeValue start, TimeValue end)
{
    return Internals::requestWithFormat(self, QStringLiteral("KRCalEventOccurrence"), QStringLiteral("rootItem == %@ AND ") + kOccurrenceWindow,
                             {objectVariant(event), date(start), date(end), floating(start), floating(end)});
}

KRFetchRequestPtr KRCalCalendarStore::Internals::eventOccurrencesFetchRequestForEvents(const KRCalCalendarStore& self, const ObjectList& events, TimeValue start, TimeValue end)
{
    return Internals::requestWithFormat(self, QStringLiteral("KRCalEventOccurrence"), QStringLiteral("rootItem IN (%@) AND ") + kOccurrenceWindow,
                             {objects(events), date(start), date(end), floating(start), floating(end)});
}

// Looks up the occurrence at exactly this moment, with equality and not a range, so the caller has
// to pass the very date the occurrence was stored with.
KRFetchRequestPtr KRCalCalendarStore::Internals::cachedEventOccurrenceFetchRequestForEvent(const KRCalCalendarStore& self, const ObjectPtr& event, TimeValue when)
{
    auto r = Internals::requestWithFormat(self, QStringLiteral("KRCalEventOccurrence"),
                               QStringLiteral("rootItem == %@ AND ((occurrenceDateInternal == %@ AND isAllDay == 0) OR "
                                              "(occurrenceDateInternal == %@ AND isAllDay == 1))"),
                               {objectVariant(event), date(when), floating(when)});
    if (r)
        r->setIncludesPendingChanges(true);
    return r;
}

// A row is kept or dropped by the exception's own end, not by its original date: an exception
// moved from before the given time to after it is still found. The distant future serves as an
// upper limit on the original date that leaves it open in practice. A null event gives a null
// request.
KRFetchRequestPtr KRCalCalendarStore::Internals::eventExceptionFetchRequestForEventOnOrAfterOriginalStartDateOf(const KRCalCalendarStore& self, const ObjectPtr& event, TimeValue when)
{
    if (!event)
        return nullptr;
    return Internals::requestWithFormat(self, QStringLiteral("KRCalEventException"),
                             QStringLiteral("exceptionRoot == %@ AND ((endDateInternal >= %@ AND originalOccurrenceDateInternal <= %@ AND isAllDay == 0) OR "
                                            "(endDateInternal >= %@ AND originalOccurrenceDateInternal <= %@ AND isAllDay == 1))"),
                             {objectVariant(event), date(when), date(NSDateExtensions::distantFuture), floating(when),
                              date(NSDateExtensions::distantFuture)});
}

// Finds the exception that replaces one given occurrence. It compares the original date exactly,
// so the exception is still found after the event itself has been moved to another time. A null
// event gives a null request.
KRFetchRequestPtr KRCalCalendarStore::Internals::eventExceptionFetchRequestForEventOriginalStartDate(const KRCalCalendarStore& self, const ObjectPtr& event, TimeValue when)
{
    if (!event)
        return nullptr;
    return Internals::requestWithFormat(self, QStringLiteral("KRCalEventException"),
                             QStringLiteral("exceptionRoot == %@ AND ((originalOccurrenceDateInternal == %@ AND isAllDay == 0) OR "
                                            "(originalOccurrenceDateInternal == %@ AND isAllDay == 1))"),
                             {objectVariant(event), date(when), floating(when)});
}

KRFetchRequestPtr KRCalCalendarStore::eventExceptionFetchRequestForEventsInCalendars(const ObjectList* calendars) const
{
    if (!calendars)
        return Internals::newRequest(*this, QStringLiteral("KRCalEventException"));
    return Internals::requestWithFormat(*this, QStringLiteral("KRCalEventException"), QStringLiteral("calendar in (%@)"), {objects(*calendars)});
}

KRFetchRequestPtr KRCalCalendarStore::cachedEKEventWithsafeExternalCalendarIdentifier(const QString& identifier) const
{
    return Internals::requestWithFormat(*this, QStringLiteral("KRCalEventEK"), QStringLiteral("externalIdentifier = %@"), {identifier});
}

KRFetchRequestPtr KRCalCalendarStore::Internals::cachedEKCalendarFetchRequestWithCalendarIdentifier(const KRCalCalendarStore& self, const QString& identifier)
{
    return Internals::requestWithFormat(self, QStringLiteral("KRCalCalendarEK"), QStringLiteral("externalIdentifier = %@"), {identifier});
}

// ---------------------------------------------------------------- search

QString KRCalCalendarStore::RegExForSearchString(const QString& text)
{
    // Pattern metacharacters only: quotes stay as they are for the replacements below.
    static const QString metacharacters = QStringLiteral("\\^$.|?*+()[]{}");
    // Escaping has to come before the quote replacements below, because those insert parentheses
    // and bars that must keep their meaning in the pattern. The text "C++" becomes "C\+\+" here,
    // and each plus is then searched for as a character.
    QString escaped;
    for (const QChar c : text) {
        if (metacharacters.contains(c))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    // MATCHES compares the whole string, so the pattern needs ".*" on both sides to find text in
    // the middle of a title. The word boundary in front makes the text match from the beginning of
    // a word: "cal" finds "My calendar" but not "local".
    QString pattern = QStringLiteral(".*\\b%1.*").arg(escaped);
    // Lets a straight or a curly quote in the text find either form. The second replacement also
    // rewrites the curly apostrophe that the first one has just inserted, so the groups nest, but
    // the accepted characters stay the same two. The double quotes below work in the same way.
    pattern.replace(QStringLiteral("'"), QStringLiteral("('|\u2019)"));
    pattern.replace(QStringLiteral("\u2019"), QStringLiteral("('|\u2019)"));
    pattern.replace(QStringLiteral("\""), QStringLiteral("(\"|\u201C)"));
    pattern.replace(QStringLiteral("\u201C"), QStringLiteral("(\"|\u201C)"));
    return pattern;
}

// Narrows an existing event request to those matching the text, in place. The titles, locations
// and tags are compared with the word pattern, while the notes are searched for the raw text,
// which may then stand anywhere, even inside a word.
void KRCalCalendarStore::Internals::_updatePredicateForEventFetchRequest(const KRCalCalendarStore&, KRFetchRequest& request, const QString& text, bool includeComments)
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
    // The search is parsed in a request of its own, so the predicate already on the caller's
    // request, with its own arguments, stays untouched until the two are combined. If the search
    // does not parse, the caller's request keeps its earlier condition.
    FetchRequest searchOnly(request.entityName());
    QString error;
    if (!searchOnly.setPredicateFormat(search, args, &error)) {
        KR_LOG_ERROR(QStringLiteral("search predicate did not parse: %1").arg(error));
        return;
    }
    // The two predicates are combined as objects rather than as text, so the ORs of the search
    // stay grouped and cannot widen the date window.
    request.setPredicate(request.predicate() ? Predicate::andPredicate({request.predicate(), searchOnly.predicate()})
                                             : searchOnly.predicate());
}

KRFetchRequestPtr KRCalCalendarStore::Internals::eventFetchRequestWithSearchString(const KRCalCalendarStore& self, const QString& text, TimeValue from, TimeValue to,
                                                                        bool includeComments)
{
    auto r = self.eventFetchRequestWithStartDate(from, to);
    if (!r)
        return nullptr;
    Internals::_updatePredicateForEventFetchRequest(self, *r, text, includeComments);
    // The request carries the raw text and the notes choice beside the predicate, so its user can
    // read what was searched for without taking the predicate apart.
    r->searchString = text;
    r->searchComments = includeComments;
    return r;
}

KRFetchRequestPtr KRCalCalendarStore::Internals::eventFetchRequestWithSearchString(const KRCalCalendarStore& self, const QString& text)
{
    const QVariantMap options = KRDefaultKeys::sharedGroupDefaults().dictionaryForKey(KRDefaultKeys::KRSearchViewOptions);
    // A missing DateRange counts as 3, which is a year back and a year ahead. The day counts are
    // multiples of 365: 730 is two years and 1825 is five, with leap days not counted. A missing
    // Comments entry reads as false.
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
    return Internals::eventFetchRequestWithSearchString(self, text, from, to, comments);
}

// Uses CONTAINS with the text as typed, so neither escaping nor a word boundary applies: "cal"
// finds "local" here, though the event and task searches do not find it in a title.
KRFetchRequestPtr KRCalCalendarStore::Internals::notesFetchRequestWithSearchString(const KRCalCalendarStore& self, const QString& text)
{
    return Internals::requestWithFormat(self, QStringLiteral("KRCalNote"),
                             QStringLiteral("title CONTAINS[cd] %@ OR notesInfo.notes CONTAINS[cd] %@ OR ANY tags.title CONTAINS[cd] %@ OR "
                                            "project.title CONTAINS[cd] %@"),
                             {text, text, text, text});
}

// ---------------------------------------------------------------- filters and notes

KRFetchRequestPtr KRCalCalendarStore::Internals::taskAndNotefetchRequestForFilter(const KRCalCalendarStore&, const ObjectList* filter)
{
    // Builds the condition shared by the task and the note filter. The request has no entity yet;
    // noteFetchRequestForFilter and taskFetchRequestForFilter set it. The result is null for a
    // null filter and for one that holds neither a tag nor a calendar, so an unusable filter
    // cannot turn into a request for everything.
    if (!filter)
        return nullptr;
    auto noTag = KRTag::NoTag();
    bool hasNoTag = false;
    ObjectList tags, calendars;
    for (const auto& o : *filter) {
        if (std::dynamic_pointer_cast<KRTag>(o)) {
            // The "no tag" entry is itself a tag object, recognised by its object ID. It has to be
            // kept out of the tag list because it stands for a condition of its own: items whose
            // tag count is zero.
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
    // Calendars take precedence: when the filter names at least one, its ordinary tags are not
    // part of the condition. The "no tag" entry is added with OR in either case, so a filter of
    // one calendar and "no tag" gives the items of that calendar and also the untagged items of
    // other calendars.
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

KRFetchRequestPtr KRCalCalendarStore::Internals::noteFetchRequestForFilter(const KRCalCalendarStore& self, const ObjectList* filter)
{
    auto r = Internals::taskAndNotefetchRequestForFilter(self, filter);
    if (r)
        r->setEntityName(self.entityNameForClass(QStringLiteral("KRCalNote")));
    return r;
}

KRFetchRequestPtr KRCalCalendarStore::noteFetchRequestWithNotesInProject(const ObjectPtr& project) const
{
    return Internals::requestWithFormat(*this, QStringLiteral("KRCalNote"), QStringLiteral("project == %@"), {objectVariant(project)});
}

// Notes in the inbox are left out, although the inbox is stored as a project too, so here having a
// project means having one other than the inbox.
KRFetchRequestPtr KRCalCalendarStore::noteFetchRequestHavingAProject()
{
    auto inbox = KRProject::InboxUsingCalendarStore(this);
    return Internals::requestWithFormat(*this, QStringLiteral("KRCalNote"), QStringLiteral("project != nil AND project != %@"), {objectVariant(inbox)});
}

KRFetchRequestPtr KRCalCalendarStore::noteFetchRequestWithStarred() const
{
    return Internals::requestWithFormat(*this, QStringLiteral("KRCalNote"), QStringLiteral("flaggedInteger == 1"), {});
}

KRFetchRequestPtr KRCalCalendarStore::noteFetchRequestWithNotesPinnedOnDateBetween(TimeValue start, TimeValue end) const
{
    return Internals::requestWithFormat(*this, QStringLiteral("KRCalNote"), QStringLiteral("(dateToPinOnCalendar >= %@ AND dateToPinOnCalendar <= %@)"),
                             {date(start), date(end)});
}

// A note belongs to the range if at least one of its three dates lies in it: created, last
// modified or pinned. A note written last year and edited within the range is therefore returned.
// The same two limits are passed three times, once for each pair of placeholders.
KRFetchRequestPtr KRCalCalendarStore::Internals::noteFetchRequestWithNotesDatedBetween(const KRCalCalendarStore& self, TimeValue start, TimeValue end)
{
    return Internals::requestWithFormat(self, QStringLiteral("KRCalNote"),
                             QStringLiteral("(createdDate >= %@ AND createdDate <= %@) OR (lastModifiedDate >= %@ AND lastModifiedDate <= %@) OR "
                                            "(dateToPinOnCalendar >= %@ AND dateToPinOnCalendar <= %@)"),
                             {date(start), date(end), date(start), date(end), date(start), date(end)});
}

// ---------------------------------------------------------------- alarm firings

KRFetchRequestPtr KRCalCalendarStore::Internals::alarmNotificationFetchRequestForDay(const KRCalCalendarStore& self, TimeValue day, bool includePastAlarms)
{
    // Without past alarms the lower limit is the present moment instead of the day's beginning.
    // For a day that is already over, that limit lies after the day's end, and nothing matches.
    const TimeValue lower = includePastAlarms ? NSDateExtensions::beginningOfDay(day) : platform::currentTime();
    return Internals::requestWithFormat(self, QStringLiteral("KRAlarmNotification"),
                             QStringLiteral("dateToFire >= %@ AND dateToFire <= %@ AND localNotification != nil"),
                             {date(lower), date(NSDateExtensions::endOfDay(day))});
}

KRFetchRequestPtr KRCalCalendarStore::Internals::alarmNotificationFetchRequestForItem(const KRCalCalendarStore& self, const ObjectPtr& item, bool limitToFuture)
{
    QString format = std::dynamic_pointer_cast<KRCalTask>(item) ? QStringLiteral("parentAlarm.task == %@") : QStringLiteral("ANY parentAlarm.events == %@");
    QVariantList args{objectVariant(item)};
    if (!limitToFuture) {
        format = joined(format, QStringLiteral("AND"), QStringLiteral("dateToFire > %@"));
        args << date(platform::currentTime());
    }
    return Internals::requestWithFormat(self, QStringLiteral("KRAlarmNotification"), format, args);
}

KRFetchRequestPtr KRCalCalendarStore::Internals::alarmNotificationFetchRequestForAlarm(const KRCalCalendarStore& self, const ObjectPtr& alarm, bool limitToFuture)
{
    QString format = QStringLiteral("parentAlarm == %@");
    QVariantList args{objectVariant(alarm)};
    if (!limitToFuture) {
        format = joined(format, QStringLiteral("AND"), QStringLiteral("dateToFire > %@"));
        args << date(platform::currentTime());
    }
    return Internals::requestWithFormat(self, QStringLiteral("KRAlarmNotification"), format, args);
}

// The item's class decides which relationship is compared with it. An item that is not a task, a
// note or an event, or a null one, gives a request without a condition, which also ignores the
// alarm.
KRFetchRequestPtr KRCalCalendarStore::Internals::alarmNotificationFetchRequestForAlarmAndCalendarItem(const KRCalCalendarStore& self, const ObjectPtr& alarm, const ObjectPtr& item)
{
    QString key;
    if (std::dynamic_pointer_cast<KRCalTask>(item))
        key = QStringLiteral("task");
    else if (std::dynamic_pointer_cast<KRCalNote>(item))
        key = QStringLiteral("note");
    else if (std::dynamic_pointer_cast<KRCalEvent>(item))
        key = QStringLiteral("event");
    if (key.isEmpty())
        return Internals::newRequest(self, QStringLiteral("KRAlarmNotification"));
    // arg() fills in %1 alone; it does not treat %@ as a place marker, so both remain for the two
    // arguments below.
    return Internals::requestWithFormat(self, QStringLiteral("KRAlarmNotification"), QStringLiteral("parentAlarm == %@ AND %1 == %@").arg(key),
                             {objectVariant(alarm), objectVariant(item)});
}

KRFetchRequestPtr KRCalCalendarStore::alarmNotificationFetchRequestWithAlarmsNeedingToBeSyncedWithMaxAvailable(int count) const
{
    // The window reaches 259200 seconds, three days, to each side of now, so a firing that was
    // missed up to three days ago is still offered. Firings that already have a localNotification
    // are left out.
    const TimeValue now = platform::currentTime();
    auto r = Internals::requestWithFormat(*this, QStringLiteral("KRAlarmNotification"),
                               QStringLiteral("localNotification == nil AND dateToFire >= %@ AND dateToFire <= %@"),
                               {date(now - 259200), date(now + 259200)});
    if (r) {
        // The sort makes the limit meaningful: with more firings than the count allows, the
        // earliest are kept. Without it, the limit could keep later ones and drop those due next.
        r->setSortDescriptors({SortDescriptor(QStringLiteral("dateToFire"), true)});
        r->setFetchLimit(count);
    }
    return r;
}

KRFetchRequestPtr KRCalCalendarStore::alarmNotificationFetchRequestWithAlarmsBetween(TimeValue start, TimeValue end) const
{
    return Internals::requestWithFormat(*this, QStringLiteral("KRAlarmNotification"), QStringLiteral("dateToFire >= %@ AND dateToFire <= %@"),
                             {date(start), date(end)});
}

KRFetchRequestPtr KRCalCalendarStore::Internals::contextFetchRequestForContextsWithLocation(const KRCalCalendarStore& self)
{
    return Internals::requestWithFormat(self, QStringLiteral("KRContext"), QStringLiteral("locations.@count == 0"), {});
}

// Two things must hold together: the location can be watched, by proximity or by beacon, and
// something uses it, be it a task, a context or a saved filter. The outer parentheses keep the
// beacon alternative under the second requirement as well.
KRFetchRequestPtr KRCalCalendarStore::Internals::locationFetchRequestForMonitoredLocations(const KRCalCalendarStore& self)
{
    return Internals::requestWithFormat(self, QStringLiteral("KRLocation"),
                             QStringLiteral("((proximity > 0 AND locationNotificationRadius != -1) OR beacon != nil) AND "
                                            "(task != nil OR context != nil OR savedFilter != nil)"),
                             {});
}

// ---------------------------------------------------------------- sync records

KRFetchRequestPtr KRCalCalendarStore::Internals::syncInfoFetchRequestForAccount(const KRCalCalendarStore& self, const ObjectPtr& account)
{
    auto r = Internals::requestWithFormat(self, QStringLiteral("KRAbstractSyncInfo"), QStringLiteral("account == %@"), {objectVariant(account)});
    if (r) {
        // The request names the abstract base entity, while the records belong to the entities
        // below it, so without subentities they would not be found. Pending changes are off, so
        // the answer comes from the saved records.
        r->setIncludesSubentities(true);
        r->setIncludesPendingChanges(false);
    }
    return r;
}

// Finds the sync-record class for an item class by descent and not by equal names: the first table
// row whose entity is the class itself or one of its ancestors wins. An entity derived from
// KRCalTask thus gets KRCalTaskSyncInfo without a row of its own. An unknown class, or a model
// that cannot be had, gives the abstract base, whose requests then cover the records of all kinds.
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
    // Appends one argument for each class to args in the order of the text, so the arguments for
    // earlier placeholders must already be in the list. Two classes give "objectType == %@ OR
    // objectType == %@". The result has no parentheses, and callers pass it through joined(). An
    // empty list gives an empty text, which is why the callers return null for one beforehand.
    QStringList parts;
    for (const QString& c : classNames) {
        parts << QStringLiteral("objectType == %@");
        args << c;
    }
    return parts.join(QStringLiteral(" OR "));
}

// Sets what the sync requests have in common; a null request passes through unchanged. The pending
// flag says whether unsaved records count: the lookup by uid asks for them, so it can find a
// record that was just created, while the lists of work to sync read what has been saved.
KRFetchRequestPtr syncRecords(KRFetchRequestPtr r, bool pending)
{
    if (r) {
        r->setIncludesSubentities(true);
        r->setIncludesPendingChanges(pending);
    }
    return r;
}
} // namespace

// An empty class name leaves the type out of the condition, so the uid is looked up among the
// account's records of all types.
KRFetchRequestPtr KRCalCalendarStore::Internals::syncInfoFetchRequestForAccountUID(const KRCalCalendarStore& self, const ObjectPtr& account, const QString& uid,
                                                                        const QString& className)
{
    if (className.isEmpty())
        return syncRecords(Internals::requestWithFormat(self, QStringLiteral("KRAbstractSyncInfo"), QStringLiteral("uid == %@ AND account == %@"),
                                             {uid, objectVariant(account)}),
                           true);
    return syncRecords(Internals::requestWithFormat(self, QStringLiteral("KRAbstractSyncInfo"), QStringLiteral("uid == %@ AND account == %@ AND objectType == %@"),
                                         {uid, objectVariant(account), className}),
                       true);
}

// Changed objects differ from new ones by the uid: both need a sync, but these already have a uid,
// while syncInfoFetchRequestForNewObjectsOfType asks for records without one. An item is therefore
// in one of the two lists and not in both.
KRFetchRequestPtr KRCalCalendarStore::syncInfoFetchRequestForChangedObjectsOfType(const QString& className, const ObjectPtr& account) const
{
    return syncRecords(Internals::requestWithFormat(*this, syncInfoClassForClass(className),
                                         QStringLiteral("needsSync == 1 AND account == %@ AND uid <> nil AND objectType == %@"),
                                         {objectVariant(account), className}),
                       false);
}

// The first class alone chooses the entity to search. Records of the other classes are found only
// if they belong to that entity or to one below it, so classes passed together should share a
// sync-record class. An empty list gives null.
KRFetchRequestPtr KRCalCalendarStore::syncInfoFetchRequestForChangedObjectsOfTypes(const QStringList& classNames, const ObjectPtr& account) const
{
    if (classNames.isEmpty())
        return nullptr;
    // The account comes first because its placeholder stands before those of the types, which
    // anyOfTypes appends.
    QVariantList args{objectVariant(account)};
    const QString types = anyOfTypes(classNames, args);
    return syncRecords(Internals::requestWithFormat(*this, syncInfoClassForClass(classNames.first()),
                                         joined(QStringLiteral("needsSync == 1 AND account == %@ AND uid <> nil"), QStringLiteral("AND"), types), args),
                       false);
}

KRFetchRequestPtr KRCalCalendarStore::syncInfoFetchRequestForNewObjectsOfType(const QString& className, const ObjectPtr& account) const
{
    const auto model = KRModel::model();
    // A class unknown to the model is refused here. syncInfoClassForClass would otherwise answer
    // with the abstract base, and the caller would get a valid-looking request for a class that
    // has no rows.
    if (!model || !model->entity(className)) {
        KR_LOG_WARN(QStringLiteral("syncInfoFetchRequestForNewObjectsOfType: %1 is not a stored class").arg(className));
        return nullptr;
    }
    return syncRecords(Internals::requestWithFormat(*this, syncInfoClassForClass(className),
                                         QStringLiteral("objectType == %@ AND account == %@ AND uid == nil AND needsSync == 1"),
                                         {className, objectVariant(account)}),
                       false);
}

KRFetchRequestPtr KRCalCalendarStore::syncInfoFetchRequestForPendingObjectsOnAccount(const ObjectPtr& account) const
{
    return syncRecords(Internals::requestWithFormat(*this, QStringLiteral("KRAbstractSyncInfo"), QStringLiteral("pendingSync == 1 AND account == %@"),
                                         {objectVariant(account)}),
                       false);
}

KRFetchRequestPtr KRCalCalendarStore::syncInfoFetchRequestForObjectsOfType(const QString& className, const ObjectPtr& account) const
{
    return syncRecords(Internals::requestWithFormat(*this, syncInfoClassForClass(className), QStringLiteral("objectType == %@ AND account == %@"),
                                         {className, objectVariant(account)}),
                       false);
}

// Deletions are recorded as KRDeletedItem rows, since the item's own row is gone, so the entity is
// fixed and the class asked for is compared with the type noted in the record.
KRFetchRequestPtr KRCalCalendarStore::syncInfoFetchRequestForDeletedObjectsOfType(const QString& className, const ObjectPtr& account) const
{
    return syncRecords(Internals::requestWithFormat(*this, QStringLiteral("KRDeletedItem"), QStringLiteral("objectType == %@ AND account == %@"),
                                         {className, objectVariant(account)}),
                       false);
}

KRFetchRequestPtr KRCalCalendarStore::syncInfoFetchRequestForDeletedObjectsOfTypes(const QStringList& classNames, const ObjectPtr& account) const
{
    if (classNames.isEmpty())
        return nullptr;
    QVariantList args{objectVariant(account)};
    const QString types = anyOfTypes(classNames, args);
    return syncRecords(Internals::requestWithFormat(*this, QStringLiteral("KRDeletedItem"), joined(QStringLiteral("account == %@"), QStringLiteral("AND"), types), args),
                       false);
}

// ---------------------------------------------------------------- tasks and projects

namespace {
// Adds "not completed" through joined(), which keeps an OR in the format grouped. The condition
// has no placeholder, so the argument list stays as it is. An empty format gives the condition
// alone.
QString completion(const QString& format, bool includingCompleted)
{
    return includingCompleted ? format : joined(format, QStringLiteral("AND"), QStringLiteral("completedDate == nil"));
}
} // namespace

// Puts the checklist exclusion in front of a predicate, or returns it alone when there is none. A
// task of the checklist type without a parent stays in the lists, and so does a subtask of another
// type. The nil test is needed because in SQL a comparison with NULL is neither true nor false,
// and its negation would drop tasks that have no type.
PredicatePtr calstore::predicateAddedForChecklistWithPredicate(const PredicatePtr& predicate)
{
    // Checklist items are tasks of type 1 with a parent; task lists show their parents only.
    static const PredicatePtr notChecklistItem =
        Predicate::fromFormat(QStringLiteral("typeInteger == nil OR NOT (typeInteger == %@ AND parentTask <> nil)"), {kChecklistTaskType});
    return predicate ? Predicate::andPredicate({notChecklistItem, predicate}) : notChecklistItem;
}

// The base of the task requests. excludeChecklist is off where a checklist item is a proper
// answer: lookup by external identifier, the children of a parent, the reminders and the text
// search. An empty format is allowed; the exclusion is then the whole condition.
KRFetchRequestPtr KRCalCalendarStore::Internals::taskRequest(const KRCalCalendarStore& self, const QString& format, const QVariantList& args, bool excludeChecklist)
{
    auto r = Internals::requestWithFormat(self, QStringLiteral("KRCalTask"), format, args);
    if (r && excludeChecklist)
        r->setPredicate(calstore::predicateAddedForChecklistWithPredicate(r->predicate()));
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
    return Internals::taskRequest(*this, completion(format, includingCompleted), args, true);
}

// With completed tasks, the range is tested against two dates: a task due last month but completed
// inside the range is returned, and so is one due inside it, completed or not. Without them, the
// due date must lie in the range and the task must be open. A null calendar list sets no calendar
// condition.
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
    return Internals::taskRequest(*this, format, args, true);
}

KRFetchRequestPtr KRCalCalendarStore::Internals::taskFetchRequestWithExternalIdentifier(const KRCalCalendarStore& self, const QString& identifier)
{
    return Internals::taskRequest(self, QStringLiteral("externalIdentifier == %@"), {identifier}, false);
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestForAllReminders() const
{
    return Internals::taskRequest(*this, QStringLiteral("isEKReminder = YES"), {}, false);
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestWithTasksInProject(const ObjectPtr& project, bool includingCompleted) const
{
    return Internals::taskRequest(*this, completion(QStringLiteral("project == %@"), includingCompleted), {objectVariant(project)}, true);
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestWithStarredIncludingCompleted(bool includingCompleted) const
{
    return Internals::taskRequest(*this, completion(QStringLiteral("flaggedInteger == 1"), includingCompleted), {}, true);
}

KRFetchRequestPtr KRCalCalendarStore::Internals::projectFetchRequestIncludingClosedProjects(const KRCalCalendarStore& self, bool includingClosed)
{
    return Internals::requestWithFormat(self, QStringLiteral("KRProject"), includingClosed ? QString() : QStringLiteral("completedDate == nil"), {});
}

KRFetchRequestPtr KRCalCalendarStore::unsyncedProjectFetchRequestIncludingClosedProjects(bool includingClosed) const
{
    return Internals::requestWithFormat(*this, QStringLiteral("KRProject"),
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
    // The condition goes to the end of the format and its argument to the end of the list, so this
    // has to run after the arguments of the earlier text are in place.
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

// A task without a start counts as in progress on every date. Whether a start is compared as a
// moment or as a day depends on startDateIncludesTimeInteger and not on isAllDay. The due date
// plays no part, so a task overdue or due much later is included as well.
const QString kInProgressOnDate = QStringLiteral(
    "startDateInternal == nil OR (startDateInternal <= %@ AND startDateIncludesTimeInteger == 1) OR "
    "(startDateInternal <= %@ AND startDateIncludesTimeInteger == 0)");
} // namespace

// The limit itself is excluded and there is no lower one, so overdue tasks are included however
// old they are.
KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestWithTasksDueBefore(TimeValue when, bool includingCompleted, const ObjectList* calendars) const
{
    QString format = QStringLiteral("(endDateInternal < %@ AND isAllDay == 0) OR (endDateInternal < %@ AND isAllDay == 1)");
    QVariantList args{date(when), adjusted(when)};
    inCalendars(format, args, calendars);
    return Internals::taskRequest(*this, completion(format, includingCompleted), args, true);
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestWithTasksUndatedWithCalendars(const ObjectList* calendars, bool includingCompleted) const
{
    QString format = QStringLiteral("endDateInternal == nil AND startDateInternal == nil");
    QVariantList args;
    inCalendars(format, args, calendars);
    return Internals::taskRequest(*this, completion(format, includingCompleted), args, true);
}

// startDateIncludesTimeInteger picks the branch, so a start without a time is compared in floating
// form. The outer parentheses around the two branches are needed because the test for open tasks
// follows in the same text.
KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestWithTasksStartingBetween(TimeValue start, TimeValue end, const ObjectList* calendars) const
{
    QString format = QStringLiteral(
        "((startDateInternal >= %@ AND startDateInternal <= %@ AND startDateIncludesTimeInteger == 1) OR "
        "(startDateInternal >= %@ AND startDateInternal <= %@ AND startDateIncludesTimeInteger == 0)) AND completedDate == nil");
    QVariantList args{date(start), date(end), floating(start), floating(end)};
    inCalendars(format, args, calendars);
    return Internals::taskRequest(*this, format, args, true);
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestWithTasksInProgressBetween(TimeValue start, TimeValue end, bool includingCompleted,
                                                                                 const ObjectList* calendars) const
{
    // The beginning of today, not the present moment, decides both what is overdue and whether the
    // window contains today. A window that starts later today therefore does not count as
    // containing it.
    const TimeValue today = NSDateExtensions::beginningOfDay(platform::currentTime());
    // Tasks that span part of the window; from today on, tasks without a start that are due in
    // or after it too. Those are one part with the spanning ones (the same due-date bound), not
    // a part of their own: SQLite would serve such a part by the start date's index and read
    // every task without a start, most tasks of a large store, where the due date's index reads
    // only the tasks due from the window on.
    const QString started = end >= today ? QStringLiteral("(startDateInternal <= %@ OR startDateInternal == nil)")
                                         : QStringLiteral("startDateInternal <= %@");
    // Three parts joined by OR: tasks whose span reaches into the window; open tasks due by the
    // beginning of today, if that moment lies in the window; and tasks with a start by the
    // window's end but no due date. With today a Wednesday, an open task due last Friday shows in
    // this week's window through the second part, and does not show in next week's through it.
    QString format = QStringLiteral(
        "((%1 AND endDateInternal >= %@ AND isAllDay == 0) OR (%1 AND endDateInternal >= %@ AND isAllDay == 1))\t\tOR\t\t\t"
        "(((endDateInternal <= %@ AND isAllDay == 0) OR (endDateInternal <= %@ AND isAllDay == 1)) AND %@ >= %@ AND %@ <= %@ AND completedDate == nil)\t\tOR\t\t"
        "((endDateInternal == nil AND startDateInternal <= %@ AND startDateIncludesTimeInteger == 1) OR "
        "(endDateInternal == nil AND startDateInternal <= %@ AND startDateIncludesTimeInteger == 0))").arg(started);
    // Twelve arguments in the order of the text: four for the spanning part, two for overdue, four
    // for the test of today against the window, and two for tasks without a due date. The test of
    // today compares two constants in the predicate, so it is either true for all tasks or false
    // for all. Changing a part of the format means changing this list at the same position.
    QVariantList args{date(end),   date(start), adjusted(end), adjusted(start), date(today), adjusted(today),
                      date(today), date(start), date(today),   date(end),       date(end),   adjusted(end)};
    inCalendars(format, args, calendars);
    completedInRange(format, args, includingCompleted, start, end);
    return Internals::taskRequest(*this, format, args, true);
}

KRFetchRequestPtr KRCalCalendarStore::Internals::taskFetchRequestWithTasksInProgressOnDate(const KRCalCalendarStore& self, TimeValue day, bool includingCompleted,
                                                                                const ObjectList* calendars)
{
    QString format = kInProgressOnDate;
    // A start with a time may lie anywhere up to the end of the day, while a start without one is
    // compared with the given moment in its GMT form.
    QVariantList args{date(NSDateExtensions::endOfDay(day)), adjusted(day)};
    inCalendars(format, args, calendars);
    completedInRange(format, args, includingCompleted, NSDateExtensions::beginningOfDay(day), NSDateExtensions::endOfDay(day));
    return Internals::taskRequest(self, format, args, true);
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestWithTasksCompletedSince(TimeValue since, const ObjectList* calendars) const
{
    // The distant past stands for "since ever", and the request then asks just for a completion
    // date. The format has no placeholder in that case, so the date must not be put into the
    // arguments either.
    const bool always = since <= NSDateExtensions::distantPast;
    QString format = always ? QStringLiteral("completedDate != nil") : QStringLiteral("completedDate >= %@");
    QVariantList args;
    if (!always)
        args << date(since);
    inCalendars(format, args, calendars);
    return Internals::taskRequest(*this, format, args, true);
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestWithTasksCompletedBetween(TimeValue start, TimeValue end, const ObjectList* calendars) const
{
    QString format = QStringLiteral("completedDate >= %@ AND completedDate <= %@");
    QVariantList args{date(start), date(end)};
    inCalendars(format, args, calendars);
    return Internals::taskRequest(*this, format, args, true);
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestForCalendarViewsShowingTasksBetween(TimeValue start, TimeValue end) const
{
    auto& settings = KRDefaultKeys::sharedGroupDefaults();
    // Both settings are tested for presence first, because a missing one must count as style 1 and
    // as showing completed tasks, not as zero and false.
    const qint64 style = settings.hasValueForKey(QStringLiteral("KRTasksShowInCalendarStyle"))
                             ? settings.integerForKey(QStringLiteral("KRTasksShowInCalendarStyle"))
                             : 1;
    const bool showCompleted = settings.hasValueForKey(QStringLiteral("KRTasksCalendarShowCompletedTasks"))
                                   ? settings.boolForKey(QStringLiteral("KRTasksCalendarShowCompletedTasks"))
                                   : true;
    // The window grows by 86400 seconds, one day, on each side. The widened limits decide whether
    // now is inside and serve the two requests by due date; the request for tasks in progress gets
    // the original window.
    const TimeValue wideStart = start - 86400.0, wideEnd = end + 86400.0;
    const TimeValue now = platform::currentTime();
    const bool nowInside = now >= wideStart && now <= wideEnd;
    auto* store = defaultCalendarStore();
    // The request is built by the default store when there is one, whichever store was asked, and
    // by this one otherwise.
    const KRCalCalendarStore* builder = store ? store : this;
    KRFetchRequestPtr r;
    // Picks one of three requests. With the default settings, a window around now takes tasks in
    // progress, and one in the next month takes tasks due in it. With completed tasks turned off,
    // a window around now takes open tasks due before its widened end, overdue ones included. A
    // style other than 1 takes tasks in progress for every window.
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

KRFetchRequestPtr KRCalCalendarStore::Internals::taskFetchRequestForAllTasksInSeries(const KRCalCalendarStore& self, const ObjectPtr& firstTask)
{
    return Internals::taskRequest(self, QStringLiteral("rootItem == %@"), {objectVariant(firstTask)}, true);
}

// The inbox is a project of its own, so its tasks are found by comparing with that project and not
// by looking for a missing one.
KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestWithTasksInInboxIncludingCompleted(bool includingCompleted)
{
    auto inbox = KRProject::InboxUsingCalendarStore(this);
    return Internals::taskRequest(*this, completion(QStringLiteral("project == %@"), includingCompleted), {objectVariant(inbox)}, true);
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestForTasksHavingAProjectIncludingCompleted(bool includingCompleted)
{
    auto inbox = KRProject::InboxUsingCalendarStore(this);
    return Internals::taskRequest(*this, completion(QStringLiteral("project != nil AND project != %@"), includingCompleted), {objectVariant(inbox)}, true);
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestForTasksHavingAContextIncludingCompleted(bool includingCompleted) const
{
    return Internals::taskRequest(*this, completion(QStringLiteral("context != nil"), includingCompleted), {}, true);
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestWithTasksInContext(const ObjectPtr& context, bool includingCompleted, bool inProgressOnly) const
{
    QString format = completion(QStringLiteral("context == %@"), includingCompleted);
    QVariantList args{objectVariant(context)};
    auto r = Internals::taskRequest(*this, format, args, true);
    if (r && inProgressOnly) {
        // The progress condition is taken from a complete request for the present moment and
        // combined as a predicate, so its ORs stay grouped. It repeats the exclusion of checklist
        // items, and of completed tasks if asked, which does not change the result.
        auto progress = Internals::taskFetchRequestWithTasksInProgressOnDate(*this, platform::currentTime(), includingCompleted, nullptr);
        if (progress && progress->predicate())
            r->setPredicate(Predicate::andPredicate({r->predicate(), progress->predicate()}));
    }
    return r;
}

KRFetchRequestPtr KRCalCalendarStore::taskFetchRequestWithAction(int action, bool includingCompleted) const
{
    return Internals::taskRequest(*this, completion(QStringLiteral("actionInteger == %@"), includingCompleted), {action}, true);
}

// Only the entity is added to the shared filter condition. The request does not go through
// taskRequest, so checklist items and completed tasks are not excluded here.
KRFetchRequestPtr KRCalCalendarStore::Internals::taskFetchRequestForFilter(const KRCalCalendarStore& self, const ObjectList* filter)
{
    auto r = Internals::taskAndNotefetchRequestForFilter(self, filter);
    if (r)
        r->setEntityName(self.entityNameForClass(QStringLiteral("KRCalTask")));
    return r;
}

// Children may be checklist items, so these are not excluded here as they are in the task lists. A
// null parent is passed as an empty value and does not go through objectVariant.
KRFetchRequestPtr KRCalCalendarStore::Internals::taskFetchRequestWithParent(const KRCalCalendarStore& self, const ObjectPtr& parent, bool includeCompletedChildren)
{
    return Internals::taskRequest(self, completion(QStringLiteral("parentTask == %@ AND isEKReminder == NO"), includeCompletedChildren),
                       {parent ? objectVariant(parent) : QVariant()}, false);
}

KRFetchRequestPtr KRCalCalendarStore::Internals::taskFetchRequestWithSearchString(const KRCalCalendarStore& self, const QString& text, bool includeComments, bool includeCompletedTasks)
{
    const QString pattern = RegExForSearchString(text);
    QString format = QStringLiteral(
        "title MATCHES[cd] %@ OR ANY tags.title MATCHES[cd] %@ OR project.title MATCHES[cd] %@ OR context.title MATCHES[cd] %@ OR "
        "ANY locations.title MATCHES[cd] %@ OR ANY locations.locationDescription MATCHES[cd] %@");
    // One pattern for each of the six MATCHES conditions; adding a field to the search needs
    // another entry here. The notes condition takes the raw text as a seventh argument, since it
    // uses CONTAINS.
    QVariantList args{pattern, pattern, pattern, pattern, pattern, pattern};
    if (includeComments) {
        format = joined(format, QStringLiteral("OR"), QStringLiteral("notesInfo.notes CONTAINS[cd] %@ "));
        args << text;
    }
    // The completed condition is wrapped around the whole search, notes included, so an open task
    // is required whichever field matched.
    return Internals::taskRequest(self, completion(format, includeCompletedTasks), args, false);
}

KRFetchRequestPtr KRCalCalendarStore::Internals::taskFetchRequestWithSearchString(const KRCalCalendarStore& self, const QString& text)
{
    // Options that have not been stored read as false, so without settings the search leaves out
    // both the notes and the completed tasks.
    const QVariantMap options = KRDefaultKeys::sharedGroupDefaults().dictionaryForKey(KRDefaultKeys::KRSearchViewOptions);
    return Internals::taskFetchRequestWithSearchString(self, text, options.value(QStringLiteral("Comments")).toBool(),
                                            options.value(QStringLiteral("CompletedTasks")).toBool());
}
