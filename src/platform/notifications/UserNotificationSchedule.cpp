// The schedule half of the user-notification centre: entries waiting for their moment, the one
// wall-clock wait for the earliest, and the schedule file.
//
// File: a JSON object {"version": 1, "scheduled": [entry...], "delivered": {identifier: moment}},
// written whole through a temporary file and a rename. An entry leaves "scheduled" (or, repeating,
// moves to its next minute) in the same write that records it in "delivered", and that write
// happens before the server is asked to show it: a restart never shows it again. "delivered"
// keeps two weeks so a late re-schedule of the same moment is recognised.
#include "platform/notifications/UserNotificationCenter.h"

#include "platform/time/Clock.h"
#include "platform/time/SystemChangeWatcher.h"
#include "platform/time/WallClockTimer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QThread>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace platform {

namespace {
// loadScheduleLocked treats a file carrying any other number as damaged, so raising this value
// sets existing schedules aside unless loading also learns to read the old form.
constexpr int kScheduleVersion = 1;
constexpr double kRepeatInterval = 60.0;
constexpr double kKeepDeliveredFor = 14 * 86400.0;
// In seconds, and it only decides whether a late showing is logged; the notification is shown
// either way.
constexpr double kLateAfter = 5.0;
const QString kScheduled = QStringLiteral("scheduled");
const QString kDelivered = QStringLiteral("delivered");

// The wall clock of `zoneId` at t, read as if it were GMT.
TimeValue floatingTime(const QString& zoneId, TimeValue t)
{
    const QTimeZone zone(zoneId.toUtf8());
    if (!zone.isValid())
        return t;
    // The offset is the one in force at t, so daylight saving counts as of that moment. With a
    // zone at UTC+1, 08:00 UTC becomes a floating 09:00.
    return t + zone.offsetFromUtc(toQDateTime(t));
}

// The moment `zoneId`'s wall clock shows the floating time.
TimeValue momentForFloatingTime(const QString& zoneId, TimeValue floating)
{
    const QTimeZone zone(zoneId.toUtf8());
    if (!zone.isValid())
        return floating;
    // Reading the floating value as UTC recovers the bare date and time, which are then placed in
    // the zone. A floating 09:00 placed in a zone at UTC-5 gives 14:00 UTC.
    const QDateTime wall = toQDateTime(floating).toUTC();
    const QDateTime local(wall.date(), wall.time(), zone);
    return fromQDateTime(local);
}

// Moments are doubles, so they are compared with a tolerance: 1000.0 and 1000.4 are the same
// moment, 1000.0 and 1001.0 are not.
bool sameMoment(TimeValue a, TimeValue b) { return std::fabs(a - b) < 1.0; }
} // namespace

// The notification keeps the deliveryTime it was scheduled with, while due moves with zone changes
// and repeats. That original time is what m_delivered records and scheduleNotification compares
// against, so the two must stay separate.
struct UserNotificationCenter::Scheduled {
    UserNotification notification;
    TimeValue due = noDateTime;      // the next showing
    // Stays fixed through later zone changes, so moving to another zone and back returns to the
    // original moment instead of drifting.
    TimeValue floating = noDateTime; // wall-clock entries: the zone's clock at the first showing
    // Once set, a zone change no longer moves due, and stopRepeating may remove the entry.
    bool shown = false;              // a repeating entry shown at least once
};

namespace {
// Covers only the notification itself; saveScheduleLocked adds due, floating and shown to the same
// object. Keys must match those read in fromJson.
QJsonObject toJson(const UserNotification& n)
{
    QJsonArray actions;
    for (const auto& a : n.additionalActions)
        actions.append(QJsonArray{a.identifier, a.title});
    return QJsonObject{{QStringLiteral("identifier"), n.identifier},
                       {QStringLiteral("title"), n.title},
                       {QStringLiteral("subtitle"), n.subtitle},
                       {QStringLiteral("text"), n.informativeText},
                       {QStringLiteral("sound"), n.soundName},
                       {QStringLiteral("actionButton"), n.actionButtonTitle},
                       {QStringLiteral("actions"), actions},
                       {QStringLiteral("moreActions"), n.moreActionsTitle},
                       {QStringLiteral("userInfo"), QJsonObject::fromVariantMap(n.userInfo)},
                       {QStringLiteral("deliveryTime"), n.deliveryTime},
                       {QStringLiteral("zone"), n.deliveryTimeZone},
                       {QStringLiteral("repeat"), n.repeatsEveryMinute}};
}

// Returns false for an entry that cannot be scheduled, and the loader then rejects the whole file,
// not just this entry. Other absent fields simply become empty or false.
bool fromJson(const QJsonObject& o, UserNotification* n)
{
    n->identifier = o.value(QStringLiteral("identifier")).toString();
    n->title = o.value(QStringLiteral("title")).toString();
    n->subtitle = o.value(QStringLiteral("subtitle")).toString();
    n->informativeText = o.value(QStringLiteral("text")).toString();
    n->soundName = o.value(QStringLiteral("sound")).toString();
    n->actionButtonTitle = o.value(QStringLiteral("actionButton")).toString();
    for (const auto& a : o.value(QStringLiteral("actions")).toArray()) {
        const QJsonArray pair = a.toArray();
        if (pair.size() != 2)
            return false;
        n->additionalActions.append({pair.at(0).toString(), pair.at(1).toString()});
    }
    // Absent in schedules written before: every action is then offered as a button.
    n->moreActionsTitle = o.value(QStringLiteral("moreActions")).toString();
    n->userInfo = o.value(QStringLiteral("userInfo")).toObject().toVariantMap();
    // A missing or non-numeric time falls back to noDateTime, which the final check turns into a
    // rejection.
    n->deliveryTime = o.value(QStringLiteral("deliveryTime")).toDouble(noDateTime);
    n->deliveryTimeZone = o.value(QStringLiteral("zone")).toString();
    n->repeatsEveryMinute = o.value(QStringLiteral("repeat")).toBool();
    return !n->identifier.isEmpty() && !isNoDate(n->deliveryTime);
}
} // namespace

void UserNotificationCenter::setScheduleFile(const QString& path)
{
    {
        // Clearing and loading happen under one lock, so no other thread sees the new path with
        // the old entries. The wait is re-armed after the lock is released.
        std::lock_guard lock(m_scheduleMutex);
        m_schedulePath = path;
        m_scheduled.clear();
        m_delivered.clear();
        m_damaged = false;
        loadScheduleLocked();
    }
    requestRearm();
}

bool UserNotificationCenter::scheduleWasDamaged() const
{
    std::lock_guard lock(m_scheduleMutex);
    return m_damaged;
}

// The caller must hold m_scheduleMutex and have emptied the maps, because a missing or damaged
// file returns without touching them. A missing file is a normal first start and is not marked as
// damage.
void UserNotificationCenter::loadScheduleLocked()
{
    QFile file(m_schedulePath);
    if (!file.exists())
        return;
    QJsonParseError error{};
    const QJsonDocument doc = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll(), &error) : QJsonDocument();
    file.close();
    // A file that cannot be opened or parsed yields an empty document, so it fails here just like
    // one with the wrong version.
    bool good = doc.isObject() && doc.object().value(QStringLiteral("version")).toInt() == kScheduleVersion;
    // Entries are gathered in local maps and moved into the members only at the end, so a bad
    // entry halfway through leaves no partial schedule behind.
    QHash<QString, std::shared_ptr<Scheduled>> scheduled;
    QHash<QString, TimeValue> delivered;
    if (good) {
        const QJsonObject root = doc.object();
        for (const auto& v : root.value(kScheduled).toArray()) {
            const QJsonObject o = v.toObject();
            auto s = std::make_shared<Scheduled>();
            if (!fromJson(o, &s->notification)) {
                good = false;
                break;
            }
            // Without a stored due, the entry falls back to its original delivery time.
            s->due = o.value(QStringLiteral("due")).toDouble(s->notification.deliveryTime);
            s->floating = o.value(QStringLiteral("floating")).toDouble(noDateTime);
            s->shown = o.value(QStringLiteral("shown")).toBool();
            scheduled.insert(s->notification.identifier, s);
        }
        const QJsonObject d = root.value(kDelivered).toObject();
        for (auto it = d.begin(); it != d.end(); ++it)
            delivered.insert(it.key(), it.value().toDouble());
    }
    if (!good) {
        const QString aside = m_schedulePath + QStringLiteral(".damaged-")
                              + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd_HHmmss"));
        // Moving the file away keeps its contents for inspection; otherwise the next save would
        // overwrite them.
        QFile::rename(m_schedulePath, aside);
        qWarning().noquote() << "User notifications: the schedule file was damaged and is set aside as" << aside;
        m_damaged = true;
        return;
    }
    m_scheduled = std::move(scheduled);
    m_delivered = std::move(delivered);
}

// The caller must hold m_scheduleMutex. With no path set, the schedule lives in memory only and
// this reports success.
bool UserNotificationCenter::saveScheduleLocked()
{
    if (m_schedulePath.isEmpty())
        return true;
    const TimeValue oldest = Clock::now() - kKeepDeliveredFor;
    QJsonObject delivered;
    for (auto it = m_delivered.begin(); it != m_delivered.end();) {
        // Pruning happens in m_delivered itself, not just in the written copy, so the map stays
        // bounded in memory as well. erase returns the next iterator, hence no increment on that
        // branch.
        if (it.value() < oldest) {
            it = m_delivered.erase(it);
            continue;
        }
        delivered.insert(it.key(), it.value());
        ++it;
    }
    QJsonArray scheduled;
    for (const auto& s : std::as_const(m_scheduled)) {
        QJsonObject o = toJson(s->notification);
        o.insert(QStringLiteral("due"), s->due);
        o.insert(QStringLiteral("floating"), s->floating);
        o.insert(QStringLiteral("shown"), s->shown);
        scheduled.append(o);
    }
    QDir().mkpath(QFileInfo(m_schedulePath).absolutePath());
    QSaveFile file(m_schedulePath);
    const QByteArray bytes =
        QJsonDocument(QJsonObject{{QStringLiteral("version"), kScheduleVersion}, {kScheduled, scheduled}, {kDelivered, delivered}}).toJson(
            QJsonDocument::Compact);
    // QSaveFile replaces the target only on commit, so a failed open or short write leaves the
    // previous schedule file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        qWarning().noquote() << "User notifications: the schedule could not be written:" << file.errorString();
        return false;
    }
    return true;
}

bool UserNotificationCenter::scheduleNotification(const UserNotification& n)
{
    if (n.identifier.isEmpty() || isNoDate(n.deliveryTime)) {
        qWarning().noquote() << "User notifications: not scheduled (no identifier or no time):" << n.description();
        return false;
    }
    {
        std::lock_guard lock(m_scheduleMutex);
        const auto done = m_delivered.constFind(n.identifier);
        // Skips a moment already shown, yet returns true because the request counts as met. An
        // entry still waiting under the identifier, such as a repeating one that is also in
        // m_delivered, is replaced instead.
        if (done != m_delivered.constEnd() && sameMoment(*done, n.deliveryTime) && !m_scheduled.contains(n.identifier)) {
            qInfo().noquote() << "User notifications:" << n.identifier << "was already shown for that moment; not scheduled again";
            return true;
        }
        auto s = std::make_shared<Scheduled>();
        s->notification = n;
        s->due = n.deliveryTime;
        // Only entries with a zone get a floating time; without one, timeZoneDidChange leaves them
        // at their absolute moment.
        if (!n.deliveryTimeZone.isEmpty())
            s->floating = floatingTime(n.deliveryTimeZone, n.deliveryTime);
        m_scheduled.insert(n.identifier, s);
        saveScheduleLocked();
    }
    requestRearm();
    return true;
}

QList<UserNotification> UserNotificationCenter::scheduledNotifications() const
{
    std::lock_guard lock(m_scheduleMutex);
    QList<UserNotification> out;
    for (const auto& s : m_scheduled) {
        UserNotification n = s->notification;
        // Callers get the next showing, which for a repeating or zone-moved entry differs from the
        // time originally asked for.
        n.deliveryTime = s->due;
        out << n;
    }
    // QHash has no stable order, so the identifier breaks ties to keep the list the same between
    // calls.
    std::sort(out.begin(), out.end(), [](const UserNotification& a, const UserNotification& b) {
        return a.deliveryTime != b.deliveryTime ? a.deliveryTime < b.deliveryTime : a.identifier < b.identifier;
    });
    return out;
}

int UserNotificationCenter::scheduledNotificationCount() const
{
    std::lock_guard lock(m_scheduleMutex);
    return int(m_scheduled.size());
}

void UserNotificationCenter::removeScheduledNotification(const QString& identifier)
{
    {
        std::lock_guard lock(m_scheduleMutex);
        if (!m_scheduled.remove(identifier))
            return;
        saveScheduleLocked();
    }
    requestRearm();
}

void UserNotificationCenter::removeAllScheduledNotifications()
{
    {
        std::lock_guard lock(m_scheduleMutex);
        if (m_scheduled.isEmpty())
            return;
        m_scheduled.clear();
        saveScheduleLocked();
    }
    requestRearm();
}

void UserNotificationCenter::resetSchedule()
{
    std::lock_guard lock(m_scheduleMutex);
    m_scheduled.clear();
    m_delivered.clear();
    m_schedulePath.clear();
    m_damaged = false;
    // The timer belongs to the centre's thread while this may run on another, so the stop is
    // queued there.
    if (m_wait)
        QMetaObject::invokeMethod(m_wait, &WallClockTimer::stop, Qt::QueuedConnection);
}

void UserNotificationCenter::stopRepeating(const QString& identifier)
{
    std::lock_guard lock(m_scheduleMutex);
    const auto it = m_scheduled.constFind(identifier);
    // An entry not yet shown is kept: the user's answer concerns an earlier showing, not one newly
    // scheduled under the same identifier. The wait needs no re-arm, since deliverDueNotifications
    // finds nothing due and re-arms by itself.
    if (it == m_scheduled.constEnd() || !(*it)->shown)
        return;
    m_scheduled.erase(it);
    saveScheduleLocked();
}

void UserNotificationCenter::timeZoneDidChange(const QString& zoneId)
{
    // Refused up front, because momentForFloatingTime would hand back the floating value as if it
    // were a real moment.
    if (!QTimeZone(zoneId.toUtf8()).isValid()) {
        qWarning().noquote() << "User notifications: unknown time zone" << zoneId << "ignored";
        return;
    }
    {
        std::lock_guard lock(m_scheduleMutex);
        bool moved = false;
        for (auto& s : m_scheduled) {
            if (s->notification.deliveryTimeZone.isEmpty() || isNoDate(s->floating))
                continue;
            s->notification.deliveryTimeZone = zoneId;
            // A repeating entry already being shown keeps its minute rhythm; moving it by hours
            // would silence it or make it overdue. It still takes the new zone's name.
            if (!s->shown)
                s->due = momentForFloatingTime(zoneId, s->floating);
            moved = true;
        }
        if (moved)
            saveScheduleLocked();
    }
    requestRearm();
}

void UserNotificationCenter::watchSystemChanges(QDBusConnection systemBus)
{
    if (QThread::currentThread() != thread()) {
        // Blocks until the watcher is set up on the centre's thread, so that thread must be
        // running its event loop and must not be waiting for the caller.
        QMetaObject::invokeMethod(this, [this, systemBus] { watchSystemChanges(systemBus); }, Qt::BlockingQueuedConnection);
        return;
    }
    // Deleting the old watcher also drops its connections, so calling this again does not handle a
    // signal twice.
    delete m_watcher;
    m_watcher = new SystemChangeWatcher(this);
    connect(m_watcher, &SystemChangeWatcher::zoneChanged, this, &UserNotificationCenter::timeZoneDidChange);
    connect(m_watcher, &SystemChangeWatcher::clockChanged, this, &UserNotificationCenter::deliverDueNotifications);
    connect(m_watcher, &SystemChangeWatcher::resumed, this, &UserNotificationCenter::deliverDueNotifications);
    m_watcher->start(systemBus);
}

void UserNotificationCenter::requestRearm()
{
    // Queued so that any thread may ask. Several requests in a row are harmless, because rearm
    // works from the schedule as it is when it runs.
    QMetaObject::invokeMethod(this, [this] { rearm(); }, Qt::QueuedConnection);
}

void UserNotificationCenter::rearm()
{
    TimeValue earliest = noDateTime;
    {
        std::lock_guard lock(m_scheduleMutex);
        for (const auto& s : std::as_const(m_scheduled))
            earliest = std::min(earliest, s->due);
    }
    if (!m_wait)
        m_wait = new WallClockTimer(this);
    // Nothing is waiting, so a wait left from a removed entry is cancelled.
    if (isNoDate(earliest)) {
        m_wait->stop();
        return;
    }
    m_wait->start(earliest, [this] { deliverDueNotifications(); });
}

// Takes one entry per pass and looks at the schedule afresh each time, so entries added or removed
// during a showing are respected. The lock is released before deliverNotification, since the mutex
// is not recursive and code reached from there may call the schedule methods.
void UserNotificationCenter::deliverDueNotifications()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this] { deliverDueNotifications(); }, Qt::QueuedConnection);
        return;
    }
    for (;;) {
        // Phase 1: take the earliest due entry off the schedule (or move a repeating one on) and
        // record the delivery, in one write.
        const TimeValue now = Clock::now();
        UserNotification n;
        TimeValue due = noDateTime;
        {
            std::lock_guard lock(m_scheduleMutex);
            std::shared_ptr<Scheduled> next;
            for (const auto& s : std::as_const(m_scheduled))
                if (s->due <= now
                    && (!next || s->due < next->due || (s->due == next->due && s->notification.identifier < next->notification.identifier)))
                    next = s;
            if (!next)
                break;
            n = next->notification;
            due = next->due;
            if (n.repeatsEveryMinute) {
                next->shown = true;
                // Counts from now, so minutes missed during a sleep are not replayed: due 100 with
                // now 1000 gives 1060, not 160. The new due lies past now, so the loop does not
                // pick the entry again at once.
                next->due = std::max(due + kRepeatInterval, now + kRepeatInterval);
            } else {
                m_scheduled.remove(n.identifier);
            }
            // Records the time asked for rather than due, because that is what a repeated
            // scheduling request will carry.
            if (!next->shown || !m_delivered.contains(n.identifier))
                m_delivered.insert(n.identifier, n.deliveryTime);
            saveScheduleLocked();
        }
        // Phase 2: show it.
        if (now - due > kLateAfter)
            qInfo().noquote() << "User notifications:" << n.identifier << "is late by" << qint64(now - due) << "s; shown now";
        // Changed only after the delivery is recorded, so the shown copy carries the moment of
        // this particular showing.
        n.deliveryTime = due;
        deliverNotification(n);
    }
    rearm();
}

} // namespace platform
