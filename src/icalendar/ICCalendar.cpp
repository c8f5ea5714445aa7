/*
 * Turns iCalendar text or a libical tree into a calendar object and back, and archives that object
 * through a coder. Text must pass the input limits, then is read either in pieces on several
 * threads or in one go; both ways use the same property and component readers, and a last pass
 * turns certain repeating overrides into series. Events and to-dos share read-only zone lists, so
 * zones must be known before the components that use them are read. Writing builds a new libical
 * tree, which the text writer serialises with the zones at the end.
 */
#include "icalendar/ICCalendar.h"

#include "icalendar/ICInputLimits.h"

#include "platform/time/Clock.h"

#include <QDebug>
#include <QSet>

#include <deque>
#include <future>
#include <thread>

ICCalendar::~ICCalendar()
{
    // The list buffers are large: freed last, each would make the allocator merge every small
    // block the components just released. Handing the items to small blocks first keeps that cheap.
    std::deque<std::shared_ptr<ICEvent>> items(std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
    // Swapping with a temporary frees the list's buffer at the end of this statement, while the
    // deque still holds the events; the events themselves go when the deque leaves scope. A plain
    // clear() would keep the buffer until the member is destroyed.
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
    // Only a null string is turned away here. An empty one is passed on for the parser to judge.
    if (text.isNull()) {
        qWarning("ICCalendar.calendarWithString: no text given.");
        return {};
    }
    return calendarWithUTF8(text.toUtf8());
}

namespace {

// The root is tested first because parsing can leave it null; both the failed parse and the wrong
// kind of component count as "no calendar".
bool isCalendar(const icutil::ParsedText& parsed)
{
    return parsed.root && icalcomponent_isa(parsed.root.get()) == ICAL_VCALENDAR_COMPONENT;
}

// One piece of a large calendar, parsed and read on a thread of its own.
struct CalendarPiece {
    // Owns the libical tree. It has to outlive the component pass, since the calendar's own
    // properties are taken from this root when the pieces are joined.
    icutil::ParsedText parsed;
    ICTimeZoneList zones; // its VTIMEZONEs in its tree's order
    // Fulfilled exactly once per piece, even when the piece turned out to be no calendar, because
    // every other piece waits on it.
    std::promise<void> zonesRead;
    std::shared_ptr<ICCalendar> components; // what it read; null when it is no calendar
};

} // namespace

std::shared_ptr<ICCalendar> ICCalendar::calendarWithUTF8(const QByteArray& text)
{
    if (text.isNull()) {
        qWarning("ICCalendar.calendarWithString: no text given.");
        return {};
    }
    // Past the limits libical would exhaust memory, time or the stack: refused before it looks.
    if (const QString refused = icutil::checkInputLimits(text); !refused.isEmpty()) {
        qWarning("ICCalendar.calendarWithString: the text is refused: %s.", qPrintable(refused));
        return {};
    }
    // No pieces means the text is read in one go. The same happens when a piece proves to be no
    // calendar: the partial result is dropped and the code below parses the whole text again,
    // which also produces the precise log message.
    const std::vector<QByteArray> pieces = icutil::calendarPieces(text);
    if (!pieces.empty())
        if (auto cal = readInPieces(pieces)) {
            readSeriesWithOwnRecurrenceIDAsSeries(*cal);
            return cal;
        }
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
    // Consuming is allowed here because the tree belongs to the local parse result and nothing
    // reads its components afterwards.
    auto cal = readCalendar(root, true);
    if (cal)
        readSeriesWithOwnRecurrenceIDAsSeries(*cal);
    return cal;
}

// Works in two passes, because a series may stand after its override in the text: the first
// collects every UID that already has a VEVENT without RECURRENCE-ID, the second promotes only
// events whose UID is not among them.
void ICCalendar::readSeriesWithOwnRecurrenceIDAsSeries(ICCalendar& cal)
{
    // RDATEs alone are enough to count as repeating; an RRULE is not required.
    const auto repeats = [](const ICEvent& e) { return !e.recurrenceRules.empty() || !e.recurrenceDates.empty(); };
    QSet<QString> uidsWithSeries;
    bool any = false;
    for (const auto& e : cal.events) {
        if (!e)
            continue;
        // Events without an identifier object all fall under the same null-string key, so they are
        // treated as sharing one UID.
        if (!e->recurrenceID)
            uidsWithSeries.insert(e->uniqueIdentifier ? e->uniqueIdentifier->uid : QString());
        else
            any = any || repeats(*e);
    }
    // The usual calendar has no repeating override and leaves here without the second pass.
    if (!any)
        return;
    for (const auto& e : cal.events) {
        if (!e || !e->recurrenceID || !repeats(*e))
            continue;
        const QString uid = e->uniqueIdentifier ? e->uniqueIdentifier->uid : QString();
        if (uidsWithSeries.contains(uid))
            continue;
        qInfo("ICCalendar: VEVENT %s repeats and has a RECURRENCE-ID but no series; read as the series.", qPrintable(uid));
        e->recurrenceID.reset();
        // Recording the UID lets only the first candidate become the series. With two repeating
        // VEVENTs of UID "a", both carrying a RECURRENCE-ID, the first loses its RECURRENCE-ID and
        // the second stays an override of it.
        uidsWithSeries.insert(uid);
    }
}

std::shared_ptr<ICCalendar> ICCalendar::readInPieces(const std::vector<QByteArray>& texts)
{
    // Sized once and never grown: the workers hold references into this vector, and it is declared
    // before them so that it outlives them.
    std::vector<CalendarPiece> pieces(texts.size());
    std::vector<std::shared_future<void>> zonesRead;
    for (auto& p : pieces)
        zonesRead.push_back(p.zonesRead.get_future().share());

    // Phase 1: each piece parsed and its zones handed on. libical puts every VTIMEZONE before the
    // other components, each new one first, so one read of the whole text gives every component
    // all zones, the last piece's first: each piece reads its components with that list.
    auto allZones = [&pieces] {
        // Walks the pieces backwards while keeping the order inside each. Pieces holding the zones
        // [A, B], [C] and [D] give D, C, A, B. Call it only once every piece has announced its
        // zones, since it reads all the lists without a lock.
        ICTimeZoneList all;
        for (auto p = pieces.rbegin(); p != pieces.rend(); ++p)
            all.insert(all.end(), p->zones.begin(), p->zones.end());
        return all;
    };
    auto readPiece = [&](size_t i) {
        CalendarPiece& p = pieces[i];
        p.parsed = icutil::parseText(texts[i].constData());
        const bool ok = isCalendar(p.parsed);
        if (ok)
            for (icalcomponent* sub = icalcomponent_get_first_component(p.parsed.root.get(), ICAL_VTIMEZONE_COMPONENT); sub;
                 sub = icalcomponent_get_next_component(p.parsed.root.get(), ICAL_VTIMEZONE_COMPONENT))
                if (auto tz = ICTimeZone::timezoneWithComponent(sub))
                    p.zones.push_back(tz);
        // Announced before waiting and outside the ok test. If a piece that failed to parse
        // skipped this, all the others would wait for ever; if it waited first, the pieces would
        // block each other.
        p.zonesRead.set_value();
        // After this loop no piece changes its zone list any more, so all threads may read all
        // lists. The futures also make the other threads' writes visible here.
        for (const auto& other : zonesRead)
            other.wait();
        if (ok) {
            // Each piece fills a calendar of its own, so the threads need no lock while reading
            // components. The zone objects themselves are shared between the pieces' lists.
            p.components = create();
            readComponents(p.parsed.root.get(), *p.components, std::make_shared<const ICTimeZoneList>(allZones()));
        }
    };
    {
        // The enclosing block is what ends phase 1: leaving it destroys the jthreads, which joins
        // them, so the code below sees finished pieces.
        std::vector<std::jthread> workers;
        // Starts at 1 because the calling thread reads piece 0 itself: four pieces need three
        // extra threads.
        for (size_t i = 1; i < pieces.size(); ++i)
            workers.emplace_back(readPiece, i);
        readPiece(0);
    }

    // Phase 2: one calendar in the text's order; the calendar's own properties as one read
    // meets them.
    for (const CalendarPiece& p : pieces)
        if (!p.components)
            return {};
    // Reached only when every piece is a calendar; one failure has already given up the whole
    // attempt.
    auto cal = create();
    size_t events = 0;
    for (const CalendarPiece& p : pieces)
        events += p.components->events.size();
    // The counts are summed first so that the joined event list is allocated once rather than
    // regrown while appending.
    cal->events.reserve(events);
    for (CalendarPiece& p : pieces) {
        // Run in text order, so a single-valued property found in several pieces takes the value
        // of the last one, while general X- properties accumulate.
        readProperties(p.parsed.root.get(), *cal);
        ICCalendar& part = *p.components;
        // Moves the shared pointers out of the piece, leaving null entries behind in a list that
        // is about to be destroyed.
        auto append = [](auto& to, auto& from) { std::move(from.begin(), from.end(), std::back_inserter(to)); };
        append(cal->events, part.events);
        append(cal->toDos, part.toDos);
        append(cal->journals, part.journals);
        append(cal->freeBusyComponents, part.freeBusyComponents);
    }
    // The pieces' own timeZoneComponents are empty, as their VTIMEZONEs were skipped in favour of
    // the given list. The joined list is therefore set here, in the same order the components saw.
    cal->timeZoneComponents = allZones();
    return cal;
}

std::shared_ptr<ICCalendar> ICCalendar::calendarWithComponent(icalcomponent* c)
{
    // The tree stays whole and remains the caller's, hence no consuming.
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
    readProperties(c, *cal);
    if (consume) {
        // A null list, unlike an empty one, tells the reader to gather the zones itself as it
        // meets them.
        readComponents(c, *cal, nullptr);
        return cal;
    }
    // Not consuming, the walk goes on through the list (readers of a subcomponent never walk
    // this component's own list).
    std::shared_ptr<const ICTimeZoneList> zonesSoFar = std::make_shared<const ICTimeZoneList>();
    // The list pointer is replaced by the reader whenever a VTIMEZONE turns up, so each component
    // gets the zones that came before it.
    for (icalcomponent* sub = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT); sub;
         sub = icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT))
        readComponent(sub, *cal, zonesSoFar);
    return cal;
}

void ICCalendar::readProperties(icalcomponent* c, ICCalendar& cal)
{
    for (icalproperty* p : icutil::propertiesOf(c)) {
        switch (icalproperty_isa(p)) {
        case ICAL_PRODID_PROPERTY: cal.productID = charToString(icalproperty_get_prodid(p), QStringLiteral("")); break;
        case ICAL_VERSION_PROPERTY: cal.version = charToString(icalproperty_get_version(p), QStringLiteral("")); break;
        case ICAL_METHOD_PROPERTY:
            cal.method = icalproperty_get_method(p);
            // Cleared for a standard method, so that text left from an earlier extension METHOD
            // cannot linger.
            cal.methodExtension = cal.method == ICAL_METHOD_X ? icutil::extensionValueText(p) : QString();
            break;
        case ICAL_CALSCALE_PROPERTY: cal.calendarScale = charToString(icalproperty_get_calscale(p), QStringLiteral("")); break;
        case ICAL_X_PROPERTY: {
            // The four names below are matched exactly, including case, and go to fields of their
            // own instead of xProperties; that way the writer emits each of them once.
            const QString name = charToString(icalproperty_get_x_name(p), QStringLiteral(""));
            auto x = ICXProperty::xPropertyWithProperty(p);
            if (name == QLatin1String("X-WR-CALNAME"))
                cal.calendarName = x;
            else if (name == QLatin1String("X-WR-CALDESC"))
                cal.calendarDescription = x;
            else if (name == QLatin1String("X-WR-RELCALID"))
                cal.relatedCalendarID = x;
            else if (name == QLatin1String("X-WR-TIMEZONE"))
                cal.calendarTimeZone = x;
            else if (x)
                cal.xProperties.push_back(x);
            break;
        }
        default:
            qInfo("ICCalendar: unknown calendar property skipped: %s", qPrintable(icutil::propertyKindName(p)));
        }
    }
}

void ICCalendar::readComponents(icalcomponent* c, ICCalendar& cal, std::shared_ptr<const ICTimeZoneList> zones)
{
    // Components see the zones read so far; one snapshot serves until the next VTIMEZONE.
    const bool zonesGiven = bool(zones);
    std::shared_ptr<const ICTimeZoneList> zonesSoFar = zonesGiven ? std::move(zones) : std::make_shared<const ICTimeZoneList>();
    // The first subcomponent is read and freed until none is left.
    while (icalcomponent* sub = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT)) {
        if (!zonesGiven || icalcomponent_isa(sub) != ICAL_VTIMEZONE_COMPONENT)
            readComponent(sub, cal, zonesSoFar);
        // Detached before it is freed, so that the parent keeps no pointer to it and the next loop
        // turn finds the following component first.
        icalcomponent_remove_component(c, sub);
        icalcomponent_free(sub);
    }
}

void ICCalendar::readComponent(icalcomponent* sub, ICCalendar& cal, std::shared_ptr<const ICTimeZoneList>& zonesSoFar)
{
    switch (icalcomponent_isa(sub)) {
    case ICAL_VEVENT_COMPONENT: cal.events.push_back(ICEvent::eventWithComponent(sub, zonesSoFar)); break;
    case ICAL_VTODO_COMPONENT: cal.toDos.push_back(ICToDo::toDoWithComponent(sub, zonesSoFar)); break;
    case ICAL_VJOURNAL_COMPONENT: cal.journals.push_back(ICJournal::journalWithComponent(sub)); break;
    case ICAL_VFREEBUSY_COMPONENT:
        if (auto fb = ICFreeBusy::freeBusyWithComponent(sub))
            cal.freeBusyComponents.push_back(fb);
        break;
    case ICAL_VTIMEZONE_COMPONENT:
        if (auto tz = ICTimeZone::timezoneWithComponent(sub)) {
            cal.timeZoneComponents.push_back(tz);
            // A new list is made instead of extending the old one: components read earlier still
            // hold the previous list and must not see it change, and other threads may be reading
            // it.
            zonesSoFar = std::make_shared<const ICTimeZoneList>(cal.timeZoneComponents);
        }
        break;
    case ICAL_X_COMPONENT:
        qInfo("ICCalendar: an extension component was found in a calendar; it is not read.");
        break;
    default:
        qInfo("ICCalendar: unknown component skipped: %s", icalcomponent_kind_to_string(icalcomponent_isa(sub)));
    }
}

// Builds a new tree from the model on each call and hands it to the caller to free. Null entries
// in the lists are skipped.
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
    // An extension method needs its text, as the number only says that it is one. Both
    // ICAL_METHOD_NONE and 0 mean that no METHOD line is written.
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
    // Always takes the first remaining zone, because removing a component while stepping through
    // the list would disturb libical's iterator. Once detached, the zone is no longer freed with
    // the calendar, so the vector takes it over.
    while (icalcomponent* tz = icalcomponent_get_first_component(c.get(), ICAL_VTIMEZONE_COMPONENT)) {
        icalcomponent_remove_component(c.get(), tz);
        zones.emplace_back(tz);
    }
    // The _r form returns a buffer that the caller must release, hence copy first and free after.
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
    // Searches from the end, so that the same words inside an earlier property value are not taken
    // for the closing line. The zones go directly before that line, or at the very end if it is
    // not found.
    const qsizetype end = out.lastIndexOf("END:VCALENDAR");
    out.insert(end < 0 ? out.size() : end, zoneText);
    return out;
}

// The keys are the archive format and must match initWithCoder. Some differ from the field names:
// calendarName is stored as "name", relatedCalendarID as "calUUID" and calendarTimeZone as
// "timeZoneProperty".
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
    // The components do not archive their zone list, so it is attached again here, after the zones
    // are decoded. All events and to-dos share the one list.
    for (const auto& e : events)
        e->timeZoneList = zones;
    for (const auto& t : toDos)
        t->timeZoneList = zones;
}
