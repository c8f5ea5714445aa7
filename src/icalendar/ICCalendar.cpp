#include "icalendar/ICCalendar.h"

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
    // A QByteArray's data always ends in a NUL byte, where libical stops.
    const icutil::ParsedText parsed = icutil::parseText(text.constData());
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
    auto cal = std::make_shared<ICCalendar>();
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
            qInfo("ICCalendar: skipping calendar property %s", qPrintable(icutil::propertyKindName(p)));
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
        case ICAL_VFREEBUSY_COMPONENT: ICFreeBusy::freeBusyWithComponent(sub); break;
        case ICAL_VTIMEZONE_COMPONENT:
            if (auto tz = ICTimeZone::timezoneWithComponent(sub)) {
                cal->timeZoneComponents.push_back(tz);
                zonesSoFar = std::make_shared<const ICTimeZoneList>(cal->timeZoneComponents);
            }
            break;
        default:
            qInfo("ICCalendar: skipping component %s", icalcomponent_kind_to_string(icalcomponent_isa(sub)));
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
    icalcomponent* c = icalcomponent_new_vcalendar();
    if (!productID.isNull())
        ical::addProperty(c, icalproperty_new_prodid(productID.toUtf8().constData()));
    if (!version.isNull())
        ical::addProperty(c, icalproperty_new_version(version.toUtf8().constData()));
    if (!calendarScale.isNull())
        ical::addProperty(c, icalproperty_new_calscale(calendarScale.toUtf8().constData()));
    if (method == ICAL_METHOD_X)
        ical::addProperty(c, icutil::newExtensionValueProperty(ICAL_METHOD_PROPERTY, methodExtension));
    else if (method != ICAL_METHOD_NONE && method != 0)
        ical::addProperty(c, icalproperty_new_method(icalproperty_method(method)));
    for (const auto& x : {calendarName, calendarDescription, relatedCalendarID, calendarTimeZone})
        if (x)
            ical::addProperty(c, x->newIcalproperty());
    for (const auto& x : xProperties)
        if (x)
            ical::addProperty(c, x->newIcalproperty());
    for (const auto& tz : timeZoneComponents)
        if (tz)
            ical::addComponent(c, tz->newIcalcomponent());
    for (const auto& e : events)
        if (e)
            ical::addComponent(c, e->newIcalcomponent());
    for (const auto& t : toDos)
        if (t)
            ical::addComponent(c, t->newIcalcomponent());
    for (const auto& j : journals)
        if (j)
            ical::addComponent(c, j->newIcalcomponent());
    return c;
}

QByteArray ICCalendar::iCalStringAsChar() const
{
    ical::ComponentPtr c(newIcalcomponent());
    char* s = icalcomponent_as_ical_string_r(c.get());
    QByteArray out = icutil::copyText(s);
    icalmemory_free_buffer(s);
    return out;
}
