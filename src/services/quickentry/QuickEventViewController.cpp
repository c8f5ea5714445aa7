/*
 * Offers a one-line field that turns a phrase into an event item and hands it to a completion
 * callback. The phrase is parsed into a store event, which is fitted to the calendar filter and
 * moved to the suggested time of day, then copied into a view item and deleted from the store
 * again. The suggested date serves both as the placeholder's example and as the base for parsing.
 */
#include "services/quickentry/QuickEventViewController.h"

#include "common/date/DateFormatterCache.h"
#include "common/date/DateFunctions.h"
#include "common/helpers/SharedHelpers.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KREventSupport.h"
#include "model/KRTag.h"
#include "platform/icu/IcuSupport.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "viewobjects/VQCalendarItem.h"

#include <QVBoxLayout>

#include <unicode/smpdtfmt.h>

namespace quickentry {

namespace {

const QString kPlaceholderFormat = QStringLiteral("Movie at %1");
const QString kNoDateText = QStringLiteral("7pm on Friday");
const QString kEntryFieldName = QStringLiteral("entryField");

} // namespace

// Makes the event match a filter of calendar and tag ids. An event already in a listed calendar
// stays there; otherwise it moves to the first listed calendar that can be fetched. One matching
// tag is enough; with none, every listed tag that can be fetched is added.
void KRDQuickEventViewController::fitEventToFilter(KRCalEvent& event, const QList<CorvaneIDPtr>& filter, KRCalCalendarStore& store)
{
    const auto calendar = event.calendar();
    const CorvaneIDPtr calendarID = calendar ? CorvaneID::CorvaneIDFromObject(calendar) : nullptr;
    // Kept apart from the growing list, so hasTag() tests only what the event had to begin with.
    const auto ownTags = event.tags();
    auto tags = ownTags;
    std::shared_ptr<KRCalCalendar> chosen;
    bool calendarSatisfied = false;
    bool tagsSatisfied = false;

    const auto hasTag = [&](const CorvaneID& id) {
        for (const auto& tag : ownTags)
            if (const auto tagID = CorvaneID::CorvaneIDFromObject(tag); tagID && tagID->isEqual(id))
                return true;
        return false;
    };

    for (const CorvaneIDPtr& id : filter) {
        if (calendarSatisfied && tagsSatisfied)
            break;
        if (!id)
            continue;
        if (calendarID && id->isEqual(*calendarID)) {
            calendarSatisfied = true;
            continue;
        }
        if (id->objectType() == objectstore::ClassRegistry::className<KRTag>()) {
            if (hasTag(*id))
                tagsSatisfied = true;
            else if (auto tag = std::dynamic_pointer_cast<KRTag>(store.fetchObjectWithID(id)))
                tags.push_back(tag);
            continue;
        }
        // An id that gives no calendar leaves this null, so the next one is tried; once a calendar
        // is found, later ids are not fetched.
        if (!chosen)
            chosen = std::dynamic_pointer_cast<KRCalCalendar>(store.fetchObjectWithID(id));
    }

    if (chosen && !calendarSatisfied)
        event.setCalendar(chosen);
    // With a filter of tags A and B and an event that has B, A was already collected, but the
    // match on B discards it and the tags stay as they are.
    if (!tagsSatisfied)
        event.setTags(tags);
}

KRDQuickEventViewController::KRDQuickEventViewController(QWidget* parent) : QWidget(parent), m_entryField(new QLineEdit(this))
{
    m_entryField->setObjectName(kEntryFieldName);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_entryField);
    connect(m_entryField, &QLineEdit::returnPressed, this, &KRDQuickEventViewController::takeTextFromEntryField);
    setSuggestedDate(std::nullopt);
}

void KRDQuickEventViewController::setSuggestedDate(std::optional<platform::TimeValue> date)
{
    m_suggestedDate = date;
    // Without a date this reads "Movie at 7pm on Friday".
    m_entryField->setPlaceholderText(kPlaceholderFormat.arg(displayStringForDate(date)));
}

QString KRDQuickEventViewController::displayStringForDate(std::optional<platform::TimeValue> date)
{
    if (!date || platform::isNoDate(*date))
        return kNoDateText;
    // Made once, in the default locale; the zone is the display zone at the time of each call.
    static const std::unique_ptr<icu::SimpleDateFormat> format = platform::icu_support::createDateFormat(QStringLiteral("h:mma 'on' cccc"));
    if (!format)
        return kNoDateText;
    format->setTimeZone(defaultTimeZone());
    icu::UnicodeString out;
    format->format(platform::toUDate(*date), out);
    return platform::icu_support::fromUnicode(out);
}

void KRDQuickEventViewController::takeTextFromEntryField()
{
    const QString text = m_entryField->text();
    if (text.isEmpty())
        return;
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    // The current time only helps to read the phrase; the start is moved further down only when a
    // date was really suggested.
    const platform::TimeValue suggested = m_suggestedDate.value_or(platform::currentTime());

    std::shared_ptr<VQCalendarItem> item;
    // Without a store, or when no event comes of the phrase, the item stays null and the
    // completion is still called with it.
    if (auto event = store ? KRCalEvent::eventFromNLPString(text, suggested) : nullptr) {
        event->setIsAllDay(false);
        if (!m_calendarFilter.isEmpty())
            fitEventToFilter(*event, m_calendarFilter, *store);

        // The phrase's day at the suggested time of day, keeping the parsed length.
        const double duration = event->endTime() - event->startTime();
        if (m_suggestedDate) {
            const QString zoneId = event->startDateTimeZone();
            // Day and time of day are taken in the event's own zone, or in the default zone when
            // it names none.
            const icu::TimeZone& zone = zoneId.isEmpty() ? defaultTimeZone() : krevent::zoneNamed(zoneId);
            const platform::TimeValue start = timeCombiningDateAndTimeOfDay(zone, event->startTime(), *m_suggestedDate);
            event->setStartTime(start);
            event->setEndTime(start + duration);
        }

        // The item must be built before the event is deleted below; the event only served to read
        // the phrase.
        item = VQCalendarItem::calendarEventForCoreDataEvent(event);
        if (item)
            item->makeCorvaneIDUUIDBased();
        store->deleteEvent(event, KRCalCalendarStore::SpanAllEvents);
    }

    if (m_completion) {
        // Moved out and cleared before the call, so it runs once and may set a new completion that
        // isn't wiped afterwards. An empty field returns earlier and leaves it waiting for the
        // next Return.
        const Completion completion = std::move(m_completion);
        m_completion = nullptr;
        completion(item);
    }
}

} // namespace quickentry
