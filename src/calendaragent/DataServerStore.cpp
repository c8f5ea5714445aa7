#include "calendaragent/DataServerStore.h"

// GLib names a struct member "signals", which Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>
#pragma pop_macro("signals")

#include <libical/ical.h>

#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/HandOver.h"
#include "platform/time/Clock.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <csignal>
#include <mutex>
#include <thread>

namespace platform::eventstore {

namespace {

constexpr int kCallDeadlineMs = 30000;
constexpr int kWritableSettleMs = 1000;
constexpr int kNewSourceSettleMs = 1000;
constexpr int kNewSourceWritableWaitMs = 3000;
constexpr int kNewSourceWritablePollMs = 20;
constexpr int kWritableSettlePollMs = 10;
constexpr const char* kLocalParent = "local-stub";
constexpr const char* kLocalBackend = "local";
constexpr const char* kViewField = "UID"; // what a change notice needs of an item
// A calendar client opened on the main thread for a worker.
char g_clientOpenHandOver;

// The deadlines of the data-server calls waiting now, watched by one thread that cancels each
// call whose time passed: a call needs no thread of its own to be bounded. Never destroyed, so
// that a call still running at exit finds it.
class DeadlineKeeper {
public:
    using Clock = std::chrono::steady_clock;
    using Key = std::pair<Clock::time_point, quint64>;

    static DeadlineKeeper& shared()
    {
        static auto* keeper = new DeadlineKeeper;
        return *keeper;
    }

    // Watches the cancellable (referenced meanwhile) until remove() or the time.
    Key add(Clock::time_point at, GCancellable* cancellable)
    {
        OrderedLock lock(m_mutex);
        if (!m_started) {
            std::thread([this] { run(); }).detach();
            m_started = true;
        }
        const Key key{at, ++m_lastToken};
        const bool first = m_waiting.empty() || key < m_waiting.begin()->first;
        m_waiting.emplace(key, G_CANCELLABLE(g_object_ref(cancellable)));
        if (first)
            m_changed.notify_one();
        return key;
    }

    void remove(const Key& key)
    {
        GCancellable* watched = nullptr;
        {
            OrderedLock lock(m_mutex);
            if (auto it = m_waiting.find(key); it != m_waiting.end()) {
                watched = it->second;
                m_waiting.erase(it);
            }
        }
        if (watched)
            g_object_unref(watched);
    }

private:
    void run()
    {
        std::vector<GCancellable*> due;
        OrderedUniqueLock lock(m_mutex);
        for (;;) {
            if (m_waiting.empty()) {
                m_changed.wait(lock);
            } else {
                const Clock::time_point next = m_waiting.begin()->first.first; // a copy: the entry may go meanwhile
                m_changed.wait_until(lock, next);
            }
            const Clock::time_point now = Clock::now();
            while (!m_waiting.empty() && m_waiting.begin()->first.first <= now) {
                due.push_back(m_waiting.begin()->second);
                m_waiting.erase(m_waiting.begin());
            }
            if (due.empty())
                continue;
            // Outside the lock: a cancellation runs the call's own handlers.
            lock.unlock();
            for (GCancellable* cancellable : due) {
                g_cancellable_cancel(cancellable);
                g_object_unref(cancellable);
            }
            due.clear();
            lock.lock();
        }
    }

    OrderedMutex m_mutex{DeadlineRank, "deadlineMutex"};
    std::condition_variable_any m_changed; // a deadline earlier than all others came
    std::map<Key, GCancellable*> m_waiting GUARDED_BY(m_mutex); // one reference each
    quint64 m_lastToken GUARDED_BY(m_mutex) = 0;
    bool m_started GUARDED_BY(m_mutex) = false;
};

// Cancels its GCancellable when the deadline passes before it is destroyed: a data server that
// doesn't answer fails the call instead of hanging the caller.
class Deadline {
public:
    explicit Deadline(int ms = kCallDeadlineMs)
        : m_cancellable(g_cancellable_new()),
          m_key(DeadlineKeeper::shared().add(DeadlineKeeper::Clock::now() + std::chrono::milliseconds(ms), m_cancellable))
    {
    }
    ~Deadline()
    {
        DeadlineKeeper::shared().remove(m_key);
        g_object_unref(m_cancellable);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    GCancellable* cancellable() const { return m_cancellable; }

private:
    GCancellable* m_cancellable;
    DeadlineKeeper::Key m_key;
};

// Owns one GObject reference.
template <class T> struct GRef {
    T* p = nullptr;
    explicit GRef(T* object = nullptr) : p(object) {}
    ~GRef()
    {
        if (p)
            g_object_unref(p);
    }
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    explicit operator bool() const { return p != nullptr; }
};

// Takes a GError: its message as one line, "" for none.
QString takeError(GError* error)
{
    if (!error)
        return {};
    QString message = QString::fromUtf8(error->message).simplified();
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED)
        message = QStringLiteral("the calendar data server did not answer in time");
    g_error_free(error);
    return message;
}

// Whether the error says that the object isn't there; then it is freed.
bool takeNotFound(GError* error)
{
    if (!g_error_matches(error, E_CAL_CLIENT_ERROR, E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND))
        return false;
    g_error_free(error);
    return true;
}

// Takes a g_malloc'd string.
QString takeString(gchar* text)
{
    QString s = QString::fromUtf8(text ? text : "");
    g_free(text);
    return s;
}

const char* extensionFor(EntityType type)
{
    return type == EntityType::Reminder ? E_SOURCE_EXTENSION_TASK_LIST : E_SOURCE_EXTENSION_CALENDAR;
}

QString backendName(ESource* source, const char* extension)
{
    if (!source || !e_source_has_extension(source, extension))
        return {};
    auto* backend = static_cast<ESourceBackend*>(e_source_get_extension(source, extension));
    return takeString(e_source_backend_dup_backend_name(backend)).toLower();
}

// The kind of account from the calendar's own backend, else from its collection's.
int sourceTypeFor(const QString& backend, const QString& collectionBackend)
{
    static const QHash<QString, int> byBackend = {
        {QStringLiteral("local"), SourceTypeLocal},       {QStringLiteral("caldav"), SourceTypeCalDAV},
        {QStringLiteral("google"), SourceTypeCalDAV},     {QStringLiteral("webdav"), SourceTypeCalDAV},
        {QStringLiteral("ews"), SourceTypeExchange},      {QStringLiteral("exchange"), SourceTypeExchange},
        {QStringLiteral("microsoft365"), SourceTypeExchange}, {QStringLiteral("webcal"), SourceTypeSubscribed},
        {QStringLiteral("weather"), SourceTypeSubscribed}, {QStringLiteral("contacts"), SourceTypeBirthdays},
    };
    if (auto it = byBackend.constFind(backend); it != byBackend.cend())
        return *it;
    if (auto it = byBackend.constFind(collectionBackend); it != byBackend.cend())
        return *it;
    return SourceTypeLocal;
}

// Whether the calendar takes writes. The client's own flag follows the server through callbacks
// queued to the main context of the thread that opened it, which may run late (or, for a
// client opened off the main thread, not before the write): the server's word is asked instead
// when the flag says read-only. A client just opened may not have the server's word yet either,
// so that is waited for a little.
bool settlesWritable(EClient* client)
{
    for (int waited = 0;; waited += kWritableSettlePollMs) {
        if (!e_client_is_readonly(client))
            return true;
        gchar* value = nullptr;
        const bool asked = e_client_get_backend_property_sync(client, CLIENT_BACKEND_PROPERTY_READONLY, &value, nullptr, nullptr);
        const bool readOnly = !asked || !value || g_ascii_strcasecmp(value, "FALSE") != 0;
        g_free(value);
        if (!readOnly)
            return true;
        if (waited >= kWritableSettleMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kWritableSettlePollMs));
    }
}

} // namespace

// One client view of an open source: changes of its events or tasks by any program arrive here.
// While an open step runs (pending) the state belongs to that step's callback, which frees it
// once the step was cancelled.
struct SourceView {
    DataServerStore* owner = nullptr;
    GCancellable* cancellable = g_cancellable_new();
    ECalClient* client = nullptr;
    ECalClientView* view = nullptr;
    std::vector<gulong> handlers;
    bool pending = false;

    ~SourceView()
    {
        if (view) {
            for (gulong h : handlers)
                g_signal_handler_disconnect(view, h);
            e_cal_client_view_stop(view, nullptr);
            g_object_unref(view);
        }
        if (client)
            g_object_unref(client);
        g_object_unref(cancellable);
    }
};

struct DataServerStore::Impl {
    DataServerStore* owner = nullptr;
    // Set once by openRegistry() (under openOnce); read through reg(), which opens it first.
    ESourceRegistry* registry = nullptr; // owned
    std::once_flag openOnce;
    Watch watch = Watch::Yes;
    ESourceRegistry* reg() const { return owner->registry(); }
    std::vector<gulong> handlers;
    QHash<QString, SourceView*> views; // by source UID; main thread only
    OrderedMutex clientMutex{DataServerClientRank, "clientMutex"};
    QHash<QString, ECalClient*> clients GUARDED_BY(clientMutex); // event calendars opened for reads and writes, by UID
    // Background reminder fetches, one at a time; the store waits for them before it goes.
    std::shared_ptr<platform::dispatch::SerialQueue> reminderFetches =
        platform::dispatch::SerialQueue::create(QStringLiteral("com.trelmont.corvane.eventstore.reminders"));

    // The calendar's client, opened on first use (any thread).
    ECalClient* client(const QString& uid, QString* error);
    void dropClient(const QString& uid);
    QStringList userAddresses(const DataServerStore& store) const;
    // Empty and the client when the calendar takes event writes, else why not.
    QString writableClient(const DataServerStore& store, const QString& calendarUid, ECalClient** out, EntityType type = EntityType::Event);

    // Only once the registry is open (the watch): reads the member, never reg(), which would wait
    // for the open this may be part of.
    void openView(ESource* source)
    {
        const QString uid = QString::fromUtf8(e_source_get_uid(source));
        ECalClientSourceType type;
        if (e_source_has_extension(source, E_SOURCE_EXTENSION_CALENDAR))
            type = E_CAL_CLIENT_SOURCE_TYPE_EVENTS;
        else if (e_source_has_extension(source, E_SOURCE_EXTENSION_TASK_LIST))
            type = E_CAL_CLIENT_SOURCE_TYPE_TASKS;
        else
            return;
        if (views.contains(uid) || !e_source_registry_check_enabled(registry, source))
            return;
        auto* state = new SourceView;
        state->owner = owner;
        state->pending = true;
        views.insert(uid, state);
        // Nothing to wait for: local sources never report "connected" to the client.
        e_cal_client_connect(source, type, guint32(-1), state->cancellable, &Impl::onConnected, state);
    }

    void dropView(const QString& uid)
    {
        SourceView* state = views.take(uid);
        if (!state)
            return;
        if (state->pending)
            g_cancellable_cancel(state->cancellable); // the callback frees it
        else
            delete state;
    }

    // True when the open can't go on: a cancelled one frees its state, a failed one is logged and
    // its state stays (so the source isn't tried again until it's removed).
    static bool stopped(SourceView* state, GError* error, const char* step)
    {
        if (g_cancellable_is_cancelled(state->cancellable)) {
            if (error)
                g_error_free(error);
            delete state;
            return true;
        }
        if (!error)
            return false;
        qWarning().noquote() << "DataServerStore: a calendar cannot be watched (" << step << "):" << takeError(error);
        state->pending = false;
        return true;
    }

    static void onConnected(GObject*, GAsyncResult* result, gpointer data)
    {
        auto* state = static_cast<SourceView*>(data);
        GError* error = nullptr;
        state->client = E_CAL_CLIENT(e_cal_client_connect_finish(result, &error));
        if (stopped(state, error, "open"))
            return;
        e_cal_client_get_view(state->client, "#t", state->cancellable, &Impl::onView, state);
    }

    static void onView(GObject*, GAsyncResult* result, gpointer data)
    {
        auto* state = static_cast<SourceView*>(data);
        GError* error = nullptr;
        e_cal_client_get_view_finish(state->client, result, &state->view, &error);
        if (stopped(state, error, "view"))
            return;
        for (const char* signal : {"objects-added", "objects-modified", "objects-removed"})
            state->handlers.push_back(g_signal_connect(state->view, signal, G_CALLBACK(&Impl::onObjects), state->owner));
        // The view only tells that something changed: the server need send no more of each item
        // than its identity. Else every item of the calendar comes whole when the view starts and
        // is parsed here, only to be thrown away.
        GSList* fields = g_slist_prepend(nullptr, const_cast<char*>(kViewField));
        e_cal_client_view_set_fields_of_interest(state->view, fields, &error);
        g_slist_free(fields);
        if (error)
            qWarning().noquote() << "DataServerStore: a calendar view takes every field:" << takeError(error);
        error = nullptr;
        e_cal_client_view_start(state->view, &error);
        state->pending = false;
        if (error)
            qWarning().noquote() << "DataServerStore: a calendar view did not start:" << takeError(error);
    }

    static void onObjects(ECalClientView*, gpointer, gpointer owner)
    {
        QMetaObject::invokeMethod(static_cast<DataServerStore*>(owner), &DataServerStore::changed, Qt::QueuedConnection);
    }

    static void onSourceAdded(ESourceRegistry*, ESource* source, gpointer self)
    {
        auto* store = static_cast<DataServerStore*>(self);
        store->d->openViewOnceWritable(source, 0);
        onSourceChanged(nullptr, source, self);
    }

    // A source just made by another program is announced before the registry marks it writable,
    // and while its maker is still opening it. A view opened then can make the data server open
    // the calendar as read-only, for good (for every program): so the view waits a moment, then
    // until the source is writable, or a while for one that stays read-only. Main thread.
    void openViewOnceWritable(ESource* source, int waitedMs)
    {
        if (waitedMs >= kNewSourceWritableWaitMs || (waitedMs >= kNewSourceSettleMs && e_source_get_writable(source))) {
            openView(source);
            return;
        }
        g_object_ref(source);
        QTimer::singleShot(kNewSourceWritablePollMs, owner, [this, source, waitedMs] {
            const QByteArray uid(e_source_get_uid(source));
            GRef<ESource> still(registry ? e_source_registry_ref_source(registry, uid.constData()) : nullptr);
            if (still.p)
                openViewOnceWritable(source, waitedMs + kNewSourceWritablePollMs);
            g_object_unref(source);
        });
    }

    static void onSourceRemoved(ESourceRegistry*, ESource* source, gpointer self)
    {
        auto* store = static_cast<DataServerStore*>(self);
        store->d->dropView(QString::fromUtf8(e_source_get_uid(source)));
        store->d->dropClient(QString::fromUtf8(e_source_get_uid(source)));
        onSourceChanged(nullptr, source, self);
    }

    // What a calendar takes from its account; many calendars share one.
    struct ParentInfo {
        bool found = false;
        QString title;
        QString collectionBackend;
    };
    using ParentCache = QHash<QByteArray, ParentInfo>;

    ParentInfo parentInfo(const gchar* parentUid, ParentCache* cache) const
    {
        if (cache)
            if (auto it = cache->constFind(QByteArray(parentUid)); it != cache->cend())
                return *it;
        ParentInfo info;
        GRef<ESource> parent(e_source_registry_ref_source(reg(), parentUid));
        if (parent) {
            info.found = true;
            info.title = takeString(e_source_dup_display_name(parent.p));
            info.collectionBackend = backendName(parent.p, E_SOURCE_EXTENSION_COLLECTION);
        }
        if (cache)
            cache->insert(QByteArray(parentUid), info);
        return info;
    }

    // source: one that has the extension of type.
    Calendar calendarFromSource(ESource* source, EntityType type, ParentCache* parents = nullptr) const
    {
        Calendar c;
        c.entityType = type;
        c.calendarIdentifier = QString::fromUtf8(e_source_get_uid(source));
        c.title = takeString(e_source_dup_display_name(source));
        void* extension = e_source_get_extension(source, extensionFor(type));
        c.color = takeString(e_source_selectable_dup_color(static_cast<ESourceSelectable*>(extension)));
        const QString backend = takeString(e_source_backend_dup_backend_name(static_cast<ESourceBackend*>(extension))).toLower();
        QString collectionBackend;
        const gchar* parentUid = e_source_get_parent(source);
        if (parentUid && *parentUid) {
            const ParentInfo parent = parentInfo(parentUid, parents);
            if (parent.found) {
                c.sourceIdentifier = QString::fromUtf8(parentUid);
                c.sourceTitle = parent.title;
                collectionBackend = parent.collectionBackend;
            }
        }
        c.sourceType = sourceTypeFor(backend, collectionBackend);
        c.allowsContentModifications = c.sourceType != SourceTypeSubscribed && c.sourceType != SourceTypeBirthdays;
        c.immutable = !e_source_get_writable(source);
        return c;
    }

    // The calendars as the registry gave them last, by entity type, with the enabled sources they
    // came from (referenced). A listing whose enabled sources are those same objects answers the
    // kept values: a source that appears, goes or is switched off is seen at once, and changes of
    // a source's values drop the lists through the registry's signals (on the main thread) and
    // this store's own writes. Kept only by a watching store; a list is stored only when nothing
    // was dropped while it was read.
    struct Listed {
        QList<Calendar> calendars;
        std::vector<ESource*> sources; // one reference each
        Listed(QList<Calendar> c, std::vector<ESource*> s) : calendars(std::move(c)), sources(std::move(s))
        {
            for (ESource* source : sources)
                g_object_ref(source);
        }
        ~Listed()
        {
            for (ESource* source : sources)
                g_object_unref(source);
        }
        Listed(const Listed&) = delete;
        Listed& operator=(const Listed&) = delete;
    };
    OrderedMutex listMutex{DataServerListRank, "listMutex"};
    std::unique_ptr<Listed> listed[2] GUARDED_BY(listMutex);
    // Also the stamp of the kept lists. It starts anywhere: a store of an agent started again
    // doesn't take a stamp of the last one's for its own.
    quint64 listGeneration GUARDED_BY(listMutex) = QRandomGenerator::system()->generate64() | 1;
    std::atomic<bool> keepsLists{false};      // set once the watch runs

    void dropLists()
    {
        OrderedLock lock(listMutex);
        ++listGeneration;
        listed[0].reset();
        listed[1].reset();
    }

    static void onSourceChanged(ESourceRegistry*, ESource* source, gpointer self)
    {
        // Any source may decide whether a calendar is enabled (its account's switch).
        static_cast<DataServerStore*>(self)->d->dropLists();
        // Address books and mail accounts change too; only calendars and lists matter here.
        if (source && !e_source_has_extension(source, E_SOURCE_EXTENSION_CALENDAR) &&
            !e_source_has_extension(source, E_SOURCE_EXTENSION_TASK_LIST))
            return;
        QMetaObject::invokeMethod(static_cast<DataServerStore*>(self), &DataServerStore::changed, Qt::QueuedConnection);
    }
};

DataServerStore::DataServerStore(QObject* parent, Watch watch, Opening opening) : QObject(parent), d(std::make_unique<Impl>())
{
    d->owner = this;
    d->watch = watch;
    if (opening == Opening::Now)
        open();
}

void DataServerStore::open() { registry(); }

ESourceRegistry* DataServerStore::registry() const
{
    std::call_once(d->openOnce, [this] { const_cast<DataServerStore*>(this)->openRegistry(); });
    return d->registry;
}

void DataServerStore::openRegistry()
{
    Deadline deadline;
    GError* error = nullptr;
    ESourceRegistry* registry = e_source_registry_new_sync(deadline.cancellable(), &error);
    if (!registry) {
        m_error = QStringLiteral("the calendar source registry is not available: ") + takeError(error);
        qWarning().noquote() << "DataServerStore:" << m_error;
        return;
    }
    d->registry = registry;
    if (d->watch == Watch::No)
        return;
    // The views live on the main thread; an open elsewhere hands the watch over to it.
    if (platform::dispatch::isMainThread())
        startWatch();
    else
        QMetaObject::invokeMethod(this, &DataServerStore::startWatch, Qt::QueuedConnection);
}

void DataServerStore::startWatch()
{
    d->handlers.push_back(g_signal_connect(d->registry, "source-added", G_CALLBACK(&Impl::onSourceAdded), this));
    d->handlers.push_back(g_signal_connect(d->registry, "source-enabled", G_CALLBACK(&Impl::onSourceAdded), this));
    d->handlers.push_back(g_signal_connect(d->registry, "source-removed", G_CALLBACK(&Impl::onSourceRemoved), this));
    d->handlers.push_back(g_signal_connect(d->registry, "source-disabled", G_CALLBACK(&Impl::onSourceRemoved), this));
    d->handlers.push_back(g_signal_connect(d->registry, "source-changed", G_CALLBACK(&Impl::onSourceChanged), this));
    d->keepsLists = true;
    for (EntityType type : {EntityType::Event, EntityType::Reminder}) {
        GList* sources = e_source_registry_list_sources(d->registry, extensionFor(type));
        for (GList* l = sources; l; l = l->next)
            d->openView(static_cast<ESource*>(l->data));
        g_list_free_full(sources, g_object_unref);
    }
}

DataServerStore::~DataServerStore()
{
    d->reminderFetches.reset(); // a fetch still queued or running reads the clients below
    if (!d->registry)
        return;
    for (gulong h : d->handlers)
        g_signal_handler_disconnect(d->registry, h);
    for (const QString& uid : d->views.keys())
        d->dropView(uid);
    QStringList opened;
    {
        OrderedLock lock(d->clientMutex);
        opened = d->clients.keys();
    }
    for (const QString& uid : opened)
        d->dropClient(uid);
    g_object_unref(d->registry);
}

void DataServerStore::requestAccessToEntityType(EntityType, const std::function<void(bool, const QString&)>& completion)
{
    if (completion)
        completion(true, {});
}

QList<Calendar> DataServerStore::calendarsForEntityType(EntityType type) const
{
    quint64 stamp = 0;
    return *calendarsSince(type, 0, &stamp);
}

std::optional<QList<Calendar>> DataServerStore::calendarsSince(EntityType type, quint64 heldStamp, quint64* stamp) const
{
    *stamp = 0;
    QList<Calendar> out;
    ESourceRegistry* const sourceRegistry = registry();
    if (!sourceRegistry)
        return out;
    const int slot = type == EntityType::Reminder ? 1 : 0;
    // Read once: the watch may start meanwhile, and a list kept before it ran could be stale.
    const bool keepsLists = d->keepsLists;
    quint64 generation = 0;
    if (keepsLists) {
        OrderedLock lock(d->listMutex);
        generation = d->listGeneration;
        // The kept list is dropped by any change of a source: while it stands, so does the
        // holder's, and the registry needn't be walked.
        if (heldStamp != 0 && heldStamp == generation && d->listed[slot]) {
            *stamp = generation;
            return std::nullopt;
        }
    }
    GList* sources = e_source_registry_list_sources(sourceRegistry, extensionFor(type));
    std::vector<ESource*> enabled;
    for (GList* l = sources; l; l = l->next) {
        auto* source = static_cast<ESource*>(l->data);
        if (e_source_registry_check_enabled(sourceRegistry, source))
            enabled.push_back(source);
    }
    bool kept = false;
    if (keepsLists) {
        OrderedLock lock(d->listMutex);
        if (d->listGeneration == generation && d->listed[slot] && d->listed[slot]->sources == enabled) {
            out = d->listed[slot]->calendars;
            kept = true;
        }
    }
    if (!kept && !enabled.empty()) {
        Impl::ParentCache parents;
        for (ESource* source : enabled)
            out << d->calendarFromSource(source, type, &parents);
        if (keepsLists) {
            OrderedLock lock(d->listMutex);
            if (d->listGeneration == generation) {
                d->listed[slot] = std::make_unique<Impl::Listed>(out, enabled);
                kept = true;
            }
        }
    }
    g_list_free_full(sources, g_object_unref);
    if (kept)
        *stamp = generation;
    return out;
}

std::optional<Calendar> DataServerStore::calendarWithIdentifier(const QString& identifier) const
{
    if (!registry() || identifier.isEmpty())
        return std::nullopt;
    GRef<ESource> source(e_source_registry_ref_source(registry(), identifier.toUtf8().constData()));
    if (!source)
        return std::nullopt;
    for (EntityType type : {EntityType::Event, EntityType::Reminder})
        if (e_source_has_extension(source.p, extensionFor(type)))
            return d->calendarFromSource(source.p, type);
    return std::nullopt;
}

Calendar DataServerStore::calendarForEntityType(EntityType type)
{
    return newCalendar(type);
}

bool DataServerStore::saveCalendar(Calendar& calendar, bool commitNow, QString* errorOut)
{
    if (!registry()) {
        if (errorOut)
            *errorOut = m_error;
        return false;
    }
    if (calendar.calendarIdentifier.isEmpty()) {
        // A new calendar is made at once so that it has its identifier.
        GError* error = nullptr;
        GRef<ESource> source(e_source_new(nullptr, nullptr, &error));
        if (!source) {
            if (errorOut)
                *errorOut = takeError(error);
            return false;
        }
        e_source_set_display_name(source.p, calendar.title.toUtf8().constData());
        e_source_set_parent(source.p, kLocalParent);
        auto* ext = e_source_get_extension(source.p, extensionFor(calendar.entityType));
        e_source_backend_set_backend_name(static_cast<ESourceBackend*>(ext), kLocalBackend);
        e_source_selectable_set_color(static_cast<ESourceSelectable*>(ext), calendar.color.isEmpty() ? nullptr : calendar.color.toUtf8().constData());
        Deadline deadline;
        if (!e_source_registry_commit_source_sync(registry(), source.p, deadline.cancellable(), &error)) {
            if (errorOut)
                *errorOut = takeError(error);
            return false;
        }
        calendar.calendarIdentifier = QString::fromUtf8(e_source_get_uid(source.p));
        d->dropLists();
        return true;
    }
    if (!commitNow) {
        return queueOrRun(
            [this, copy = calendar]() mutable {
                QString error;
                saveCalendar(copy, true, &error);
                return error;
            },
            false, errorOut);
    }
    GRef<ESource> source(e_source_registry_ref_source(registry(), calendar.calendarIdentifier.toUtf8().constData()));
    if (!source || !e_source_has_extension(source.p, extensionFor(calendar.entityType))) {
        if (errorOut)
            *errorOut = QStringLiteral("no calendar %1").arg(calendar.calendarIdentifier);
        return false;
    }
    if (!e_source_get_writable(source.p)) {
        if (errorOut)
            *errorOut = QStringLiteral("calendar %1 cannot be written").arg(calendar.calendarIdentifier);
        return false;
    }
    e_source_set_display_name(source.p, calendar.title.toUtf8().constData());
    auto* selectable = static_cast<ESourceSelectable*>(e_source_get_extension(source.p, extensionFor(calendar.entityType)));
    e_source_selectable_set_color(selectable, calendar.color.isEmpty() ? nullptr : calendar.color.toUtf8().constData());
    Deadline deadline;
    GError* error = nullptr;
    const bool ok = e_source_write_sync(source.p, deadline.cancellable(), &error);
    d->dropLists(); // the source object changed here, before the registry says so
    if (!ok) {
        if (errorOut)
            *errorOut = takeError(error);
        return false;
    }
    return true;
}

bool DataServerStore::removeCalendar(const QString& identifier, QString* errorOut)
{
    GRef<ESource> source(registry() ? e_source_registry_ref_source(registry(), identifier.toUtf8().constData()) : nullptr);
    if (!source) {
        if (errorOut)
            *errorOut = QStringLiteral("no calendar %1").arg(identifier);
        return false;
    }
    Deadline deadline;
    GError* error = nullptr;
    const bool removed = e_source_remove_sync(source.p, deadline.cancellable(), &error);
    d->dropLists();
    if (!removed) {
        if (errorOut)
            *errorOut = takeError(error);
        return false;
    }
    return true;
}

bool DataServerStore::commit(QString* errorOut)
{
    std::vector<PendingWrite> pending;
    {
        OrderedLock lock(m_pendingMutex);
        pending.swap(m_pending);
    }
    bool ok = true;
    for (PendingWrite& write : pending) {
        const QString error = write();
        if (!error.isEmpty() && ok) {
            ok = false;
            if (errorOut)
                *errorOut = error;
        }
    }
    return ok;
}

void DataServerStore::reset()
{
    OrderedLock lock(m_pendingMutex);
    m_pending.clear();
}

int DataServerStore::pendingWriteCount() const
{
    OrderedLock lock(m_pendingMutex);
    return int(m_pending.size());
}


// ---------------------------------------------------------------- events

namespace {

constexpr short kArrayEnd = ICAL_RECURRENCE_ARRAY_MAX;

icalcomponent* native(ICalComponent* comp) { return static_cast<icalcomponent*>(i_cal_object_get_native(I_CAL_OBJECT(comp))); }
const icaltimetype* native(const ICalTime* t) { return static_cast<const icaltimetype*>(i_cal_object_get_native(I_CAL_OBJECT(t))); }

// Date-only and floating times are read and written in the program's local zone.
icaltimezone* localZone()
{
    static icaltimezone* zone = [] {
        const QByteArray id = QTimeZone::systemTimeZoneId();
        icaltimezone* z = id.isEmpty() ? nullptr : icaltimezone_get_builtin_timezone(id.constData());
        return z ? z : icaltimezone_get_utc_timezone();
    }();
    return zone;
}

platform::TimeValue toTime(const icaltimetype& t, const icaltimezone* zone)
{
    if (icaltime_is_null_time(t))
        return platform::noDateTime;
    const icaltimezone* z = (t.is_date || !t.zone) ? (zone ? zone : localZone()) : t.zone;
    return platform::fromUnixSeconds(double(icaltime_as_timet_with_zone(t, z)));
}

icaltimetype fromTime(platform::TimeValue t, bool isDate)
{
    if (isDate)
        return icaltime_from_timet_with_zone(time_t(platform::toUnixSeconds(t)), 1, localZone());
    return icaltime_from_timet_with_zone(time_t(platform::toUnixSeconds(t)), 0, icaltimezone_get_utc_timezone());
}

QString text(const char* s) { return s ? QString::fromUtf8(s) : QString(); }

// The zone a TZID names for this calendar: its own VTIMEZONE, else a built-in one.
const icaltimezone* zoneForTzid(ECalClient* client, const char* tzid)
{
    if (!tzid || !*tzid)
        return nullptr;
    if (icaltimezone* builtin = icaltimezone_get_builtin_timezone(tzid))
        return builtin;
    if (icaltimezone* builtin = icaltimezone_get_builtin_timezone_from_tzid(tzid))
        return builtin;
    ICalTimezone* zone = nullptr;
    if (client && e_cal_client_get_timezone_sync(client, tzid, &zone, nullptr, nullptr) && zone)
        return static_cast<const icaltimezone*>(i_cal_object_get_native(I_CAL_OBJECT(zone))); // the client keeps it
    return nullptr; // unknown: read as floating
}

icaltimetype propertyTime(ECalClient* client, icalcomponent* comp, icalproperty_kind kind, const icaltimezone** zoneOut)
{
    icalproperty* p = icalcomponent_get_first_property(comp, kind);
    if (!p)
        return icaltime_null_time();
    icaltimetype t = kind == ICAL_DTEND_PROPERTY ? icalproperty_get_dtend(p) : icalproperty_get_dtstart(p);
    const char* tzid = nullptr;
    if (icalparameter* param = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER))
        tzid = icalparameter_get_tzid(param);
    const icaltimezone* zone = icaltime_is_utc(t) ? icaltimezone_get_utc_timezone() : zoneForTzid(client, tzid);
    if (zoneOut)
        *zoneOut = zone;
    return t;
}

int participantStatusFor(icalparameter_partstat s)
{
    switch (s) {
    case ICAL_PARTSTAT_NEEDSACTION:
        return EKParticipantStatusPending;
    case ICAL_PARTSTAT_ACCEPTED:
        return EKParticipantStatusAccepted;
    case ICAL_PARTSTAT_DECLINED:
        return EKParticipantStatusDeclined;
    case ICAL_PARTSTAT_TENTATIVE:
        return EKParticipantStatusTentative;
    case ICAL_PARTSTAT_DELEGATED:
        return EKParticipantStatusDelegated;
    default:
        return EKParticipantStatusUnknown;
    }
}

int participantTypeFor(icalparameter_cutype t)
{
    switch (t) {
    case ICAL_CUTYPE_GROUP:
        return EKParticipantTypeGroup;
    case ICAL_CUTYPE_RESOURCE:
        return EKParticipantTypeResource;
    case ICAL_CUTYPE_ROOM:
        return EKParticipantTypeRoom;
    case ICAL_CUTYPE_UNKNOWN:
        return EKParticipantTypeUnknown;
    default:
        return EKParticipantTypePerson;
    }
}

EKParticipant participantFrom(icalproperty* p, const char* value, const QStringList& userAddresses)
{
    EKParticipant out;
    out.url = text(value);
    if (icalparameter* cn = icalproperty_get_first_parameter(p, ICAL_CN_PARAMETER))
        out.name = text(icalparameter_get_cn(cn));
    if (icalparameter* ps = icalproperty_get_first_parameter(p, ICAL_PARTSTAT_PARAMETER))
        out.participantStatus = participantStatusFor(icalparameter_get_partstat(ps));
    if (icalparameter* cu = icalproperty_get_first_parameter(p, ICAL_CUTYPE_PARAMETER))
        out.type = participantTypeFor(icalparameter_get_cutype(cu));
    out.isCurrentUser = userAddresses.contains(out.resourceSpecifier().toLower());
    return out;
}

QList<int> shortList(const short* values, int size)
{
    QList<int> out;
    for (int i = 0; i < size && values[i] != kArrayEnd; ++i)
        out << values[i];
    return out;
}

void fillShorts(short* values, int size, const QList<int>& list)
{
    int i = 0;
    for (; i < size && i < list.size(); ++i)
        values[i] = short(list[i]);
    if (i < size)
        values[i] = kArrayEnd;
}

std::optional<EKRecurrenceRule> ruleFrom(const icalrecurrencetype& r, const icaltimezone* zone)
{
    int frequency;
    switch (r.freq) {
    case ICAL_DAILY_RECURRENCE:
        frequency = 0;
        break;
    case ICAL_WEEKLY_RECURRENCE:
        frequency = 1;
        break;
    case ICAL_MONTHLY_RECURRENCE:
        frequency = 2;
        break;
    case ICAL_YEARLY_RECURRENCE:
        frequency = 3;
        break;
    case ICAL_NO_RECURRENCE:
        return std::nullopt;
    default:
        frequency = 4; // finer than daily: kept, and refused by the rule readers above
    }
    EKRecurrenceRule rule;
    rule.frequency = frequency;
    rule.interval = r.interval < 1 ? 1 : r.interval;
    rule.firstDayOfTheWeek = r.week_start == ICAL_NO_WEEKDAY ? 0 : int(r.week_start);
    for (int i = 0; i < ICAL_BY_DAY_SIZE && r.by_day[i] != kArrayEnd; ++i)
        rule.daysOfTheWeek << EKRecurrenceDayOfWeek::dayOfWeek(int(icalrecurrencetype_day_day_of_week(r.by_day[i])),
                                                               icalrecurrencetype_day_position(r.by_day[i]));
    rule.daysOfTheMonth = shortList(r.by_month_day, ICAL_BY_MONTHDAY_SIZE);
    rule.monthsOfTheYear = shortList(r.by_month, ICAL_BY_MONTH_SIZE);
    rule.weeksOfTheYear = shortList(r.by_week_no, ICAL_BY_WEEKNO_SIZE);
    rule.daysOfTheYear = shortList(r.by_year_day, ICAL_BY_YEARDAY_SIZE);
    rule.setPositions = shortList(r.by_set_pos, ICAL_BY_SETPOS_SIZE);
    if (r.count > 0)
        rule.recurrenceEnd = EKRecurrenceEnd::recurrenceEndWithOccurrenceCount(r.count);
    else if (!icaltime_is_null_time(r.until))
        rule.recurrenceEnd = EKRecurrenceEnd::recurrenceEndWithEndDate(toTime(r.until, zone));
    return rule;
}

icalrecurrencetype recurrenceFrom(const EKRecurrenceRule& rule, bool isDate)
{
    icalrecurrencetype r;
    icalrecurrencetype_clear(&r);
    static const icalrecurrencetype_frequency kFreq[] = {ICAL_DAILY_RECURRENCE, ICAL_WEEKLY_RECURRENCE, ICAL_MONTHLY_RECURRENCE,
                                                         ICAL_YEARLY_RECURRENCE};
    r.freq = rule.frequency >= 0 && rule.frequency <= 3 ? kFreq[rule.frequency] : ICAL_DAILY_RECURRENCE;
    r.interval = short(rule.interval < 1 ? 1 : rule.interval);
    if (rule.firstDayOfTheWeek >= 1 && rule.firstDayOfTheWeek <= 7)
        r.week_start = icalrecurrencetype_weekday(rule.firstDayOfTheWeek);
    int i = 0;
    for (; i < ICAL_BY_DAY_SIZE && i < rule.daysOfTheWeek.size(); ++i) {
        const auto& d = rule.daysOfTheWeek[i];
        const int sign = d.weekNumber < 0 ? -1 : 1;
        r.by_day[i] = short(sign * (d.dayOfTheWeek + 8 * std::abs(d.weekNumber)));
    }
    if (i < ICAL_BY_DAY_SIZE)
        r.by_day[i] = kArrayEnd;
    fillShorts(r.by_month_day, ICAL_BY_MONTHDAY_SIZE, rule.daysOfTheMonth);
    fillShorts(r.by_month, ICAL_BY_MONTH_SIZE, rule.monthsOfTheYear);
    fillShorts(r.by_week_no, ICAL_BY_WEEKNO_SIZE, rule.weeksOfTheYear);
    fillShorts(r.by_year_day, ICAL_BY_YEARDAY_SIZE, rule.daysOfTheYear);
    fillShorts(r.by_set_pos, ICAL_BY_SETPOS_SIZE, rule.setPositions);
    if (rule.recurrenceEnd) {
        if (rule.recurrenceEnd->hasEndDate())
            r.until = fromTime(rule.recurrenceEnd->endDate, isDate);
        else if (rule.recurrenceEnd->occurrenceCount > 0)
            r.count = int(rule.recurrenceEnd->occurrenceCount);
    }
    return r;
}

// Removes every property of the kind and adds p (when given).
void replaceProperty(icalcomponent* comp, icalproperty_kind kind, icalproperty* p)
{
    while (icalproperty* old = icalcomponent_get_first_property(comp, kind)) {
        icalcomponent_remove_property(comp, old);
        icalproperty_free(old);
    }
    if (p)
        icalcomponent_add_property(comp, p);
}

// The item of a stored object: the server may hand it inside a VCALENDAR.
icalcomponent* innerComponent(icalcomponent* comp, icalcomponent_kind kind)
{
    return comp && icalcomponent_isa(comp) == ICAL_VCALENDAR_COMPONENT ? icalcomponent_get_first_component(comp, kind) : comp;
}

// A copy of the component for the client calls (through its text form); the caller unrefs it.
ICalComponent* clientComponent(icalcomponent* comp)
{
    char* textForm = icalcomponent_as_ical_string_r(comp);
    ICalComponent* wrapped = i_cal_component_new_from_string(textForm);
    icalmemory_free_buffer(textForm);
    return wrapped;
}

// A location alarm keeps its place in extension properties of its VALARM.
constexpr const char* kAlarmLocationTitle = "X-KR-LOCATION-TITLE";
constexpr const char* kAlarmLocationRadius = "X-KR-LOCATION-RADIUS";
constexpr const char* kAlarmLocationGeo = "X-KR-LOCATION-GEO"; // "latitude;longitude"
constexpr const char* kAlarmProximity = "X-KR-LOCATION-PROXIMITY"; // "ARRIVE" or "DEPART"

QString extensionValue(icalcomponent* comp, const char* name)
{
    for (icalproperty* p = icalcomponent_get_first_property(comp, ICAL_X_PROPERTY); p;
         p = icalcomponent_get_next_property(comp, ICAL_X_PROPERTY))
        if (qstrcmp(icalproperty_get_x_name(p), name) == 0)
            return text(icalproperty_get_x(p));
    return {};
}

void addExtension(icalcomponent* comp, const char* name, const QString& value)
{
    icalproperty* p = icalproperty_new_x(value.toUtf8().constData());
    icalproperty_set_x_name(p, name);
    icalcomponent_add_property(comp, p);
}

// One VALARM as an alarm; nullopt for one that is neither a place nor a trigger.
std::optional<EKAlarm> alarmFrom(icalcomponent* a)
{
    EKAlarm alarm;
    const QString place = extensionValue(a, kAlarmLocationTitle);
    if (!place.isEmpty()) {
        EKStructuredLocation location;
        location.title = place;
        location.radius = extensionValue(a, kAlarmLocationRadius).toDouble();
        const QStringList geo = extensionValue(a, kAlarmLocationGeo).split(QLatin1Char(';'));
        bool latOk = false, lonOk = false;
        const double lat = geo.value(0).toDouble(&latOk), lon = geo.value(1).toDouble(&lonOk);
        if (geo.size() == 2 && latOk && lonOk) {
            location.latitude = lat;
            location.longitude = lon;
        }
        alarm.structuredLocation = location;
        const QString proximity = extensionValue(a, kAlarmProximity);
        alarm.proximity = proximity == QLatin1String("ARRIVE")   ? EKAlarmProximityEnter
                          : proximity == QLatin1String("DEPART") ? EKAlarmProximityLeave
                                                                  : EKAlarmProximityNone;
        return alarm;
    }
    icalproperty* p = icalcomponent_get_first_property(a, ICAL_TRIGGER_PROPERTY);
    if (!p)
        return std::nullopt;
    const icaltriggertype trigger = icalproperty_get_trigger(p);
    if (!icaltime_is_null_time(trigger.time))
        alarm.absoluteDate = toTime(trigger.time, icaltimezone_get_utc_timezone());
    else
        alarm.relativeOffset = icaldurationtype_as_int(trigger.duration);
    return alarm;
}

std::vector<EKAlarm> readAlarms(icalcomponent* comp)
{
    std::vector<EKAlarm> alarms;
    for (icalcomponent* a = icalcomponent_get_first_component(comp, ICAL_VALARM_COMPONENT); a;
         a = icalcomponent_get_next_component(comp, ICAL_VALARM_COMPONENT))
        if (auto alarm = alarmFrom(a))
            alarms.push_back(*alarm);
    return alarms;
}

// Same alarms in any order.
bool sameAlarms(std::vector<EKAlarm> a, const std::vector<EKAlarm>& b)
{
    if (a.size() != b.size())
        return false;
    for (const EKAlarm& alarm : b) {
        auto it = std::find(a.begin(), a.end(), alarm);
        if (it == a.end())
            return false;
        a.erase(it);
    }
    return true;
}

// Makes the component's alarms these. A stored VALARM that is still wanted stays as it is (its
// UID, description, RELATED and whatever else another program put there), as does one that isn't
// an alarm of ours; the others go and the missing ones are added. relativeToEnd: new relative
// triggers count from DUE (to-dos).
void writeAlarms(icalcomponent* comp, const std::vector<EKAlarm>& alarms, const QByteArray& title, bool relativeToEnd)
{
    std::vector<EKAlarm> missing = alarms;
    std::vector<icalcomponent*> unwanted;
    for (icalcomponent* a = icalcomponent_get_first_component(comp, ICAL_VALARM_COMPONENT); a;
         a = icalcomponent_get_next_component(comp, ICAL_VALARM_COMPONENT)) {
        const auto stored = alarmFrom(a);
        if (!stored)
            continue;
        if (auto it = std::find(missing.begin(), missing.end(), *stored); it != missing.end())
            missing.erase(it);
        else
            unwanted.push_back(a);
    }
    for (icalcomponent* a : unwanted) {
        icalcomponent_remove_component(comp, a);
        icalcomponent_free(a);
    }
    for (const EKAlarm& alarm : missing) {
        icalcomponent* a = icalcomponent_new(ICAL_VALARM_COMPONENT);
        icalcomponent_add_property(a, icalproperty_new_action(ICAL_ACTION_DISPLAY));
        icalcomponent_add_property(a, icalproperty_new_description(title.constData()));
        icaltriggertype trigger;
        trigger.time = icaltime_null_time();
        trigger.duration = icaldurationtype_null_duration();
        if (!platform::isNoDate(alarm.absoluteDate))
            trigger.time = fromTime(alarm.absoluteDate, false);
        else
            trigger.duration = icaldurationtype_from_int(int(alarm.relativeOffset));
        icalproperty* t = icalproperty_new_trigger(trigger);
        if (relativeToEnd && icaltime_is_null_time(trigger.time))
            icalproperty_add_parameter(t, icalparameter_new_related(ICAL_RELATED_END));
        icalcomponent_add_property(a, t);
        if (const auto& place = alarm.structuredLocation) {
            addExtension(a, kAlarmLocationTitle, place->title);
            addExtension(a, kAlarmLocationRadius, QString::number(place->radius));
            if (place->latitude && place->longitude)
                addExtension(a, kAlarmLocationGeo, QStringLiteral("%1;%2").arg(*place->latitude, 0, 'g', 12).arg(*place->longitude, 0, 'g', 12));
            if (alarm.proximity == EKAlarmProximityEnter || alarm.proximity == EKAlarmProximityLeave)
                addExtension(a, kAlarmProximity, QLatin1String(alarm.proximity == EKAlarmProximityEnter ? "ARRIVE" : "DEPART"));
        }
        icalcomponent_add_component(comp, a);
    }
}

// The values of a VEVENT other than its times.
void readValues(icalcomponent* comp, EKEvent& ev, const icaltimezone* zone, const QStringList& userAddresses)
{
    ev.calendarItemIdentifier = ev.eventIdentifier = ev.externalIdentifier = text(icalcomponent_get_uid(comp));
    ev.title = text(icalcomponent_get_summary(comp));
    ev.location = text(icalcomponent_get_location(comp));
    ev.notes = text(icalcomponent_get_description(comp));
    if (icalproperty* p = icalcomponent_get_first_property(comp, ICAL_URL_PROPERTY))
        ev.url = text(icalproperty_get_url(p));
    switch (icalcomponent_get_status(comp)) {
    case ICAL_STATUS_CONFIRMED:
        ev.status = EKEventStatusConfirmed;
        break;
    case ICAL_STATUS_TENTATIVE:
        ev.status = EKEventStatusTentative;
        break;
    case ICAL_STATUS_CANCELLED:
        ev.status = EKEventStatusCanceled;
        break;
    default:
        ev.status = EKEventStatusNone;
    }
    ev.availability = EKEventAvailabilityBusy;
    if (icalproperty* p = icalcomponent_get_first_property(comp, ICAL_TRANSP_PROPERTY))
        if (icalproperty_get_transp(p) == ICAL_TRANSP_TRANSPARENT)
            ev.availability = EKEventAvailabilityFree;
    if (icalproperty* p = icalcomponent_get_first_property(comp, ICAL_LASTMODIFIED_PROPERTY))
        ev.lastModifiedDate = toTime(icalproperty_get_lastmodified(p), icaltimezone_get_utc_timezone());
    if (icalproperty* p = icalcomponent_get_first_property(comp, ICAL_ORGANIZER_PROPERTY))
        ev.organizer = participantFrom(p, icalproperty_get_organizer(p), userAddresses);
    for (icalproperty* p = icalcomponent_get_first_property(comp, ICAL_ATTENDEE_PROPERTY); p;
         p = icalcomponent_get_next_property(comp, ICAL_ATTENDEE_PROPERTY))
        ev.attendees.push_back(participantFrom(p, icalproperty_get_attendee(p), userAddresses));
    ev.alarms = readAlarms(comp);
    for (icalproperty* p = icalcomponent_get_first_property(comp, ICAL_RRULE_PROPERTY); p;
         p = icalcomponent_get_next_property(comp, ICAL_RRULE_PROPERTY))
        if (auto rule = ruleFrom(icalproperty_get_rrule(p), zone))
            ev.recurrenceRules << *rule;
    const icaltimetype rid = icalcomponent_get_recurrenceid(comp);
    if (!icaltime_is_null_time(rid)) {
        char* ridText = icaltime_as_ical_string_r(rid);
        ev.recurrenceId = text(ridText);
        icalmemory_free_buffer(ridText);
        ev.occurrenceDate = toTime(rid, zone);
    }
    ev.isDetached = false;
}

QString zoneName(const icaltimezone* zone, const icaltimetype& t)
{
    if (t.is_date || !zone)
        return {};
    if (zone == icaltimezone_get_utc_timezone())
        return QStringLiteral("UTC");
    return text(icaltimezone_get_location(const_cast<icaltimezone*>(zone)));
}

// A stored VEVENT (a master, a single event or a detached occurrence) as an event.
EKEvent eventFromStored(ECalClient* client, icalcomponent* comp, const QString& calendar, const QStringList& userAddresses)
{
    EKEvent ev;
    ev.calendarIdentifier = calendar;
    const icaltimezone* zone = nullptr;
    const icaltimetype start = propertyTime(client, comp, ICAL_DTSTART_PROPERTY, &zone);
    readValues(comp, ev, zone, userAddresses);
    ev.isAllDay = start.is_date;
    ev.startDate = toTime(start, zone);
    ev.timeZone = zoneName(zone, start);
    const icaltimezone* endZone = nullptr;
    icaltimetype end = propertyTime(client, comp, ICAL_DTEND_PROPERTY, &endZone);
    if (icaltime_is_null_time(end)) {
        if (icalproperty* d = icalcomponent_get_first_property(comp, ICAL_DURATION_PROPERTY))
            ev.endDate = ev.startDate + icaldurationtype_as_int(icalproperty_get_duration(d));
        else
            ev.endDate = ev.startDate + (start.is_date ? 86400 : 0);
    } else {
        ev.endDate = toTime(end, endZone ? endZone : zone);
    }
    ev.isDetached = !ev.recurrenceId.isEmpty() && !ev.hasRecurrenceRules();
    if (ev.recurrenceId.isEmpty() && ev.hasRecurrenceRules())
        ev.occurrenceDate = ev.startDate;
    return ev;
}

struct InstanceCollector {
    QString calendar;
    ECalClient* client = nullptr;
    const QStringList* userAddresses = nullptr;
    std::vector<EKEvent>* out = nullptr;
};

gboolean collectInstance(ICalComponent* icomp, ICalTime* instanceStart, ICalTime* instanceEnd, gpointer data, GCancellable*, GError**)
{
    auto* c = static_cast<InstanceCollector*>(data);
    icalcomponent* comp = native(icomp);
    if (!icalcomponent_get_first_property(comp, ICAL_DTSTART_PROPERTY)) {
        qWarning().noquote() << "DataServerStore: an event without a start is left out:" << text(icalcomponent_get_uid(comp));
        return TRUE;
    }
    EKEvent ev = eventFromStored(c->client, comp, c->calendar, *c->userAddresses);
    const icaltimetype* s = native(instanceStart);
    const icaltimetype* e = native(instanceEnd);
    ev.startDate = toTime(*s, s->zone);
    ev.endDate = icaltime_is_null_time(*e) ? ev.startDate : toTime(*e, e->zone);
    if (ev.hasRecurrenceRules() && ev.recurrenceId.isEmpty()) {
        // An occurrence of the master: its RECURRENCE-ID is the instance's start.
        char* ridText = icaltime_as_ical_string_r(*s);
        ev.recurrenceId = text(ridText);
        icalmemory_free_buffer(ridText);
    }
    if (ev.hasRecurrenceRules())
        ev.occurrenceDate = ev.startDate;
    c->out->push_back(std::move(ev));
    return TRUE;
}

// ---- writing events back: only what changed

// The zone times are written in: a TZID and its zone, UTC, or none (floating, local wall time).
struct WriteZone {
    const icaltimezone* zone = nullptr; // null: floating
    QByteArray tzid;                    // empty for UTC and floating
    bool builtin = false;               // the calendar may not hold its VTIMEZONE yet
};

// The zone a stored component's DTSTART is written in, and its name (empty for floating times
// and dates).
WriteZone storedZone(ECalClient* client, icalcomponent* comp, QString* name)
{
    WriteZone w;
    icalproperty* p = icalcomponent_get_first_property(comp, ICAL_DTSTART_PROPERTY);
    if (!p)
        return w;
    const icaltimetype t = propertyTime(client, comp, ICAL_DTSTART_PROPERTY, &w.zone);
    *name = zoneName(w.zone, t);
    if (icalparameter* tzid = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER); tzid && w.zone)
        w.tzid = icalparameter_get_tzid(tzid);
    return w;
}

// The zone named by the event: the TZID the stored component already uses for it when there is
// one (so another program's TZID stays as it was), else the system's zone data under its own
// name. A name the zone data doesn't know is written in UTC: the moment is kept.
WriteZone writeZoneFor(ECalClient* client, icalcomponent* stored, const QString& name)
{
    WriteZone w;
    if (name.isEmpty())
        return w;
    w.zone = icaltimezone_get_utc_timezone();
    if (name == QLatin1String("UTC"))
        return w;
    if (stored) {
        QString storedName;
        const WriteZone own = storedZone(client, stored, &storedName);
        if (!own.tzid.isEmpty() && storedName == name)
            return own;
    }
    w.tzid = name.toUtf8();
    if (icaltimezone* zone = icaltimezone_get_builtin_timezone(w.tzid.constData())) {
        w.zone = zone;
        w.builtin = true;
    } else {
        w.tzid.clear();
    }
    return w;
}

// Gives the calendar the zone data's VTIMEZONE of a zone under its own name ("Europe/Berlin"), the
// TZID the times are written with. Empty when done, else why not.
QString addZone(ECalClient* client, const QByteArray& location)
{
    icaltimezone* builtin = icaltimezone_get_builtin_timezone(location.constData());
    icalcomponent* vtimezone = builtin ? icaltimezone_get_component(builtin) : nullptr;
    if (!vtimezone)
        return QStringLiteral("no zone data for %1").arg(QString::fromUtf8(location));
    icalcomponent* named = icalcomponent_new_clone(vtimezone);
    if (icalproperty* tzid = icalcomponent_get_first_property(named, ICAL_TZID_PROPERTY))
        icalproperty_set_tzid(tzid, location.constData());
    ICalComponent* wrapped = clientComponent(named);
    icalcomponent_free(named);
    ICalTimezone* zone = i_cal_timezone_new();
    i_cal_timezone_set_component(zone, wrapped);
    Deadline deadline;
    GError* error = nullptr;
    const bool ok = e_cal_client_add_timezone_sync(client, zone, deadline.cancellable(), &error);
    g_object_unref(zone);
    g_object_unref(wrapped);
    return ok ? QString() : takeError(error);
}

// The day after an all-day event's last day; an end inside a day counts that day.
QDate allDayEnd(const EKEvent& ev)
{
    const QDateTime endLocal = platform::toQDateTime(ev.endDate).toLocalTime();
    QDate lastDay = endLocal.date();
    if (endLocal.time() != QTime(0, 0))
        lastDay = lastDay.addDays(1);
    const QDate startDay = platform::toQDateTime(ev.startDate).toLocalTime().date();
    return lastDay > startDay ? lastDay : startDay.addDays(1);
}

icalproperty* timeProperty(icalproperty_kind kind, platform::TimeValue t, const WriteZone& w, bool isDate = false)
{
    icaltimetype v = isDate ? fromTime(t, true)
                            : icaltime_from_timet_with_zone(time_t(platform::toUnixSeconds(t)), 0, w.zone ? w.zone : localZone());
    v.zone = w.zone == icaltimezone_get_utc_timezone() && !isDate ? w.zone : nullptr; // the TZID parameter names the zone
    icalproperty* p = kind == ICAL_DTEND_PROPERTY          ? icalproperty_new_dtend(v)
                      : kind == ICAL_RECURRENCEID_PROPERTY ? icalproperty_new_recurrenceid(v)
                      : kind == ICAL_EXDATE_PROPERTY       ? icalproperty_new_exdate(v)
                                                           : icalproperty_new_dtstart(v);
    if (!w.tzid.isEmpty() && !isDate)
        icalproperty_add_parameter(p, icalparameter_new_tzid(w.tzid.constData()));
    return p;
}

// DTSTART and DTEND: dates for an all-day event, else times in the zone.
void writeTimes(icalcomponent* comp, platform::TimeValue start, platform::TimeValue end, bool isAllDay, const WriteZone& w)
{
    if (isAllDay) {
        EKEvent span;
        span.startDate = start;
        span.endDate = end;
        const QDate endDay = allDayEnd(span);
        icaltimetype e = icaltime_null_date();
        e.year = endDay.year();
        e.month = endDay.month();
        e.day = endDay.day();
        replaceProperty(comp, ICAL_DTSTART_PROPERTY, icalproperty_new_dtstart(fromTime(start, true)));
        replaceProperty(comp, ICAL_DTEND_PROPERTY, icalproperty_new_dtend(e));
    } else {
        replaceProperty(comp, ICAL_DTSTART_PROPERTY, timeProperty(ICAL_DTSTART_PROPERTY, start, w));
        replaceProperty(comp, ICAL_DTEND_PROPERTY, timeProperty(ICAL_DTEND_PROPERTY, std::max(end, start), w));
    }
    replaceProperty(comp, ICAL_DURATION_PROPERTY, nullptr);
}

// The wall-clock distance from `from` to `to` in the zone (floating and dates: the local one). A
// series moved by an hour at one occurrence moves by an hour of wall time at every other,
// whichever side of a daylight-saving change it is on.
int wallDistance(platform::TimeValue from, platform::TimeValue to, const icaltimezone* zone)
{
    const icaltimezone* z = zone ? zone : localZone();
    auto wall = [z](platform::TimeValue v) { return icaltime_as_timet(icaltime_from_timet_with_zone(time_t(platform::toUnixSeconds(v)), 0, z)); };
    return int(wall(to) - wall(from));
}

platform::TimeValue movedByWallTime(platform::TimeValue t, int distance, const icaltimezone* zone)
{
    const icaltimezone* z = zone ? zone : localZone();
    icaltimetype moved = icaltime_from_timet_with_zone(time_t(platform::toUnixSeconds(t)), 0, z);
    icaltime_adjust(&moved, 0, 0, 0, distance);
    return platform::fromUnixSeconds(double(icaltime_as_timet_with_zone(moved, z)));
}

// Moves every property of the kind by a wall-clock distance in its own zone; dates by whole days.
void moveTimes(icalcomponent* comp, icalproperty_kind kind, int distance)
{
    for (icalproperty* p = icalcomponent_get_first_property(comp, kind); p; p = icalcomponent_get_next_property(comp, kind)) {
        icaltimetype t = kind == ICAL_EXDATE_PROPERTY ? icalproperty_get_exdate(p)
                         : kind == ICAL_RECURRENCEID_PROPERTY ? icalproperty_get_recurrenceid(p)
                         : kind == ICAL_DTEND_PROPERTY ? icalproperty_get_dtend(p)
                                                        : icalproperty_get_dtstart(p);
        if (t.is_date)
            icaltime_adjust(&t, distance / 86400, 0, 0, 0);
        else
            icaltime_adjust(&t, 0, 0, 0, distance);
        switch (kind) {
        case ICAL_EXDATE_PROPERTY:
            icalproperty_set_exdate(p, t);
            break;
        case ICAL_RECURRENCEID_PROPERTY:
            icalproperty_set_recurrenceid(p, t);
            break;
        case ICAL_DTEND_PROPERTY:
            icalproperty_set_dtend(p, t);
            break;
        default:
            icalproperty_set_dtstart(p, t);
        }
    }
}

// Which of the values the bridge owns differ between the event as stored and as written.
struct EventChanges {
    bool title = false, location = false, notes = false, url = false, availability = false;
    bool times = false, rules = false, alarms = false;
    bool any() const { return title || location || notes || url || availability || times || rules || alarms; }
    static EventChanges all() { return {true, true, true, true, true, true, true, true}; }
};

bool isFree(const EKEvent& ev) { return ev.availability == EKEventAvailabilityFree; }

EventChanges changesBetween(const EKEvent& stored, const EKEvent& ev)
{
    EventChanges c;
    c.title = stored.title != ev.title;
    c.location = stored.location != ev.location;
    c.notes = stored.notes != ev.notes;
    c.url = stored.url != ev.url;
    c.availability = isFree(stored) != isFree(ev);
    if (stored.isAllDay != ev.isAllDay)
        c.times = true;
    else if (ev.isAllDay)
        c.times = platform::toQDateTime(stored.startDate).toLocalTime().date() != platform::toQDateTime(ev.startDate).toLocalTime().date() ||
                  allDayEnd(stored) != allDayEnd(ev);
    else
        c.times = stored.timeZone != ev.timeZone || stored.startDate != ev.startDate || stored.endDate != std::max(ev.endDate, ev.startDate);
    c.alarms = !sameAlarms(stored.alarms, ev.alarms);
    c.rules = stored.recurrenceRules != ev.recurrenceRules;
    return c;
}

// The changes an occurrence changed on its own takes from an edit of its series: only values it
// still shares with the series' master.
EventChanges sharedChanges(const EventChanges& c, const EKEvent& instance, const EKEvent& master)
{
    EventChanges out;
    out.title = c.title && instance.title == master.title;
    out.location = c.location && instance.location == master.location;
    out.notes = c.notes && instance.notes == master.notes;
    out.url = c.url && instance.url == master.url;
    out.availability = c.availability && isFree(instance) == isFree(master);
    out.alarms = c.alarms && sameAlarms(instance.alarms, master.alarms);
    return out;
}

// Writes the changed values other than times into a VEVENT; everything else in it stays.
void writeValues(icalcomponent* comp, const EKEvent& ev, const EventChanges& c)
{
    auto replace = [comp](icalproperty_kind kind, icalproperty* p) { replaceProperty(comp, kind, p); };
    const QByteArray title = ev.title.toUtf8(), location = ev.location.toUtf8(), notes = ev.notes.toUtf8(), url = ev.url.toUtf8();
    if (c.title)
        replace(ICAL_SUMMARY_PROPERTY, icalproperty_new_summary(title.constData()));
    if (c.location)
        replace(ICAL_LOCATION_PROPERTY, ev.location.isEmpty() ? nullptr : icalproperty_new_location(location.constData()));
    if (c.notes)
        replace(ICAL_DESCRIPTION_PROPERTY, ev.notes.isEmpty() ? nullptr : icalproperty_new_description(notes.constData()));
    if (c.url)
        replace(ICAL_URL_PROPERTY, ev.url.isEmpty() ? nullptr : icalproperty_new_url(url.constData()));
    if (c.availability)
        replace(ICAL_TRANSP_PROPERTY, icalproperty_new_transp(isFree(ev) ? ICAL_TRANSP_TRANSPARENT : ICAL_TRANSP_OPAQUE));
    if (c.rules) {
        replace(ICAL_RRULE_PROPERTY, nullptr);
        for (const EKRecurrenceRule& rule : ev.recurrenceRules)
            icalcomponent_add_property(comp, icalproperty_new_rrule(recurrenceFrom(rule, ev.isAllDay)));
    }
    if (c.alarms)
        writeAlarms(comp, ev.alarms, title, false);
    replace(ICAL_LASTMODIFIED_PROPERTY, icalproperty_new_lastmodified(icaltime_current_time_with_zone(icaltimezone_get_utc_timezone())));
}

// Copies the client call takes; each answers the error, empty on success.
QString modifyObject(ECalClient* c, icalcomponent* comp, ECalObjModType mod)
{
    ICalComponent* wrapped = clientComponent(comp);
    Deadline deadline;
    GError* error = nullptr;
    const bool ok = e_cal_client_modify_object_sync(c, wrapped, mod, E_CAL_OPERATION_FLAG_NONE, deadline.cancellable(), &error);
    g_object_unref(wrapped);
    return ok ? QString() : takeError(error);
}

// Components handed over as another program's calendar would be. An occurrence not detached yet
// is published as a detached instance: the server then excludes it from the master and finds it
// in time-range queries.
QString publishObjects(ECalClient* c, const std::vector<icalcomponent*>& comps)
{
    icalcomponent* calendar = icalcomponent_new(ICAL_VCALENDAR_COMPONENT);
    icalcomponent_add_property(calendar, icalproperty_new_version("2.0"));
    icalcomponent_add_property(calendar, icalproperty_new_method(ICAL_METHOD_PUBLISH));
    for (icalcomponent* comp : comps) {
        icalcomponent* copy = icalcomponent_new_clone(comp);
        // The server works its cached end of each rule out again from the rule as written.
        for (icalproperty* p = icalcomponent_get_first_property(copy, ICAL_RRULE_PROPERTY); p;
             p = icalcomponent_get_next_property(copy, ICAL_RRULE_PROPERTY))
            icalproperty_remove_parameter_by_name(p, "X-EVOLUTION-ENDDATE");
        icalcomponent_add_component(calendar, copy);
    }
    ICalComponent* wrapped = clientComponent(calendar);
    icalcomponent_free(calendar);
    Deadline deadline;
    GError* error = nullptr;
    const bool ok = e_cal_client_receive_objects_sync(c, wrapped, E_CAL_OPERATION_FLAG_NONE, deadline.cancellable(), &error);
    g_object_unref(wrapped);
    return ok ? QString() : takeError(error);
}

QString timeText(const icaltimetype& t)
{
    if (icaltime_is_null_time(t))
        return {};
    char* buffer = icaltime_as_ical_string_r(t);
    QString out = text(buffer);
    icalmemory_free_buffer(buffer);
    return out;
}

QString ridText(icalcomponent* comp) { return timeText(icalcomponent_get_recurrenceid(comp)); }

// What the server holds for one UID, as copies this code owns: the master (or the single event)
// and the detached occurrences.
struct StoredSeries {
    icalcomponent* master = nullptr;
    std::vector<icalcomponent*> detached;
    std::vector<icalcomponent*> handedOver; // detached ones moved to another series by a split

    StoredSeries() = default;
    StoredSeries(const StoredSeries&) = delete;
    StoredSeries& operator=(const StoredSeries&) = delete;
    ~StoredSeries()
    {
        if (master)
            icalcomponent_free(master);
        for (icalcomponent* d : detached)
            icalcomponent_free(d);
        for (icalcomponent* d : handedOver)
            icalcomponent_free(d);
    }
    icalcomponent* detachedWithRid(const QString& rid) const
    {
        for (icalcomponent* d : detached)
            if (ridText(d) == rid)
                return d;
        return nullptr;
    }
};

// The series with the UID: true when there is one, false when the server holds none, nullopt
// with the error when it can't be read.
std::optional<bool> readSeriesIfAny(ECalClient* c, const QByteArray& uid, StoredSeries* out, QString* error)
{
    Deadline deadline;
    GError* gerror = nullptr;
    GSList* comps = nullptr;
    if (!e_cal_client_get_objects_for_uid_sync(c, uid.constData(), &comps, deadline.cancellable(), &gerror)) {
        if (takeNotFound(gerror))
            return false;
        *error = takeError(gerror);
        return std::nullopt;
    }
    for (GSList* l = comps; l; l = l->next) {
        icalcomponent* comp = icalcomponent_new_clone(native(e_cal_component_get_icalcomponent(static_cast<ECalComponent*>(l->data))));
        if (icaltime_is_null_time(icalcomponent_get_recurrenceid(comp)) && !out->master)
            out->master = comp;
        else
            out->detached.push_back(comp);
    }
    g_slist_free_full(comps, g_object_unref);
    return out->master || !out->detached.empty();
}

QString readSeries(ECalClient* c, const QByteArray& uid, StoredSeries* out)
{
    QString error;
    const std::optional<bool> any = readSeriesIfAny(c, uid, out, &error);
    if (any && !*any)
        return QStringLiteral("no event %1").arg(QString::fromUtf8(uid));
    return error;
}

// ---- series rewrites that outlive the agent
// A series is rewritten as a removal and a publish: an agent that died between the two would
// lose it. Its old form is kept in a file first and dropped once the new one is in; the next
// client of the calendar (the next agent's) puts back a series that is still missing. A split
// (the series cut short, then its later part published under a new UID) is recorded the same way
// before its first step, with the new UID: the next client undoes one left half done, as its
// caller, whose answer went with the agent, reports it failed.

// Guards the kept series' files between their check and their removal.
OrderedMutex g_keptSeriesMutex{KeptSeriesRank, "keptSeriesMutex"};

constexpr const char* kKeptSeriesSuffix = ".ics";
constexpr const char* kSplitSeriesSuffix = ".split";
// Tests kill the agent between two steps of such a write: the step named in this variable.
constexpr const char* kDieAtStepVariable = "KR_AGENT_DIE_AT";
constexpr const char* kStepSeriesRemoved = "series-removed";
constexpr const char* kStepSplitFirstPart = "split-first-part";

void dieHereIfAsked(const char* step)
{
    static const QByteArray asked = qgetenv(kDieAtStepVariable);
    if (!asked.isEmpty() && asked == step)
        ::raise(SIGKILL);
}

QString keptSeriesFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/series-rewrites");
}

QString keptSeriesPrefix(const QString& calendarUid)
{
    return QString::fromLatin1(QCryptographicHash::hash(calendarUid.toUtf8(), QCryptographicHash::Sha1).toHex().left(16)) +
           QLatin1Char('-');
}

QString calendarUidOf(ECalClient* c) { return text(e_source_get_uid(e_client_get_source(E_CLIENT(c)))); }

// Writes the series' components to its file (`suffix` tells the kind): the calendar's UID, the
// series' and the `more` lines first, one a line, then a VCALENDAR. The file's path, or empty
// with *error.
QString keepSeries(ECalClient* c, const QByteArray& uid, const StoredSeries& series, QString* error,
                   const char* suffix = kKeptSeriesSuffix, const QByteArrayList& more = {})
{
    if (!QDir().mkpath(keptSeriesFolder())) {
        *error = QStringLiteral("the folder %1 cannot be made").arg(keptSeriesFolder());
        return {};
    }
    const QString calendarUid = calendarUidOf(c);
    const QString path = keptSeriesFolder() + QLatin1Char('/') + keptSeriesPrefix(calendarUid) +
                         QString::fromLatin1(QCryptographicHash::hash(uid, QCryptographicHash::Sha1).toHex().left(16)) +
                         QString::fromLatin1(suffix);
    icalcomponent* calendar = icalcomponent_new(ICAL_VCALENDAR_COMPONENT);
    if (series.master)
        icalcomponent_add_component(calendar, icalcomponent_new_clone(series.master));
    for (icalcomponent* d : series.detached)
        icalcomponent_add_component(calendar, icalcomponent_new_clone(d));
    char* body = icalcomponent_as_ical_string_r(calendar);
    icalcomponent_free(calendar);
    QByteArray head = calendarUid.toUtf8() + '\n' + uid + '\n';
    for (const QByteArray& line : more)
        head += line + '\n';
    QSaveFile file(path);
    const bool ok = file.open(QIODevice::WriteOnly) && file.write(head) > 0 && file.write(body) >= 0 && file.commit();
    icalmemory_free_buffer(body);
    if (!ok) {
        *error = QStringLiteral("the series %1 cannot be kept for its rewrite: %2").arg(QString::fromUtf8(uid), file.errorString());
        return {};
    }
    return path;
}

// A kept series' file as read back: its head lines (the calendar's UID, the series', the rest)
// and the components, which it owns.
struct KeptSeries {
    QByteArrayList head;
    icalcomponent* calendar = nullptr;
    std::vector<icalcomponent*> comps;

    KeptSeries() = default;
    KeptSeries(const KeptSeries&) = delete;
    KeptSeries& operator=(const KeptSeries&) = delete;
    ~KeptSeries()
    {
        if (calendar)
            icalcomponent_free(calendar);
    }
    // False when the file can't be read or is not one of `calendarUid`'s with `headLines` lines.
    bool read(const QString& path, const QString& calendarUid, int headLines)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QByteArray kept = file.readAll();
        for (int i = 0; i < headLines; ++i) {
            const qsizetype end = kept.indexOf('\n');
            if (end < 0)
                return false;
            head << kept.left(end);
            kept.remove(0, end + 1);
        }
        if (QString::fromUtf8(head[0]) != calendarUid)
            return false;
        calendar = icalparser_parse_string(kept.constData());
        for (icalcomponent* comp = calendar ? icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT) : nullptr; comp;
             comp = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT))
            comps.push_back(comp);
        return true;
    }
};

QString rewriteSeries(ECalClient* c, const QByteArray& uid, const std::vector<icalcomponent*>& comps);

// The series' components, its master first (the series keeps them).
std::vector<icalcomponent*> seriesComponents(const StoredSeries& series)
{
    std::vector<icalcomponent*> comps;
    if (series.master)
        comps.push_back(series.master);
    comps.insert(comps.end(), series.detached.begin(), series.detached.end());
    return comps;
}

// Removes every component under the UID; none there is no error.
QString removeSeries(ECalClient* c, const QByteArray& uid)
{
    Deadline deadline;
    GError* error = nullptr;
    if (e_cal_client_remove_object_sync(c, uid.constData(), nullptr, E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE, deadline.cancellable(), &error))
        return {};
    return takeNotFound(error) ? QString() : takeError(error);
}

// Settles each of the calendar's files of the kind (`suffix`, with `headLines` lines before its
// components): `settle` says whether the file is done with.
void settleKeptFiles(const QString& calendarUid, const QDir& folder, const char* suffix, int headLines,
                     const std::function<bool(const KeptSeries&)>& settle)
{
    const QStringList names = folder.entryList({keptSeriesPrefix(calendarUid) + QLatin1Char('*') + QString::fromLatin1(suffix)}, QDir::Files);
    for (const QString& name : names) {
        KeptSeries kept;
        if (kept.read(folder.filePath(name), calendarUid, headLines) && settle(kept))
            QFile::remove(folder.filePath(name));
    }
}

// Puts back a series whose rewrite an agent left half done; true when it is settled (also when
// the rewrite was finished or never begun).
bool restoreRewrittenSeries(ECalClient* c, const KeptSeries& kept)
{
    const QByteArray uid = kept.head[1];
    StoredSeries now;
    QString error;
    const std::optional<bool> there = readSeriesIfAny(c, uid, &now, &error);
    if (!there) {
        qWarning().noquote() << "DataServerStore: a series left half rewritten can't be checked now:" << error;
        return false;
    }
    if (*there)
        return true;
    const QString put = kept.comps.empty() ? QStringLiteral("the kept series does not read") : publishObjects(c, kept.comps);
    if (!put.isEmpty()) {
        qWarning().noquote() << "DataServerStore: a series left half rewritten can't be put back now:" << put;
        return false;
    }
    qWarning().noquote() << "DataServerStore: the series" << QString::fromUtf8(uid) << "left half rewritten is put back";
    return true;
}

// Undoes a split an agent left half done: the later part goes, the series stands whole again.
bool undoHalfDoneSplit(ECalClient* c, const KeptSeries& kept)
{
    const QByteArray uid = kept.head[1], laterUid = kept.head[2];
    QString error = kept.comps.empty() ? QStringLiteral("the kept series does not read") : removeSeries(c, laterUid);
    if (error.isEmpty()) {
        StoredSeries now;
        const std::optional<bool> there = readSeriesIfAny(c, uid, &now, &error);
        if (there)
            error = *there ? rewriteSeries(c, uid, kept.comps) : publishObjects(c, kept.comps);
    }
    if (!error.isEmpty()) {
        qWarning().noquote() << "DataServerStore: a series left half split can't be put back now:" << error;
        return false;
    }
    qWarning().noquote() << "DataServerStore: the series" << QString::fromUtf8(uid) << "left half split is put back";
    return true;
}

// Settles what an agent left half done in the calendar. A file that can't be settled stays for
// the next time.
void restoreKeptSeries(ECalClient* c, const QString& calendarUid)
{
    OrderedLock lock(g_keptSeriesMutex);
    const QDir folder(keptSeriesFolder());
    settleKeptFiles(calendarUid, folder, kKeptSeriesSuffix, 2, [c](const KeptSeries& kept) { return restoreRewrittenSeries(c, kept); });
    settleKeptFiles(calendarUid, folder, kSplitSeriesSuffix, 3, [c](const KeptSeries& kept) { return undoHalfDoneSplit(c, kept); });
}

// Writes a series anew under its UID: removed, then handed over whole, its old form kept until
// then. When the server refuses the new form, the old one is put back.
QString rewriteSeries(ECalClient* c, const QByteArray& uid, const std::vector<icalcomponent*>& comps)
{
    StoredSeries old;
    if (QString error = readSeries(c, uid, &old); !error.isEmpty())
        return error;
    QString keepError;
    const QString kept = keepSeries(c, uid, old, &keepError);
    if (kept.isEmpty())
        return keepError;
    {
        Deadline deadline;
        GError* error = nullptr;
        if (!e_cal_client_remove_object_sync(c, uid.constData(), nullptr, E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE, deadline.cancellable(), &error)) {
            QFile::remove(kept);
            return takeError(error);
        }
    }
    dieHereIfAsked(kStepSeriesRemoved);
    const QString error = publishObjects(c, comps);
    if (error.isEmpty()) {
        QFile::remove(kept);
        return {};
    }
    if (QString restore = publishObjects(c, seriesComponents(old)); !restore.isEmpty())
        qWarning().noquote() << "DataServerStore: a series could not be put back:" << restore; // its file stays for the next client
    else
        QFile::remove(kept);
    return error;
}

// A copy of the series' components, for a write that changes them in place.
void copySeries(const StoredSeries& from, StoredSeries* to)
{
    to->master = from.master ? icalcomponent_new_clone(from.master) : nullptr;
    for (icalcomponent* d : from.detached)
        to->detached.push_back(icalcomponent_new_clone(d));
}

// Writes a split series: the part before (`series`, its old form `before`) under its UID, then
// the later part (`later`, under `laterUid`), recorded before the first step so that the next
// client undoes a split an agent left half done. A later part the server refuses undoes it too.
QString writeSplit(ECalClient* c, const QByteArray& uid, const StoredSeries& before, const StoredSeries& series,
                   const QByteArray& laterUid, const std::vector<icalcomponent*>& later)
{
    QString error;
    const QString record = keepSeries(c, uid, before, &error, kSplitSeriesSuffix, {laterUid});
    if (record.isEmpty())
        return error;
    if (error = rewriteSeries(c, uid, seriesComponents(series)); !error.isEmpty()) {
        QFile::remove(record);
        return error;
    }
    dieHereIfAsked(kStepSplitFirstPart);
    error = publishObjects(c, later);
    if (error.isEmpty()) {
        QFile::remove(record);
        return {};
    }
    if (QString undo = removeSeries(c, laterUid); undo.isEmpty() && (undo = rewriteSeries(c, uid, seriesComponents(before))).isEmpty())
        QFile::remove(record);
    else
        qWarning().noquote() << "DataServerStore: a split series could not be put back:" << undo; // its record stays for the next client
    return error;
}

// The occurrence as stored: its detached instance, else one made from the master the way the
// server expands it (no rules, its RECURRENCE-ID and times in the form of the master's DTSTART).
// A copy the caller frees, or null.
icalcomponent* storedOccurrence(ECalClient* c, const StoredSeries& series, const EKEvent& ev, bool* detached, QString* error)
{
    *detached = false;
    if (icalcomponent* d = series.detachedWithRid(ev.recurrenceId)) {
        *detached = true;
        return icalcomponent_new_clone(d);
    }
    if (!series.master) {
        *error = QStringLiteral("no occurrence %1 of %2").arg(ev.recurrenceId, ev.calendarItemIdentifier);
        return nullptr;
    }
    icalcomponent* copy = icalcomponent_new_clone(series.master);
    for (icalproperty_kind kind : {ICAL_RRULE_PROPERTY, ICAL_EXDATE_PROPERTY, ICAL_RDATE_PROPERTY, ICAL_EXRULE_PROPERTY})
        replaceProperty(copy, kind, nullptr);
    QString name;
    const WriteZone zone = storedZone(c, series.master, &name);
    const bool isDate = icalcomponent_get_dtstart(series.master).is_date;
    const EKEvent master = eventFromStored(c, series.master, ev.calendarIdentifier, {});
    const platform::TimeValue start = ev.occurrenceDate, end = start + (master.endDate - master.startDate);
    replaceProperty(copy, ICAL_RECURRENCEID_PROPERTY, timeProperty(ICAL_RECURRENCEID_PROPERTY, start, zone, isDate));
    replaceProperty(copy, ICAL_DTSTART_PROPERTY, timeProperty(ICAL_DTSTART_PROPERTY, start, zone, isDate));
    if (icalcomponent_get_first_property(copy, ICAL_DTEND_PROPERTY))
        replaceProperty(copy, ICAL_DTEND_PROPERTY, timeProperty(ICAL_DTEND_PROPERTY, end, zone, isDate));
    return copy;
}

QString writeNewEvent(ECalClient* c, const EKEvent& ev)
{
    const WriteZone zone = writeZoneFor(c, nullptr, ev.timeZone);
    if (zone.builtin && !ev.isAllDay)
        if (QString error = addZone(c, zone.tzid); !error.isEmpty())
            return error;
    icalcomponent* comp = icalcomponent_new(ICAL_VEVENT_COMPONENT);
    icalcomponent_set_uid(comp, ev.calendarItemIdentifier.toUtf8().constData());
    icalcomponent_add_property(comp, icalproperty_new_dtstamp(icaltime_current_time_with_zone(icaltimezone_get_utc_timezone())));
    writeValues(comp, ev, EventChanges::all());
    writeTimes(comp, ev.startDate, ev.endDate, ev.isAllDay, zone);
    ICalComponent* wrapped = clientComponent(comp);
    icalcomponent_free(comp);
    Deadline deadline;
    GError* error = nullptr;
    gchar* newUid = nullptr;
    const bool ok = e_cal_client_create_object_sync(c, wrapped, E_CAL_OPERATION_FLAG_NONE, &newUid, deadline.cancellable(), &error);
    g_free(newUid);
    g_object_unref(wrapped);
    return ok ? QString() : takeError(error);
}

// A stored time as a moment: its TZID's zone, else the zone given (floating times).
platform::TimeValue momentOf(ECalClient* c, icalproperty* p, const icaltimetype& t, const icaltimezone* floatingZone)
{
    const icaltimezone* zone = icaltime_is_utc(t) ? icaltimezone_get_utc_timezone() : nullptr;
    if (icalparameter* tzid = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER); tzid && !zone)
        zone = zoneForTzid(c, icalparameter_get_tzid(tzid));
    return toTime(t, zone ? zone : floatingZone);
}

// Splits a series before the occurrence at `at`: the master's rule ends before it, and a new
// series under its own UID carries on from it with the rest of the rule's occurrences, the
// exceptions from there on and the detached occurrences from there on (their UIDs changed). The
// new series' master is returned; `later` gets the detached ones that moved to it.
icalcomponent* splitSeries(ECalClient* c, StoredSeries& series, platform::TimeValue at, std::vector<icalcomponent*>* later)
{
    QString name;
    const WriteZone zone = storedZone(c, series.master, &name);
    const icaltimezone* z = zone.zone ? zone.zone : localZone();
    const bool isDate = icalcomponent_get_dtstart(series.master).is_date;
    const EKEvent master = eventFromStored(c, series.master, {}, {});
    icalcomponent* next = icalcomponent_new_clone(series.master);
    const QByteArray uid = takeString(e_util_generate_uid()).toUtf8();
    icalcomponent_set_uid(next, uid.constData());
    replaceProperty(next, ICAL_DTSTART_PROPERTY, timeProperty(ICAL_DTSTART_PROPERTY, at, zone, isDate));
    if (icalcomponent_get_first_property(next, ICAL_DTEND_PROPERTY))
        replaceProperty(next, ICAL_DTEND_PROPERTY, timeProperty(ICAL_DTEND_PROPERTY, at + (master.endDate - master.startDate), zone, isDate));
    // The rule: the old one ends before `at`; a count is shared between the two.
    icalproperty* oldRule = icalcomponent_get_first_property(series.master, ICAL_RRULE_PROPERTY);
    icalproperty* newRule = icalcomponent_get_first_property(next, ICAL_RRULE_PROPERTY);
    if (oldRule && newRule) {
        icalrecurrencetype r = icalproperty_get_rrule(oldRule);
        if (r.count > 0) {
            int before = 0;
            const icaltimetype start = icalcomponent_get_dtstart(series.master);
            icalrecur_iterator* it = icalrecur_iterator_new(r, start);
            for (icaltimetype t = icalrecur_iterator_next(it); it && !icaltime_is_null_time(t); t = icalrecur_iterator_next(it)) {
                if (toTime(t, z) >= at)
                    break;
                ++before;
            }
            icalrecur_iterator_free(it);
            icalrecurrencetype rest = r;
            rest.count = std::max(1, r.count - before);
            icalproperty_set_rrule(newRule, rest);
            r.count = 0;
        }
        r.until = isDate ? fromTime(at - 86400, true) : fromTime(at - 1, false);
        icalproperty_set_rrule(oldRule, r);
    }
    // The exceptions go with the part they fall in.
    auto partition = [&](icalcomponent* keepBefore, icalcomponent* keepFrom) {
        for (icalcomponent* comp : {keepBefore, keepFrom}) {
            std::vector<icalproperty*> gone;
            for (icalproperty* p = icalcomponent_get_first_property(comp, ICAL_EXDATE_PROPERTY); p;
                 p = icalcomponent_get_next_property(comp, ICAL_EXDATE_PROPERTY))
                if ((momentOf(c, p, icalproperty_get_exdate(p), z) >= at) == (comp == keepBefore))
                    gone.push_back(p);
            for (icalproperty* p : gone) {
                icalcomponent_remove_property(comp, p);
                icalproperty_free(p);
            }
        }
    };
    partition(series.master, next);
    std::vector<icalcomponent*> earlier;
    for (icalcomponent* d : series.detached) {
        icalproperty* rid = icalcomponent_get_first_property(d, ICAL_RECURRENCEID_PROPERTY);
        if (rid && momentOf(c, rid, icalproperty_get_recurrenceid(rid), z) >= at) {
            icalcomponent_set_uid(d, uid.constData());
            later->push_back(d);
            series.handedOver.push_back(d);
        } else {
            earlier.push_back(d);
        }
    }
    series.detached = earlier;
    return next;
}

// Removes occurrences of a repeating event by span (0 the one at `at`, 1 it and the following
// ones), the series written whole as its edits are: the server misses RECURRENCE-IDs with a
// TZID. A cancelled occurrence gets an EXDATE in the form of the master's DTSTART.
QString removeOccurrences(ECalClient* c, const QByteArray& uid, const QString& rid, platform::TimeValue at, int span)
{
    StoredSeries series;
    if (QString error = readSeries(c, uid, &series); !error.isEmpty())
        return error;
    const EKEvent master = series.master ? eventFromStored(c, series.master, {}, {}) : EKEvent();
    if (!series.master || (span != EKSpanThisEvent && at <= master.startDate)) {
        Deadline deadline;
        GError* error = nullptr;
        const bool ok = e_cal_client_remove_object_sync(c, uid.constData(), nullptr, E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE,
                                                        deadline.cancellable(), &error);
        return ok ? QString() : takeError(error);
    }
    if (span == EKSpanThisEvent) {
        QString name;
        const WriteZone zone = storedZone(c, series.master, &name);
        icalcomponent_add_property(series.master,
                                   timeProperty(ICAL_EXDATE_PROPERTY, at, zone, icalcomponent_get_dtstart(series.master).is_date));
        std::vector<icalcomponent*> comps{series.master};
        for (icalcomponent* d : series.detached)
            if (ridText(d) != rid)
                comps.push_back(d);
        return rewriteSeries(c, uid, comps);
    }
    std::vector<icalcomponent*> later;
    icalcomponent_free(splitSeries(c, series, at, &later)); // only the part before stays
    return rewriteSeries(c, uid, seriesComponents(series));
}

// Writes an edit of a stored event by span, starting from the server's own components and
// changing only the values that differ from the occurrence as stored: a TZID and its VTIMEZONE,
// RECURRENCE-IDs, detached occurrences, X- properties and alarms the edit didn't touch come
// back as they were. A repeating event is written whole (removed and handed over again): the
// server's own span edits drop detached occurrences and miss RECURRENCE-IDs with a TZID.
QString writeStoredEvent(ECalClient* c, const EKEvent& ev, int span)
{
    // Phase 1: the occurrence as stored, and what the edit changed in it.
    StoredSeries series;
    const QByteArray uid = ev.calendarItemIdentifier.toUtf8();
    if (QString error = readSeries(c, uid, &series); !error.isEmpty())
        return error;
    const bool occurrence = !ev.recurrenceId.isEmpty();
    bool detached = false;
    QString readError;
    icalcomponent* instance = occurrence ? storedOccurrence(c, series, ev, &detached, &readError)
                                         : (series.master ? icalcomponent_new_clone(series.master) : nullptr);
    if (!instance)
        return readError.isEmpty() ? QStringLiteral("no event %1").arg(ev.calendarItemIdentifier) : readError;
    std::unique_ptr<icalcomponent, void (*)(icalcomponent*)> owned(instance, icalcomponent_free);
    const EKEvent stored = eventFromStored(c, instance, ev.calendarIdentifier, {});
    const EKEvent master = series.master ? eventFromStored(c, series.master, ev.calendarIdentifier, {}) : stored;
    EventChanges changes = changesBetween(stored, ev);
    // Rules live in the master; a detached occurrence is read without them.
    changes.rules = ev.recurrenceRules != (detached ? stored : master).recurrenceRules;
    if (!changes.any())
        return {};
    const WriteZone zone = writeZoneFor(c, instance, ev.timeZone);
    if (changes.times && zone.builtin && !ev.isAllDay)
        if (QString error = addZone(c, zone.tzid); !error.isEmpty())
            return error;
    EventChanges own = changes;
    own.rules = false;

    // Phase 2: a single event, or a detached occurrence whose master is gone.
    const bool repeats = series.master && (master.hasRecurrenceRules() || !series.detached.empty());
    if (!repeats) {
        writeValues(instance, ev, series.master ? changes : own);
        if (changes.times)
            writeTimes(instance, ev.startDate, ev.endDate, ev.isAllDay, zone);
        return modifyObject(c, instance, series.master ? E_CAL_OBJ_MOD_ALL : E_CAL_OBJ_MOD_THIS);
    }

    // Phase 3: one occurrence, detached (again) with its own RECURRENCE-ID.
    if (occurrence && span == EKSpanThisEvent) {
        writeValues(instance, ev, own);
        if (changes.times)
            writeTimes(instance, ev.startDate, ev.endDate, ev.isAllDay, zone);
        std::vector<icalcomponent*> comps{series.master};
        for (icalcomponent* d : series.detached)
            comps.push_back(ridText(d) == ridText(instance) ? instance : d);
        if (!detached)
            comps.push_back(instance);
        return rewriteSeries(c, uid, comps);
    }

    // Phase 4: this and the following occurrences from any but the first: the series is split
    // there and the new part takes the edit as a whole series would.
    // The two parts are written together at the end.
    std::vector<icalcomponent*> later;
    std::unique_ptr<icalcomponent, void (*)(icalcomponent*)> split(nullptr, icalcomponent_free);
    StoredSeries before;
    const bool first = !occurrence || stored.occurrenceDate == master.startDate;
    icalcomponent* target = series.master;
    std::vector<icalcomponent*>* targetDetached = &series.detached;
    if (occurrence && span == EKSpanFutureEvents && !first) {
        copySeries(series, &before);
        split.reset(splitSeries(c, series, stored.occurrenceDate, &later));
        target = split.get();
        targetDetached = &later;
    }

    // Phase 5: the whole (remaining) series through its master, its times moved by as much wall
    // time as the occurrence moved. The edited detached occurrence takes the edit; the others
    // take only the values they still share with the master and keep the times they were moved
    // to, and cancelled occurrences move with the series.
    writeValues(target, ev, changes);
    int distance = 0;
    if (changes.times) {
        distance = wallDistance(stored.startDate, ev.startDate, zone.zone);
        const platform::TimeValue targetStart = eventFromStored(c, target, {}, {}).startDate;
        const platform::TimeValue start = occurrence ? movedByWallTime(targetStart, distance, zone.zone) : ev.startDate;
        writeTimes(target, start, start + (std::max(ev.endDate, ev.startDate) - ev.startDate), ev.isAllDay, zone);
        moveTimes(target, ICAL_EXDATE_PROPERTY, distance);
    }
    std::vector<icalcomponent*> comps{target};
    for (icalcomponent* d : *targetDetached) {
        const bool edited = detached && ridText(d) == ev.recurrenceId;
        const EventChanges taken = edited ? own : sharedChanges(changes, eventFromStored(c, d, ev.calendarIdentifier, {}), master);
        if (taken.any())
            writeValues(d, ev, taken);
        if (edited && taken.times) {
            writeTimes(d, ev.startDate, ev.endDate, ev.isAllDay, zone);
        } else if (distance != 0 && ridText(d) == timeText(icalcomponent_get_dtstart(d))) {
            moveTimes(d, ICAL_DTSTART_PROPERTY, distance);
            moveTimes(d, ICAL_DTEND_PROPERTY, distance);
        }
        if (distance != 0)
            moveTimes(d, ICAL_RECURRENCEID_PROPERTY, distance);
        comps.push_back(d);
    }
    if (split)
        return writeSplit(c, uid, before, series, QByteArray(icalcomponent_get_uid(target)), comps);
    return rewriteSeries(c, uid, comps);
}
} // namespace

ECalClient* DataServerStore::Impl::client(const QString& uid, QString* errorOut)
{
    {
        OrderedLock lock(clientMutex);
        if (ECalClient* c = clients.value(uid))
            return c;
    }
    ESourceRegistry* registry = reg();
    GRef<ESource> source(registry && !uid.isEmpty() ? e_source_registry_ref_source(registry, uid.toUtf8().constData()) : nullptr);
    const bool events = source && e_source_has_extension(source.p, E_SOURCE_EXTENSION_CALENDAR);
    if (!source || (!events && !e_source_has_extension(source.p, E_SOURCE_EXTENSION_TASK_LIST))) {
        if (errorOut)
            *errorOut = QStringLiteral("no calendar %1").arg(uid);
        return nullptr;
    }
    // Opened on the main thread: the client follows the server (whether the calendar is writable,
    // among others) through callbacks in the main context of the thread that opened it, and the
    // main thread's is the one the event loop runs. The client lock is not held meanwhile: the
    // main thread takes it to drop clients of removed sources.
    EClient* c = nullptr;
    QString message;
    const auto connect = [&] {
        Deadline deadline;
        GError* error = nullptr;
        c = e_cal_client_connect_sync(source.p, events ? E_CAL_CLIENT_SOURCE_TYPE_EVENTS : E_CAL_CLIENT_SOURCE_TYPE_TASKS, guint32(-1),
                                      deadline.cancellable(), &error);
        if (!c)
            message = takeError(error);
    };
    // Waited for on a lock the thread checker sees: connect() writes this thread's locals.
    if (platform::dispatch::isMainThread())
        connect();
    else if (!platform::dispatch::invokeAndWait<&g_clientOpenHandOver>(owner, connect) && message.isEmpty())
        message = QStringLiteral("the store went before the calendar was opened");
    if (!c) {
        if (errorOut)
            *errorOut = QStringLiteral("calendar %1 cannot be opened: %2").arg(uid, message);
        return nullptr;
    }
    ICalTimezone* zone = i_cal_timezone_get_builtin_timezone(QTimeZone::systemTimeZoneId().constData());
    if (zone)
        e_cal_client_set_default_timezone(E_CAL_CLIENT(c), zone);
    // Before anyone reads the calendar through it: a series an agent left half rewritten.
    if (events)
        restoreKeptSeries(E_CAL_CLIENT(c), uid);
    OrderedLock lock(clientMutex);
    if (ECalClient* first = clients.value(uid)) {
        g_object_unref(c); // another thread opened it meanwhile
        return first;
    }
    clients.insert(uid, E_CAL_CLIENT(c));
    return E_CAL_CLIENT(c);
}

void DataServerStore::Impl::dropClient(const QString& uid)
{
    OrderedLock lock(clientMutex);
    if (ECalClient* c = clients.take(uid))
        g_object_unref(c);
}

QStringList DataServerStore::Impl::userAddresses(const DataServerStore& store) const
{
    QStringList out;
    {
        OrderedLock lock(store.m_userMutex);
        out = store.m_userAddresses;
    }
    ESourceRegistry* registry = reg();
    if (!registry)
        return out;
    GList* sources = e_source_registry_list_sources(registry, E_SOURCE_EXTENSION_MAIL_IDENTITY);
    for (GList* l = sources; l; l = l->next) {
        auto* identity = static_cast<ESourceMailIdentity*>(e_source_get_extension(static_cast<ESource*>(l->data), E_SOURCE_EXTENSION_MAIL_IDENTITY));
        const QString address = takeString(e_source_mail_identity_dup_address(identity)).toLower();
        if (!address.isEmpty())
            out << address;
    }
    g_list_free_full(sources, g_object_unref);
    return out;
}

void DataServerStore::setCurrentUserAddresses(const QStringList& addresses)
{
    OrderedLock lock(m_userMutex);
    m_userAddresses.clear();
    for (const QString& a : addresses)
        if (!a.isEmpty())
            m_userAddresses << a.toLower();
}

std::optional<std::vector<EKEvent>> DataServerStore::eventsMatching(platform::TimeValue start, platform::TimeValue end,
                                                               const std::optional<QStringList>& calendarIdentifiers, QString* errorOut) const
{
    QStringList calendars;
    if (calendarIdentifiers) {
        calendars = *calendarIdentifiers;
    } else {
        for (const Calendar& c : calendarsForEntityType(EntityType::Event))
            calendars << c.calendarIdentifier;
    }
    const QStringList users = d->userAddresses(*this);
    std::vector<EKEvent> out;
    for (const QString& uid : calendars) {
        QString error;
        ECalClient* client = d->client(uid, &error);
        if (!client) {
            // A calendar removed since it was listed is no failure of the read.
            if (!calendarWithIdentifier(uid))
                continue;
            if (errorOut)
                *errorOut = error;
            return std::nullopt;
        }
        InstanceCollector collector{uid, client, &users, &out};
        Deadline deadline;
        e_cal_client_generate_instances_sync(client, time_t(platform::toUnixSeconds(start)), time_t(platform::toUnixSeconds(end)) + 1,
                                             deadline.cancellable(), &collectInstance, &collector);
        if (g_cancellable_is_cancelled(deadline.cancellable())) {
            if (errorOut)
                *errorOut = QStringLiteral("the calendar data server did not answer in time");
            return std::nullopt;
        }
    }
    return out;
}

std::optional<EKEvent> DataServerStore::calendarItemWithIdentifier(const QString& uid) const
{
    if (uid.isEmpty())
        return std::nullopt;
    const QStringList users = d->userAddresses(*this);
    const QByteArray id = uid.toUtf8();
    for (const Calendar& calendar : calendarsForEntityType(EntityType::Event)) {
        ECalClient* client = d->client(calendar.calendarIdentifier, nullptr);
        if (!client)
            continue;
        Deadline deadline;
        GSList* comps = nullptr;
        if (!e_cal_client_get_objects_for_uid_sync(client, id.constData(), &comps, deadline.cancellable(), nullptr))
            continue;
        std::optional<EKEvent> found;
        for (GSList* l = comps; l; l = l->next) {
            icalcomponent* comp = native(e_cal_component_get_icalcomponent(static_cast<ECalComponent*>(l->data)));
            EKEvent ev = eventFromStored(client, comp, calendar.calendarIdentifier, users);
            if (!found || (ev.recurrenceId.isEmpty() && !found->recurrenceId.isEmpty()))
                found = std::move(ev);
        }
        g_slist_free_full(comps, g_object_unref);
        if (found)
            return found;
    }
    return std::nullopt;
}

std::optional<bool> DataServerStore::holdsItem(const QString& calendarUid, const QString& uid, QString* errorOut) const
{
    QString error;
    ECalClient* client = d->client(calendarUid, &error);
    StoredSeries series;
    const std::optional<bool> any = client ? readSeriesIfAny(client, uid.toUtf8(), &series, &error) : std::nullopt;
    if (!any && errorOut)
        *errorOut = error;
    return any;
}

namespace {

// Whether the master's rules give an occurrence starting at `at` (one cancelled or cut off by
// the rule's end gives none).
struct OccurrenceFinder {
    platform::TimeValue at;
    bool found = false;
};

gboolean findOccurrence(ICalComponent*, ICalTime* instanceStart, ICalTime*, gpointer data, GCancellable*, GError**)
{
    auto* f = static_cast<OccurrenceFinder*>(data);
    const icaltimetype* s = native(instanceStart);
    if (toTime(*s, s->zone) == f->at)
        f->found = true;
    return !f->found;
}

} // namespace

std::optional<bool> DataServerStore::holdsOccurrence(const QString& calendarUid, const QString& uid, const QString& recurrenceId,
                                                     platform::TimeValue at, QString* errorOut) const
{
    QString error;
    ECalClient* client = d->client(calendarUid, &error);
    StoredSeries series;
    const std::optional<bool> any = client ? readSeriesIfAny(client, uid.toUtf8(), &series, &error) : std::nullopt;
    if (!any) {
        if (errorOut)
            *errorOut = error;
        return std::nullopt;
    }
    if (!*any || !series.master)
        return *any && series.detachedWithRid(recurrenceId) != nullptr;
    if (series.detachedWithRid(recurrenceId))
        return true;
    OccurrenceFinder finder{at};
    ICalComponent* master = clientComponent(series.master);
    Deadline deadline;
    const time_t from = time_t(platform::toUnixSeconds(at));
    e_cal_client_generate_instances_for_object_sync(client, master, from, from + 1, deadline.cancellable(), &findOccurrence, &finder);
    g_object_unref(master);
    if (g_cancellable_is_cancelled(deadline.cancellable())) {
        if (errorOut)
            *errorOut = QStringLiteral("the calendar data server did not answer in time");
        return std::nullopt;
    }
    return finder.found;
}

std::optional<bool> DataServerStore::holdsEventEdit(const EKEvent& event, int span, QString* errorOut) const
{
    if (event.isNew())
        return std::nullopt;
    QString error;
    ECalClient* client = d->client(event.calendarIdentifier, &error);
    StoredSeries series;
    const std::optional<bool> any = client ? readSeriesIfAny(client, event.calendarItemIdentifier.toUtf8(), &series, &error) : std::nullopt;
    if (!any || !*any) {
        if (!any && errorOut)
            *errorOut = error;
        return any;
    }
    const bool occurrence = !event.recurrenceId.isEmpty();
    bool detached = false;
    icalcomponent* instance = occurrence ? storedOccurrence(client, series, event, &detached, &error)
                                         : (series.master ? icalcomponent_new_clone(series.master) : nullptr);
    if (!instance)
        return false;
    const EKEvent stored = eventFromStored(client, instance, event.calendarIdentifier, {});
    icalcomponent_free(instance);
    const EKEvent master = series.master ? eventFromStored(client, series.master, event.calendarIdentifier, {}) : stored;
    EventChanges changes = changesBetween(stored, event);
    // Rules live in the master: an edit of one occurrence leaves them.
    changes.rules = !(occurrence && span == EKSpanThisEvent) && event.recurrenceRules != (detached ? stored : master).recurrenceRules;
    if (!changes.any())
        return true;
    // An edit of the following occurrences moves or splits the series: the occurrence read here
    // no longer stands where the edit put it, whether the edit took or not.
    if (occurrence && span != EKSpanThisEvent && (series.master && master.hasRecurrenceRules()))
        return std::nullopt;
    return false;
}

bool DataServerStore::refreshEvent(EKEvent& event) const
{
    if (event.isNew())
        return true;
    ECalClient* client = d->client(event.calendarIdentifier, nullptr);
    if (!client)
        return false;
    Deadline deadline;
    ICalComponent* comp = nullptr;
    const QByteArray uid = event.calendarItemIdentifier.toUtf8(), rid = event.recurrenceId.toUtf8();
    if (!e_cal_client_get_object_sync(client, uid.constData(), rid.isEmpty() ? nullptr : rid.constData(), &comp, deadline.cancellable(), nullptr) ||
        !comp)
        return false;
    icalcomponent* c = innerComponent(native(comp), ICAL_VEVENT_COMPONENT);
    bool ok = c != nullptr;
    if (ok) {
        EKEvent fresh = eventFromStored(client, c, event.calendarIdentifier, d->userAddresses(*this));
        if (!event.recurrenceId.isEmpty()) {
            // An occurrence made from its master keeps its own identity and rules.
            fresh.recurrenceId = event.recurrenceId;
            fresh.occurrenceDate = event.occurrenceDate;
            if (!fresh.hasRecurrenceRules() && !fresh.isDetached)
                fresh.recurrenceRules = event.recurrenceRules;
        }
        event = std::move(fresh);
    }
    g_object_unref(comp);
    return ok;
}

bool DataServerStore::queueOrRun(PendingWrite write, bool commitNow, QString* errorOut)
{
    if (commitNow) {
        const QString error = write();
        if (!error.isEmpty() && errorOut)
            *errorOut = error;
        return error.isEmpty();
    }
    OrderedLock lock(m_pendingMutex);
    m_pending.push_back(std::move(write));
    return true;
}

QString DataServerStore::Impl::writableClient(const DataServerStore& store, const QString& calendarUid, ECalClient** out, EntityType type)
{
    const auto calendar = store.calendarWithIdentifier(calendarUid);
    if (!calendar || calendar->entityType != type)
        return QStringLiteral("no calendar %1").arg(calendarUid);
    if (!calendar->allowsContentModifications)
        return QStringLiteral("the calendar \"%1\" cannot be changed").arg(calendar->title);
    QString error;
    ECalClient* c = client(calendarUid, &error);
    if (!c)
        return error;
    if (!settlesWritable(E_CLIENT(c)))
        return QStringLiteral("the calendar \"%1\" is read-only").arg(calendar->title);
    *out = c;
    return {};
}

bool DataServerStore::saveEvent(EKEvent& event, int span, bool commitNow, QString* errorOut, const QString& newUid)
{
    ECalClient* client = nullptr;
    if (QString error = d->writableClient(*this, event.calendarIdentifier, &client); !error.isEmpty()) {
        if (errorOut)
            *errorOut = error;
        return false;
    }
    const bool isNew = event.isNew();
    if (isNew) {
        event.calendarItemIdentifier = event.eventIdentifier = event.externalIdentifier =
            newUid.isEmpty() ? takeString(e_util_generate_uid()) : newUid;
        event.recurrenceId.clear();
    }
    event.lastModifiedDate = platform::fromUnixSeconds(double(QDateTime::currentSecsSinceEpoch()));
    const QString calendarUid = event.calendarIdentifier;
    return queueOrRun(
        [this, ev = event, span, isNew, calendarUid]() -> QString {
            QString error;
            ECalClient* c = d->client(calendarUid, &error);
            if (!c)
                return error;
            return isNew ? writeNewEvent(c, ev) : writeStoredEvent(c, ev, span);
        },
        commitNow, errorOut);
}

bool DataServerStore::removeEvent(const EKEvent& event, int span, bool commitNow, QString* errorOut)
{
    ECalClient* client = nullptr;
    if (QString error = d->writableClient(*this, event.calendarIdentifier, &client); !error.isEmpty()) {
        if (errorOut)
            *errorOut = error;
        return false;
    }
    if (event.isNew()) {
        if (errorOut)
            *errorOut = QStringLiteral("the event was never saved");
        return false;
    }
    const QString calendarUid = event.calendarIdentifier;
    const QByteArray uid = event.calendarItemIdentifier.toUtf8();
    const bool occurrence = !event.recurrenceId.isEmpty() && span != EKSpanWholeSeries;
    return queueOrRun(
        [this, calendarUid, uid, occurrence, span, rid = event.recurrenceId, at = event.occurrenceDate]() -> QString {
            QString error;
            ECalClient* c = d->client(calendarUid, &error);
            if (!c)
                return error;
            if (occurrence)
                return removeOccurrences(c, uid, rid, at, span);
            Deadline deadline;
            GError* gerror = nullptr;
            const bool ok = e_cal_client_remove_object_sync(c, uid.constData(), nullptr, E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE,
                                                            deadline.cancellable(), &gerror);
            return ok ? QString() : takeError(gerror);
        },
        commitNow, errorOut);
}

void DataServerStore::refreshSourcesIfNecessary()
{
    ++m_sourceRefreshes;
    if (!registry())
        return;
    for (const Calendar& calendar : calendarsForEntityType(EntityType::Event)) {
        if (calendar.sourceType == SourceTypeLocal)
            continue; // nothing remote to ask
        if (ECalClient* c = d->client(calendar.calendarIdentifier, nullptr))
            e_client_refresh(E_CLIENT(c), nullptr, nullptr, nullptr);
    }
}

// ---------------------------------------------------------------- reminders

namespace {

// Start or due as stored: a date keeps no hour, a floating time no zone.
std::optional<EKDateComponents> componentsOf(ECalClient* client, icalcomponent* comp, icalproperty_kind kind)
{
    icalproperty* p = icalcomponent_get_first_property(comp, kind);
    if (!p)
        return std::nullopt;
    const icaltimetype t = kind == ICAL_DUE_PROPERTY ? icalproperty_get_due(p) : icalproperty_get_dtstart(p);
    if (icaltime_is_null_time(t) || !icaltime_is_valid_time(t))
        return std::nullopt;
    EKDateComponents c;
    c.year = t.year;
    c.month = t.month;
    c.day = t.day;
    if (t.is_date)
        return c;
    c.hour = t.hour;
    c.minute = t.minute;
    c.second = t.second;
    if (icaltime_is_utc(t)) {
        c.timeZone = QStringLiteral("UTC");
    } else if (icalparameter* param = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER)) {
        const char* tzid = icalparameter_get_tzid(param);
        const icaltimezone* zone = zoneForTzid(client, tzid);
        c.timeZone = zone ? text(icaltimezone_get_location(const_cast<icaltimezone*>(zone))) : QString();
        if (c.timeZone.isEmpty())
            c.timeZone = text(tzid);
    }
    return c;
}

icalproperty* componentsProperty(icalproperty_kind kind, const EKDateComponents& c)
{
    icaltimetype t = c.hasTime() ? icaltime_null_time() : icaltime_null_date();
    t.year = c.year;
    t.month = c.month;
    t.day = c.day;
    if (c.hasTime()) {
        t.hour = *c.hour;
        t.minute = c.minute;
        t.second = c.second;
        if (c.timeZone == QLatin1String("UTC"))
            t.zone = icaltimezone_get_utc_timezone();
    }
    icalproperty* p = kind == ICAL_DUE_PROPERTY ? icalproperty_new_due(t) : icalproperty_new_dtstart(t);
    if (c.hasTime() && !c.timeZone.isEmpty() && c.timeZone != QLatin1String("UTC"))
        icalproperty_add_parameter(p, icalparameter_new_tzid(c.timeZone.toUtf8().constData()));
    return p;
}

EKReminder reminderFromStored(ECalClient* client, icalcomponent* comp, const Calendar& list)
{
    EKReminder r;
    r.calendarIdentifier = list.calendarIdentifier;
    r.sourceType = list.sourceType;
    r.calendarItemIdentifier = r.calendarItemExternalIdentifier = text(icalcomponent_get_uid(comp));
    r.title = text(icalcomponent_get_summary(comp));
    r.notes = text(icalcomponent_get_description(comp));
    r.startDateComponents = componentsOf(client, comp, ICAL_DTSTART_PROPERTY);
    r.dueDateComponents = componentsOf(client, comp, ICAL_DUE_PROPERTY);
    if (icalproperty* p = icalcomponent_get_first_property(comp, ICAL_LASTMODIFIED_PROPERTY))
        r.lastModifiedDate = toTime(icalproperty_get_lastmodified(p), icaltimezone_get_utc_timezone());
    int percent = 0;
    if (icalproperty* p = icalcomponent_get_first_property(comp, ICAL_PERCENTCOMPLETE_PROPERTY))
        percent = icalproperty_get_percentcomplete(p);
    r.completed = icalcomponent_get_status(comp) == ICAL_STATUS_COMPLETED || percent >= 100;
    if (icalproperty* p = icalcomponent_get_first_property(comp, ICAL_COMPLETED_PROPERTY))
        r.completionDate = toTime(icalproperty_get_completed(p), icaltimezone_get_utc_timezone());
    if (r.completed && platform::isNoDate(r.completionDate))
        r.completionDate = r.lastModifiedDate; // a completion without its date
    if (!r.completed)
        r.completionDate = platform::noDateTime;
    if (icalproperty* p = icalcomponent_get_first_property(comp, ICAL_PRIORITY_PROPERTY))
        r.priority = icalproperty_get_priority(p);
    r.alarms = readAlarms(comp);
    const icaltimezone* zone = nullptr;
    if (r.dueDateComponents && r.dueDateComponents->hasTime())
        zone = zoneForTzid(client, r.dueDateComponents->timeZone.toUtf8().constData());
    for (icalproperty* p = icalcomponent_get_first_property(comp, ICAL_RRULE_PROPERTY); p;
         p = icalcomponent_get_next_property(comp, ICAL_RRULE_PROPERTY))
        if (auto rule = ruleFrom(icalproperty_get_rrule(p), zone))
            r.recurrenceRules << *rule;
    return r;
}

// Writes the values the bridge owns; other properties of a stored to-do stay.
void writeReminder(icalcomponent* comp, const EKReminder& r)
{
    auto replace = [comp](icalproperty_kind kind, icalproperty* p) { replaceProperty(comp, kind, p); };
    const QByteArray title = r.title.toUtf8(), notes = r.notes.toUtf8();
    replace(ICAL_SUMMARY_PROPERTY, icalproperty_new_summary(title.constData()));
    replace(ICAL_DESCRIPTION_PROPERTY, r.notes.isEmpty() ? nullptr : icalproperty_new_description(notes.constData()));
    replace(ICAL_DTSTART_PROPERTY, r.startDateComponents ? componentsProperty(ICAL_DTSTART_PROPERTY, *r.startDateComponents) : nullptr);
    replace(ICAL_DUE_PROPERTY, r.dueDateComponents ? componentsProperty(ICAL_DUE_PROPERTY, *r.dueDateComponents) : nullptr);
    replace(ICAL_DURATION_PROPERTY, nullptr);
    replace(ICAL_STATUS_PROPERTY, icalproperty_new_status(r.completed ? ICAL_STATUS_COMPLETED : ICAL_STATUS_NEEDSACTION));
    replace(ICAL_PERCENTCOMPLETE_PROPERTY, r.completed ? icalproperty_new_percentcomplete(100) : nullptr);
    const platform::TimeValue completion = platform::isNoDate(r.completionDate) ? platform::currentTime() : r.completionDate;
    replace(ICAL_COMPLETED_PROPERTY, r.completed ? icalproperty_new_completed(fromTime(completion, false)) : nullptr);
    replace(ICAL_PRIORITY_PROPERTY, r.priority > 0 && r.priority <= 9 ? icalproperty_new_priority(r.priority) : nullptr);
    replace(ICAL_LASTMODIFIED_PROPERTY, icalproperty_new_lastmodified(fromTime(r.lastModifiedDate, false)));
    replace(ICAL_RRULE_PROPERTY, nullptr);
    const bool dateOnly = r.dueDateComponents ? !r.dueDateComponents->hasTime() : (r.startDateComponents && !r.startDateComponents->hasTime());
    for (const EKRecurrenceRule& rule : r.recurrenceRules)
        icalcomponent_add_property(comp, icalproperty_new_rrule(recurrenceFrom(rule, dateOnly)));
    writeAlarms(comp, r.alarms, title, true);
}

// The zones a to-do names, known to the list before the to-do is written.
void addZones(ECalClient* client, const EKReminder& r)
{
    for (const auto& c : {r.startDateComponents, r.dueDateComponents}) {
        if (!c || !c->hasTime() || c->timeZone.isEmpty() || c->timeZone == QLatin1String("UTC"))
            continue;
        addZone(client, c->timeZone.toUtf8());
    }
}

} // namespace

DataServerStore::ReminderList DataServerStore::remindersMatching(const std::optional<QStringList>& listIdentifiers, QString* errorOut) const
{
    auto fail = [errorOut](const QString& error) -> ReminderList {
        if (errorOut)
            *errorOut = error;
        return std::nullopt;
    };
    if (!registry())
        return fail(m_error);
    QList<Calendar> lists;
    if (listIdentifiers) {
        for (const QString& uid : *listIdentifiers) {
            auto list = calendarWithIdentifier(uid);
            if (!list || list->entityType != EntityType::Reminder)
                return fail(QStringLiteral("no task list %1").arg(uid));
            lists << *list;
        }
    } else {
        lists = calendarsForEntityType(EntityType::Reminder);
    }
    std::vector<EKReminder> out;
    for (const Calendar& list : lists) {
        QString error;
        ECalClient* client = d->client(list.calendarIdentifier, &error);
        if (!client)
            return fail(error);
        Deadline deadline;
        GError* gerror = nullptr;
        GSList* comps = nullptr;
        if (!e_cal_client_get_object_list_as_comps_sync(client, "#t", &comps, deadline.cancellable(), &gerror))
            return fail(QStringLiteral("task list %1 cannot be read: %2").arg(list.calendarIdentifier, takeError(gerror)));
        for (GSList* l = comps; l; l = l->next) {
            icalcomponent* comp = native(e_cal_component_get_icalcomponent(static_cast<ECalComponent*>(l->data)));
            if (icalcomponent_isa(comp) != ICAL_VTODO_COMPONENT || !icaltime_is_null_time(icalcomponent_get_recurrenceid(comp)))
                continue; // detached instances belong to their series
            out.push_back(reminderFromStored(client, comp, list));
        }
        g_slist_free_full(comps, g_object_unref);
    }
    return out;
}

void DataServerStore::fetchRemindersMatching(const std::optional<QStringList>& listIdentifiers, std::function<void(ReminderList)> completion) const
{
    d->reminderFetches->async([this, listIdentifiers, completion = std::move(completion)] {
        QString error;
        ReminderList found = remindersMatching(listIdentifiers, &error);
        if (!found)
            qWarning().noquote() << "DataServerStore: reminders cannot be read:" << error;
        completion(std::move(found));
    });
}

std::optional<EKReminder> DataServerStore::reminderWithIdentifier(const QString& uid) const
{
    if (uid.isEmpty())
        return std::nullopt;
    const QByteArray id = uid.toUtf8();
    for (const Calendar& list : calendarsForEntityType(EntityType::Reminder)) {
        ECalClient* client = d->client(list.calendarIdentifier, nullptr);
        if (!client)
            continue;
        Deadline deadline;
        ICalComponent* comp = nullptr;
        if (!e_cal_client_get_object_sync(client, id.constData(), nullptr, &comp, deadline.cancellable(), nullptr) || !comp)
            continue;
        icalcomponent* c = innerComponent(native(comp), ICAL_VTODO_COMPONENT);
        std::optional<EKReminder> found;
        if (c)
            found = reminderFromStored(client, c, list);
        g_object_unref(comp);
        if (found)
            return found;
    }
    return std::nullopt;
}

std::optional<Calendar> DataServerStore::defaultCalendarForNewReminders() const
{
    if (!registry())
        return std::nullopt;
    GRef<ESource> source(e_source_registry_ref_default_task_list(registry()));
    if (source && e_source_has_extension(source.p, E_SOURCE_EXTENSION_TASK_LIST) && e_source_registry_check_enabled(registry(), source.p))
        return d->calendarFromSource(source.p, EntityType::Reminder);
    const QList<Calendar> lists = calendarsForEntityType(EntityType::Reminder);
    return lists.isEmpty() ? std::nullopt : std::optional(lists.first());
}

bool DataServerStore::saveReminder(EKReminder& reminder, bool commitNow, QString* errorOut, const QString& newUid)
{
    ECalClient* client = nullptr;
    if (QString error = d->writableClient(*this, reminder.calendarIdentifier, &client, EntityType::Reminder); !error.isEmpty()) {
        if (errorOut)
            *errorOut = error;
        return false;
    }
    const bool isNew = reminder.isNew();
    if (isNew)
        reminder.calendarItemIdentifier = reminder.calendarItemExternalIdentifier =
            newUid.isEmpty() ? takeString(e_util_generate_uid()) : newUid;
    if (auto list = calendarWithIdentifier(reminder.calendarIdentifier))
        reminder.sourceType = list->sourceType;
    reminder.lastModifiedDate = platform::fromUnixSeconds(double(QDateTime::currentSecsSinceEpoch()));
    return queueOrRun(
        [this, r = reminder, isNew]() -> QString {
            QString error;
            ECalClient* c = d->client(r.calendarIdentifier, &error);
            if (!c)
                return error;
            addZones(c, r);
            const QByteArray uid = r.calendarItemIdentifier.toUtf8();
            Deadline deadline;
            GError* gerror = nullptr;
            icalcomponent* comp = nullptr;
            ICalComponent* stored = nullptr;
            if (isNew) {
                comp = icalcomponent_new(ICAL_VTODO_COMPONENT);
                icalcomponent_set_uid(comp, uid.constData());
                icalcomponent_add_property(comp, icalproperty_new_dtstamp(icaltime_current_time_with_zone(icaltimezone_get_utc_timezone())));
            } else {
                if (!e_cal_client_get_object_sync(c, uid.constData(), nullptr, &stored, deadline.cancellable(), &gerror) || !stored)
                    return takeError(gerror);
                comp = innerComponent(native(stored), ICAL_VTODO_COMPONENT);
                if (!comp) {
                    g_object_unref(stored);
                    return QStringLiteral("no to-do %1").arg(r.calendarItemIdentifier);
                }
            }
            writeReminder(comp, r);
            ICalComponent* wrapped = clientComponent(comp);
            if (stored)
                g_object_unref(stored);
            else
                icalcomponent_free(comp);
            bool ok;
            if (isNew) {
                gchar* newUid = nullptr;
                ok = e_cal_client_create_object_sync(c, wrapped, E_CAL_OPERATION_FLAG_NONE, &newUid, deadline.cancellable(), &gerror);
                g_free(newUid);
            } else {
                ok = e_cal_client_modify_object_sync(c, wrapped, E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE, deadline.cancellable(), &gerror);
            }
            g_object_unref(wrapped);
            return ok ? QString() : takeError(gerror);
        },
        commitNow, errorOut);
}

bool DataServerStore::removeReminder(const EKReminder& reminder, bool commitNow, QString* errorOut)
{
    ECalClient* client = nullptr;
    if (QString error = d->writableClient(*this, reminder.calendarIdentifier, &client, EntityType::Reminder); !error.isEmpty()) {
        if (errorOut)
            *errorOut = error;
        return false;
    }
    if (reminder.isNew()) {
        if (errorOut)
            *errorOut = QStringLiteral("the reminder was never saved");
        return false;
    }
    return queueOrRun(
        [this, list = reminder.calendarIdentifier, uid = reminder.calendarItemIdentifier.toUtf8()]() -> QString {
            QString error;
            ECalClient* c = d->client(list, &error);
            if (!c)
                return error;
            Deadline deadline;
            GError* gerror = nullptr;
            const bool ok = e_cal_client_remove_object_sync(c, uid.constData(), nullptr, E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE,
                                                            deadline.cancellable(), &gerror);
            return ok ? QString() : takeError(gerror);
        },
        commitNow, errorOut);
}

std::optional<bool> DataServerStore::holdsReminderEdit(const EKReminder& reminder, QString* errorOut) const
{
    if (reminder.isNew())
        return std::nullopt;
    QString error;
    ECalClient* client = d->client(reminder.calendarIdentifier, &error);
    const auto list = calendarWithIdentifier(reminder.calendarIdentifier);
    if (!client || !list) {
        if (errorOut)
            *errorOut = client ? QStringLiteral("no task list %1").arg(reminder.calendarIdentifier) : error;
        return std::nullopt;
    }
    Deadline deadline;
    GError* gerror = nullptr;
    ICalComponent* comp = nullptr;
    const QByteArray uid = reminder.calendarItemIdentifier.toUtf8();
    if (!e_cal_client_get_object_sync(client, uid.constData(), nullptr, &comp, deadline.cancellable(), &gerror) || !comp) {
        if (takeNotFound(gerror))
            return false;
        if (errorOut)
            *errorOut = takeError(gerror);
        return std::nullopt;
    }
    icalcomponent* stored = innerComponent(native(comp), ICAL_VTODO_COMPONENT);
    std::optional<bool> same = false;
    if (stored) {
        // The to-do as the save would leave it, read back as the stored one is: the same values
        // then mean the save took (the write stamps its own time, which is no difference).
        const EKReminder now = reminderFromStored(client, stored, *list);
        EKReminder sent = reminder;
        sent.lastModifiedDate = now.lastModifiedDate;
        if (sent.completed && platform::isNoDate(sent.completionDate))
            sent.completionDate = now.completionDate;
        icalcomponent* written = icalcomponent_new_clone(stored);
        writeReminder(written, sent);
        same = reminderFromStored(client, written, *list) == now;
        icalcomponent_free(written);
    }
    g_object_unref(comp);
    return same;
}

} // namespace platform::eventstore
