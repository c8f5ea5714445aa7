#include "icalendar/ICCalendar.h"

#include "platform/time/Clock.h"

#include <QDebug>

#include <deque>

ICCalendar::~ICCalendar()
{
    // The list buffers are large: freed last, each would make the allocator merge every small
    // block the components just released. Handing the items to small blocks first keeps that cheap.
    std::deque<std::shared_ptr<ICEvent>> items(std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
    ICList<ICEvent>().swap(events);
}

std::shared_ptr<ICCalendar> ICCalendar::create()
{
    auto c = std::make_shared<ICCalendar>();
    c->productID = QString::fromLatin1(kProductID);
    c->version = QStringLiteral("2.0");
    c->dateCreated = ICDate::dateWithUTCDate(platform::Clock::now());
    return c;
}

std::shared_ptr<ICCalendar> ICCalendar::calendarWithString(const QString& text)
{
    if (text.isNull()) {
        qWarning("ICCalendar.calendarWithString: no text given.");
        return {};
    }
    return calendarWithUTF8(text.toUtf8());
}

std::shared_ptr<ICCalendar> ICCalendar::calendarWithUTF8(const QByteArray& text)
{
    if (text.isNull()) {
        qWarning("ICCalendar.calendarWithString: no text given.");
        return {};
    }
    const icutil::ParsedText parsed = icutil::parseCalendarText(text);
    icalcomponent* root = parsed.root.get();
    if (!root) {
        qWarning("ICCalendar.calendarWithString: the text is not iCalendar (or is cut short).");
        return {};
    }
    if (icalcomponent_isa(root) != ICAL_VCALENDAR_COMPONENT) {
        qWarning("ICCalendar.calendarWithString: the text is iCalendar, but not a calendar (found '%s').",
                 icalcomponent_kind_to_string(icalcomponent_isa(root)));
        return {};
    }
    return readCalendar(root, true);
}

std::shared_ptr<ICCalendar> ICCalendar::calendarWithComponent(icalcomponent* c)
{
    return readCalendar(c, false);
}

std::shared_ptr<ICCalendar> ICCalendar::readCalendar(icalcomponent* c, bool consume)
{
    if (!c || icalcomponent_isa(c) != ICAL_VCALENDAR_COMPONENT) {
        qWarning("ICCalendar.calendarWithComponent: the given component is not a calendar.");
        return {};
    }
    auto cal = create();
    cal->events.reserve(size_t(icalcomponent_count_components(c, ICAL_VEVENT_COMPONENT)));
    for (icalproperty* p : icutil::propertiesOf(c)) {
        switch (icalproperty_isa(p)) {
        case ICAL_PRODID_PROPERTY: cal->productID = charToString(icalproperty_get_prodid(p), QStringLiteral("")); break;
        case ICAL_VERSION_PROPERTY: cal->version = charToString(icalproperty_get_version(p), QStringLiteral("")); break;
        case ICAL_METHOD_PROPERTY:
            cal->method = icalproperty_get_method(p);
            cal->methodExtension = cal->method == ICAL_METHOD_X ? icutil::extensionValueText(p) : QString();
            break;
        case ICAL_CALSCALE_PROPERTY: cal->calendarScale = charToString(icalproperty_get_calscale(p), QStringLiteral("")); break;
        case ICAL_X_PROPERTY: {
            const QString name = charToString(icalproperty_get_x_name(p), QStringLiteral(""));
            auto x = ICXProperty::xPropertyWithProperty(p);
            if (name == QLatin1String("X-WR-CALNAME"))
                cal->calendarName = x;
            else if (name == QLatin1String("X-WR-CALDESC"))
                cal->calendarDescription = x;
            else if (name == QLatin1String("X-WR-RELCALID"))
                cal->relatedCalendarID = x;
            else if (name == QLatin1String("X-WR-TIMEZONE"))
                cal->calendarTimeZone = x;
            else if (x)
                cal->xProperties.push_back(x);
            break;
        }
        default:
            qInfo("ICCalendar: unknown calendar property skipped: %s", qPrintable(icutil::propertyKindName(p)));
        }
    }
    // Components see the zones read so far; one snapshot serves until the next VTIMEZONE.
    std::shared_ptr<const ICTimeZoneList> zonesSoFar = std::make_shared<const ICTimeZoneList>();
    // Consuming, the first subcomponent is read and freed until none is left; otherwise the
    // walk goes on (readers of a subcomponent never walk this component's own list).
    for (icalcomponent* sub = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT); sub;
         sub = consume ? icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT)
                       : icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT)) {
        switch (icalcomponent_isa(sub)) {
        case ICAL_VEVENT_COMPONENT: cal->events.push_back(ICEvent::eventWithComponent(sub, zonesSoFar)); break;
        case ICAL_VTODO_COMPONENT: cal->toDos.push_back(ICToDo::toDoWithComponent(sub, zonesSoFar)); break;
        case ICAL_VJOURNAL_COMPONENT: cal->journals.push_back(ICJournal::journalWithComponent(sub)); break;
        case ICAL_VFREEBUSY_COMPONENT:
            if (auto fb = ICFreeBusy::freeBusyWithComponent(sub))
                cal->freeBusyComponents.push_back(fb);
            break;
        case ICAL_VTIMEZONE_COMPONENT:
            if (auto tz = ICTimeZone::timezoneWithComponent(sub)) {
                cal->timeZoneComponents.push_back(tz);
                zonesSoFar = std::make_shared<const ICTimeZoneList>(cal->timeZoneComponents);
            }
            break;
        case ICAL_X_COMPONENT:
            qInfo("ICCalendar: an extension component was found in a calendar; it is not read.");
            break;
        default:
            qInfo("ICCalendar: unknown component skipped: %s", icalcomponent_kind_to_string(icalcomponent_isa(sub)));
        }
        if (consume) {
            icalcomponent_remove_component(c, sub);
            icalcomponent_free(sub);
        }
    }
    return cal;
}

icalcomponent* ICCalendar::newIcalcomponent() const
{
    if (events.empty() && toDos.empty() && journals.empty() && freeBusyComponents.empty() && timeZoneComponents.empty()
        && xComponents.empty()) {
        qWarning("ICCalendar: a calendar must have at least one component!");
        return nullptr;
    }
    if (productID.isNull() || version.isNull()) {
        qWarning("ICCalendar: product id and version must be set!");
        return nullptr;
    }
    icalcomponent* c = icalcomponent_new_vcalendar();
    ical::addProperty(c, icalproperty_new_prodid(productID.toUtf8().constData()));
    ical::addProperty(c, icalproperty_new_version(version.toUtf8().constData()));
    if (!calendarScale.isNull())
        ical::addProperty(c, icalproperty_new_calscale(calendarScale.toUtf8().constData()));
    if (method == ICAL_METHOD_X)
        ical::addProperty(c, icutil::newExtensionValueProperty(ICAL_METHOD_PROPERTY, methodExtension));
    else if (method != ICAL_METHOD_NONE && method != 0)
        ical::addProperty(c, icalproperty_new_method(icalproperty_method(method)));
    for (const auto& x : xProperties)
        if (x)
            ical::addProperty(c, x->newIcalproperty());
    for (const auto& e : events)
        if (e)
            ical::addComponent(c, e->newIcalcomponent());
    for (const auto& t : toDos)
        if (t)
            ical::addComponent(c, t->newIcalcomponent());
    for (const auto& j : journals)
        if (j)
            ical::addComponent(c, j->newIcalcomponent());
    for (const auto& fb : freeBusyComponents)
        if (fb)
            if (icalcomponent* sub = fb->newIcalcomponent())
                ical::addComponent(c, sub);
    for (const auto& tz : timeZoneComponents)
        if (tz)
            ical::addComponent(c, tz->newIcalcomponent());
    // libical writes properties before subcomponents: these still precede the first VEVENT.
    for (const auto& x : {calendarName, calendarDescription, relatedCalendarID, calendarTimeZone})
        if (x)
            ical::addProperty(c, x->newIcalproperty());
    return c;
}

QByteArray ICCalendar::iCalStringAsChar() const
{
    ical::ComponentPtr c(newIcalcomponent());
    if (!c)
        return {};
    // libical moves every VTIMEZONE to the front of its parent; they are written after the
    // other components instead, so the text has them last.
    std::vector<ical::ComponentPtr> zones;
    while (icalcomponent* tz = icalcomponent_get_first_component(c.get(), ICAL_VTIMEZONE_COMPONENT)) {
        icalcomponent_remove_component(c.get(), tz);
        zones.emplace_back(tz);
    }
    char* s = icalcomponent_as_ical_string_r(c.get());
    QByteArray out = icutil::copyText(s);
    icalmemory_free_buffer(s);
    if (zones.empty())
        return out;
    QByteArray zoneText;
    for (const auto& tz : zones) {
        char* t = icalcomponent_as_ical_string_r(tz.get());
        zoneText += icutil::copyText(t);
        icalmemory_free_buffer(t);
    }
    const qsizetype end = out.lastIndexOf("END:VCALENDAR");
    out.insert(end < 0 ? out.size() : end, zoneText);
    return out;
}

void ICCalendar::encodeWithCoder(ICCoder& c) const
{
    c.encodeObject(QStringLiteral("dateCreated"), dateCreated);
    c.encodeString(QStringLiteral("productID"), productID);
    c.encodeString(QStringLiteral("version"), version);
    c.encodeString(QStringLiteral("calendarScale"), calendarScale);
    c.encodeInt(QStringLiteral("method"), method);
    c.encodeString(QStringLiteral("methodExtension"), methodExtension);
    c.encodeObjects(QStringLiteral("xProperties"), xProperties);
    c.encodeObjects(QStringLiteral("events"), events);
    c.encodeObjects(QStringLiteral("toDos"), toDos);
    c.encodeObjects(QStringLiteral("journals"), journals);
    c.encodeObjects(QStringLiteral("freeBusyComponents"), freeBusyComponents);
    c.encodeObjects(QStringLiteral("timeZoneComponents"), timeZoneComponents);
    c.encodeObjects(QStringLiteral("xComponents"), xComponents);
    c.encodeObject(QStringLiteral("name"), calendarName);
    c.encodeObject(QStringLiteral("calendarDescription"), calendarDescription);
    c.encodeObject(QStringLiteral("calUUID"), relatedCalendarID);
    c.encodeObject(QStringLiteral("timeZoneProperty"), calendarTimeZone);
}

void ICCalendar::initWithCoder(const ICCoder& c)
{
    dateCreated = c.decodeObject<ICDate>(QStringLiteral("dateCreated"));
    productID = c.decodeString(QStringLiteral("productID"));
    version = c.decodeString(QStringLiteral("version"));
    calendarScale = c.decodeString(QStringLiteral("calendarScale"));
    method = int(c.decodeInt(QStringLiteral("method")));
    methodExtension = c.decodeString(QStringLiteral("methodExtension"));
    xProperties = c.decodeObjects<ICXProperty>(QStringLiteral("xProperties"));
    events = c.decodeObjects<ICEvent>(QStringLiteral("events"));
    toDos = c.decodeObjects<ICToDo>(QStringLiteral("toDos"));
    journals = c.decodeObjects<ICJournal>(QStringLiteral("journals"));
    freeBusyComponents = c.decodeObjects<ICFreeBusy>(QStringLiteral("freeBusyComponents"));
    timeZoneComponents = c.decodeObjects<ICTimeZone>(QStringLiteral("timeZoneComponents"));
    xComponents = c.decodeObjects<ICObject>(QStringLiteral("xComponents"));
    calendarName = c.decodeObject<ICXProperty>(QStringLiteral("name"));
    calendarDescription = c.decodeObject<ICXProperty>(QStringLiteral("calendarDescription"));
    relatedCalendarID = c.decodeObject<ICXProperty>(QStringLiteral("calUUID"));
    calendarTimeZone = c.decodeObject<ICXProperty>(QStringLiteral("timeZoneProperty"));
    // Events resolve their zones against the calendar's list, as when read from text.
    auto zones = std::make_shared<const ICTimeZoneList>(timeZoneComponents);
    for (const auto& e : events)
        e->timeZoneList = zones;
    for (const auto& t : toDos)
        t->timeZoneList = zones;
}
