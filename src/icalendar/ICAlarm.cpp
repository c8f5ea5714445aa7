/*
 * Turns VALARM components into alarm objects and back through libical. icalarm::alarmWithComponent
 * picks the class by ACTION; that class's reader starts from create() and walks the properties,
 * and all but the procedure reader offer each one to the base's handleProperty first. For writing,
 * each newIcalcomponent takes the component built by the base and adds its own ACTION and content.
 * The coder methods store the same objects in an archive, where the key names in encodeWithCoder
 * and initWithCoder must match.
 */
#include "icalendar/ICAlarm.h"

#include <QDebug>

// ---- trigger

std::shared_ptr<ICAlarmTrigger> ICAlarmTrigger::alarmTriggerWithProperty(icalproperty* p)
{
    auto t = std::make_shared<ICAlarmTrigger>();
    // The result is never null: a missing property or one without a value gives an empty trigger,
    // neither relative nor dated.
    if (!p || !icalproperty_get_value(p))
        return t;
    const icalvalue_kind kind = icalvalue_isa(icalproperty_get_value(p));
    const icaltriggertype trig = icalproperty_get_trigger(p);
    // The kind of the value or a time that is set marks an absolute trigger, and RELATED is then
    // not looked at. 20240105T090000Z ends here with isRelative false; -PT15M has a null time and
    // goes on to the duration part.
    if (kind == ICAL_DATETIME_VALUE || !icaltime_is_null_time(trig.time)) {
        t->isRelative = false;
        t->dateTime = ICDate::dateWithIcaltimetype(trig.time);
        return t;
    }
    // A value of another kind also comes back as the empty trigger.
    if (kind != ICAL_DURATION_VALUE && kind != ICAL_TRIGGER_VALUE)
        return t;
    t->isRelative = true;
    t->duration = ICDuration::durationWithDurationStruct(trig.duration);
    // RFC 5545 makes START the default, so this holds when the property has no RELATED parameter:
    // a plain -PT15M means fifteen minutes before the start.
    t->relativeToStartTime = true;
    if (icalparameter* rel = icalproperty_get_first_parameter(p, ICAL_RELATED_PARAMETER)) {
        switch (icalparameter_get_related(rel)) {
        case ICAL_RELATED_END: t->relativeToStartTime = false; break;
        case ICAL_RELATED_START: t->relativeToStartTime = true; break;
        default:
            // An unknown RELATED value is logged and taken as the end, unlike a missing one, which
            // means the start.
            t->relativeToStartTime = false;
            qInfo("[ICAlarmTrigger].%s: Unknown x-parameter found: %s", "+[ICAlarmTrigger alarmTriggerWithProperty:]",
                  icalparameter_get_xvalue(rel) ? icalparameter_get_xvalue(rel) : "");
        }
    }
    return t;
}

icalproperty* ICAlarmTrigger::newIcalproperty() const
{
    icaltriggertype trig;
    // An icaltriggertype holds a time and a duration side by side. Both begin as null so that the
    // half this trigger doesn't use stays unset.
    trig.time = icaltime_null_time();
    trig.duration = icaldurationtype_null_duration();
    icalproperty* p = nullptr;
    if (isRelative) {
        // A relative trigger without a duration keeps the zero one, so it goes out as the moment
        // of the start or end itself.
        if (duration && duration->value)
            trig.duration = duration->value->duration;
        if (trig.duration.is_neg != 0)
            trig.duration.is_neg = 1;
        p = icalproperty_new_trigger(trig);
        icalproperty_add_parameter(p, icalparameter_new_related(relativeToStartTime ? ICAL_RELATED_START : ICAL_RELATED_END));
        icalproperty_add_parameter(p, icalparameter_new_value(ICAL_VALUE_DURATION));
    } else {
        if (dateTime) {
            trig.time = dateTime->dateTime;
            // A zone other than UTC is cleared without converting the time: 09:00 in Europe/Berlin
            // stays 09:00 with no zone, while 09:00 UTC stays UTC.
            if (trig.time.zone && trig.time.zone != icaltimezone_get_utc_timezone())
                trig.time.zone = nullptr;
        }
        p = icalproperty_new_trigger(trig);
        // TRIGGER values are durations unless VALUE says otherwise, so a date-time has to be
        // marked as one.
        icalproperty_add_parameter(p, icalparameter_new_value(ICAL_VALUE_DATETIME));
    }
    return p;
}

void ICAlarmTrigger::encodeWithCoder(ICCoder& c) const
{
    // The inner ICDurationValue is stored, because the archive's class table has an entry for it
    // and none for ICDuration. initWithCoder wraps it again.
    if (duration && duration->value)
        c.encodeObject(QStringLiteral("duration"), duration->value);
    c.encodeObject(QStringLiteral("dateTime"), dateTime);
    c.encodeString(QStringLiteral("timeZone"), timeZone);
    c.encodeBool(QStringLiteral("isRelative"), isRelative);
    c.encodeBool(QStringLiteral("relativeToStartTime"), relativeToStartTime);
    c.encodeObjects(QStringLiteral("xParameters"), xParameters);
}

void ICAlarmTrigger::initWithCoder(const ICCoder& c)
{
    // With no stored duration the field is left alone, which is null on the bare object the
    // archive builds.
    if (auto v = c.decodeObject<ICDurationValue>(QStringLiteral("duration")))
        duration = ICDuration::durationWithDurationValue(v);
    dateTime = c.decodeObject<ICDate>(QStringLiteral("dateTime"));
    timeZone = c.decodeString(QStringLiteral("timeZone"));
    isRelative = c.decodeBool(QStringLiteral("isRelative"));
    relativeToStartTime = c.decodeBool(QStringLiteral("relativeToStartTime"));
    xParameters = c.decodeObjects<ICXParameter>(QStringLiteral("xParameters"));
}

// ---- base

void ICAlarm::initAlarm(int actionCode)
{
    action = actionCode;
    // The new identifier belongs to objects made by create(). Restoring from an archive doesn't
    // come through here, so a stored alarm keeps the identifier it had.
    xProperties.push_back(ICXProperty::xPropertyWithName(QStringLiteral("X-WR-ALARMUID"), icutil::newUuidString()));
}

void ICAlarm::assignTriggerProperty(icalproperty* p)
{
    // The trigger is non-null afterwards even if its value couldn't be read, and a second TRIGGER
    // in the same alarm replaces the first.
    trigger = ICAlarmTrigger::alarmTriggerWithProperty(p);
}

void ICAlarm::assignDuration(icalproperty* d, icalproperty* r)
{
    duration = ICDuration::durationWithProperty(d);
    // Without a REPEAT property the count is an explicit 0, not a null pointer. handleProperty
    // calls this only with a REPEAT; the procedure reader may pass null.
    repeat = r ? ICRepeatCount::repeatCountWithProperty(r) : ICRepeatCount::repeatCountWithCount(0);
}

void ICAlarm::readXProperty(icalproperty* p)
{
    // A property that yields no object is skipped, so reading adds no null entries to the list.
    if (auto x = ICXProperty::xPropertyWithProperty(p))
        xProperties.push_back(x);
}

// True tells the reader to leave the property alone, which also covers properties dropped on
// purpose. False hands it back for the alarm kind to deal with.
bool ICAlarm::handleProperty(icalproperty* p, icalcomponent* component)
{
    switch (icalproperty_isa(p)) {
    case ICAL_DURATION_PROPERTY:
        // DURATION and REPEAT count only as a pair, wherever they stand in the component.
        // DURATION:PT5M with REPEAT:2 stores both; either one alone stores nothing, since a lone
        // REPEAT is just passed over below.
        if (icalproperty* r = icalcomponent_get_first_property(component, ICAL_REPEAT_PROPERTY))
            assignDuration(p, r);
        return true;
    // ACTION needs no storing because the class stands for it and writes its own. REPEAT was taken
    // along with DURATION, and a UID is dropped.
    case ICAL_ACTION_PROPERTY:
    case ICAL_REPEAT_PROPERTY:
    case ICAL_UID_PROPERTY:
        return true;
    case ICAL_TRIGGER_PROPERTY:
        assignTriggerProperty(p);
        return true;
    case ICAL_X_PROPERTY: {
        const QString name = charToString(icalproperty_get_x_name(p), QStringLiteral(""));
        // create() has already given the alarm an X-WR-ALARMUID, so keeping the one in the text
        // would leave two in the list. X-KR- properties are dropped as well.
        if (name == QLatin1String("X-WR-ALARMUID") || name.startsWith(QLatin1String("X-KR-")))
            return true;
        if (name == QLatin1String("X-APPLE-STRUCTURED-LOCATION")) {
            icalvalue* v = icalproperty_get_value(p);
            // The URI is read directly when libical parsed the value as one; for another kind the
            // value's text form is used.
            const char* uri = v && icalvalue_isa(v) == ICAL_URI_VALUE ? icalvalue_get_uri(v) : icalproperty_get_value_as_string(p);
            const QString text = charToString(uri, QStringLiteral(""));
            // The piece with the geo: prefix opens an entry and later pieces are joined to it:
            // "geo:52.5" followed by "13.4" becomes "geo:52.5,13.4". A piece that comes before any
            // geo: entry has nothing to join and is dropped.
            if (text.startsWith(QLatin1String("geo:")) || text.startsWith(QLatin1String("GEO:"))) {
                if (auto x = ICXProperty::xPropertyWithProperty(p)) {
                    x->value = text;
                    xProperties.push_back(x);
                }
            } else {
                // A further piece of a location value that arrived split at a comma.
                for (auto& x : xProperties)
                    if (x && x->name == QLatin1String("X-APPLE-STRUCTURED-LOCATION"))
                        x->value = x->value + QLatin1Char(',') + text;
            }
            return true;
        }
        if (name == QLatin1String("X-APPLE-PROXIMITY")) {
            readXProperty(p);
            return true;
        }
        // Other extension properties go back to the reader, which stores them through
        // readXProperty.
        return false;
    }
    default:
        return false;
    }
}

// The base writes no ACTION, so a component from here is complete only once a subclass has added
// its own. The caller owns the result and must free it or hand it on.
icalcomponent* ICAlarm::newIcalcomponent() const
{
    icalcomponent* c = icalcomponent_new_valarm();
    if (duration) {
        ical::addProperty(c, duration->newIcalproperty());
        // REPEAT is written only beside a DURATION, the same pairing that handleProperty asks for
        // when reading.
        if (repeat)
            ical::addProperty(c, repeat->newIcalproperty());
    }
    // The list includes the X-WR-ALARMUID from initAlarm, so the identifier is written out too,
    // though handleProperty ignores it when the text is read again.
    for (const auto& x : xProperties)
        if (x)
            ical::addProperty(c, x->newIcalproperty());
    if (trigger)
        ical::addProperty(c, trigger->newIcalproperty());
    return c;
}

QByteArray ICAlarm::iCalStringAsChar() const
{
    // The call is virtual, so the text is that of the whole alarm with its ACTION. The pointer
    // frees the component on return, and the text is copied because libical hands out a temporary
    // buffer that it reuses later.
    ical::ComponentPtr c(newIcalcomponent());
    return c ? icutil::copyText(icalcomponent_as_ical_string(c.get())) : QByteArray();
}

void ICAlarm::encodeWithCoder(ICCoder& c) const
{
    c.encodeInt(QStringLiteral("action"), action);
    c.encodeObject(QStringLiteral("trigger"), trigger);
    if (duration && duration->value)
        c.encodeObject(QStringLiteral("duration"), duration->value);
    c.encodeObject(QStringLiteral("repeat"), repeat);
    c.encodeObjects(QStringLiteral("xProperties"), xProperties);
}

void ICAlarm::initWithCoder(const ICCoder& c)
{
    action = int(c.decodeInt(QStringLiteral("action")));
    trigger = c.decodeObject<ICAlarmTrigger>(QStringLiteral("trigger"));
    if (auto v = c.decodeObject<ICDurationValue>(QStringLiteral("duration")))
        duration = ICDuration::durationWithDurationValue(v);
    repeat = c.decodeObject<ICRepeatCount>(QStringLiteral("repeat"));
    // The stored list replaces whatever was there, and it brings the alarm's old X-WR-ALARMUID
    // back with it.
    xProperties = c.decodeObjects<ICXProperty>(QStringLiteral("xProperties"));
}

// ---- audio

std::shared_ptr<ICAlarmAudio> ICAlarmAudio::create()
{
    auto a = std::make_shared<ICAlarmAudio>();
    a->initAlarm(ICAL_ACTION_AUDIO);
    return a;
}

std::shared_ptr<ICAlarmAudio> ICAlarmAudio::alarmWithComponent(icalcomponent* c)
{
    auto a = create();
    for (icalproperty* p : icutil::propertiesOf(c)) {
        // The base goes first so that its filtering of extension properties takes effect; only
        // what it hands back is looked at below.
        if (a->handleProperty(p, c))
            continue;
        if (icalproperty_isa(p) == ICAL_X_PROPERTY) {
            a->readXProperty(p);
        } else if (icalproperty_isa(p) == ICAL_ATTACH_PROPERTY) {
            // An audio alarm holds one attachment, so the last usable ATTACH wins. A URL that
            // can't be parsed is logged and leaves an earlier attachment in place.
            icalattach* att = icalproperty_get_attach(p);
            if (!att)
                continue;
            if (icalattach_get_is_url(att)) {
                const QString text = charToString(icalattach_get_url(att), QStringLiteral(""));
                const QUrl url = icutil::urlFromText(text);
                if (url.isEmpty())
                    qInfo("[ICAlarmAudio].%s: The following attachment contains a malformed URI, skipping. '%s'",
                          "+[ICAlarmAudio alarmWithComponent:]", qPrintable(text));
                else
                    a->attachment = std::make_shared<ICURLAttachment>(url, text);
            } else {
                a->attachment = ICBinaryAttachment::withIcalAttach(att);
            }
        }
    }
    return a;
}

icalcomponent* ICAlarmAudio::newIcalcomponent() const
{
    icalcomponent* c = ICAlarm::newIcalcomponent();
    ical::addProperty(c, icalproperty_new_action(ICAL_ACTION_AUDIO));
    // The attachment is optional; without one the alarm goes out with just its ACTION and the
    // base's properties.
    if (attachment)
        ical::addProperty(c, attachment->newIcalproperty());
    return c;
}

void ICAlarmAudio::encodeWithCoder(ICCoder& c) const
{
    ICAlarm::encodeWithCoder(c);
    c.encodeObject(QStringLiteral("attachment"), attachment);
}

void ICAlarmAudio::initWithCoder(const ICCoder& c)
{
    ICAlarm::initWithCoder(c);
    attachment = c.decodeObject<ICAttachment>(QStringLiteral("attachment"));
}

// ---- display

std::shared_ptr<ICAlarmDisplay> ICAlarmDisplay::create()
{
    auto a = std::make_shared<ICAlarmDisplay>();
    // The action field plays no part in writing: newIcalcomponent adds ACTION:DISPLAY whatever it
    // holds.
    a->initAlarm(0);
    return a;
}

std::shared_ptr<ICAlarmDisplay> ICAlarmDisplay::alarmWithComponent(icalcomponent* c)
{
    auto a = create();
    for (icalproperty* p : icutil::propertiesOf(c)) {
        if (a->handleProperty(p, c))
            continue;
        // With no DESCRIPTION in the component the description stays null, which newIcalcomponent
        // tells apart from an empty one.
        if (icalproperty_isa(p) == ICAL_X_PROPERTY)
            a->readXProperty(p);
        else if (icalproperty_isa(p) == ICAL_DESCRIPTION_PROPERTY && icalproperty_get_description(p))
            a->description = QString::fromUtf8(icalproperty_get_description(p));
    }
    return a;
}

icalcomponent* ICAlarmDisplay::newIcalcomponent() const
{
    icalcomponent* c = ICAlarm::newIcalcomponent();
    ical::addProperty(c, icalproperty_new_action(ICAL_ACTION_DISPLAY));
    QString text = description;
    // Only a null description gets the default text; one that is empty but set is written as it
    // is. The member itself is not changed.
    if (text.isNull()) {
        qInfo("[%s].newIcalcomponent: Creating an icalcomponent representation, but the description (required) has not been set. Setting to default value of 'Alarm description.'",
              kClassName);
        text = QStringLiteral("Alarm description.");
    }
    // The UTF-8 buffer lives until the end of this statement, which is long enough because libical
    // copies the text.
    ical::addProperty(c, icalproperty_new_description(text.toUtf8().constData()));
    return c;
}

void ICAlarmDisplay::encodeWithCoder(ICCoder& c) const
{
    ICAlarm::encodeWithCoder(c);
    c.encodeString(QStringLiteral("description"), description);
}

void ICAlarmDisplay::initWithCoder(const ICCoder& c)
{
    ICAlarm::initWithCoder(c);
    description = c.decodeString(QStringLiteral("description"));
}

// ---- e-mail

std::shared_ptr<ICAlarmEmail> ICAlarmEmail::create()
{
    auto a = std::make_shared<ICAlarmEmail>();
    a->initAlarm(0);
    // A component without SUMMARY keeps this text, so after create() the fallback in
    // newIcalcomponent is needed only if the summary was cleared or gives no property.
    a->summary = std::make_shared<ICSummary>(QStringLiteral("Alarm summary"));
    return a;
}

std::shared_ptr<ICAlarmEmail> ICAlarmEmail::alarmWithComponent(icalcomponent* c)
{
    auto a = create();
    for (icalproperty* p : icutil::propertiesOf(c)) {
        if (a->handleProperty(p, c))
            continue;
        switch (icalproperty_isa(p)) {
        case ICAL_ATTACH_PROPERTY:
            // Unlike the audio alarm, which keeps one, an e-mail alarm collects its attachments in
            // the order read.
            if (icalattach* att = icalproperty_get_attach(p)) {
                if (icalattach_get_is_url(att))
                    a->attachments.push_back(ICURLAttachment::withIcalAttach(att));
                else
                    a->attachments.push_back(ICBinaryAttachment::withIcalAttach(att));
            }
            break;
        case ICAL_ATTENDEE_PROPERTY: a->attendees.push_back(ICAttendee::attendeeWithProperty(p)); break;
        case ICAL_DESCRIPTION_PROPERTY: a->description = ICDescription::descriptionWithProperty(p); break;
        case ICAL_SUMMARY_PROPERTY: a->summary = ICSummary::summaryWithProperty(p); break;
        case ICAL_X_PROPERTY: a->readXProperty(p); break;
        default: break;
        }
    }
    return a;
}

icalcomponent* ICAlarmEmail::newIcalcomponent() const
{
    icalcomponent* c = ICAlarm::newIcalcomponent();
    ical::addProperty(c, icalproperty_new_action(ICAL_ACTION_EMAIL));
    // A description that is unset and one that yields no property are treated alike: both get the
    // default below, so DESCRIPTION is always written.
    icalproperty* d = description ? description->newIcalproperty() : nullptr;
    if (!d) {
        qInfo("[%s].newIcalcomponent: Creating an icalcomponent representation, but the description (required) has not been set. Setting to default value of 'New Alarm'",
              kClassName);
        d = icalproperty_new_description("New Alarm");
    }
    ical::addProperty(c, d);
    icalproperty* s = summary ? summary->newIcalproperty() : nullptr;
    if (!s) {
        qInfo("[%s].newIcalcomponent: Creating an icalcomponent representation, but the summary (required) has not been set. Setting to default value of 'Alarm summary.'",
              kClassName);
        s = icalproperty_new_summary("Alarm summary.");
    }
    ical::addProperty(c, s);
    // Null entries in the attendee and attachment lists are passed over, so a list with gaps can
    // still be written.
    for (const auto& at : attendees)
        if (at)
            ical::addProperty(c, at->newIcalproperty());
    for (const auto& at : attachments)
        if (at)
            ical::addProperty(c, at->newIcalproperty());
    return c;
}

void ICAlarmEmail::encodeWithCoder(ICCoder& c) const
{
    ICAlarm::encodeWithCoder(c);
    c.encodeObject(QStringLiteral("description"), description);
    c.encodeObject(QStringLiteral("summary"), summary);
    c.encodeObjects(QStringLiteral("attendees"), attendees);
    c.encodeObjects(QStringLiteral("attachments"), attachments);
}

void ICAlarmEmail::initWithCoder(const ICCoder& c)
{
    ICAlarm::initWithCoder(c);
    description = c.decodeObject<ICDescription>(QStringLiteral("description"));
    summary = c.decodeObject<ICSummary>(QStringLiteral("summary"));
    attendees = c.decodeObjects<ICAttendee>(QStringLiteral("attendees"));
    attachments = c.decodeObjects<ICAttachment>(QStringLiteral("attachments"));
}

// ---- procedure

std::shared_ptr<ICAlarmProcedure> ICAlarmProcedure::create()
{
    auto a = std::make_shared<ICAlarmProcedure>();
    a->initAlarm(ICAL_ACTION_PROCEDURE);
    return a;
}

std::shared_ptr<ICAlarmProcedure> ICAlarmProcedure::alarmWithComponent(icalcomponent* c)
{
    auto a = create();
    for (icalproperty* p : icutil::propertiesOf(c)) {
        switch (icalproperty_isa(p)) {
        case ICAL_ATTACH_PROPERTY:
            if (icalattach* att = icalproperty_get_attach(p)) {
                if (icalattach_get_is_url(att)) {
                    const QString text = charToString(icalattach_get_url(att));
                    // The attachment is made even if the text doesn't parse as a URL, and it
                    // carries the original text beside the parsed form. The audio reader skips
                    // such a value.
                    a->attachment = std::make_shared<ICURLAttachment>(icutil::urlFromText(text), text);
                } else {
                    a->attachment = ICBinaryAttachment::withIcalAttach(att);
                }
            }
            break;
        case ICAL_DESCRIPTION_PROPERTY: a->description = charToString(icalproperty_get_description(p), QStringLiteral("")); break;
        // This reader doesn't go through handleProperty, so a DURATION counts without a REPEAT:
        // PT5M alone gives five minutes and a count of 0, where the other kinds store neither.
        case ICAL_DURATION_PROPERTY: a->assignDuration(p, icalcomponent_get_first_property(c, ICAL_REPEAT_PROPERTY)); break;
        case ICAL_TRIGGER_PROPERTY: a->assignTriggerProperty(p); break;
        case ICAL_X_PROPERTY: a->readXProperty(p); break;
        default: break;
        }
    }
    return a;
}

icalcomponent* ICAlarmProcedure::newIcalcomponent() const
{
    icalcomponent* c = ICAlarm::newIcalcomponent();
    ical::addProperty(c, icalproperty_new_action(ICAL_ACTION_PROCEDURE));
    if (attachment)
        ical::addProperty(c, attachment->newIcalproperty());
    // There is no default text here: a null description leaves the property out, and an empty one
    // is written empty.
    if (!description.isNull())
        ical::addProperty(c, icalproperty_new_description(description.toUtf8().constData()));
    return c;
}

void ICAlarmProcedure::encodeWithCoder(ICCoder& c) const
{
    ICAlarm::encodeWithCoder(c);
    c.encodeObject(QStringLiteral("attachment"), attachment);
    c.encodeString(QStringLiteral("description"), description);
}

void ICAlarmProcedure::initWithCoder(const ICCoder& c)
{
    ICAlarm::initWithCoder(c);
    attachment = c.decodeObject<ICAttachment>(QStringLiteral("attachment"));
    description = c.decodeString(QStringLiteral("description"));
}

ICAlarmPtr icalarm::alarmWithComponent(icalcomponent* c, bool emailAsDisplay)
{
    // The first ACTION alone decides the class; the readers ignore the property itself.
    icalproperty* action = icalcomponent_get_first_property(c, ICAL_ACTION_PROPERTY);
    if (!action)
        return {};
    switch (icalproperty_get_action(action)) {
    case ICAL_ACTION_AUDIO: return ICAlarmAudio::alarmWithComponent(c);
    case ICAL_ACTION_DISPLAY: return ICAlarmDisplay::alarmWithComponent(c);
    case ICAL_ACTION_EMAIL:
        // The display reader keeps the description but not the summary, attendees or attachments,
        // and the alarm is later written with ACTION:DISPLAY.
        if (emailAsDisplay)
            return ICAlarmDisplay::alarmWithComponent(c);
        return ICAlarmEmail::alarmWithComponent(c);
    case ICAL_ACTION_PROCEDURE: return ICAlarmProcedure::alarmWithComponent(c);
    default: return {};
    }
}
