#pragma once
// Subscribed calendars as the views and panes see them, whichever engine keeps them: a feed (the
// subscriptions engine; its address in the notes) or a calendar web service's subscription (that
// service's engine). Telling one needs only the row; a refresh needs the engine, which start-up
// registers (app/Wiring.cpp). Without one a refresh ends at once.
//
// Thread rules: register and unregister on the main thread while no refresh is asked for; the
// rest from any thread. A refresh's done may run on any thread.
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class KRCalCalendar;

namespace synccore {

enum class SubscriptionKind { Feed, WebService };

// Exactly a KRCalCalendar, no sync account, the subscription type and an address in notes.
bool isFeedSubscription(const std::shared_ptr<KRCalCalendar>& calendar);
// A calendar a web-service account subscribes to rather than owns.
bool isWebServiceSubscription(const std::shared_ptr<KRCalCalendar>& calendar);
// For logs and messages: scheme, host and path only (no user, password, query or fragment).
QString displayAddress(const QUrl& url);

// Starts a refresh of the calendar; done runs once when it ended, or at once when none started.
using SubscriptionRefresher = std::function<void(const std::shared_ptr<KRCalCalendar>& calendar, std::function<void()> done)>;
// Null unregisters.
void setSubscriptionRefresher(SubscriptionKind kind, SubscriptionRefresher refresher);
void refreshSubscription(SubscriptionKind kind, const std::shared_ptr<KRCalCalendar>& calendar, std::function<void()> done);

} // namespace synccore
