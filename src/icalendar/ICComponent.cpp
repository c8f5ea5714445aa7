/*
 * Reads, writes and archives the parts of a calendar: to-dos, journals, free/busy blocks and
 * events. A reader walks the libical properties of a component, offers each to the common base
 * first (free/busy has its own switch) and handles the remainder itself; writers go the other way
 * and build a new libical component. The zone list must be set before any property is read,
 * because dates look up their TZID in it. Events, to-dos and journals get a made-up UID after
 * reading if the text had none.
 */
#include "icalendar/ICComponent.h"

#include "platform/time/Clock.h"

#include <QDebug>

namespace {

// The property factories can yield null for a value they do not accept. Filtering here keeps such
// entries out of the lists filled from text.
template <class T> void appendIf(ICList<T>& list, const std::shared_ptr<T>& item)
{
    if (item)
        list.push_back(item);
}

template <class T> void appendAll(ICList<T>& list, const ICList<T>& items)
{
    for (const auto& i : items)
        appendIf(list, i);
}

// The items with each date's TZID resolved against the component's zones.
template <class T> ICList<T> withZonesResolved(ICList<T> items, const ICTimeZoneList* zones)
{
    // The list is a copy but its entries are shared pointers, so the zones are set on the very
    // date objects the caller passed. Entries without a date are kept unchanged.
    for (const auto& i : items)
        if (i && i->date)
            i->date->setTimeZoneWithList(zones);
    return items;
}

template <class T> void addAll(icalcomponent* c, const ICList<T>& list)
{
    for (const auto& i : list)
        if (i)
            ical::addProperty(c, i->newIcalproperty());
}

template <class T> void addIf(icalcomponent* c, const std::shared_ptr<T>& p)
{
    if (p)
        ical::addProperty(c, p->newIcalproperty());
}

// Every VALARM subcomponent by its ACTION; other subcomponents are logged and skipped.
void readAlarms(icalcomponent* c, ICList<ICAlarm>& alarms, const char* cls, const char* op, bool emailAsDisplay)
{
    // The flag emailAsDisplay is handed through to the alarm factory; events pass true and to-dos
    // false. An alarm the factory rejects is left out without ending the walk.
    for (icalcomponent* sub = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT); sub;
         sub = icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT)) {
        if (icalcomponent_isa(sub) == ICAL_VALARM_COMPONENT)
            appendIf(alarms, icalarm::alarmWithComponent(sub, emailAsDisplay));
        else
            qInfo("[%s].%s: Encountered an unexpected/unknown subcomponent:%s !", cls, op,
                  icalcomponent_kind_to_string(icalcomponent_isa(sub)));
    }
}

} // namespace

// ---- common base

void ICComponentCommon::initComponent()
{
    // Gives a newly made component its identifier. Unlike ensureUid it replaces whatever is there
    // and does not mark the UID as made up.
    uniqueIdentifier = ICUID::newUid();
}

void ICComponentCommon::ensureUid()
{
    // Must run after the properties are read, so that a UID from the text wins. The madeUp mark
    // lets other code tell an invented identifier from one that the text supplied.
    if (!uniqueIdentifier) {
        uniqueIdentifier = ICUID::newUid();
        uniqueIdentifier->madeUp = true;
    }
}

// The assigners below come in two kinds. Properties that may repeat, such as ATTACH or ATTENDEE,
// are appended to a list; single ones, such as SUMMARY or DTSTART, overwrite their field, so the
// last one in the text wins.
void ICComponentCommon::assignAttachmentProperty(icalproperty* p) { appendIf(attachments, ICAttachment::attachmentWithProperty(p)); }
void ICComponentCommon::assignAttendeeProperty(icalproperty* p) { appendIf(attendees, ICAttendee::attendeeWithProperty(p)); }
void ICComponentCommon::assignCategoryProperty(icalproperty* p) { appendIf(categories, ICCategories::categoriesWithProperty(p)); }
void ICComponentCommon::assignClassificationProperty(icalproperty* p) { classification = ICClassification::classWithProperty(p); }
void ICComponentCommon::assignCommentProperty(icalproperty* p) { appendIf(comments, ICComment::commentWithProperty(p)); }
void ICComponentCommon::assignContactProperty(icalproperty* p) { appendIf(contacts, ICContact::contactWithProperty(p)); }
// CREATED, DTSTAMP and LAST-MODIFIED are converted from the bare libical time without the zone
// list, since iCalendar defines them as UTC values.
void ICComponentCommon::assignDateCreatedProperty(icalproperty* p) { dateCreated = ICDate::dateWithIcaltimetype(icalproperty_get_created(p)); }
void ICComponentCommon::assignDescriptionProperty(icalproperty* p) { descriptioniCal = ICDescription::descriptionWithProperty(p); }
void ICComponentCommon::assignDateTimeStampProperty(icalproperty* p) { dateTimeStamp = ICDate::dateWithIcaltimetype(icalproperty_get_dtstamp(p)); }
// Looks the TZID up in timeZoneList, so the list must already be in place when the first property
// is read.
void ICComponentCommon::assignDateTimeStartProperty(icalproperty* p) { dateTimeStart = ICDate::dateWithDateStartProperty(p, timeZoneList.get()); }
void ICComponentCommon::assignExceptionDateProperty(icalproperty* p)
{
    // One EXDATE property can hold several dates, therefore a list comes back and each date in it
    // gets its zone resolved.
    appendAll(exceptionDates, withZonesResolved(ICExceptionDate::exceptionDatesWithProperty(p), timeZoneList.get()));
}
void ICComponentCommon::assignExceptionRuleProperty(icalproperty* p) { appendIf(exceptionRules, ICExceptionRule::exceptionRuleWithProperty(p)); }
void ICComponentCommon::assignDateTimeLastModified(icalproperty* p) { dateTimeLastModified = ICDate::dateWithIcaltimetype(icalproperty_get_lastmodified(p)); }
void ICComponentCommon::assignOrganizerProperty(icalproperty* p) { organizer = ICOrganizer::organizerWithProperty(p); }
void ICComponentCommon::assignRecurrenceDateProperty(icalproperty* p)
{
    // As with EXDATE, one RDATE line may yield several entries, all resolved against the same zone
    // list.
    appendAll(recurrenceDates, withZonesResolved(ICRecurrenceDate::recurrenceDatesWithProperty(p), timeZoneList.get()));
}

void ICComponentCommon::assignRecurrenceIDProperty(icalproperty* p)
{
    recurrenceID = ICRecurrenceID::recurrenceIDWithProperty(p);
    // The factory is not given the zones, so the date is resolved in this second step; an
    // identifier without a date is kept as it is.
    if (recurrenceID && recurrenceID->date)
        recurrenceID->date->setTimeZoneWithList(timeZoneList.get());
}
void ICComponentCommon::assignRecurrenceRuleProperty(icalproperty* p) { appendIf(recurrenceRules, ICRecurrenceRule::ruleWithProperty(p)); }
void ICComponentCommon::assignRelatedToProperty(icalproperty*) {}
void ICComponentCommon::assignSequenceNumberProperty(icalproperty* p) { sequenceNumber = ICSequenceNumber::sequenceNumberWithProperty(p); }
void ICComponentCommon::assignStatusProperty(icalproperty* p) { status = ICStatus::statusWithProperty(p); }
void ICComponentCommon::assignSummaryProperty(icalproperty* p) { summary = ICSummary::summaryWithProperty(p); }
void ICComponentCommon::assignUniqueIdentifierProperty(icalproperty* p) { uniqueIdentifier = ICUID::uidWithProperty(p); }
void ICComponentCommon::assignURLProperty(icalproperty* p) { url = ICURL::urlWithProperty(p); }
void ICComponentCommon::assignXProperty(icalproperty* p) { appendIf(xProperties, ICXProperty::xPropertyWithProperty(p)); }

// Returns false only for a kind that has no case here, which tells the caller to try the
// properties of its own type. True means the kind was recognised, even if its value was rejected,
// so the caller must not handle it again.
bool ICComponentCommon::assignCommonProperty(icalproperty* p)
{
    switch (icalproperty_isa(p)) {
    case ICAL_ATTACH_PROPERTY: assignAttachmentProperty(p); break;
    case ICAL_ATTENDEE_PROPERTY: assignAttendeeProperty(p); break;
    case ICAL_CATEGORIES_PROPERTY: assignCategoryProperty(p); break;
    case ICAL_CLASS_PROPERTY: assignClassificationProperty(p); break;
    case ICAL_COMMENT_PROPERTY: assignCommentProperty(p); break;
    case ICAL_CONTACT_PROPERTY: assignContactProperty(p); break;
    case ICAL_CREATED_PROPERTY: assignDateCreatedProperty(p); break;
    case ICAL_DESCRIPTION_PROPERTY: assignDescriptionProperty(p); break;
    case ICAL_DTSTAMP_PROPERTY: assignDateTimeStampProperty(p); break;
    case ICAL_DTSTART_PROPERTY: assignDateTimeStartProperty(p); break;
    case ICAL_EXDATE_PROPERTY: assignExceptionDateProperty(p); break;
    case ICAL_EXRULE_PROPERTY: assignExceptionRuleProperty(p); break;
    case ICAL_LASTMODIFIED_PROPERTY: assignDateTimeLastModified(p); break;
    case ICAL_ORGANIZER_PROPERTY: assignOrganizerProperty(p); break;
    case ICAL_RDATE_PROPERTY: assignRecurrenceDateProperty(p); break;
    case ICAL_RECURRENCEID_PROPERTY: assignRecurrenceIDProperty(p); break;
    case ICAL_RELATEDTO_PROPERTY: assignRelatedToProperty(p); break;
    case ICAL_RRULE_PROPERTY: assignRecurrenceRuleProperty(p); break;
    case ICAL_SEQUENCE_PROPERTY: assignSequenceNumberProperty(p); break;
    case ICAL_STATUS_PROPERTY: assignStatusProperty(p); break;
    case ICAL_SUMMARY_PROPERTY: assignSummaryProperty(p); break;
    case ICAL_UID_PROPERTY: assignUniqueIdentifierProperty(p); break;
    case ICAL_URL_PROPERTY: assignURLProperty(p); break;
    case ICAL_X_PROPERTY: assignXProperty(p); break;
    default: return false;
    }
    return true;
}

void ICComponentCommon::processCommonProperties(icalcomponent* c)
{
    for (icalproperty* p : icutil::propertiesOf(c)) {
        // Here nothing comes after the common set, so a property it does not know is just logged.
        if (!assignCommonProperty(p))
            qInfo("[%s].%s: unknown property encountered!", qPrintable(className()), "processCommonProperties:");
    }
}

QByteArray ICComponentCommon::iCalStringAsChar() const
{
    ical::ComponentPtr c(newIcalcomponent());
    // This libical call returns a buffer that libical manages itself: it must not be freed here
    // and may be reused later, which is why the text is copied at once. A null component gives an
    // empty array.
    return c ? icutil::copyText(icalcomponent_as_ical_string(c.get())) : QByteArray();
}

// Leaves out recurrence dates, recurrence rules and X- properties. The event and to-do writers add
// those themselves after request statuses and resources, so adding them here would write them
// twice.
void ICComponentCommon::addListProperties(icalcomponent* c) const
{
    addAll(c, attachments);
    addAll(c, attendees);
    addAll(c, categories);
    addAll(c, comments);
    addAll(c, contacts);
    addAll(c, exceptionDates);
    addAll(c, exceptionRules);
}

// Stores the fields shared by the component types; derived classes call this first and then add
// their own. The zone list is not stored: the calendar attaches it again after decoding.
void ICComponentCommon::encodeWithCoder(ICCoder& c) const
{
    c.encodeObject(QStringLiteral("classification"), classification);
    c.encodeObject(QStringLiteral("dateCreated"), dateCreated);
    c.encodeObject(QStringLiteral("description"), descriptioniCal);
    c.encodeObject(QStringLiteral("dateTimeStart"), dateTimeStart);
    c.encodeObject(QStringLiteral("dateTimeLastModified"), dateTimeLastModified);
    c.encodeObject(QStringLiteral("organizer"), organizer);
    c.encodeObject(QStringLiteral("dateTimeStamp"), dateTimeStamp);
    c.encodeObject(QStringLiteral("sequenceNumber"), sequenceNumber);
    c.encodeObject(QStringLiteral("status"), status);
    c.encodeObject(QStringLiteral("summary"), summary);
    c.encodeObject(QStringLiteral("uniqueIdentifier"), uniqueIdentifier);
    c.encodeObject(QStringLiteral("url"), url);
    c.encodeObject(QStringLiteral("recurrenceID"), recurrenceID);
    c.encodeObjects(QStringLiteral("attachments"), attachments);
    c.encodeObjects(QStringLiteral("attendees"), attendees);
    c.encodeObjects(QStringLiteral("categories"), categories);
    c.encodeObjects(QStringLiteral("comments"), comments);
    c.encodeObjects(QStringLiteral("contacts"), contacts);
    c.encodeObjects(QStringLiteral("exceptionDates"), exceptionDates);
    c.encodeObjects(QStringLiteral("exceptionRules"), exceptionRules);
    c.encodeObjects(QStringLiteral("recurrenceDates"), recurrenceDates);
    c.encodeObjects(QStringLiteral("recurrenceRules"), recurrenceRules);
    c.encodeObjects(QStringLiteral("xProperties"), xProperties);
}

// Mirrors encodeWithCoder key by key. A key renamed on one side only would lose that field, and
// descriptioniCal is kept under "description".
void ICComponentCommon::initWithCoder(const ICCoder& c)
{
    classification = c.decodeObject<ICClassification>(QStringLiteral("classification"));
    dateCreated = c.decodeObject<ICDate>(QStringLiteral("dateCreated"));
    descriptioniCal = c.decodeObject<ICDescription>(QStringLiteral("description"));
    dateTimeStart = c.decodeObject<ICDate>(QStringLiteral("dateTimeStart"));
    dateTimeLastModified = c.decodeObject<ICDate>(QStringLiteral("dateTimeLastModified"));
    organizer = c.decodeObject<ICOrganizer>(QStringLiteral("organizer"));
    dateTimeStamp = c.decodeObject<ICDate>(QStringLiteral("dateTimeStamp"));
    sequenceNumber = c.decodeObject<ICSequenceNumber>(QStringLiteral("sequenceNumber"));
    status = c.decodeObject<ICStatus>(QStringLiteral("status"));
    summary = c.decodeObject<ICSummary>(QStringLiteral("summary"));
    uniqueIdentifier = c.decodeObject<ICUID>(QStringLiteral("uniqueIdentifier"));
    url = c.decodeObject<ICURL>(QStringLiteral("url"));
    recurrenceID = c.decodeObject<ICRecurrenceID>(QStringLiteral("recurrenceID"));
    attachments = c.decodeObjects<ICAttachment>(QStringLiteral("attachments"));
    attendees = c.decodeObjects<ICAttendee>(QStringLiteral("attendees"));
    categories = c.decodeObjects<ICCategories>(QStringLiteral("categories"));
    comments = c.decodeObjects<ICComment>(QStringLiteral("comments"));
    contacts = c.decodeObjects<ICContact>(QStringLiteral("contacts"));
    exceptionDates = c.decodeObjects<ICExceptionDate>(QStringLiteral("exceptionDates"));
    exceptionRules = c.decodeObjects<ICExceptionRule>(QStringLiteral("exceptionRules"));
    recurrenceDates = c.decodeObjects<ICRecurrenceDate>(QStringLiteral("recurrenceDates"));
    recurrenceRules = c.decodeObjects<ICRecurrenceRule>(QStringLiteral("recurrenceRules"));
    xProperties = c.decodeObjects<ICXProperty>(QStringLiteral("xProperties"));
}

// ---- to-do

std::shared_ptr<ICToDo> ICToDo::create()
{
    return makeComponent<ICToDo>();
}

// A to-do has either a due date or a duration, as iCalendar forbids both together. Setting one
// drops the other, but passing null only clears the due date and leaves a duration alone.
void ICToDo::setDateDue(const ICDatePtr& d)
{
    dateDue = d;
    if (d)
        duration.reset();
}

// The counterpart of setDateDue: a real duration removes the due date, a null one does not touch
// it.
void ICToDo::setDuration(const ICDurationPtr& d)
{
    duration = d;
    if (d)
        dateDue.reset();
}

void ICToDo::assignDateCompletedProperty(icalproperty* p) { dateCompleted = ICDate::dateWithIcaltimetype(icalproperty_get_completed(p)); }
void ICToDo::assignGeographicPositionProperty(icalproperty* p) { geographicPosition = ICGeographicPosition::withGeoType(icalproperty_get_geo(p)); }
void ICToDo::assignLocationProperty(icalproperty* p) { location = ICLocation::locationWithProperty(p); }
void ICToDo::assignPercentCompleteProperty(icalproperty* p) { percentComplete = ICPercentComplete::percentCompleteWithProperty(p); }
void ICToDo::assignPriorityProperty(icalproperty* p) { priority = ICPriority::priorityWithProperty(p); }
// Goes through the setter, as DURATION does, so if a text carries both, the one read later stays
// and the earlier one is dropped.
void ICToDo::assignDateDueProperty(icalproperty* p) { setDateDue(ICDate::dateWithDateDueProperty(p, timeZoneList.get())); }
void ICToDo::assignDurationProperty(icalproperty* p) { setDuration(ICDuration::durationWithProperty(p)); }
void ICToDo::assignRequestStatusProperty(icalproperty* p) { appendIf(requestStatuses, ICRequestStatus::requestStatusWithProperty(p)); }
// One RESOURCES line may name several resources, hence the list.
void ICToDo::assignResourceProperty(icalproperty* p) { appendAll(resources, ICResource::resourcesWithProperty(p)); }
void ICToDo::assignAlarmComponent(icalcomponent* c) { appendIf(alarms, icalarm::alarmWithComponent(c)); }

std::shared_ptr<ICToDo> ICToDo::toDoWithComponent(icalcomponent* c, std::shared_ptr<const ICTimeZoneList> list)
{
    auto t = std::make_shared<ICToDo>();
    // Set before the loop, because DTSTART, DUE, EXDATE, RDATE and RECURRENCE-ID all consult it
    // while being read.
    t->timeZoneList = std::move(list);
    for (icalproperty* p : icutil::propertiesOf(c)) {
        // The common base has first call on each property; the switch sees only the kinds that it
        // does not know.
        if (t->assignCommonProperty(p))
            continue;
        switch (icalproperty_isa(p)) {
        case ICAL_COMPLETED_PROPERTY: t->assignDateCompletedProperty(p); break;
        case ICAL_DUE_PROPERTY: t->assignDateDueProperty(p); break;
        case ICAL_DURATION_PROPERTY: t->assignDurationProperty(p); break;
        case ICAL_GEO_PROPERTY: t->assignGeographicPositionProperty(p); break;
        case ICAL_LOCATION_PROPERTY: t->assignLocationProperty(p); break;
        case ICAL_PERCENTCOMPLETE_PROPERTY: t->assignPercentCompleteProperty(p); break;
        case ICAL_PRIORITY_PROPERTY: t->assignPriorityProperty(p); break;
        case ICAL_REQUESTSTATUS_PROPERTY: t->assignRequestStatusProperty(p); break;
        case ICAL_RESOURCES_PROPERTY: t->assignResourceProperty(p); break;
        default:
            qInfo("[%s].%s: WARNING: the following event property is not handled!", kClassName, "toDoWithComponent:timeZoneList:");
            qInfo("    %s", qPrintable(icutil::propertyKindName(p)));
        }
    }
    readAlarms(c, t->alarms, kClassName, "toDoWithComponent:timeZoneList:", false);
    // Last on purpose: only now is it certain that the component carried no usable UID.
    t->ensureUid();
    return t;
}

std::shared_ptr<ICToDo> ICToDo::toDoWithString(const QString& text)
{
    // The parse result owns the tree and frees it on return, so everything has to be read into
    // model objects before then.
    const icutil::ParsedText parsed = icutil::parseText(text.toUtf8().constData());
    icalcomponent* c = parsed.root.get();
    if (!c) {
        qWarning("%s.%s: string provided is not a valid libical component.", kClassName, "toDoWithString:");
        return {};
    }
    // Text that parses can still be another component, for instance a whole VCALENDAR with a VTODO
    // inside. That is refused, not searched.
    if (icalcomponent_isa(c) != ICAL_VTODO_COMPONENT) {
        qWarning("%s.%s: the string is a valid libical component, but not a to do as expected (found '%s').", kClassName,
                 "toDoWithString:", icalcomponent_kind_to_string(icalcomponent_isa(c)));
        return {};
    }
    // No calendar surrounds the to-do here, so no zone list is passed.
    return toDoWithComponent(c);
}

// Returns a new component that the caller owns. Unset fields are left out, and the alarms follow
// as subcomponents after the properties.
icalcomponent* ICToDo::newIcalcomponent() const
{
    icalcomponent* c = icalcomponent_new_vtodo();
    addIf(c, classification);
    if (dateCompleted)
        ical::addProperty(c, dateCompleted->dateCompletedProperty());
    if (dateCreated)
        ical::addProperty(c, dateCreated->dateCreatedProperty());
    addIf(c, descriptioniCal);
    if (dateTimeStamp)
        ical::addProperty(c, dateTimeStamp->dateTimeStampProperty());
    if (dateTimeStart)
        ical::addProperty(c, dateTimeStart->startTimeProperty());
    addIf(c, geographicPosition);
    if (dateTimeLastModified)
        ical::addProperty(c, dateTimeLastModified->dateLastModifiedProperty());
    addIf(c, location);
    addIf(c, organizer);
    addIf(c, percentComplete);
    addIf(c, priority);
    if (recurrenceID && recurrenceID->date && !recurrenceID->date->isNull()) {
        icaltimetype t = recurrenceID->date->dateTime;
        // RECURRENCE-ID has to be of the same value type as DTSTART. For an all-day to-do the time
        // is therefore dropped: an identifier of 20240112T000000 is written as 20240112 when
        // DTSTART is the date 20240105.
        if (dateTimeStart && dateTimeStart->isDateOnly()) {
            // Works on a copy so that writing leaves the to-do's own identifier unchanged.
            ICDate copy(*recurrenceID->date);
            copy.setDateOnly(true);
            t = copy.dateTime;
        }
        if (t.zone && t.zone != icaltimezone_get_utc_timezone())
            t.zone = nullptr;
        ical::addProperty(c, icalproperty_new_recurrenceid(t));
    }
    addIf(c, sequenceNumber);
    addIf(c, status);
    addIf(c, summary);
    addIf(c, uniqueIdentifier);
    addIf(c, url);
    // The due date takes precedence. The setters already keep the two apart, but the fields can be
    // set directly, and this makes sure that never both are written.
    if (dateDue)
        ical::addProperty(c, dateDue->dueDateProperty());
    else
        addIf(c, duration);
    addListProperties(c);
    addAll(c, requestStatuses);
    addAll(c, resources);
    addAll(c, recurrenceDates);
    addAll(c, recurrenceRules);
    addAll(c, xProperties);
    addIf(c, appleSortOrder);
    for (const auto& a : alarms)
        if (a)
            ical::addComponent(c, a->newIcalcomponent());
    return c;
}

// Text for logs: class name, the object's address in hexadecimal and the summary, which is left
// empty when there is none.
QString ICToDo::description() const
{
    return QStringLiteral("<%1: %2> \"%3\"")
        .arg(className())
        .arg(quintptr(this), 0, 16)
        .arg(summary ? summary->value : QString());
}

void ICToDo::encodeWithCoder(ICCoder& c) const
{
    ICComponentCommon::encodeWithCoder(c);
    c.encodeObject(QStringLiteral("dateCompleted"), dateCompleted);
    c.encodeObject(QStringLiteral("geographicPosition"), geographicPosition);
    c.encodeObject(QStringLiteral("location"), location);
    c.encodeObject(QStringLiteral("percentComplete"), percentComplete);
    c.encodeObject(QStringLiteral("priority"), priority);
    c.encodeObject(QStringLiteral("dateDue"), dateDue);
    // Stores the inner value rather than the property object around it; initWithCoder wraps it
    // again. A duration without a value is not stored at all.
    if (duration && duration->value)
        c.encodeObject(QStringLiteral("duration"), duration->value);
    c.encodeObjects(QStringLiteral("requestStatuses"), requestStatuses);
    c.encodeObjects(QStringLiteral("resources"), resources);
    c.encodeObjects(QStringLiteral("alarms"), alarms);
}

void ICToDo::initWithCoder(const ICCoder& c)
{
    ICComponentCommon::initWithCoder(c);
    dateCompleted = c.decodeObject<ICDate>(QStringLiteral("dateCompleted"));
    geographicPosition = c.decodeObject<ICGeographicPosition>(QStringLiteral("geographicPosition"));
    location = c.decodeObject<ICLocation>(QStringLiteral("location"));
    percentComplete = c.decodeObject<ICPercentComplete>(QStringLiteral("percentComplete"));
    priority = c.decodeObject<ICPriority>(QStringLiteral("priority"));
    // The setters are used here too. A missing due date passes null and harms nothing, and a
    // stored duration is applied afterwards, so it would win if the archive held both.
    setDateDue(c.decodeObject<ICDate>(QStringLiteral("dateDue")));
    if (auto v = c.decodeObject<ICDurationValue>(QStringLiteral("duration")))
        setDuration(ICDuration::durationWithDurationValue(v));
    requestStatuses = c.decodeObjects<ICRequestStatus>(QStringLiteral("requestStatuses"));
    resources = c.decodeObjects<ICResource>(QStringLiteral("resources"));
    alarms = c.decodeObjects<ICAlarm>(QStringLiteral("alarms"));
}

// ---- journal

std::shared_ptr<ICJournal> ICJournal::create()
{
    return makeComponent<ICJournal>();
}

void ICJournal::assignRequestStatusProperty(icalproperty* p)
{
    appendIf(requestStatuses, ICRequestStatus::requestStatusWithProperty(p));
}

std::shared_ptr<ICJournal> ICJournal::journalWithComponent(icalcomponent* c)
{
    auto j = std::make_shared<ICJournal>();
    // Takes no zone list, unlike the to-do and event readers, so the dates of a journal are read
    // without the calendar's VTIMEZONEs.
    for (icalproperty* p : icutil::propertiesOf(c)) {
        if (j->assignCommonProperty(p))
            continue;
        // REQUEST-STATUS is the one kind handled here beyond the common set; others are logged and
        // dropped.
        if (icalproperty_isa(p) == ICAL_REQUESTSTATUS_PROPERTY) {
            j->assignRequestStatusProperty(p);
        } else {
            qInfo("WARNING: ICJournal: the following journal property is not handled!");
            qInfo("    %s", qPrintable(icutil::propertyKindName(p)));
        }
    }
    // As for to-dos, the identifier is filled in only after all properties have had their chance
    // to supply it.
    j->ensureUid();
    return j;
}

icalcomponent* ICJournal::newIcalcomponent() const
{
    icalcomponent* c = icalcomponent_new_vjournal();
    addIf(c, classification);
    if (descriptioniCal && !descriptioniCal->icalDescription.isNull())
        ical::addProperty(c, icalproperty_new_description(descriptioniCal->icalDescription.toUtf8().constData()));
    if (dateTimeStart)
        ical::addProperty(c, dateTimeStart->startTimeProperty());
    return c;
}

void ICJournal::encodeWithCoder(ICCoder& c) const
{
    ICComponentCommon::encodeWithCoder(c);
    c.encodeObjects(QStringLiteral("requestStatuses"), requestStatuses);
}

void ICJournal::initWithCoder(const ICCoder& c)
{
    // The base must restore its share first, matching the encoder; only the request statuses
    // belong to the journal itself.
    ICComponentCommon::initWithCoder(c);
    requestStatuses = c.decodeObjects<ICRequestStatus>(QStringLiteral("requestStatuses"));
}

// ---- free/busy

std::shared_ptr<ICFreeBusyPeriod> ICFreeBusyPeriod::periodWithProperty(icalproperty* p)
{
    const icalperiodtype period = icalproperty_get_freebusy(p);
    // Without a start there is no period to build. The caller appends through appendIf, so the
    // null result simply leaves the value out and the other periods survive.
    if (icaltime_is_null_time(period.start)) {
        qInfo("ICFreeBusy: a FREEBUSY value without a period was skipped.");
        return {};
    }
    auto out = std::make_shared<ICFreeBusyPeriod>();
    // FREEBUSY times are UTC by definition, so they are converted as UTC and need no zone list.
    // The result is in the platform's own time base, not in Unix seconds.
    out->start = platform::fromUnixSeconds(double(icaltime_as_timet_with_zone(period.start, icaltimezone_get_utc_timezone())));
    // A period is written either as start/end or as start/duration. If the end is null it is
    // computed: 20240105T090000Z/PT1H30M ends at 10:30 UTC.
    const icaltimetype end = icaltime_is_null_time(period.end) ? icaltime_add(period.start, period.duration) : period.end;
    out->end = platform::fromUnixSeconds(double(icaltime_as_timet_with_zone(end, icaltimezone_get_utc_timezone())));
    // Without an FBTYPE parameter the type keeps the default it was constructed with.
    if (icalparameter* fb = icalproperty_get_first_parameter(p, ICAL_FBTYPE_PARAMETER)) {
        const icalparameter_fbtype kind = icalparameter_get_fbtype(fb);
        // For an extension type the enum only says "X", so the original text is taken instead;
        // standard types get libical's own name for them.
        out->type = kind == ICAL_FBTYPE_X ? ICObject::charToString(icalparameter_get_xvalue(fb))
                                          : ICObject::charToString(icalparameter_enum_to_string(int(kind)));
    }
    return out;
}

icalproperty* ICFreeBusyPeriod::newIcalproperty() const
{
    icalperiodtype period = icalperiodtype_null_period();
    // Casting to time_t cuts off fractions of a second, so a start of 100.9 Unix seconds is
    // written as 100.
    period.start = icaltime_from_timet_with_zone(time_t(platform::toUnixSeconds(start)), 0, icaltimezone_get_utc_timezone());
    // The end is always written out. A period that was read as start and duration therefore comes
    // back as start and end, covering the same time.
    period.end = icaltime_from_timet_with_zone(time_t(platform::toUnixSeconds(end)), 0, icaltimezone_get_utc_timezone());
    icalproperty* p = icalproperty_new_freebusy(period);
    // BUSY is what iCalendar assumes when FBTYPE is missing, so the parameter is written only for
    // other types.
    if (type != QLatin1String("BUSY")) {
        const QByteArray text = type.toUtf8();
        const int kind = icalparameter_string_to_enum(text.constData());
        // The lookup searches the values of all parameter kinds, so the result counts only if it
        // lies in the range of the FBTYPE values. BUSY-TENTATIVE does and becomes the enum; a name
        // outside the range, such as an extension type, is passed on as text.
        icalparameter* fb = kind >= ICAL_FBTYPE_FREE && kind < ICAL_FBTYPE_NONE ? icalparameter_new_fbtype(icalparameter_fbtype(kind))
                                                                                 : icalparameter_new_from_value_string(ICAL_FBTYPE_PARAMETER, text.constData());
        // A text that libical cannot turn into a parameter leaves the period without FBTYPE.
        if (fb)
            icalproperty_add_parameter(p, fb);
    }
    return p;
}

void ICFreeBusyPeriod::encodeWithCoder(ICCoder& c) const
{
    // Start and end are stored as the fields hold them, in the platform's time base. The
    // conversion to Unix seconds happens only on the way to and from libical.
    c.encodeDouble(QStringLiteral("start"), start);
    c.encodeDouble(QStringLiteral("end"), end);
    c.encodeString(QStringLiteral("type"), type);
}

void ICFreeBusyPeriod::initWithCoder(const ICCoder& c)
{
    start = c.decodeDouble(QStringLiteral("start"));
    end = c.decodeDouble(QStringLiteral("end"));
    type = c.decodeString(QStringLiteral("type"));
}

std::shared_ptr<ICFreeBusy> ICFreeBusy::freeBusyWithComponent(icalcomponent* c)
{
    // The calendar reader relies on this null and adds only real results to its list.
    if (!c || icalcomponent_isa(c) != ICAL_VFREEBUSY_COMPONENT)
        return {};
    auto fb = std::make_shared<ICFreeBusy>();
    for (icalproperty* p : icutil::propertiesOf(c)) {
        switch (icalproperty_isa(p)) {
        // No UID is made up for free/busy, so one that is missing from the text stays null and is
        // not written.
        case ICAL_UID_PROPERTY: fb->uniqueIdentifier = ICUID::uidWithProperty(p); break;
        case ICAL_DTSTAMP_PROPERTY: fb->dateTimeStamp = ICDate::dateWithIcaltimetype(icalproperty_get_dtstamp(p)); break;
        // Start and end are read without a zone list, because the calendar reader passes none for
        // free/busy.
        case ICAL_DTSTART_PROPERTY: fb->dateTimeStart = ICDate::dateWithDateStartProperty(p); break;
        case ICAL_DTEND_PROPERTY: fb->dateTimeEnd = ICDate::dateWithDateEndProperty(p); break;
        case ICAL_ORGANIZER_PROPERTY: fb->organizer = ICOrganizer::organizerWithProperty(p); break;
        case ICAL_URL_PROPERTY: fb->url = ICURL::urlWithProperty(p); break;
        case ICAL_ATTENDEE_PROPERTY: appendIf(fb->attendees, ICAttendee::attendeeWithProperty(p)); break;
        case ICAL_COMMENT_PROPERTY: appendIf(fb->comments, ICComment::commentWithProperty(p)); break;
        // Each FREEBUSY property adds at most one period; one without a start is skipped.
        case ICAL_FREEBUSY_PROPERTY: appendIf(fb->periods, ICFreeBusyPeriod::periodWithProperty(p)); break;
        case ICAL_X_PROPERTY: appendIf(fb->xProperties, ICXProperty::xPropertyWithProperty(p)); break;
        default:
            qInfo("ICFreeBusy: unknown free/busy property skipped: %s", qPrintable(icutil::propertyKindName(p)));
        }
    }
    return fb;
}

// Builds a new component for the caller to own. Each period becomes a FREEBUSY property of its
// own.
icalcomponent* ICFreeBusy::newIcalcomponent() const
{
    icalcomponent* c = icalcomponent_new_vfreebusy();
    addIf(c, uniqueIdentifier);
    if (dateTimeStamp)
        ical::addProperty(c, dateTimeStamp->dateTimeStampProperty());
    if (dateTimeStart)
        ical::addProperty(c, dateTimeStart->startTimeProperty());
    if (dateTimeEnd)
        ical::addProperty(c, dateTimeEnd->endTimeProperty());
    addIf(c, organizer);
    addIf(c, url);
    addAll(c, attendees);
    addAll(c, comments);
    addAll(c, periods);
    addAll(c, xProperties);
    return c;
}

QByteArray ICFreeBusy::iCalStringAsChar() const
{
    ical::ComponentPtr c(newIcalcomponent());
    // The buffer belongs to libical, so it is copied and not freed; the component itself goes with
    // the owning pointer.
    return icutil::copyText(icalcomponent_as_ical_string(c.get()));
}

void ICFreeBusy::encodeWithCoder(ICCoder& c) const
{
    // Free/busy stores every field itself, including those that the other component types leave to
    // ICComponentCommon. A field added to that base does not appear here by itself.
    c.encodeObject(QStringLiteral("uniqueIdentifier"), uniqueIdentifier);
    c.encodeObject(QStringLiteral("dateTimeStamp"), dateTimeStamp);
    c.encodeObject(QStringLiteral("dateTimeStart"), dateTimeStart);
    c.encodeObject(QStringLiteral("dateTimeEnd"), dateTimeEnd);
    c.encodeObject(QStringLiteral("organizer"), organizer);
    c.encodeObject(QStringLiteral("url"), url);
    c.encodeObjects(QStringLiteral("attendees"), attendees);
    c.encodeObjects(QStringLiteral("comments"), comments);
    c.encodeObjects(QStringLiteral("periods"), periods);
    c.encodeObjects(QStringLiteral("xProperties"), xProperties);
}

// Has to use the same keys as the encoder above; the periods restore themselves through their own
// initWithCoder.
void ICFreeBusy::initWithCoder(const ICCoder& c)
{
    uniqueIdentifier = c.decodeObject<ICUID>(QStringLiteral("uniqueIdentifier"));
    dateTimeStamp = c.decodeObject<ICDate>(QStringLiteral("dateTimeStamp"));
    dateTimeStart = c.decodeObject<ICDate>(QStringLiteral("dateTimeStart"));
    dateTimeEnd = c.decodeObject<ICDate>(QStringLiteral("dateTimeEnd"));
    organizer = c.decodeObject<ICOrganizer>(QStringLiteral("organizer"));
    url = c.decodeObject<ICURL>(QStringLiteral("url"));
    attendees = c.decodeObjects<ICAttendee>(QStringLiteral("attendees"));
    comments = c.decodeObjects<ICComment>(QStringLiteral("comments"));
    periods = c.decodeObjects<ICFreeBusyPeriod>(QStringLiteral("periods"));
    xProperties = c.decodeObjects<ICXProperty>(QStringLiteral("xProperties"));
}

// ---- event

std::shared_ptr<ICEvent> ICEvent::create()
{
    return makeComponent<ICEvent>();
}

// An event has either an end or a duration, as iCalendar forbids both together. Setting a real end
// drops the duration; passing null clears just the end.
void ICEvent::setDateTimeEnd(const ICDatePtr& d)
{
    dateTimeEnd = d;
    if (d)
        duration.reset();
}

// The reverse of setDateTimeEnd, with the same rule that null leaves the other field alone.
void ICEvent::setDuration(const ICDurationPtr& d)
{
    duration = d;
    if (d)
        dateTimeEnd.reset();
}

std::shared_ptr<ICEvent> ICEvent::eventWithComponent(icalcomponent* c, std::shared_ptr<const ICTimeZoneList> list)
{
    auto e = std::make_shared<ICEvent>();
    // Needed before the loop: the common date properties and DTEND look up their zones through it.
    e->timeZoneList = std::move(list);
    for (icalproperty* p : icutil::propertiesOf(c)) {
        if (e->assignCommonProperty(p))
            continue;
        switch (icalproperty_isa(p)) {
        // DTEND and DURATION go through the setters, so in a text with both the later one replaces
        // the earlier.
        case ICAL_DTEND_PROPERTY: e->setDateTimeEnd(ICDate::dateWithDateEndProperty(p, e->timeZoneList.get())); break;
        case ICAL_DURATION_PROPERTY: e->setDuration(ICDuration::durationWithProperty(p)); break;
        case ICAL_LOCATION_PROPERTY: e->location = ICLocation::locationWithProperty(p); break;
        case ICAL_PRIORITY_PROPERTY: e->priority = ICPriority::priorityWithProperty(p); break;
        case ICAL_GEO_PROPERTY: e->geographicPosition = ICGeographicPosition::withGeoType(icalproperty_get_geo(p)); break;
        case ICAL_TRANSP_PROPERTY: e->transparency = ICTimeTransparency::transparencyWithProperty(p); break;
        case ICAL_REQUESTSTATUS_PROPERTY: appendIf(e->requestStatuses, ICRequestStatus::requestStatusWithProperty(p)); break;
        case ICAL_RESOURCES_PROPERTY: appendAll(e->resources, ICResource::resourcesWithProperty(p)); break;
        default:
            qInfo("[%s].%s: WARNING: the following event property is not handled!", kClassName, "eventWithComponent:timeZoneList:");
            qInfo("    %s", qPrintable(icutil::propertyKindName(p)));
        }
    }
    // Unlike for to-dos, the alarm factory is asked here to treat e-mail alarms as display alarms.
    readAlarms(c, e->alarms, kClassName, "eventWithComponent:timeZoneList:", true);
    // Keeps the UID read from the text, if any, and otherwise invents one that is marked as made
    // up.
    e->ensureUid();
    return e;
}

// Finds the DTSTAMP that iCalendar requires of every VEVENT. The event's own stamp comes first,
// then the creation date, then the last modification, and the current time as a last resort.
ICDatePtr ICEvent::timeStampForWriting() const
{
    if (dateTimeStamp && !dateTimeStamp->isNull())
        return dateTimeStamp;
    // The substitute is chosen once and remembered, so writing an unchanged event twice gives the
    // same text even when the current time was used. A later change to dateCreated does not alter
    // the choice, while a real dateTimeStamp still takes over through the test above.
    if (!m_chosenTimeStamp) {
        // The order in the braces is the order of preference: with both dates set, the creation
        // date is used.
        for (const ICDatePtr& d : {dateCreated, dateTimeLastModified})
            if (d && !d->isNull()) {
                m_chosenTimeStamp = d;
                return d;
            }
        m_chosenTimeStamp = ICDate::dateWithUTCDate(platform::currentTime());
    }
    return m_chosenTimeStamp;
}

icalcomponent* ICEvent::newIcalcomponent() const
{
    icalcomponent* c = icalcomponent_new_vevent();
    addIf(c, classification);
    if (dateCreated)
        ical::addProperty(c, dateCreated->dateCreatedProperty());
    addIf(c, descriptioniCal);
    // Written without a null check, since timeStampForWriting always returns a date.
    ical::addProperty(c, timeStampForWriting()->dateTimeStampProperty());
    if (dateTimeStart)
        ical::addProperty(c, dateTimeStart->startTimeProperty());
    // The end wins over the duration, so that at most one of the two is written even if both
    // fields are filled.
    if (dateTimeEnd)
        ical::addProperty(c, dateTimeEnd->endTimeProperty());
    else
        addIf(c, duration);
    addIf(c, geographicPosition);
    if (dateTimeLastModified)
        ical::addProperty(c, dateTimeLastModified->dateLastModifiedProperty());
    addIf(c, location);
    addIf(c, organizer);
    addIf(c, priority);
    addIf(c, recurrenceID);
    addIf(c, sequenceNumber);
    addIf(c, status);
    addIf(c, summary);
    addIf(c, transparency);
    addIf(c, uniqueIdentifier);
    addIf(c, url);
    // The shared lists come first, and the recurrence lists and X- properties follow below because
    // addListProperties leaves them out.
    addListProperties(c);
    addAll(c, requestStatuses);
    addAll(c, resources);
    addAll(c, recurrenceDates);
    addAll(c, recurrenceRules);
    addAll(c, xProperties);
    // Alarms are subcomponents, not properties, so they are added as components of the event.
    for (const auto& a : alarms)
        if (a)
            ical::addComponent(c, a->newIcalcomponent());
    return c;
}

void ICEvent::encodeWithCoder(ICCoder& c) const
{
    ICComponentCommon::encodeWithCoder(c);
    c.encodeObject(QStringLiteral("dateTimeEnd"), dateTimeEnd);
    // As for to-dos, only the inner duration value is archived.
    if (duration && duration->value)
        c.encodeObject(QStringLiteral("duration"), duration->value);
    c.encodeObject(QStringLiteral("location"), location);
    c.encodeObject(QStringLiteral("priority"), priority);
    c.encodeObject(QStringLiteral("geographicPosition"), geographicPosition);
    // Stored as a plain number, and only if set, so that the decoder can tell "no transparency"
    // from a stored 0.
    if (transparency)
        c.encodeInt(QStringLiteral("transparency"), transparency->transparencyValue);
    c.encodeObjects(QStringLiteral("requestStatuses"), requestStatuses);
    c.encodeObjects(QStringLiteral("resources"), resources);
    c.encodeObjects(QStringLiteral("alarms"), alarms);
}

void ICEvent::initWithCoder(const ICCoder& c)
{
    ICComponentCommon::initWithCoder(c);
    dateTimeEnd = c.decodeObject<ICDate>(QStringLiteral("dateTimeEnd"));
    // Assigned directly and not through setDuration, so an end decoded just above is not cleared.
    if (auto v = c.decodeObject<ICDurationValue>(QStringLiteral("duration")))
        duration = ICDuration::durationWithDurationValue(v);
    location = c.decodeObject<ICLocation>(QStringLiteral("location"));
    priority = c.decodeObject<ICPriority>(QStringLiteral("priority"));
    geographicPosition = c.decodeObject<ICGeographicPosition>(QStringLiteral("geographicPosition"));
    // The key is tested first because an integer by itself could not show whether anything was
    // stored; without the key the field stays as it is.
    if (c.containsValueForKey(QStringLiteral("transparency")))
        transparency = std::make_shared<ICTimeTransparency>(int(c.decodeInt(QStringLiteral("transparency"))));
    requestStatuses = c.decodeObjects<ICRequestStatus>(QStringLiteral("requestStatuses"));
    resources = c.decodeObjects<ICResource>(QStringLiteral("resources"));
    alarms = c.decodeObjects<ICAlarm>(QStringLiteral("alarms"));
}
