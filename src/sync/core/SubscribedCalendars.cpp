/*
 * Tells the two kinds of subscribed calendar apart from the row alone, and hands a refresh to
 * whatever function is registered for that kind. The registrations sit in a two-slot table indexed
 * by the enum value, so a third kind needs a longer array.
 */
#include "sync/core/SubscribedCalendars.h"

#include "model/KRCalCalendar.h"
#include "model/KRSyncAccount.h"

#include <mutex>
#include <typeinfo>

namespace synccore {
namespace {
std::mutex g_mutex; // guards g_refreshers
SubscriptionRefresher g_refreshers[2];
} // namespace

bool isFeedSubscription(const std::shared_ptr<KRCalCalendar>& calendar)
{
    // typeid compares the dynamic type, so an instance of a subclass fails here even with every
    // other condition met.
    return calendar && typeid(*calendar) == typeid(KRCalCalendar) && calendar->syncAccounts().empty() &&
           calendar->type() == KRCalCalendarTypeSubscription && !calendar->notes().isEmpty();
}

bool isWebServiceSubscription(const std::shared_ptr<KRCalCalendar>& calendar)
{
    return calendar && KRSyncAccountGoogleCalendar::isSubscribedCalendar(*calendar);
}

QString displayAddress(const QUrl& url) { return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString(); }

void setSubscriptionRefresher(SubscriptionKind kind, SubscriptionRefresher refresher)
{
    std::lock_guard lock(g_mutex);
    g_refreshers[int(kind)] = std::move(refresher);
}

void refreshSubscription(SubscriptionKind kind, const std::shared_ptr<KRCalCalendar>& calendar, std::function<void()> done)
{
    // Copied under the lock and called after it is released, so a refresher may itself register or
    // refresh without deadlocking on g_mutex.
    SubscriptionRefresher refresher;
    {
        std::lock_guard lock(g_mutex);
        refresher = g_refreshers[int(kind)];
    }
    if (refresher)
        refresher(calendar, std::move(done));
    else if (done)
        done();
}

} // namespace synccore
