#include "sync/subscriptions/SyncOperationICSCalendarSubscription.h"

#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "icalendar/ICalendar.h"
#include "icalendar/items/ICSReaders.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/http/HalvardHttpFetcher.h"
#include "platform/http/RetryAfter.h"
#include "platform/strings/LocalizedStrings.h"
#include "platform/time/Clock.h"
#include "platform/time/WallClockTimer.h"
#include "store/KRCalCalendarStore.h"

#include <QStringDecoder>

#include <condition_variable>
#include <map>
#include <mutex>
#include <typeinfo>

using namespace platform::http;
namespace dispatch = platform::dispatch;
using platform::strings::localizedString;

namespace {

const QString kLogFetch = QStringLiteral("[SyncOperationICSCalendarSubscription fetchCalendarICSFromURL]  ");
const QString kLogFind = QStringLiteral("[SyncOperationICSCalendarSubscription findAndClearExistingSubscribedCalendar]  ");
const QString kLogUpdate = QStringLiteral("[SyncOperationICSCalendarSubscription updateSubscribedCalendar]  ");
const QString kFailedUpdatingTitle = QStringLiteral("Failed Updating Subscribed Calendar");

std::mutex g_queueMutex;
SyncOperationICSCalendarSubscription::Enqueue g_enqueue; // guarded by g_queueMutex

qint64 maxFeedBytes()
{
    const qint64 setting = KRDefaultKeys::sharedGroupDefaults().integerForKey(SyncOperationICSCalendarSubscription::kMaxFeedBytesKey);
    return setting > 0 ? setting : SyncOperationICSCalendarSubscription::kDefaultMaxFeedBytes;
}

// Deleting an event cascades into its people, places and sync records, its own deletion removes
// its alarms and rule by hand, and every deleted object reads its lists (to unlink itself and
// find its sync records). Read them level by level for all the objects at once: a few queries
// per kind instead of several per object.
void prefetchForCascadeDelete(objectstore::ManagedObjectContext* context, objectstore::ObjectList objects)
{
    using objectstore::DeleteRule;
    static const QStringList deletedByHand{QStringLiteral("alarms"), QStringLiteral("recurrenceRule")};
    constexpr int kLevels = 3; // the events, what they delete, and what that deletes
    for (int level = 0; level < kLevels && !objects.empty(); ++level) {
        std::map<const objectstore::EntityDescription*, objectstore::ObjectList> byEntity;
        for (const auto& object : objects)
            if (object && !object->isDeleted())
                byEntity[&object->entity()].push_back(object);
        objectstore::ObjectList next;
        for (const auto& [entity, list] : byEntity) {
            QStringList keys;
            std::vector<const objectstore::RelationshipDescription*> cascades;
            for (const auto* r : entity->relationships()) {
                if (r->isTransient())
                    continue;
                const bool deletedWith = r->deleteRule() == DeleteRule::Cascade || (level == 0 && deletedByHand.contains(r->name()));
                if (r->isToMany() || deletedWith)
                    keys << r->name();
                if (deletedWith)
                    cascades.push_back(r);
            }
            context->prefetchRelationships(list, keys);
            for (const auto& object : list)
                for (const auto* r : cascades) {
                    if (r->isToMany()) {
                        const auto members = object->objectsForKey(r->name());
                        next.insert(next.end(), members.begin(), members.end());
                    } else if (auto target = object->objectForKey(r->name())) {
                        next.push_back(std::move(target));
                    }
                }
        }
        objects = std::move(next);
    }
}

} // namespace

// One download of step 1, shared between the sync queue (which waits), the main queue (where the
// fetcher and the Retry-After wait live) and the watchdog (which cancels). `mutex` guards the
// result fields and the flags; fetcher and waitTimer are touched on the main thread only.
struct SyncOperationICSCalendarSubscription::Download {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool cancelled = false;
    std::optional<QByteArray> data;
    HttpError error;
    int status = 0;
    std::optional<qint64> retryAfter;

    std::shared_ptr<HalvardHttpFetcher> fetcher;
    platform::WallClockTimer* waitTimer = nullptr;

    void signal()
    {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        cv.notify_all();
    }
    // False when the step was cancelled meanwhile.
    bool wait()
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return done || cancelled; });
        const bool ok = !cancelled;
        done = false;
        return ok;
    }
    bool isCancelled()
    {
        std::lock_guard lock(mutex);
        return cancelled;
    }
};

// ---- Queueing ----

void SyncOperationICSCalendarSubscription::setOperationQueue(Enqueue enqueue)
{
    std::lock_guard lock(g_queueMutex);
    g_enqueue = std::move(enqueue);
}

void SyncOperationICSCalendarSubscription::enqueue(const std::shared_ptr<SyncOperationICSCalendarSubscription>& op)
{
    Enqueue installed;
    {
        std::lock_guard lock(g_queueMutex);
        installed = g_enqueue;
    }
    if (installed) {
        installed(op);
        return;
    }
    // One at a time, each to its end (the watchdogs bound every step).
    static const auto queue = dispatch::SerialQueue::create(QStringLiteral("com.trelmont.corvane.subscriptions"));
    queue->async([op] {
        op->start();
        op->waitUntilFinished(4.0 * 3 * kStepTimeoutSeconds);
    });
}

std::shared_ptr<SyncOperationICSCalendarSubscription> SyncOperationICSCalendarSubscription::refreshICSCalendarFromURL(const QUrl& url,
                                                                                                                      CompletionBlock completion)
{
    auto op = SyncOperation::make<SyncOperationICSCalendarSubscription>(nullptr, kSyncTypeRefreshSubscribedCalendar, std::move(completion));
    op->setDelegate(op);
    op->setUrl(url);
    enqueue(op);
    return op;
}

std::shared_ptr<SyncOperationICSCalendarSubscription> SyncOperationICSCalendarSubscription::refreshCalendar(
    const std::shared_ptr<KRCalCalendar>& calendar, CompletionBlock completion)
{
    auto op = SyncOperation::make<SyncOperationICSCalendarSubscription>(nullptr, kSyncTypeRefreshSubscribedCalendar, std::move(completion));
    op->setDelegate(op);
    op->setUrl(QUrl(calendar->notes()));
    if (auto* store = KRCalCalendarStore::defaultCalendarStore())
        op->setSubscribedCalendarObjectIDString(store->URIForObject(calendar).toString());
    enqueue(op);
    return op;
}

int SyncOperationICSCalendarSubscription::refreshAllSubscribedCalendars(const CompletionBlock& each)
{
    QStringList uris;
    QList<QUrl> addresses;
    KRCalCalendarStore::defaultCalendarStore()->performBlockAndWait([&](KRCalCalendarStore* store) {
        store->setName(QStringLiteral("Corvane Sync: find subscribed calendars"));
        for (const auto& calendar : store->fetchObjects<KRCalCalendar>(QStringLiteral("type == %@"), {KRCalCalendarTypeSubscription})) {
            if (!isSubscribedCalendar(calendar))
                continue;
            uris << store->URIForObject(calendar).toString();
            addresses << QUrl(calendar->notes());
        }
    });
    for (qsizetype i = 0; i < uris.size(); ++i) {
        auto op = SyncOperation::make<SyncOperationICSCalendarSubscription>(nullptr, kSyncTypeRefreshSubscribedCalendar, each);
        op->setDelegate(op);
        op->setUrl(addresses[i]);
        op->setSubscribedCalendarObjectIDString(uris[i]);
        enqueue(op);
    }
    KR_LOG_INFO(QStringLiteral("Refreshing %1 subscribed calendars").arg(uris.size()));
    return static_cast<int>(uris.size());
}

// ---- Helpers ----

bool SyncOperationICSCalendarSubscription::isSubscribedCalendar(const std::shared_ptr<KRCalCalendar>& calendar)
{
    return calendar && typeid(*calendar) == typeid(KRCalCalendar) && calendar->syncAccounts().empty() &&
           calendar->type() == KRCalCalendarTypeSubscription && !calendar->notes().isEmpty();
}

QUrl SyncOperationICSCalendarSubscription::normalizedFeedAddress(const QString& text)
{
    QString address = text.trimmed();
    if (address.startsWith(QLatin1String("webcal"), Qt::CaseInsensitive))
        address = QStringLiteral("http") + address.mid(6);
    const QUrl url(address, QUrl::StrictMode);
    if (HttpClient::checkAddress(url, true))
        return {};
    return url;
}

QString SyncOperationICSCalendarSubscription::displayAddress(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

QString SyncOperationICSCalendarSubscription::errorMessageFromFailedRequestError(const QString& description) const
{
    return fillFormat(localizedString(QStringLiteral("Subscribed Calendar Update Error")), {displayAddress(m_url), description});
}

// ---- Life ----

SyncOperationICSCalendarSubscription::SyncOperationICSCalendarSubscription(CompletionBlock completion) : m_completion(std::move(completion)) {}

SyncOperationICSCalendarSubscription::~SyncOperationICSCalendarSubscription() = default;

void SyncOperationICSCalendarSubscription::syncOperationDidCompleteWithResults(const QVariantMap& results)
{
    if (m_completion)
        m_completion(results);
}

SyncOperation::StepTable SyncOperationICSCalendarSubscription::defineSyncSteps()
{
    return {{kSyncTypeRefreshSubscribedCalendar,
             {makeStep(QStringLiteral("fetchCalendarICSFromURL"), [this] { fetchCalendarICSFromURL(); }, kStepTimeoutSeconds),
              makeStep(QStringLiteral("findAndClearExistingSubscribedCalendar"), [this] { findAndClearExistingSubscribedCalendar(); },
                       kStepTimeoutSeconds),
              makeStep(QStringLiteral("updateSubscribedCalendar"), [this] { updateSubscribedCalendar(); }, kStepTimeoutSeconds)}}};
}

// ---- Step 1: download and parse ----

std::shared_ptr<SyncOperationICSCalendarSubscription::Download> SyncOperationICSCalendarSubscription::download()
{
    auto d = std::make_shared<Download>();
    setStepCancelHandler([d] {
        {
            std::lock_guard lock(d->mutex);
            d->cancelled = true;
        }
        d->cv.notify_all();
        dispatch::mainQueue().async([d] {
            if (d->fetcher)
                d->fetcher->stopFetching();
            d->fetcher.reset();
            if (d->waitTimer) {
                d->waitTimer->stop();
                d->waitTimer->deleteLater();
                d->waitTimer = nullptr;
            }
        });
    });

    const double deadline = platform::Clock::now() + kStepTimeoutSeconds;
    Request request;
    request.url = m_url;
    request.timeoutSeconds = kRequestTimeoutSeconds;
    request.maxBodyBytes = maxFeedBytes();
    for (int waits = 0;; ++waits) {
        dispatch::mainQueue().async([d, request] {
            if (d->isCancelled())
                return;
            d->fetcher = HalvardHttpFetcher::fetchWithRequest(request, [d](const std::optional<QByteArray>& data, const HttpError& error) {
                const std::optional<Response> response = d->fetcher ? d->fetcher->response() : std::nullopt;
                d->fetcher.reset(); // released on the main queue, by the live list
                {
                    std::lock_guard lock(d->mutex);
                    d->data = data;
                    d->error = error;
                    d->status = response ? response->status : 0;
                    d->retryAfter = response ? response->retryAfterSeconds : std::nullopt;
                }
                d->signal();
            });
        });
        if (!d->wait())
            return nullptr;

        std::unique_lock lock(d->mutex);
        if (d->error.domain != kHTTPStatusDomain || !RetryAfter::isBusyStatus(d->status))
            return d;
        const auto wait = RetryAfter::waitBeforeResend(d->status, d->retryAfter, waits, deadline - platform::Clock::now());
        if (!wait) {
            d->error = RetryAfter::busyError(d->status);
            return d;
        }
        lock.unlock();
        KR_LOG_WARN(kLogFetch + QStringLiteral("The server is busy; trying again in %1 s").arg(*wait));
        dispatch::mainQueue().async([d, seconds = *wait] {
            if (d->isCancelled())
                return;
            auto* timer = new platform::WallClockTimer;
            d->waitTimer = timer;
            timer->start(platform::Clock::now() + seconds, [d, timer] {
                d->waitTimer = nullptr;
                timer->deleteLater();
                d->signal();
            });
        });
        if (!d->wait())
            return nullptr;
    }
}

void SyncOperationICSCalendarSubscription::reportFetchError(const QString& domain, qint64 code, const QString& description)
{
    logSyncAlert(localizedString(kFailedUpdatingTitle), errorMessageFromFailedRequestError(description), domain, code, true, nullptr);
}

void SyncOperationICSCalendarSubscription::reportInvalidFeed(qint64 code, const QString& logLine)
{
    KR_LOG_ERROR(kLogFetch + logLine);
    logSyncAlert(localizedString(kFailedUpdatingTitle),
                 fillFormat(localizedString(QStringLiteral("Invalid ICS For Subscribed Calendar")), {displayAddress(m_url)}),
                 ICSCalendarSubscriptionErrorDomain, code, true, nullptr);
}

void SyncOperationICSCalendarSubscription::fetchCalendarICSFromURL()
{
    conditionalLog(kLogFetch + QStringLiteral("Starting"));
    const auto d = download();
    if (!d) { // the watchdog ended the step
        syncStepDidComplete();
        return;
    }
    if (d->error) {
        const QString description = d->error.domain == kHTTPStatusDomain ? QStringLiteral("HTTP status %1").arg(d->error.code) : d->error.message;
        KR_LOG_ERROR(kLogFetch + QStringLiteral("Error: %1 %2 %3").arg(d->error.domain).arg(d->error.code).arg(description));
        reportFetchError(d->error.domain, d->error.code, description);
        syncStepDidComplete();
        return;
    }

    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(d->data.value_or(QByteArray()));
    conditionalLog(kLogFetch + QStringLiteral("ICS URL: %1").arg(displayAddress(m_url)));
    m_icCalendar = utf8.hasError() ? nullptr : ICCalendar::calendarWithString(text);
    if (!m_icCalendar) {
        reportInvalidFeed(ICSSubscriptionNotACalendar,
                          QStringLiteral("Invalid ICS: Failed updating subscribed Calendar at '%1'").arg(displayAddress(m_url)));
    } else if (m_subscribedCalendarObjectIDString.isEmpty() && (!m_icCalendar->name() || m_icCalendar->name()->value.isEmpty())) {
        m_icCalendar.reset();
        reportInvalidFeed(ICSSubscriptionNoCalendarName,
                          QStringLiteral("Invalid ICS: No Calendar name found for subscribed Calendar at '%1'").arg(displayAddress(m_url)));
    }
    syncStepDidComplete();
}

// ---- Step 2: the calendar to refresh ----

void SyncOperationICSCalendarSubscription::findAndClearExistingSubscribedCalendar()
{
    conditionalLog(kLogFind + QStringLiteral("Starting"));
    performBlockAndWait([this](KRCalCalendarStore* store) {
        store->setName(QStringLiteral("Corvane Sync: find subscribed calendar"));
        if (!m_subscribedCalendarObjectIDString.isEmpty()) {
            const auto calendar = std::dynamic_pointer_cast<KRCalCalendar>(store->objectWithURI(QUrl(m_subscribedCalendarObjectIDString)));
            if (!isSubscribedCalendar(calendar)) {
                m_calendarGone = true;
                KR_LOG_ERROR(kLogFind + QStringLiteral("The subscribed calendar for '%1' no longer exists; nothing refreshed").arg(displayAddress(m_url)));
            }
            return;
        }
        // A new subscription to an address already subscribed refreshes that calendar.
        const QString address = m_url.toString();
        for (const auto& calendar : store->fetchObjects<KRCalCalendar>(QStringLiteral("type == %@ AND notes == %@"),
                                                                       {KRCalCalendarTypeSubscription, address})) {
            if (isSubscribedCalendar(calendar)) {
                m_subscribedCalendarObjectIDString = store->URIForObject(calendar).toString();
                break;
            }
        }
    });
    // The old events go in step 3, in the same save as the new ones.
    syncStepDidComplete();
}

// ---- Step 3: replace the events ----

void SyncOperationICSCalendarSubscription::updateSubscribedCalendar()
{
    conditionalLog(kLogUpdate + QStringLiteral("Starting"));
    if (m_calendarGone || !m_icCalendar) {
        syncStepDidComplete();
        return;
    }
    objectstore::Error saveError;
    performBlockAndWait([this, &saveError](KRCalCalendarStore* store) {
        store->setName(QStringLiteral("Corvane Sync: update subscribed calendar"));
        std::shared_ptr<KRCalCalendar> target;
        if (!m_subscribedCalendarObjectIDString.isEmpty()) {
            target = std::dynamic_pointer_cast<KRCalCalendar>(store->objectWithURI(QUrl(m_subscribedCalendarObjectIDString)));
            if (!isSubscribedCalendar(target)) {
                KR_LOG_ERROR(kLogUpdate + QStringLiteral("The subscribed calendar for '%1' no longer exists; nothing refreshed").arg(displayAddress(m_url)));
                return;
            }
        } else {
            target = store->insertNewObjectOfType<KRCalCalendar>();
            target->setTitle(m_icCalendar->name()->value);
            target->setColor(QColor(Qt::black));
            target->setType(KRCalCalendarTypeSubscription);
            target->setValue(m_url.toString(), QStringLiteral("notes"));
            target->setReadOnly(true);
        }

        const objectstore::ObjectList calendars{target};
        objectstore::ObjectList old = store->objectsForFetchRequest(store->eventFetchRequestWithEventsInCalendars(&calendars));
        const objectstore::ObjectList oldExceptions = store->objectsForFetchRequest(store->eventExceptionFetchRequestForEventsInCalendars(&calendars));
        old.insert(old.end(), oldExceptions.begin(), oldExceptions.end());
        prefetchForCascadeDelete(store->managedObjectContext(), old);
        conditionalLog(kLogFind + QStringLiteral("Deleting %1 Events from Calendar '%2'").arg(old.size()).arg(target->title()));
        for (const auto& event : old)
            if (!event->isDeleted())
                store->deleteEventObjectBypassingAutomaticHandling(event);

        for (const auto& ic : m_icCalendar->events) {
            ICSImportErrorOpt error;
            KRCalEventICS::eventFromICEvent(ic, *m_icCalendar, nullptr, KRCalEventICS::Lookup::NewUnlessRecurrence, target, store, &error);
            if (!error)
                continue;
            KR_LOG_ERROR(kLogUpdate + QStringLiteral("Error: %1 %2").arg(error->code).arg(error->description));
            const QString summary = ic->summary ? ic->summary->value : QString();
            logSyncAlert(localizedString(QStringLiteral("Failed Importing Event")),
                         fillFormat(localizedString(QStringLiteral("Failed Importing Event Error")), {summary, target->title(), error->description}),
                         ICSImportError::kDomain, error->code, false, store);
        }
        // One save: old and new events change together, or neither does.
        saveError = store->saveChanges();
    });
    if (saveError) {
        KR_LOG_ERROR(kLogUpdate + QStringLiteral("Save failed, the calendar keeps its events: %1").arg(saveError.message));
        reportFetchError(saveError.domain, saveError.code, saveError.message);
    }
    syncStepDidComplete();
}
