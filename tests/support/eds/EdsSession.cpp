/*
 * Lets tests create calendars, task lists and address books in Evolution Data Server, change
 * events and read back what the server holds. The EdsSession constructor opens the source registry
 * that its methods share; the free functions reach a calendar through
 * EdsSession::shared().refSource() and open a client that they drop before returning. A new source
 * is first committed to the registry, and createSource() and createBirthdayBook() then wait until
 * a factory can open it. Blocking calls get their cancellable from an EdsDeadline, and reported
 * GErrors pass through takeErrorMessage(), which also frees them.
 */
#include "support/eds/EdsSession.h"

#include <algorithm>
#include <functional>

#include <chrono>
#include <thread>

namespace kr::test {

namespace {

constexpr const char* kLocalParent = "local-stub";
constexpr const char* kLocalBackend = "local";
constexpr const char* kPackageHint = " (Debian package evolution-data-server)";

// The extension attached to a source is what makes it a calendar, a task list or an address book,
// so this choice decides which factory serves it.
const char* extensionName(EdsSession::Kind kind)
{
    switch (kind) {
    case EdsSession::Kind::Calendar: return E_SOURCE_EXTENSION_CALENDAR;
    case EdsSession::Kind::TaskList: return E_SOURCE_EXTENSION_TASK_LIST;
    case EdsSession::Kind::AddressBook: return E_SOURCE_EXTENSION_ADDRESS_BOOK;
    }
    return E_SOURCE_EXTENSION_CALENDAR;
}

// The factories learn of a new source from the registry on their own time; a client that asks
// for it before they have gets "No such source". Opens a client of the source's kind until one
// connects: empty then, else the last error once the deadline passed.
QString waitUntilServed(ESource* source, EdsSession::Kind kind)
{
    constexpr int kRetryMs = 50;
    // One deadline covers all tries together. With the default 30000 ms and a 50 ms pause after
    // each failure, there are at most about 600 tries.
    EdsDeadline deadline;
    QString last;
    while (!g_cancellable_is_cancelled(deadline.cancellable())) {
        // Reset for every try, since GLib expects an error pointer to be null when a call begins.
        GError* error = nullptr;
        EClient* client = nullptr;
        switch (kind) {
        case EdsSession::Kind::AddressBook:
            client = e_book_client_connect_sync(source, kEdsDontWaitForConnected, deadline.cancellable(), &error);
            break;
        case EdsSession::Kind::Calendar:
        case EdsSession::Kind::TaskList:
            client = e_cal_client_connect_sync(source, kind == EdsSession::Kind::TaskList ? E_CAL_CLIENT_SOURCE_TYPE_TASKS : E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                                               kEdsDontWaitForConnected, deadline.cancellable(), &error);
            break;
        }
        if (client) {
            // The connection was only a probe; callers open their own client later.
            g_object_unref(client);
            return {};
        }
        // Frees this try's error and keeps its text. If the deadline strikes during a connect, the
        // text becomes "no answer before the deadline".
        last = takeErrorMessage(error);
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
    }
    return QStringLiteral("EdsSession: \"%1\" was never served: %2").arg(QString::fromUtf8(e_source_get_display_name(source)), last);
}

} // namespace

EdsDeadline::EdsDeadline(int ms) : m_cancellable(g_cancellable_new())
{
    // The watcher sleeps until the destructor sets m_finished or ms pass, and cancels only in the
    // second case. The predicate covers spurious wake-ups and a destructor that runs before the
    // thread starts to wait. A cancelled object stays cancelled, so later calls given the same
    // deadline fail too.
    m_watch = std::thread([this, ms] {
        std::unique_lock lock(m_mutex);
        if (!m_done.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_finished; }))
            g_cancellable_cancel(m_cancellable);
    });
}

EdsDeadline::~EdsDeadline()
{
    {
        // The flag changes under the mutex so that the watcher can't miss the notification between
        // testing the flag and going to sleep.
        std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    m_done.notify_all();
    // Join before the unref: until the thread ends it may still use the cancellable, the mutex and
    // the condition variable.
    m_watch.join();
    g_object_unref(m_cancellable);
}

QString takeErrorMessage(GError* error)
{
    if (!error)
        return {};
    // simplified() folds line breaks and runs of spaces into single spaces, which keeps the
    // message on one line.
    QString message = QString::fromUtf8(error->message).simplified();
    // Here cancellation comes from an EdsDeadline, so the generic text is replaced by the actual
    // cause.
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED)
        message = QStringLiteral("no answer before the deadline");
    // The error belongs to this function from the call on; the caller's pointer must not be used
    // afterwards.
    g_error_free(error);
    return message;
}

EdsSession& EdsSession::shared()
{
    // A failed start is kept as well: later calls get the same object with the same error() and
    // don't try again.
    static EdsSession* session = new EdsSession; // lives as long as the program: starting costs seconds
    return *session;
}

EdsSession::EdsSession()
{
    // True for an unset variable as well as an empty one. Without this check GLib could look for a
    // session bus elsewhere, such as the one in the user's runtime folder, and the tests would
    // then write to that.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        m_error = QStringLiteral("EdsSession: no session bus (run the program through scripts/test-one.sh)");
        return;
    }
    EdsDeadline deadline;
    GError* error = nullptr;
    m_registry = e_source_registry_new_sync(deadline.cancellable(), &error);
    // A null m_registry marks the failed state: the methods that create sources return m_error
    // then, and refSource() returns null.
    if (!m_registry)
        m_error = QStringLiteral("EdsSession: the source registry did not start: ") + takeErrorMessage(error) +
                  QLatin1String(kPackageHint);
}

QString EdsSession::createSource(Kind kind, const QString& displayName, QString* uid)
{
    if (!m_registry)
        return m_error;
    GError* error = nullptr;
    // With no D-Bus object given, this is a scratch source that exists only in this process until
    // it is committed.
    ESource* source = e_source_new(nullptr, nullptr, &error);
    if (!source)
        return QStringLiteral("EdsSession: cannot make a source: ") + takeErrorMessage(error);
    e_source_set_display_name(source, displayName.toUtf8().constData());
    e_source_set_parent(source, kLocalParent);
    // The extension is made on first request and belongs to the source, so it is not released
    // here.
    auto* backend = static_cast<ESourceBackend*>(e_source_get_extension(source, extensionName(kind)));
    e_source_backend_set_backend_name(backend, kLocalBackend);

    // Covers the commit only. waitUntilServed() starts a deadline of its own, so a call can take
    // about 60 seconds before it gives up.
    EdsDeadline deadline;
    const bool committed = e_source_registry_commit_source_sync(m_registry, source, deadline.cancellable(), &error);
    QString result;
    // The UID is stored as soon as the commit succeeds, even if the wait then fails, so the caller
    // can still remove the source. When the commit fails, uid is left untouched.
    if (committed) {
        *uid = QString::fromUtf8(e_source_get_uid(source));
        result = waitUntilServed(source, kind);
    } else {
        result = QStringLiteral("EdsSession: cannot create \"%1\": %2").arg(displayName, takeErrorMessage(error));
    }
    g_object_unref(source);
    return result;
}

ESource* EdsSession::refSource(const QString& uid) const
{
    return m_registry ? e_source_registry_ref_source(m_registry, uid.toUtf8().constData()) : nullptr;
}

void EdsSession::removeSources(const QStringList& uids) const
{
    for (const QString& uid : uids)
        if (ESource* source = refSource(uid)) {
            // Each source gets a fresh deadline, so a slow removal doesn't use up the time of the
            // next. Removal errors are dropped.
            EdsDeadline deadline;
            e_source_remove_sync(source, deadline.cancellable(), nullptr);
            g_object_unref(source);
        }
}

namespace {

// Commits and stores the UID on success, but does not wait for a factory. createBirthdayBook()
// does that wait itself; birthdayCalendar() returns right after the commit.
QString commitSource(ESourceRegistry* registry, ESource* source, QString* uid)
{
    EdsDeadline deadline;
    GError* error = nullptr;
    if (!e_source_registry_commit_source_sync(registry, source, deadline.cancellable(), &error))
        return QStringLiteral("EdsSession: cannot create \"%1\": %2").arg(QString::fromUtf8(e_source_get_display_name(source)), takeErrorMessage(error));
    *uid = QString::fromUtf8(e_source_get_uid(source));
    return {};
}

// Runs act on a client of the calendar; empty when it succeeded.
QString withCalendarClient(const QString& calendarUid, const std::function<bool(ECalClient*, GCancellable*, GError**)>& act)
{
    ESource* source = EdsSession::shared().refSource(calendarUid);
    if (!source)
        return QStringLiteral("EdsSession: no calendar ") + calendarUid;
    // Shared by the connect and by act, so the time spent opening the calendar is taken from what
    // act has left.
    EdsDeadline deadline;
    GError* error = nullptr;
    EClient* client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, kEdsDontWaitForConnected, deadline.cancellable(), &error);
    g_object_unref(source);
    if (!client)
        return QStringLiteral("EdsSession: cannot open the calendar: ") + takeErrorMessage(error);
    const bool ok = act(E_CAL_CLIENT(client), deadline.cancellable(), &error);
    g_object_unref(client);
    // When act returns false without setting an error, the result is the bare prefix. That is
    // still not empty, so the caller sees a failure.
    return ok ? QString() : QStringLiteral("EdsSession: ") + takeErrorMessage(error);
}

} // namespace

QString EdsSession::createBirthdayBook(const QString& displayName, QString* uid)
{
    if (!m_registry)
        return m_error;
    ESource* book = e_source_new(nullptr, nullptr, nullptr);
    e_source_set_display_name(book, displayName.toUtf8().constData());
    e_source_set_parent(book, kLocalParent);
    e_source_backend_set_backend_name(static_cast<ESourceBackend*>(e_source_get_extension(book, E_SOURCE_EXTENSION_ADDRESS_BOOK)), kLocalBackend);
    // The birthday calendar opens a book as soon as it is listed for it: listed only once the
    // address-book factory serves it.
    QString result = commitSource(m_registry, book, uid);
    if (result.isEmpty())
        result = waitUntilServed(book, Kind::AddressBook);
    // The scratch source is released before the early return, so both outcomes free it. From here
    // on book is reused for another object.
    g_object_unref(book);
    if (!result.isEmpty())
        return result;
    // The write below needs the registry's own object for this book, not the scratch source that
    // was committed, so it is fetched again by UID.
    book = refSource(*uid);
    if (!book)
        return QStringLiteral("EdsSession: \"%1\" left the registry").arg(displayName);
    e_source_contacts_set_include_me(static_cast<ESourceContacts*>(e_source_get_extension(book, E_SOURCE_EXTENSION_CONTACTS_BACKEND)), TRUE);
    EdsDeadline deadline;
    GError* error = nullptr;
    // Setting the flag above changes only the local object; this call sends it to the registry.
    // The book becomes the default only if that worked.
    if (e_source_write_sync(book, deadline.cancellable(), &error))
        e_source_registry_set_default_address_book(m_registry, book);
    else
        result = QStringLiteral("EdsSession: cannot list \"%1\" for birthdays: %2").arg(displayName, takeErrorMessage(error));
    g_object_unref(book);
    return result;
}

QString EdsSession::birthdayCalendar(QString* uid)
{
    if (!m_registry)
        return m_error;
    GList* sources = e_source_registry_list_sources(m_registry, E_SOURCE_EXTENSION_CALENDAR);
    // Looks for a calendar whose backend is "contacts". The loop doesn't stop at a match, so with
    // several the last one's UID is kept.
    for (GList* s = sources; s; s = s->next) {
        auto* backend = static_cast<ESourceBackend*>(e_source_get_extension(E_SOURCE(s->data), E_SOURCE_EXTENSION_CALENDAR));
        if (g_strcmp0(e_source_backend_get_backend_name(backend), "contacts") == 0)
            *uid = QString::fromUtf8(e_source_get_uid(E_SOURCE(s->data)));
    }
    // The list holds a reference to each source, so both the references and the list are released.
    g_list_free_full(sources, g_object_unref);
    // A non-empty uid counts as found, so the caller must pass in an empty string.
    if (!uid->isEmpty())
        return {};
    ESource* calendar = e_source_new(nullptr, nullptr, nullptr);
    e_source_set_display_name(calendar, "Birthdays");
    e_source_set_parent(calendar, "contacts-stub");
    e_source_backend_set_backend_name(static_cast<ESourceBackend*>(e_source_get_extension(calendar, E_SOURCE_EXTENSION_CALENDAR)), "contacts");
    const QString result = commitSource(m_registry, calendar, uid);
    g_object_unref(calendar);
    return result;
}

QString publishEvents(const QString& calendarUid, const QString& vcalendar)
{
    // Kept in a local because the lambda reads the bytes through a raw pointer.
    const QByteArray text = vcalendar.toUtf8();
    return withCalendarClient(calendarUid, [&](ECalClient* client, GCancellable* cancellable, GError** error) {
        ICalComponent* component = i_cal_component_new_from_string(text.constData());
        // Text that can't be parsed gives a null component, and the call fails without contacting
        // the server.
        const bool ok = component && e_cal_client_receive_objects_sync(client, component, E_CAL_OPERATION_FLAG_NONE, cancellable, error);
        if (component)
            g_object_unref(component);
        return ok;
    });
}

QString removeEvent(const QString& calendarUid, const QString& eventUid)
{
    return withCalendarClient(calendarUid, [&](ECalClient* client, GCancellable* cancellable, GError** error) {
        // A null recurrence id together with E_CAL_OBJ_MOD_ALL addresses the whole series instead
        // of one occurrence.
        return e_cal_client_remove_object_sync(client, eventUid.toUtf8().constData(), nullptr, E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE,
                                               cancellable, error);
    });
}

std::vector<ServerEvent> serverEvents(const QString& calendarUid)
{
    // Failures are not reported: a missing source, a failed connect and a failed query all give an
    // empty list, just like a calendar without events.
    std::vector<ServerEvent> out;
    ESource* source = EdsSession::shared().refSource(calendarUid);
    if (!source)
        return out;
    EdsDeadline deadline;
    EClient* client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, kr::test::kEdsDontWaitForConnected,
                                                deadline.cancellable(), nullptr);
    g_object_unref(source);
    if (!client)
        return out;
    GSList* comps = nullptr;
    // The query "#t" is the expression for true, so it matches every object.
    if (e_cal_client_get_object_list_as_comps_sync(E_CAL_CLIENT(client), "#t", &comps, deadline.cancellable(), nullptr)) {
        for (GSList* l = comps; l; l = l->next) {
            auto* comp = static_cast<ECalComponent*>(l->data);
            // Borrowed from comp, so it is not released; it is valid until the list is freed
            // below.
            ICalComponent* ical = e_cal_component_get_icalcomponent(comp);
            ServerEvent ev;
            ev.uid = QString::fromUtf8(i_cal_component_get_uid(ical));
            ev.summary = QString::fromUtf8(i_cal_component_get_summary(ical));
            gchar* rid = e_cal_component_get_recurid_as_string(comp);
            // An event without a recurrence id gives an empty rid, which tells a master or single
            // event from a detached occurrence.
            ev.rid = QString::fromUtf8(rid ? rid : "");
            g_free(rid);
            ev.hasRule = e_cal_component_has_rrules(comp);
            out.push_back(ev);
        }
        g_slist_free_full(comps, g_object_unref);
    }
    g_object_unref(client);
    return out;
}


namespace {

// Called by libecal for each occurrence, with data pointing to the vector of serverInstances().
// Returning TRUE asks for the next one.
gboolean collectServerInstance(ICalComponent* comp, ICalTime* start, ICalTime* end, gpointer data, GCancellable*, GError**)
{
    auto seconds = [](ICalTime* t) {
        ICalTimezone* zone = i_cal_time_get_timezone(t); // the time's own
        // A time without a zone is read as UTC. So 09:00 in a zone one hour ahead of UTC counts as
        // 08:00 UTC, while a floating 09:00 counts as 09:00 UTC.
        return qint64(i_cal_time_as_timet_with_zone(t, zone ? zone : i_cal_timezone_get_utc_timezone()));
    };
    ServerInstance instance;
    instance.uid = QString::fromUtf8(i_cal_component_get_uid(comp));
    instance.summary = QString::fromUtf8(i_cal_component_get_summary(comp));
    instance.start = seconds(start);
    instance.end = seconds(end);
    static_cast<std::vector<ServerInstance>*>(data)->push_back(instance);
    return TRUE;
}

} // namespace

std::vector<ServerInstance> serverInstances(const QString& calendarUid, qint64 from, qint64 to)
{
    std::vector<ServerInstance> out;
    const QString error = withCalendarClient(calendarUid, [&](ECalClient* client, GCancellable* cancellable, GError**) {
        // The lambda reports success whatever happens here, so only a failure to open the calendar
        // reaches error.
        e_cal_client_generate_instances_sync(client, time_t(from), time_t(to), cancellable, &collectServerInstance, &out);
        return true;
    });
    if (!error.isEmpty())
        out.clear();
    // Occurrences are put in a fixed order so that tests can compare whole lists. Those with equal
    // start and summary have no defined order between them.
    std::sort(out.begin(), out.end(), [](const ServerInstance& a, const ServerInstance& b) {
        return a.start != b.start ? a.start < b.start : a.summary < b.summary;
    });
    return out;
}

QStringList serverComponents(const QString& calendarUid)
{
    QStringList out;
    withCalendarClient(calendarUid, [&](ECalClient* client, GCancellable* cancellable, GError** error) {
        GSList* comps = nullptr;
        // Returning false hands the error to withCalendarClient(), which frees it. The message is
        // then dropped and the caller gets an empty list.
        if (!e_cal_client_get_object_list_sync(client, "#t", &comps, cancellable, error))
            return false;
        for (GSList* l = comps; l; l = l->next) {
            gchar* text = i_cal_component_as_ical_string(static_cast<ICalComponent*>(l->data));
            out << QString::fromUtf8(text);
            g_free(text);
        }
        g_slist_free_full(comps, g_object_unref);
        return true;
    });
    return out;
}

QString serverTimezone(const QString& calendarUid, const QString& tzid)
{
    QString out;
    withCalendarClient(calendarUid, [&](ECalClient* client, GCancellable* cancellable, GError** error) {
        ICalTimezone* zone = nullptr;
        // A call that succeeds but yields no zone is treated like a failure, which leaves out
        // empty.
        if (!e_cal_client_get_timezone_sync(client, tzid.toUtf8().constData(), &zone, cancellable, error) || !zone)
            return false;
        if (ICalComponent* comp = i_cal_timezone_get_component(zone)) {
            gchar* text = i_cal_component_as_ical_string(comp);
            out = QString::fromUtf8(text);
            g_free(text);
            // Unlike the zone, the component comes with a reference of its own and must be
            // released.
            g_object_unref(comp);
        }
        return true; // the client keeps the zone
    });
    return out;
}

} // namespace kr::test
