/*
 * Serves settings from an in-memory cache laid over a settings suite, and tells interested code
 * about changes. Reads use a per-thread snapshot and lock only after the cache's generation has
 * moved; setObject() writes to the suite first and then to the cache. Registered defaults live in
 * the same cache, so removing a value puts its default back. A full change calls the key's
 * observers before and after, then the process-wide relay, then posts a notification; some
 * mutators leave out part of this.
 */
#include "common/settings/KRSharedUserDefaultsController.h"
#include "platform/StaticInit.h"

#include "common/settings/KRDefaultKeys.h"
#include "common/settings/ValueConversions.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/plist/PropertyList.h"

#include <QtDebug>

#include <algorithm>

namespace {

std::mutex g_relayMutex;
KRSharedUserDefaultsController::KeyCallback& relayHook()
{
    static KRSharedUserDefaultsController::KeyCallback hook;
    return hook;
}

} // namespace

// ---- observation token -------------------------------------------------------------------------

KRSettingsObservation::KRSettingsObservation(KRSettingsObservation&& o) noexcept { *this = std::move(o); }

KRSettingsObservation& KRSettingsObservation::operator=(KRSettingsObservation&& o) noexcept
{
    // Without this test a self-move would call reset() and drop the very observation being kept.
    if (this != &o) {
        reset();
        m_owner = std::move(o.m_owner);
        m_token = o.m_token;
        // Cleared so that the source's destructor doesn't remove the observer that is now held
        // here.
        o.m_token = 0;
    }
    return *this;
}

KRSettingsObservation::~KRSettingsObservation() { reset(); }

void KRSettingsObservation::reset()
{
    if (m_token != 0) {
        // The reference to the remover is weak. Once the controller is gone the lock fails and
        // there is nothing left to remove, so an observation may outlive its controller.
        if (auto remover = m_owner.lock())
            (*remover)(m_token);
    }
    m_token = 0;
    m_owner.reset();
}

// ---- batch -------------------------------------------------------------------------------------

KRSettingsBatch::KRSettingsBatch(KRSharedUserDefaultsController& store) : m_store(store) { m_store.beginBatch(); }
// Ending the batch in the destructor keeps it paired with beginBatch() on early returns and
// exceptions. The store must outlive the batch.
KRSettingsBatch::~KRSettingsBatch() { m_store.endBatch(); }

// ---- store -------------------------------------------------------------------------------------

std::shared_ptr<platform::settings::SettingsSuite> KRSharedUserDefaultsController::sharedContainer()
{
    // Default-constructed controllers share this one suite, but each has its own cache, so a value
    // set through one shows in another only after that one reloads.
    static std::shared_ptr<platform::settings::SettingsSuite> suite
        = platform::settings::SettingsSuite::forName(KRDefaultKeys::appContainerName());
    return suite;
}

KRSharedUserDefaultsController::KRSharedUserDefaultsController() : KRSharedUserDefaultsController(sharedContainer()) {}

namespace {
// Ids aren't reused as addresses can be, so a thread's leftover snapshot of a destroyed controller
// can't be taken for a new one's. Starting at 1 leaves 0 to mark an unused slot.
std::atomic<quint64> g_nextControllerId{1};
} // namespace

KRSharedUserDefaultsController::KRSharedUserDefaultsController(std::shared_ptr<platform::settings::SettingsSuite> suite)
    : m_suite(std::move(suite))
    , m_instanceId(g_nextControllerId.fetch_add(1))
{
    m_remover = std::make_shared<std::function<void(quint64)>>([this](quint64 token) { removeObserver(token); });
    reloadSettings();
}

KRSharedUserDefaultsController::~KRSharedUserDefaultsController() = default;

// Returns this thread's snapshot of the cache. A later call on the same thread may refresh it or
// give its slot to another controller, so callers copy their value out at once and don't keep the
// reference.
const QHash<QString, QVariant>& KRSharedUserDefaultsController::threadCache() const
{
    struct View {
        quint64 owner = 0;
        quint64 generation = 0;
        QHash<QString, QVariant> cache; // shares m_cache's data until the next change
    };
    // A few controllers per thread; the least recently refreshed slot makes way for another.
    constexpr int kSlots = 4;
    thread_local View views[kSlots];
    thread_local int nextSlot = 0;
    View* view = nullptr;
    for (View& v : views)
        if (v.owner == m_instanceId)
            view = &v;
    if (!view) {
        // Slots are handed out in turn. A fifth controller on a thread takes slot 0 again, and the
        // one that lost it copies the cache anew at its next read.
        view = &views[nextSlot];
        nextSlot = (nextSlot + 1) % kSlots;
        view->owner = m_instanceId;
        view->generation = 0;
    }
    // While nothing has changed, a read costs this one atomic load and takes no lock.
    if (view->generation != m_cacheGeneration.load(std::memory_order_acquire)) {
        std::shared_lock lock(m_cacheMutex);
        view->cache = m_cache;
        // Read again under the lock: changeCache() raises the number while holding the lock
        // exclusively, so this one belongs to the map just copied, where the number tested above
        // might be older.
        view->generation = m_cacheGeneration.load(std::memory_order_relaxed);
    }
    return view->cache;
}

template <typename Change>
void KRSharedUserDefaultsController::changeCache(Change change)
{
    // The change runs with the lock held exclusively, so it must not read through threadCache() or
    // call changeCache() again. Snapshots share the hash data, so the first modification after a
    // read copies the whole hash; bulk updates therefore belong in one call.
    std::unique_lock lock(m_cacheMutex);
    change();
    m_cacheGeneration.fetch_add(1, std::memory_order_release);
}

QVariant KRSharedUserDefaultsController::objectForKey(const QString& key) const { return threadCache().value(key); }

bool KRSharedUserDefaultsController::hasValueForKey(const QString& key) const { return threadCache().contains(key); }

QString KRSharedUserDefaultsController::stringForKey(const QString& key) const
{
    return KRValue::stringValue(objectForKey(key));
}

QVariantList KRSharedUserDefaultsController::arrayForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    // The type is tested first, so a value of another kind reads as an empty list instead of being
    // converted.
    if (v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList)
        return v.toList();
    return {};
}

QVariantMap KRSharedUserDefaultsController::dictionaryForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::QVariantMap || v.typeId() == QMetaType::QVariantHash)
        return v.toMap();
    return {};
}

QByteArray KRSharedUserDefaultsController::dataForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

qint64 KRSharedUserDefaultsController::integerForKey(const QString& key) const
{
    return KRValue::integerValue(objectForKey(key));
}

float KRSharedUserDefaultsController::floatForKey(const QString& key) const
{
    return KRValue::floatValue(objectForKey(key));
}

double KRSharedUserDefaultsController::doubleForKey(const QString& key) const
{
    return KRValue::doubleValue(objectForKey(key));
}

bool KRSharedUserDefaultsController::boolForKey(const QString& key) const
{
    return KRValue::boolValue(objectForKey(key));
}

QUrl KRSharedUserDefaultsController::URLForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    QString text;
    switch (v.typeId()) {
    case QMetaType::QUrl:
        return v.toUrl();
    case QMetaType::QString:
        text = v.toString();
        break;
    case QMetaType::QByteArray:
        // The suite of the other platform keeps URLs as archived data; here the data is the URL text.
        text = QString::fromUtf8(v.toByteArray());
        break;
    default:
        return {};
    }
    if (text.isEmpty())
        return {};
    // StrictMode refuses malformed text, such as a % without two hex digits after it, which
    // tolerant parsing would repair.
    QUrl url(text, QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

QDateTime KRSharedUserDefaultsController::dateForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    return v.typeId() == QMetaType::QDateTime ? v.toDateTime() : QDateTime();
}

// An invalid value takes the key out altogether, its default included; restoreDefaultInCache() is
// the one that falls back.
void KRSharedUserDefaultsController::storeInCache(const QString& key, const QVariant& value)
{
    changeCache([&] {
        if (value.isValid())
            m_cache.insert(key, value);
        else
            m_cache.remove(key);
    });
}

// With a registered default of 1 and a cached 5, the key reads 1 afterwards; without a default it
// is gone.
void KRSharedUserDefaultsController::restoreDefaultInCache(const QString& key)
{
    changeCache([&] {
        auto it = m_savedDefaults.constFind(key);
        if (it != m_savedDefaults.cend())
            m_cache.insert(key, *it);
        else
            m_cache.remove(key);
    });
}

void KRSharedUserDefaultsController::setObject(const QVariant& value, const QString& key)
{
    if (key.isEmpty())
        return;
    // A value the suite refuses (one a property list can't hold) or can't write changes nothing,
    // so the copy never holds what the file doesn't.
    if (value.isValid() && !platform::plist::isPropertyListValue(value)) {
        qWarning().noquote() << "settings: refused a value for" << key << "that a property list can't hold";
        return;
    }
    // Called while the old value is still readable, as didChange() is once the new one is in the
    // cache. A failed write goes through the same calls with the value unchanged.
    willChange(key);
    if (value.isValid()) {
        if (m_suite->setValue(key, value))
            storeInCache(key, value);
    } else {
        // Storing nothing removes the value everywhere, so readers don't keep a stale one.
        m_suite->remove(key);
        restoreDefaultInCache(key);
    }
    didChange(key);
    notifyHelperOfKeyChange(key);
    announce();
}

void KRSharedUserDefaultsController::setInteger(qint64 value, const QString& key) { setObject(QVariant(value), key); }
// Widening to double is exact, which makes the float's rounding visible: 0.1f is stored as about
// 0.10000000149.
void KRSharedUserDefaultsController::setFloat(float value, const QString& key) { setObject(QVariant(double(value)), key); }
void KRSharedUserDefaultsController::setDouble(double value, const QString& key) { setObject(QVariant(value), key); }
void KRSharedUserDefaultsController::setBool(bool value, const QString& key) { setObject(QVariant(value), key); }
void KRSharedUserDefaultsController::setURL(const QUrl& url, const QString& key)
{
    // An empty URL removes the stored value and brings back any default.
    setObject(url.isEmpty() ? QVariant() : QVariant(url), key);
}

// Tells the key's observers but, unlike setObject() with an invalid value, neither the relay nor
// the notification center. A caller that needs a wider announcement posts its own, as
// resetAppearance() does.
void KRSharedUserDefaultsController::removeObjectForKey(const QString& key)
{
    if (key.isEmpty())
        return;
    willChange(key);
    m_suite->remove(key);
    restoreDefaultInCache(key);
    didChange(key);
}

// Changes the cache and leaves the suite alone, so the value lasts until a reload finds one for
// the key in the suite, or until the controller is gone.
void KRSharedUserDefaultsController::setCachedObject(const QVariant& value, const QString& key)
{
    if (key.isEmpty())
        return;
    willChange(key);
    if (value.isValid())
        storeInCache(key, value);
    else
        restoreDefaultInCache(key);
    didChange(key);
    notifyHelperOfKeyChange(key);
    announce();
}

void KRSharedUserDefaultsController::registerDefaults(const QVariantMap& defaults)
{
    // A value already in the cache wins over its default: with 5 stored and 1 registered, the key
    // reads 5. The whole set is kept for later removals and replaces the set of an earlier call.
    changeCache([&] {
        m_savedDefaults = defaults;
        for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
            if (!m_cache.contains(it.key()) && it.value().isValid())
                m_cache.insert(it.key(), it.value());
    });
}

QVariantMap KRSharedUserDefaultsController::registeredDefaults() const
{
    std::shared_lock lock(m_cacheMutex);
    return m_savedDefaults;
}

// Changes the cache silently: no observer, relay or notification is involved. An invalid value
// removes even the default.
void KRSharedUserDefaultsController::setValueForKey(const QVariant& value, const QString& key)
{
    if (!key.isEmpty())
        storeInCache(key, value);
}

void KRSharedUserDefaultsController::reloadSettings()
{
    // The suite is read before the cache lock is taken, so readers aren't held up by it. Its
    // values are merged in, and a key absent from the suite keeps its cached value, which is how
    // registered defaults survive a reload.
    const QVariantMap all = m_suite->dictionaryRepresentation();
    changeCache([&] {
        for (auto it = all.cbegin(); it != all.cend(); ++it)
            m_cache.insert(it.key(), it.value());
    });
}

void KRSharedUserDefaultsController::reloadKey(const QString& key)
{
    if (key.isEmpty())
        return;
    const QVariant v = m_suite->value(key);
    willChange(key);
    // A key the suite no longer holds keeps its cached value.
    if (v.isValid())
        storeInCache(key, v);
    didChange(key);
    // Unlike setObject(), a reload of one key doesn't call the relay.
    announce();
}

bool KRSharedUserDefaultsController::synchronize() { return m_suite->synchronize(); }

// Taken from the suite, so values set by setCachedObject() or setValueForKey() don't appear.
QVariantMap KRSharedUserDefaultsController::dictionaryRepresentation() const { return m_suite->dictionaryRepresentation(); }

QVariantMap KRSharedUserDefaultsController::persistentDomainForName(const QString& name) const
{
    return name == m_suite->name() ? m_suite->persistentValues() : QVariantMap();
}

void KRSharedUserDefaultsController::removePersistentDomainForName(const QString& name)
{
    if (name == m_suite->name())
        m_suite->removeAll();
}

QStringList KRSharedUserDefaultsController::volatileDomainNames() const { return m_suite->volatileDomainNames(); }
QVariantMap KRSharedUserDefaultsController::volatileDomainForName(const QString& name) const
{
    return m_suite->volatileDomain(name);
}
void KRSharedUserDefaultsController::setVolatileDomain(const QVariantMap& values, const QString& name)
{
    m_suite->setVolatileDomain(values, name);
}
void KRSharedUserDefaultsController::removeVolatileDomainForName(const QString& name)
{
    m_suite->removeVolatileDomain(name);
}

// ---- observation -------------------------------------------------------------------------------

KRSettingsObservation KRSharedUserDefaultsController::observeKey(const QString& key, KeyCallback didChangeCb,
                                                                KeyCallback willChangeCb)
{
    // An empty key observes all keys. The caller must keep the returned observation, because its
    // destruction removes the observer.
    auto o = std::make_shared<Observer>();
    o->key = key;
    o->didChange = std::move(didChangeCb);
    o->willChange = std::move(willChangeCb);
    std::lock_guard lock(m_observerMutex);
    o->token = m_nextToken++;
    m_observers.push_back(o);
    m_observerCount.store(int(m_observers.size()), std::memory_order_release);
    return KRSettingsObservation(m_remover, o->token);
}

void KRSharedUserDefaultsController::removeObserver(quint64 token)
{
    std::lock_guard lock(m_observerMutex);
    auto it = std::find_if(m_observers.begin(), m_observers.end(), [&](const auto& o) { return o->token == token; });
    if (it != m_observers.end()) {
        (*it)->active = false;
        m_observers.erase(it);
    }
    m_observerCount.store(int(m_observers.size()), std::memory_order_release);
}

std::vector<std::shared_ptr<KRSharedUserDefaultsController::Observer>>
KRSharedUserDefaultsController::observersFor(const QString& key) const
{
    std::vector<std::shared_ptr<Observer>> out;
    // The count lets a change skip the mutex when nobody is observing.
    if (m_observerCount.load(std::memory_order_acquire) == 0)
        return out;
    std::lock_guard lock(m_observerMutex);
    for (const auto& o : m_observers)
        if (o->key.isEmpty() || o->key == key)
            out.push_back(o);
    return out;
}

void KRSharedUserDefaultsController::willChange(const QString& key)
{
    // The loop runs over a copy of the list, with the observer mutex released, so a callback can
    // add or remove observers or set another key without a deadlock. The active test passes over
    // an observer removed earlier in the same round.
    for (const auto& o : observersFor(key))
        if (o->active && o->willChange)
            o->willChange(key);
}

void KRSharedUserDefaultsController::didChange(const QString& key)
{
    for (const auto& o : observersFor(key))
        if (o->active && o->didChange)
            o->didChange(key);
}

void KRSharedUserDefaultsController::announce()
{
    platform::NotificationCenter::defaultCenter().post(NSUserDefaultsDidChangeNotification, this);
}

// ---- relay -------------------------------------------------------------------------------------

void KRSharedUserDefaultsController::setRelay(KeyCallback relay)
{
    std::lock_guard lock(g_relayMutex);
    relayHook() = std::move(relay);
}

void KRSharedUserDefaultsController::notifyHelperOfKeyChange(const QString& key)
{
    KeyCallback relay;
    {
        // The relay is copied under the lock and called after its release, so it may itself set a
        // value or call setRelay().
        std::lock_guard lock(g_relayMutex);
        relay = relayHook();
    }
    if (relay)
        relay(key);
}

// Posted at the end of setObject(), setCachedObject() and reloadKey(), with the controller as the
// sender.
const QString NSUserDefaultsDidChangeNotification KR_CONSTANT_LEVEL(0) = QStringLiteral("NSUserDefaultsDidChangeNotification");
