#pragma once
// The system calendar store: the desktop's calendar data server seen through the calls the
// bridge makes. Calendars are the registry's sources with the calendar extension (reminder
// lists: the task-list extension); a calendar is a value copied out of its source, written back
// with saveCalendar.
//
// The data server has no batches: a write with commit off waits in this object until commit()
// and reset() drops it. Access is always granted (status 3).
//
// Thread rules: make the store on the main thread (the registry delivers its signals to the
// main context, which the Qt event loop runs); changed() is emitted on the main thread. Reads
// and writes may come from any thread; m_pendingMutex guards the pending writes.
#include <QColor>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::eventstore {

enum class EntityType { Event = 0, Reminder = 1 };

// Kinds of account a calendar belongs to.
enum SourceType : int {
    SourceTypeLocal = 0,
    SourceTypeExchange = 1,
    SourceTypeCalDAV = 2,
    SourceTypeMobileMe = 3,
    SourceTypeSubscribed = 4,
    SourceTypeBirthdays = 5,
};

enum AuthorizationStatus : int { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

struct Calendar {
    QString calendarIdentifier; // the source's UID; empty for a calendar not saved yet
    QString title;
    QColor color; // black when the source has none or it doesn't parse
    EntityType entityType = EntityType::Event;
    int sourceType = SourceTypeLocal;
    QString sourceTitle;      // the account's (parent source's) name, or empty
    QString sourceIdentifier; // the account's UID, or empty
    bool allowsContentModifications = true;
    bool immutable = false; // the source itself (title) can't be written

    bool operator==(const Calendar&) const = default;
};

class EventStore : public QObject {
    Q_OBJECT
public:
    static int authorizationStatusForEntityType(EntityType) { return Authorized; }

    explicit EventStore(QObject* parent = nullptr);
    ~EventStore() override;

    // Empty while the registry answers, else why not (then every list is empty).
    QString error() const { return m_error; }

    void requestAccessToEntityType(EntityType type, const std::function<void(bool granted, const QString& error)>& completion);

    // The enabled calendars of that kind, in the registry's order.
    QList<Calendar> calendarsForEntityType(EntityType type) const;
    std::optional<Calendar> calendarWithIdentifier(const QString& identifier) const;
    // A new local calendar, not saved yet.
    static Calendar calendarForEntityType(EntityType type);

    // Writes title (unless immutable) and colour; a new calendar gets its identifier here, also
    // with commit off. False with a one-line error when the source is gone or can't be written.
    bool saveCalendar(Calendar& calendar, bool commit, QString* error = nullptr);
    bool removeCalendar(const QString& identifier, QString* error = nullptr);
    // Writes what waits; false with the first error (the rest are still written).
    bool commit(QString* error = nullptr);
    // Drops what waits.
    void reset();
    int pendingWriteCount() const;

signals:
    // Any source of a calendar or reminder list was added, changed or removed, or an event or task
    // in one changed, by any process (one client view per open source).
    void changed();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    QString m_error;
    mutable std::mutex m_pendingMutex;
    std::vector<Calendar> m_pending; // guarded by m_pendingMutex
};

} // namespace platform::eventstore
