#include "platform/eventstore/EventStore.h"

// GLib names a struct member "signals", which Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>
#pragma pop_macro("signals")

#include <QDebug>
#include <QMetaObject>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace platform::eventstore {

namespace {

constexpr int kCallDeadlineMs = 30000;
constexpr const char* kLocalParent = "local-stub";
constexpr const char* kLocalBackend = "local";

// Cancels its GCancellable when the deadline passes before it is destroyed: a data server that
// doesn't answer fails the call instead of hanging the caller.
class Deadline {
public:
    explicit Deadline(int ms = kCallDeadlineMs) : m_cancellable(g_cancellable_new())
    {
        m_watch = std::thread([this, ms] {
            std::unique_lock lock(m_mutex);
            if (!m_done.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_finished; }))
                g_cancellable_cancel(m_cancellable);
        });
    }
    ~Deadline()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_watch.join();
        g_object_unref(m_cancellable);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    GCancellable* cancellable() const { return m_cancellable; }

private:
    GCancellable* m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_done; // guarded by m_mutex
    bool m_finished = false;        // guarded by m_mutex
    std::thread m_watch;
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

QColor parseColor(const QString& text)
{
    const QColor c = QColor::fromString(text);
    return c.isValid() ? c : QColor(Qt::black);
}

} // namespace

// One client view of an open source: changes of its events or tasks by any program arrive here.
// While an open step runs (pending) the state belongs to that step's callback, which frees it
// once the step was cancelled.
struct SourceView {
    EventStore* owner = nullptr;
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

struct EventStore::Impl {
    EventStore* owner = nullptr;
    ESourceRegistry* registry = nullptr; // owned
    std::vector<gulong> handlers;
    QHash<QString, SourceView*> views; // by source UID; main thread only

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
        qWarning().noquote() << "EventStore: a calendar cannot be watched (" << step << "):" << takeError(error);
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
        e_cal_client_view_start(state->view, &error);
        state->pending = false;
        if (error)
            qWarning().noquote() << "EventStore: a calendar view did not start:" << takeError(error);
    }

    static void onObjects(ECalClientView*, gpointer, gpointer owner)
    {
        QMetaObject::invokeMethod(static_cast<EventStore*>(owner), &EventStore::changed, Qt::QueuedConnection);
    }

    static void onSourceAdded(ESourceRegistry*, ESource* source, gpointer self)
    {
        auto* store = static_cast<EventStore*>(self);
        store->d->openView(source);
        onSourceChanged(nullptr, source, self);
    }

    static void onSourceRemoved(ESourceRegistry*, ESource* source, gpointer self)
    {
        auto* store = static_cast<EventStore*>(self);
        store->d->dropView(QString::fromUtf8(e_source_get_uid(source)));
        onSourceChanged(nullptr, source, self);
    }

    Calendar calendarFromSource(ESource* source, EntityType type) const
    {
        Calendar c;
        c.entityType = type;
        c.calendarIdentifier = QString::fromUtf8(e_source_get_uid(source));
        c.title = takeString(e_source_dup_display_name(source));
        auto* selectable = static_cast<ESourceSelectable*>(e_source_get_extension(source, extensionFor(type)));
        c.color = parseColor(takeString(e_source_selectable_dup_color(selectable)));
        const QString backend = backendName(source, extensionFor(type));
        QString collectionBackend;
        const gchar* parentUid = e_source_get_parent(source);
        if (parentUid && *parentUid) {
            GRef<ESource> parent(e_source_registry_ref_source(registry, parentUid));
            if (parent) {
                c.sourceIdentifier = QString::fromUtf8(parentUid);
                c.sourceTitle = takeString(e_source_dup_display_name(parent.p));
                collectionBackend = backendName(parent.p, E_SOURCE_EXTENSION_COLLECTION);
            }
        }
        c.sourceType = sourceTypeFor(backend, collectionBackend);
        c.allowsContentModifications = c.sourceType != SourceTypeSubscribed && c.sourceType != SourceTypeBirthdays;
        c.immutable = !e_source_get_writable(source);
        return c;
    }

    static void onSourceChanged(ESourceRegistry*, ESource* source, gpointer self)
    {
        // Address books and mail accounts change too; only calendars and lists matter here.
        if (source && !e_source_has_extension(source, E_SOURCE_EXTENSION_CALENDAR) &&
            !e_source_has_extension(source, E_SOURCE_EXTENSION_TASK_LIST))
            return;
        QMetaObject::invokeMethod(static_cast<EventStore*>(self), &EventStore::changed, Qt::QueuedConnection);
    }
};

EventStore::EventStore(QObject* parent) : QObject(parent), d(std::make_unique<Impl>())
{
    Deadline deadline;
    GError* error = nullptr;
    d->registry = e_source_registry_new_sync(deadline.cancellable(), &error);
    if (!d->registry) {
        m_error = QStringLiteral("the calendar source registry is not available: ") + takeError(error);
        qWarning().noquote() << "EventStore:" << m_error;
        return;
    }
    d->owner = this;
    d->handlers.push_back(g_signal_connect(d->registry, "source-added", G_CALLBACK(&Impl::onSourceAdded), this));
    d->handlers.push_back(g_signal_connect(d->registry, "source-enabled", G_CALLBACK(&Impl::onSourceAdded), this));
    d->handlers.push_back(g_signal_connect(d->registry, "source-removed", G_CALLBACK(&Impl::onSourceRemoved), this));
    d->handlers.push_back(g_signal_connect(d->registry, "source-disabled", G_CALLBACK(&Impl::onSourceRemoved), this));
    d->handlers.push_back(g_signal_connect(d->registry, "source-changed", G_CALLBACK(&Impl::onSourceChanged), this));
    for (EntityType type : {EntityType::Event, EntityType::Reminder}) {
        GList* sources = e_source_registry_list_sources(d->registry, extensionFor(type));
        for (GList* l = sources; l; l = l->next)
            d->openView(static_cast<ESource*>(l->data));
        g_list_free_full(sources, g_object_unref);
    }
}

EventStore::~EventStore()
{
    if (!d->registry)
        return;
    for (gulong h : d->handlers)
        g_signal_handler_disconnect(d->registry, h);
    for (const QString& uid : d->views.keys())
        d->dropView(uid);
    g_object_unref(d->registry);
}

void EventStore::requestAccessToEntityType(EntityType, const std::function<void(bool, const QString&)>& completion)
{
    if (completion)
        completion(true, {});
}

QList<Calendar> EventStore::calendarsForEntityType(EntityType type) const
{
    QList<Calendar> out;
    if (!d->registry)
        return out;
    GList* sources = e_source_registry_list_sources(d->registry, extensionFor(type));
    for (GList* l = sources; l; l = l->next) {
        auto* source = static_cast<ESource*>(l->data);
        if (e_source_registry_check_enabled(d->registry, source))
            out << d->calendarFromSource(source, type);
    }
    g_list_free_full(sources, g_object_unref);
    return out;
}

std::optional<Calendar> EventStore::calendarWithIdentifier(const QString& identifier) const
{
    if (!d->registry || identifier.isEmpty())
        return std::nullopt;
    GRef<ESource> source(e_source_registry_ref_source(d->registry, identifier.toUtf8().constData()));
    if (!source)
        return std::nullopt;
    for (EntityType type : {EntityType::Event, EntityType::Reminder})
        if (e_source_has_extension(source.p, extensionFor(type)))
            return d->calendarFromSource(source.p, type);
    return std::nullopt;
}

Calendar EventStore::calendarForEntityType(EntityType type)
{
    Calendar c;
    c.entityType = type;
    c.color = QColor(Qt::black);
    return c;
}

bool EventStore::saveCalendar(Calendar& calendar, bool commitNow, QString* errorOut)
{
    if (!d->registry) {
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
        e_source_selectable_set_color(static_cast<ESourceSelectable*>(ext), calendar.color.name().toUtf8().constData());
        Deadline deadline;
        if (!e_source_registry_commit_source_sync(d->registry, source.p, deadline.cancellable(), &error)) {
            if (errorOut)
                *errorOut = takeError(error);
            return false;
        }
        calendar.calendarIdentifier = QString::fromUtf8(e_source_get_uid(source.p));
        return true;
    }
    if (!commitNow) {
        std::lock_guard lock(m_pendingMutex);
        m_pending.push_back(calendar);
        return true;
    }
    GRef<ESource> source(e_source_registry_ref_source(d->registry, calendar.calendarIdentifier.toUtf8().constData()));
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
    e_source_selectable_set_color(selectable, calendar.color.isValid() ? calendar.color.name().toUtf8().constData() : nullptr);
    Deadline deadline;
    GError* error = nullptr;
    if (!e_source_write_sync(source.p, deadline.cancellable(), &error)) {
        if (errorOut)
            *errorOut = takeError(error);
        return false;
    }
    return true;
}

bool EventStore::removeCalendar(const QString& identifier, QString* errorOut)
{
    GRef<ESource> source(d->registry ? e_source_registry_ref_source(d->registry, identifier.toUtf8().constData()) : nullptr);
    if (!source) {
        if (errorOut)
            *errorOut = QStringLiteral("no calendar %1").arg(identifier);
        return false;
    }
    Deadline deadline;
    GError* error = nullptr;
    if (!e_source_remove_sync(source.p, deadline.cancellable(), &error)) {
        if (errorOut)
            *errorOut = takeError(error);
        return false;
    }
    return true;
}

bool EventStore::commit(QString* errorOut)
{
    std::vector<Calendar> pending;
    {
        std::lock_guard lock(m_pendingMutex);
        pending.swap(m_pending);
    }
    bool ok = true;
    for (Calendar& c : pending) {
        QString error;
        if (!saveCalendar(c, true, &error) && ok) {
            ok = false;
            if (errorOut)
                *errorOut = error;
        }
    }
    return ok;
}

void EventStore::reset()
{
    std::lock_guard lock(m_pendingMutex);
    m_pending.clear();
}

int EventStore::pendingWriteCount() const
{
    std::lock_guard lock(m_pendingMutex);
    return int(m_pending.size());
}

} // namespace platform::eventstore
