// Event templates: stored events that are never shown, kept as the pattern of new events.
#include "model/KRCalEvent.h"

#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "model/KRCalCalendar.h"
#include "model/KREventSupport.h"
#include "model/KRModelStore.h"
#include "model/KRModelSupport.h"

#include <QtDebug>

#include <mutex>

using platform::TimeValue;
using platform::isNoDate;

namespace {

std::mutex g_hudMutex;
std::function<void(const QString&)> g_hud;

void showHUDText(const QString& text)
{
    std::function<void(const QString&)> hud;
    {
        std::lock_guard lock(g_hudMutex);
        hud = g_hud;
    }
    if (hud)
        hud(text);
    else
        qInfo().noquote() << text;
}

// A new object of the class in the store (the default store when null); null without one.
template <class T> std::shared_ptr<T> insertIn(KRModelStore* store)
{
    store = krevent::storeOrDefault(store);
    return store ? store->insertNewObjectOfType<T>() : nullptr;
}

// Y becomes a copy of X for use as a template or as an event made from one. A repeating X gives
// Y its series' data, starting at X's own occurrence. An all-day copy spans as many days as X.
void copyBetweenEventAndTemplate(const KRCalEvent& x, KRCalEvent& y)
{
    const bool repeating = x.recurrenceRule() != nullptr;
    const std::shared_ptr<KRCalEvent> root = repeating ? x.rootItem() : nullptr;
    const KRCalEvent& source = root ? *root : x;
    y.copyEventDataFromEvent(source);
    if (!y.isRootEvent())
        y.setRootItem(std::static_pointer_cast<KRCalEvent>(y.shared_from_this()));
    if (y.isAllDay()) {
        // Whole days of the display zone, counted by date so that a daylight-saving change
        // between the two starts moves no day.
        const int64_t days = daysBetweenTimes(defaultTimeZone(), source.endTime(), source.occurrenceTime());
        const TimeValue start = repeating ? x.occurrenceTime() : y.startTime();
        y.setStartTime(start);
        y.setEndTime(timeByAddingDays(y.startTime(), int(days)));
        return;
    }
    if (repeating) {
        const double length = y.duration();
        y.setStartTime(x.occurrenceTime());
        y.setEndTime(y.startTime() + length);
    }
}

} // namespace

void KRCalEventTemplate::setHUDHandler(std::function<void(const QString&)> handler)
{
    std::lock_guard lock(g_hudMutex);
    g_hud = std::move(handler);
}

QString KRCalEventTemplate::effectiveTitle() const
{
    const QString name = templateTitle();
    if (!name.isEmpty())
        return name;
    const QString titled = titleAndIconString();
    if (!titled.isEmpty())
        return titled;
    return krmodel::localized(QStringLiteral("Unnamed Template"));
}

void KRCalEventTemplate::_myWillSave()
{
    if (!templateTitle().isEmpty() && title() == DefaultTitle())
        setValue(QStringLiteral(""), QStringLiteral("title"));
}

std::shared_ptr<KRCalEventTemplate> KRCalEventTemplate::eventTemplate(KRModelStore* store)
{
    auto templ = insertIn<KRCalEventTemplate>(store);
    if (!templ)
        return nullptr;
    auto calendar = templ->store()->defaultEventCalendar();
    if (std::dynamic_pointer_cast<KRCalCalendarEK>(calendar))
        templ->setExternalIdentifier(calendar->uriRepresentation().toString());
    else
        templ->setCalendar(calendar);
    const TimeValue start = defaultStartTimeForDay(defaultTimeZone(), platform::noDateTime);
    templ->setStartTime(start);
    const qint64 length = krevent::setting(KRDefaultKeys::KRDefaultNewEventDuration, qint64(3600)).toLongLong();
    if (length == 86400) {
        templ->setIsAllDay(true);
        // The start is set again so that it too is stored as a whole day.
        templ->setStartTime(start);
        templ->setEndTime(start);
    } else {
        templ->setEndTime(start + double(length));
    }
    return templ;
}

std::shared_ptr<KRCalEventTemplate> KRCalEvent::insertNewTemplateObject(KRModelStore* store)
{
    auto templ = insertIn<KRCalEventTemplate>(store);
    if (!templ)
        return nullptr;
    copyBetweenEventAndTemplate(*this, *templ);
    showHUDText(krmodel::localized(QStringLiteral("Template %@ Made…")).replace(QStringLiteral("%@"), templ->title()));
    return templ;
}

KRCalEvent::Ptr KRCalEventTemplate::eventFromTemplate(KRModelStore* store) const
{
    auto event = insertIn<KRCalEvent>(store);
    if (!event)
        return nullptr;
    copyBetweenEventAndTemplate(*this, *event);
    return event;
}
