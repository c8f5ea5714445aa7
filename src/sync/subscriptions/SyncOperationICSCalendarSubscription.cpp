#include "sync/subscriptions/SyncOperationICSCalendarSubscription.h"
#include "objectstore/ManagedObjectContext.h"
#include "platform/StaticInit.h"

#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "icalendar/ICInputLimits.h"
#include "icalendar/ICalendar.h"
#include "icalitems/ICSReaders.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/HandOver.h"
#include "platform/http/HalvardHttpFetcher.h"
#include "platform/http/RetryAfter.h"
#include "platform/keychain/Keychain.h"
#include "platform/strings/LocalizedStrings.h"
#include "platform/time/Clock.h"
#include "platform/time/WallClockTimer.h"
#include "store/KRCalCalendarStore.h"
#include "sync/core/SubscribedCalendars.h"

#include <QCryptographicHash>
#include <QStringDecoder>
#include <QThread>

#include <condition_variable>
#include <map>
#include <mutex>
#include <unordered_set>
#include <typeinfo>

using namespace platform::http;
namespace dispatch = platform::dispatch;
using platform::strings::localizedString;

namespace subscriptionfeed {
// The VEVENTs of one UID in feed order: a series' master with its RECURRENCE-ID instances, or
// whatever events share the UID. They are compared and rewritten together.
struct FeedGroup {
    QString uid;
    std::vector<ICEventPtr> members;
    QString digest;
};
} // namespace subscriptionfeed

namespace {

const QString kLogFetch = QStringLiteral("[SyncOperationICSCalendarSubscription fetchCalendarICSFromURL]  ");
const QString kLogFind = QStringLiteral("[SyncOperationICSCalendarSubscription findAndClearExistingSubscribedCalendar]  ");
const QString kLogUpdate = QStringLiteral("[SyncOperationICSCalendarSubscription updateSubscribedCalendar]  ");
// Passwords of feed addresses, by stored address.
const QString kFeedPasswordService = QStringLiteral("Corvane Subscribed Calendar");
const QString kFailedUpdatingTitle = QStringLiteral("Failed Updating Subscribed Calendar");

std::mutex g_queueMutex;
SyncOperationICSCalendarSubscription::Enqueue g_enqueue; // guarded by g_queueMutex

// Downloads run on a thread of their own. Qt reads a body on its network thread and queues what
// it read to the thread the request lives on; on a busy thread (the main one, say) that queue
// grows past any cap before the request can stop it. Here nothing else runs, so a body is taken
// as fast as it comes and stopped at its cap. Work comes from the sync queue and the watchdog,
// handed over to the thread checker on this key.
char g_feedThreadHandOver;

void onFeedThread(std::function<void()> block)
{
    static QObject* const context = [] {
        auto* thread = new QThread; // lives as long as the process
        thread->setObjectName(QStringLiteral("feed downloads"));
        auto* object = new QObject;
        object->moveToThread(thread);
        thread->start();
        return object;
    }();
    QMetaObject::invokeMethod(context, dispatch::handedOver<&g_feedThreadHandOver>(std::move(block)), Qt::QueuedConnection);
}

qint64 maxFeedBytes()
{
    // Feeds larger than this are an error, not memory exhaustion.
    const qint64 setting = KRDefaultKeys::sharedGroupDefaults().integerForKey(KRDefaultKeys::KRSubscribedCalendarMaxBytes);
    return setting > 0 ? setting : KRDefaultKeys::kDefaultSubscribedCalendarMaxBytes;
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


// ---- Matching the feed with the calendar's events ----

// Bumped when the reading of feed events changes, so every event is read again once.
constexpr char kDigestVersion[] = "2";

using subscriptionfeed::FeedGroup;

// A VEVENT's text without what changes from one reading of the same feed to the next: DTSTAMP
// (many feeds stamp every event with the time of the request) and the alarm UIDs the reader
// makes up; without the event's UID too when the reader made that up.
QByteArray comparableText(const ICEvent& event)
{
    static const QByteArrayList kUnstable{"DTSTAMP", "X-WR-ALARMUID"};
    static const QByteArrayList kUnstableWithUID{"DTSTAMP", "X-WR-ALARMUID", "UID"};
    const QByteArrayList& unstable = event.uniqueIdentifier && event.uniqueIdentifier->madeUp ? kUnstableWithUID : kUnstable;
    const QByteArray text = event.iCalStringAsChar();
    QByteArray out;
    out.reserve(text.size());
    bool skipping = false;
    for (qsizetype at = 0; at < text.size();) {
        qsizetype end = text.indexOf('\n', at);
        end = end < 0 ? text.size() : end + 1;
        const QByteArrayView line(text.constData() + at, end - at);
        const bool continuation = line.startsWith(' ') || line.startsWith('\t');
        if (!continuation)
            skipping = std::any_of(unstable.begin(), unstable.end(), [&](const QByteArray& name) {
                return line.startsWith(name) && line.size() > name.size() && (line[name.size()] == ':' || line[name.size()] == ';');
            });
        if (!skipping)
            out += line;
        at = end;
    }
    return out;
}

// An event the feed gave no UID gets one from its text, so that each refresh finds the event it
// made last time (a UID made up per reading replaced every such event each refresh). Equal
// events are told apart by their order in the feed.
void giveStableUID(ICEvent& event, QHash<QString, int>& seen)
{
    const QByteArray text = comparableText(event);
    QString uid = QStringLiteral("feed-") + QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex());
    if (const int count = seen[uid]++; count > 0)
        uid += QLatin1Char('-') + QString::number(count + 1);
    event.uniqueIdentifier = ICUID::uidWithUID(uid);
}

// Groups in feed order, each with a digest of its members' text and of what else the reading
// depends on (the producer, the method, the zone definitions).
std::vector<FeedGroup> feedGroups(const ICCalendar& cal)
{
    QCryptographicHash common(QCryptographicHash::Sha1);
    common.addData(kDigestVersion);
    common.addData(cal.productID.toUtf8());
    common.addData(QByteArray::number(cal.method));
    for (const auto& zone : cal.timeZoneComponents)
        if (zone)
            common.addData(zone->iCalStringAsChar());
    const QByteArray commonDigest = common.result();

    std::vector<FeedGroup> groups;
    QHash<QString, size_t> index;
    QHash<QString, int> madeUpSeen;
    for (const auto& ic : cal.events) {
        if (!ic)
            continue;
        if (ic->uniqueIdentifier && ic->uniqueIdentifier->madeUp)
            giveStableUID(*ic, madeUpSeen);
        const QString uid = ic->uniqueIdentifier ? ic->uniqueIdentifier->uid : QString();
        auto it = index.constFind(uid);
        if (it == index.constEnd()) {
            it = index.insert(uid, groups.size());
            groups.push_back({uid, {}, {}});
        }
        groups[it.value()].members.push_back(ic);
    }
    for (auto& group : groups) {
        QCryptographicHash hash(QCryptographicHash::Sha1);
        hash.addData(commonDigest);
        for (const auto& member : group.members)
            hash.addData(comparableText(*member));
        group.digest = QString::fromLatin1(hash.result().toBase64());
    }
    return groups;
}

// The feed UID an event of the calendar was read from: its meetingUID, without the recurrence
// date of an instance read without its series.
QString feedUIDOf(const KRCalEvent& event)
{
    const QString uid = event.meetingUID();
    const qsizetype separator = uid.indexOf(KRCalEventICS::kStandaloneSeparator);
    return separator < 0 ? uid : uid.left(separator);
}

bool isUnchanged(const std::vector<std::shared_ptr<KRCalEvent>>& stored, const FeedGroup& group)
{
    return !stored.empty() && std::all_of(stored.begin(), stored.end(), [&](const auto& e) { return e->feedDigest() == group.digest; });
}

} // namespace

// One download of step 1, shared between the sync queue (which waits), the feed thread (where the
// fetcher and the Retry-After wait live) and the watchdog (which cancels). `mutex` guards the
// result fields and the flags; fetcher and waitTimer are touched on the feed thread only.
struct SyncOperationICSCalendarSubscription::Download {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool cancelled = false;
    std::optional<QByteArray> data;
    HttpError error;
    int status = 0;
    std::optional<qint64> retryAfter;
    // The answer's validators, kept with the calendar once its events follow this answer.
    QByteArray etag;
    QByteArray lastModified;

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

// ---- Validators of each subscribed calendar's feed ----

namespace {
// Settings key: calendar URI -> {address, etag, lastModified, digest version}.
const QString kFeedValidatorsKey = QStringLiteral("KRSubscribedCalendarFeedValidators");
const QString kValidatorAddress = QStringLiteral("address");
const QString kValidatorETag = QStringLiteral("etag");
const QString kValidatorLastModified = QStringLiteral("lastModified");
const QString kValidatorVersion = QStringLiteral("version");
const QString kValidatorHeld = QStringLiteral("held");
std::mutex g_validatorsMutex; // guards the read-modify-write of kFeedValidatorsKey
} // namespace

SyncOperationICSCalendarSubscription::FeedValidators SyncOperationICSCalendarSubscription::feedValidators(const QString& calendarURI,
                                                                                                        const QUrl& address)
{
    if (calendarURI.isEmpty())
        return {};
    std::lock_guard lock(g_validatorsMutex);
    const QVariantMap entry = KRDefaultKeys::sharedGroupDefaults().dictionaryForKey(kFeedValidatorsKey).value(calendarURI).toMap();
    // Kept for another address, or for another reading of feeds: the feed is read whole again.
    if (entry.value(kValidatorAddress).toString() != storedFeedAddress(address).toString() ||
        entry.value(kValidatorVersion).toString() != QLatin1String(kDigestVersion))
        return {};
    return {entry.value(kValidatorETag).toByteArray(), entry.value(kValidatorLastModified).toByteArray(),
            entry.value(kValidatorHeld).toByteArray()};
}

void SyncOperationICSCalendarSubscription::setFeedValidators(const QString& calendarURI, const QUrl& address, const FeedValidators& validators)
{
    std::lock_guard lock(g_validatorsMutex);
    auto& defaults = KRDefaultKeys::sharedGroupDefaults();
    QVariantMap all = defaults.dictionaryForKey(kFeedValidatorsKey);
    if (!validators.isSet() && !all.contains(calendarURI))
        return;
    if (validators.isSet())
        all.insert(calendarURI, QVariantMap{{kValidatorAddress, storedFeedAddress(address).toString()},
                                            {kValidatorETag, validators.etag},
                                            {kValidatorLastModified, validators.lastModified},
                                            {kValidatorHeld, validators.held},
                                            {kValidatorVersion, QString::fromLatin1(kDigestVersion)}});
    else
        all.remove(calendarURI);
    defaults.setObject(all, kFeedValidatorsKey);
}

void SyncOperationICSCalendarSubscription::forgetOtherFeedValidators(const QStringList& calendarURIs)
{
    std::lock_guard lock(g_validatorsMutex);
    auto& defaults = KRDefaultKeys::sharedGroupDefaults();
    QVariantMap all = defaults.dictionaryForKey(kFeedValidatorsKey);
    const qsizetype before = all.size();
    all.removeIf([&](const auto& entry) { return !calendarURIs.contains(entry.key()); });
    if (all.size() != before)
        defaults.setObject(all, kFeedValidatorsKey);
}

// ---- Passwords of feeds ----

namespace {
// Settings key: the stored addresses whose passwords the keychain keeps for a subscription.
const QString kFeedPasswordAddressesKey = QStringLiteral("KRSubscribedCalendarFeedPasswordAddresses");
std::mutex g_passwordAddressesMutex; // guards the read-modify-write of kFeedPasswordAddressesKey

QStringList keptPasswordAddresses()
{
    QStringList out;
    for (const QVariant& v : KRDefaultKeys::sharedGroupDefaults().arrayForKey(kFeedPasswordAddressesKey))
        out << v.toString();
    return out;
}

void setKeptPasswordAddresses(const QStringList& addresses)
{
    KRDefaultKeys::sharedGroupDefaults().setObject(QVariantList(addresses.begin(), addresses.end()), kFeedPasswordAddressesKey);
}

void notePasswordKept(const QString& stored)
{
    std::lock_guard lock(g_passwordAddressesMutex);
    QStringList kept = keptPasswordAddresses();
    if (!kept.contains(stored))
        setKeptPasswordAddresses(kept << stored);
}
} // namespace

void SyncOperationICSCalendarSubscription::forgetOtherFeedPasswords(const QStringList& storedAddresses)
{
    std::lock_guard lock(g_passwordAddressesMutex);
    const QStringList kept = keptPasswordAddresses();
    QStringList still;
    for (const QString& stored : kept) {
        QString error;
        if (storedAddresses.contains(stored) || !platform::keychain::shared()->remove(kFeedPasswordService, stored, &error)) {
            if (!error.isEmpty())
                KR_LOG_ERROR(QStringLiteral("The password of a removed subscription at '%1' stays in the keychain for now: %2")
                                 .arg(displayAddress(QUrl(stored)), error));
            still << stored; // in use, or tried again next time
        }
    }
    if (still != kept)
        setKeptPasswordAddresses(still);
}

QByteArray SyncOperationICSCalendarSubscription::heldFingerprint(KRCalCalendarStore* store, const std::shared_ptr<KRCalCalendar>& calendar)
{
    const objectstore::ObjectList calendars{calendar};
    QStringList digests;
    for (const auto& object : store->objectsForFetchRequest(store->eventFetchRequestWithEventsInCalendars(&calendars)))
        if (auto event = std::dynamic_pointer_cast<KRCalEvent>(object))
            digests << feedUIDOf(*event) + QLatin1Char(' ') + event->feedDigest();
    digests.sort();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const QString& digest : std::as_const(digests))
        hash.addData(digest.toUtf8() + '\n');
    return hash.result().toBase64();
}

SyncOperationICSCalendarSubscription::FeedValidators SyncOperationICSCalendarSubscription::validatorsToSend()
{
    FeedValidators known = feedValidators(m_subscribedCalendarObjectIDString, m_url);
    if (!known.isSet())
        return {};
    QByteArray held;
    performBlockAndWait([this, &held](KRCalCalendarStore* store) {
        store->setName(QStringLiteral("Corvane Sync: check subscribed calendar"));
        const auto calendar = std::dynamic_pointer_cast<KRCalCalendar>(store->objectWithURI(QUrl(m_subscribedCalendarObjectIDString)));
        if (isSubscribedCalendar(calendar))
            held = heldFingerprint(store, calendar);
    });
    if (held.isEmpty() || held != known.held) {
        conditionalLog(kLogFetch + QStringLiteral("The calendar no longer holds what the last answer gave; reading the feed whole"));
        return {};
    }
    return known;
}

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
    op->setUrl(feedAddressFromNotes(calendar->notes()));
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
            addresses << feedAddressFromNotes(calendar->notes());
        }
    });
    forgetOtherFeedValidators(uris);
    QStringList stored;
    for (const QUrl& address : std::as_const(addresses))
        stored << storedFeedAddress(address).toString();
    forgetOtherFeedPasswords(stored);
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

QUrl SyncOperationICSCalendarSubscription::storedFeedAddress(const QUrl& url)
{
    QUrl stored = url;
    stored.setPassword(QString());
    return stored;
}

QUrl SyncOperationICSCalendarSubscription::feedAddressFromNotes(const QString& notes)
{
    QUrl url(notes);
    if (url.userName().isEmpty() || !url.password().isEmpty())
        return url;
    const auto found = platform::keychain::shared()->read(kFeedPasswordService, notes);
    if (found.status == platform::keychain::Status::Ok)
        url.setPassword(found.value);
    else if (found.status == platform::keychain::Status::Error)
        KR_LOG_ERROR(QStringLiteral("No password for the subscribed calendar at '%1': %2").arg(displayAddress(url), found.error));
    return url;
}

void SyncOperationICSCalendarSubscription::keepFeedAddress(const std::shared_ptr<KRCalCalendar>& target) const
{
    const QString stored = storedFeedAddress(m_url).toString();
    if (!m_url.password().isEmpty()) {
        const auto keychain = platform::keychain::shared();
        QString error;
        if (keychain->read(kFeedPasswordService, stored).value != m_url.password() &&
            !keychain->write(kFeedPasswordService, stored, m_url.password(), &error))
            KR_LOG_ERROR(QStringLiteral("The password of the subscribed calendar at '%1' could not be kept: %2").arg(displayAddress(m_url), error));
        else
            notePasswordKept(stored);
    }
    if (target->notes() != stored)
        target->setValue(stored, QStringLiteral("notes"));
}

bool SyncOperationICSCalendarSubscription::isSubscribedCalendar(const std::shared_ptr<KRCalCalendar>& calendar)
{
    return synccore::isFeedSubscription(calendar);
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

QString SyncOperationICSCalendarSubscription::displayAddress(const QUrl& url) { return synccore::displayAddress(url); }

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
        onFeedThread([d] {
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
    // A calendar refreshed before asks whether the feed changed since.
    if (const FeedValidators known = validatorsToSend(); known.isSet()) {
        if (!known.etag.isEmpty())
            request.headers.append({kIfNoneMatchHeader, known.etag});
        if (!known.lastModified.isEmpty())
            request.headers.append({kIfModifiedSinceHeader, known.lastModified});
    }
    for (int waits = 0;; ++waits) {
        onFeedThread([d, request] {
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
                    d->etag = response ? response->header(kETagHeader) : QByteArray();
                    d->lastModified = response ? response->header(kLastModifiedHeader) : QByteArray();
                }
                d->signal();
            });
        });
        if (!d->wait())
            return nullptr;

        std::unique_lock lock(d->mutex);
        if (d->error.domain != kHTTPStatusDomain || !RetryAfter::isBusyStatus(d->status))
            return d;
        const double secondsLeft = deadline - platform::Clock::now();
        const auto wait = RetryAfter::waitBeforeResend(d->status, d->retryAfter, waits, secondsLeft);
        if (!wait) {
            d->error = RetryAfter::giveUpError(d->status, d->retryAfter, secondsLeft);
            return d;
        }
        lock.unlock();
        KR_LOG_WARN(kLogFetch + QStringLiteral("The server is busy; trying again in %1 s").arg(*wait));
        onFeedThread([d, seconds = *wait] {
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
    if (!d) { // the watchdog or a cancel ended the step
        syncStepDidComplete();
        return;
    }
    if (d->error) {
        if (RetryAfter::isBusyStatus(d->status))
            noteServiceBusy(d->retryAfter);
        const QString description = d->error.message.isEmpty() ? QStringLiteral("HTTP status %1").arg(d->error.code) : d->error.message;
        KR_LOG_ERROR(kLogFetch + QStringLiteral("Error: %1 %2 %3").arg(d->error.domain).arg(d->error.code).arg(description));
        reportFetchError(d->error.domain, d->error.code, description);
        syncStepDidComplete();
        return;
    }

    if (d->status == kHTTPStatusNotModified) {
        // The calendar already holds this feed: nothing to read or write.
        conditionalLog(kLogFetch + QStringLiteral("Unchanged since the last refresh: %1").arg(displayAddress(m_url)));
        syncStepDidComplete();
        return;
    }
    m_answerValidators = {d->etag, d->lastModified};
    conditionalLog(kLogFetch + QStringLiteral("ICS URL: %1").arg(displayAddress(m_url)));
    // A feed's parse takes seconds: never where it would stop the windows and the link.
    Q_ASSERT_X(!dispatch::isMainThread(), "fetchCalendarICSFromURL", "a feed is parsed on the main thread");
    const QByteArray bytes = d->data.value_or(QByteArray());
    d->data.reset();
    if (const QString refused = icutil::checkInputLimits(bytes); !refused.isEmpty()) {
        // The calendar keeps its events: nothing of such a feed is read.
        const QString description = QStringLiteral("The feed is refused: %1").arg(refused);
        KR_LOG_ERROR(kLogFetch + QStringLiteral("%1 (%2)").arg(description, displayAddress(m_url)));
        reportFetchError(ICSCalendarSubscriptionErrorDomain, ICSSubscriptionPastReaderLimits, description);
        syncStepDidComplete();
        return;
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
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
        // A new subscription to an address already subscribed refreshes that calendar (older
        // notes may still hold the whole address).
        const QStringList addresses{storedFeedAddress(m_url).toString(), m_url.toString()};
        for (const auto& calendar : store->fetchObjects<KRCalCalendar>(QStringLiteral("type == %@ AND notes IN %@"),
                                                                       {KRCalCalendarTypeSubscription, addresses})) {
            if (isSubscribedCalendar(calendar)) {
                m_subscribedCalendarObjectIDString = store->URIForObject(calendar).toString();
                break;
            }
        }
    });
    // The old events go in step 3, in the same save as the new ones.
    syncStepDidComplete();
}

// ---- Step 3: bring the events in line with the feed ----

void SyncOperationICSCalendarSubscription::updateSubscribedCalendar()
{
    conditionalLog(kLogUpdate + QStringLiteral("Starting"));
    if (m_calendarGone || !m_icCalendar) {
        syncStepDidComplete();
        return;
    }
    objectstore::Error saveError;
    QString savedURI;
    performBlockAndWait([this, &saveError, &savedURI](KRCalCalendarStore* store) {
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
            target->setReadOnly(true);
        }
        keepFeedAddress(target);
        applyFeed(store, target);
        // One save: the calendar changes as a whole, or not at all.
        saveError = store->saveChanges();
        if (!saveError) {
            savedURI = store->URIForObject(target).toString();
            m_answerValidators.held = heldFingerprint(store, target);
        }
    });
    if (saveError) {
        KR_LOG_ERROR(kLogUpdate + QStringLiteral("Save failed, the calendar keeps its events: %1").arg(saveError.message));
        reportFetchError(saveError.domain, saveError.code, saveError.message);
    } else if (!savedURI.isEmpty()) {
        // Only after the save: a crash in between costs one whole download, never a missed change.
        // An event the reader refused is to be read (and reported) again, so the next refresh
        // must not be told "unchanged".
        setFeedValidators(savedURI, m_url, m_groupFailed ? FeedValidators{} : m_answerValidators);
    }
    syncStepDidComplete();
}

// Phases: match the calendar's events to the feed's UIDs; delete what left the feed; rewrite the
// groups whose text changed (the series' event itself is kept and refilled); read new groups.
// An unchanged feed touches nothing.
void SyncOperationICSCalendarSubscription::applyFeed(KRCalCalendarStore* store, const std::shared_ptr<KRCalCalendar>& target)
{
    // Phase 1: the calendar's events (series and single events; exceptions hang off their
    // series) by feed UID.
    const objectstore::ObjectList calendars{target};
    QHash<QString, std::vector<std::shared_ptr<KRCalEvent>>> stored;
    for (const auto& object : store->objectsForFetchRequest(store->eventFetchRequestWithEventsInCalendars(&calendars)))
        if (auto event = std::dynamic_pointer_cast<KRCalEvent>(object))
            stored[feedUIDOf(*event)].push_back(event);

    const std::vector<FeedGroup> groups = feedGroups(*m_icCalendar);
    std::vector<const FeedGroup*> changed;
    objectstore::ObjectList leaving;
    for (const auto& group : groups) {
        auto it = stored.find(group.uid);
        if (it == stored.end()) {
            changed.push_back(&group);
            continue;
        }
        if (!isUnchanged(it.value(), group))
            changed.push_back(&group);
        else
            stored.erase(it);
    }
    // What stays in `stored` now belongs to changed groups or left the feed.
    QHash<QString, std::shared_ptr<KRCalEvent>> kept; // feed UID -> series event refilled in place
    for (const FeedGroup* group : changed) {
        auto it = stored.find(group->uid);
        if (it == stored.end())
            continue;
        const bool hasMaster = std::any_of(group->members.begin(), group->members.end(), [](const auto& ic) { return !ic->recurrenceID; });
        for (const auto& event : it.value())
            if (hasMaster && !kept.contains(group->uid) && event->meetingUID() == group->uid)
                kept.insert(group->uid, event);
            else
                leaving.push_back(event);
        stored.erase(it);
    }
    for (const auto& events : std::as_const(stored))
        leaving.insert(leaving.end(), events.begin(), events.end());

    // Phase 2: deletions, their cascades read for all of them at once.
    std::vector<std::shared_ptr<KRCalEvent>> keptEvents;
    for (const auto& event : std::as_const(kept))
        keptEvents.push_back(event);
    objectstore::ObjectList toRead(leaving.begin(), leaving.end());
    toRead.insert(toRead.end(), keptEvents.begin(), keptEvents.end());
    prefetchForCascadeDelete(store->managedObjectContext(), toRead);
    conditionalLog(kLogUpdate + QStringLiteral("Calendar '%1': %2 feed UIDs, %3 changed or new, %4 events leaving")
                                    .arg(target->title())
                                    .arg(groups.size())
                                    .arg(changed.size())
                                    .arg(leaving.size()));
    for (const auto& event : leaving)
        if (!event->isDeleted())
            store->deleteEventObjectBypassingAutomaticHandling(event);

    // Phase 3: changed and new groups.
    for (const FeedGroup* group : changed)
        readGroup(store, target, *group, kept.value(group->uid));
}

void SyncOperationICSCalendarSubscription::readGroup(KRCalCalendarStore* store, const std::shared_ptr<KRCalCalendar>& target,
                                                      const subscriptionfeed::FeedGroup& group, const std::shared_ptr<KRCalEvent>& series)
{
    // The exceptions the series had: those the feed no longer has go at the end.
    std::vector<std::shared_ptr<KRCalEvent>> oldExceptions = series ? series->exceptions() : std::vector<std::shared_ptr<KRCalEvent>>{};
    std::unordered_set<const KRCalEvent*> read;
    std::vector<std::shared_ptr<KRCalEvent>> made; // series and single events, not exceptions
    bool failed = false;
    std::shared_ptr<KRCalEvent> refill = series;
    for (const auto& ic : group.members) {
        std::shared_ptr<KRCalEvent> local;
        if (refill && !ic->recurrenceID) {
            local = std::move(refill);
            refill.reset();
            // The feed is the only source: its text wins even when its SEQUENCE went down.
            local->setMeetingSequence(0);
        }
        ICSImportErrorOpt error;
        const auto event = KRCalEventICS::eventFromICEvent(ic, *m_icCalendar, local, KRCalEventICS::Lookup::NewUnlessRecurrence, target, store, &error);
        if (event) {
            read.insert(event.get());
            if (!dynamic_cast<KRCalEventException*>(event.get()))
                made.push_back(event);
            // The dates the feed's author removed from or added to the series.
            if (!ic->recurrenceID && !error)
                for (const auto& dated : KRCalEventICS::readExceptionAndExtraDates(*store, event, *ic))
                    read.insert(dated.get());
        }
        if (!error)
            continue;
        failed = true;
        m_groupFailed = true;
        KR_LOG_ERROR(kLogUpdate + QStringLiteral("Error: %1 %2").arg(error->code).arg(error->description));
        const QString summary = ic->summary ? ic->summary->value : QString();
        logSyncAlert(localizedString(QStringLiteral("Failed Importing Event")),
                     fillFormat(localizedString(QStringLiteral("Failed Importing Event Error")), {summary, target->title(), error->description}),
                     ICSImportError::kDomain, error->code, false, store);
    }
    // A group with an event the reader refused is read (and reported) again next time.
    for (const auto& event : made)
        if (!event->isDeleted() && event->feedDigest() != (failed ? QString() : group.digest))
            event->setFeedDigest(failed ? QString() : group.digest);
    for (const auto& exception : oldExceptions)
        if (exception && !exception->isDeleted() && !read.contains(exception.get()))
            store->deleteEventObjectBypassingAutomaticHandling(exception);
}

const QString kSyncTypeRefreshSubscribedCalendar KR_CONSTANT_LEVEL(0) = QStringLiteral("Refresh-subscribed-calendar");
