/*
 * Sends and receives length-prefixed frames on a descriptor and turns protocol values into bytes
 * and back. A value passes through put() into a body that writeFrame() sends; readFrame() collects
 * a whole body before get() takes it apart, so decoding works on bytes already in memory. Nothing
 * is kept between calls: the position in the stream is the only state, so two writers, or two
 * readers, on one descriptor must not overlap.
 */
#include "calendaragent/protocol/Wire.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::eventstore::wire {

namespace {

// Moves all of the bytes with step (a send or a read), resuming after signals; false when the
// peer is gone or an error came first.
template <class Step>
bool transferAll(char* data, size_t size, Step step)
{
    while (size > 0) {
        const ssize_t n = step(data, size);
        // The signal came before any byte moved, so the same step is repeated with data and size
        // unchanged.
        if (n < 0 && errno == EINTR)
            continue;
        // Zero ends the transfer too: read() returns it once the peer has closed, and trying again
        // would loop forever.
        if (n <= 0)
            return false;
        // A step may move less than asked: with 10 bytes left and 4 moved, the next one starts 4
        // further on and asks for 6.
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool writeAll(int fd, const char* data, size_t size)
{
    // A peer that is gone is an error here, not a SIGPIPE that ends the program.
    return transferAll(const_cast<char*>(data), size, [fd](char* at, size_t left) { return ::send(fd, at, left, MSG_NOSIGNAL); });
}

bool readAll(int fd, char* data, size_t size)
{
    return transferAll(data, size, [fd](char* at, size_t left) { return ::read(fd, at, left); });
}

} // namespace

bool writeFrame(int fd, const QByteArray& body)
{
    // Compared in 64 bits before the narrowing below: a body of 4 GiB + 5 bytes would otherwise
    // pass as 5. A refused body puts nothing on the socket, so the stream stays in step.
    if (quint64(body.size()) > kMaxFrameBytes)
        return false;
    const quint32 size = quint32(body.size());
    // One write for small frames: the length and body don't go out as two segments.
    QByteArray frame(reinterpret_cast<const char*>(&size), sizeof size);
    // The length counts the body alone: a 10-byte body goes out as 14 bytes.
    frame += body;
    // After a failure part of the frame may already be out, so the descriptor can't carry another
    // frame in step.
    return writeAll(fd, frame.constData(), size_t(frame.size()));
}

std::optional<QByteArray> readFrame(int fd)
{
    quint32 size = 0;
    // The limit is checked before the allocation. An oversized body stays unread, so the next call
    // would take its first bytes for a length: the caller has to give up the connection.
    if (!readAll(fd, reinterpret_cast<char*>(&size), sizeof size) || size > kMaxFrameBytes)
        return std::nullopt;
    QByteArray body(qsizetype(size), Qt::Uninitialized);
    // With a size of 0 this succeeds without reading, so an empty frame gives an empty array, not
    // nullopt.
    if (!readAll(fd, body.data(), size))
        return std::nullopt;
    return body;
}

void put(QDataStream& s, bool v) { s << v; }
void put(QDataStream& s, int v) { s << qint32(v); }
void put(QDataStream& s, quint8 v) { s << v; }
void put(QDataStream& s, quint16 v) { s << v; }
void put(QDataStream& s, quint32 v) { s << v; }
void put(QDataStream& s, quint64 v) { s << v; }
void put(QDataStream& s, qint64 v) { s << v; }
void put(QDataStream& s, double v) { s << v; }
// QDataStream marks a null string with a length of its own, so null and empty strings stay
// distinct.
void put(QDataStream& s, const QString& v) { s << v; }

void get(QDataStream& s, bool& v) { s >> v; }
void get(QDataStream& s, int& v)
{
    qint32 x = 0;
    s >> x;
    v = x;
}
void get(QDataStream& s, quint8& v) { s >> v; }
void get(QDataStream& s, quint16& v) { s >> v; }
void get(QDataStream& s, quint32& v) { s >> v; }
void get(QDataStream& s, quint64& v) { s >> v; }
void get(QDataStream& s, qint64& v) { s >> v; }
void get(QDataStream& s, double& v) { s >> v; }
void get(QDataStream& s, QString& v) { s >> v; }

// Each struct is its fields in declaration order, the same list for both directions.
#define KR_WIRE_STRUCT(Type, ...)                                                                                                          \
    void put(QDataStream& s, const Type& v) { putAll(s, __VA_ARGS__); }                                                                     \
    void get(QDataStream& s, Type& v) { getAll(s, __VA_ARGS__); }

// No field is named or tagged on the wire, so only the order in these lists tells the values
// apart. A member missing from its list isn't carried, and no error shows it. Nested structs,
// lists and optionals go through their own overloads.
KR_WIRE_STRUCT(EKParticipant, v.type, v.url, v.name, v.participantStatus, v.isCurrentUser)
KR_WIRE_STRUCT(EKStructuredLocation, v.title, v.radius, v.latitude, v.longitude)
KR_WIRE_STRUCT(EKAlarm, v.relativeOffset, v.absoluteDate, v.structuredLocation, v.proximity)
KR_WIRE_STRUCT(EKRecurrenceDayOfWeek, v.dayOfTheWeek, v.weekNumber)
KR_WIRE_STRUCT(EKRecurrenceEnd, v.endDate, v.occurrenceCount)
KR_WIRE_STRUCT(EKRecurrenceRule, v.frequency, v.interval, v.firstDayOfTheWeek, v.daysOfTheWeek, v.daysOfTheMonth, v.monthsOfTheYear,
               v.weeksOfTheYear, v.daysOfTheYear, v.setPositions, v.recurrenceEnd)
KR_WIRE_STRUCT(EKDateComponents, v.year, v.month, v.day, v.hour, v.minute, v.second, v.timeZone)
KR_WIRE_STRUCT(EKEvent, v.calendarItemIdentifier, v.eventIdentifier, v.externalIdentifier, v.calendarIdentifier, v.recurrenceId,
               v.occurrenceDate, v.title, v.startDate, v.endDate, v.isAllDay, v.timeZone, v.location, v.notes, v.url, v.status,
               v.availability, v.lastModifiedDate, v.organizer, v.attendees, v.alarms, v.recurrenceRules, v.isDetached)
KR_WIRE_STRUCT(EKReminder, v.calendarItemIdentifier, v.calendarItemExternalIdentifier, v.calendarIdentifier, v.sourceType, v.title,
               v.notes, v.startDateComponents, v.dueDateComponents, v.completed, v.completionDate, v.priority, v.alarms,
               v.recurrenceRules, v.lastModifiedDate)

#undef KR_WIRE_STRUCT

void put(QDataStream& s, const Calendar& v)
{
    // The entity type travels as an int; get() must read an int at this same place, or every later
    // field shifts.
    putAll(s, v.calendarIdentifier, v.title, v.color, int(v.entityType), v.sourceType, v.sourceTitle, v.sourceIdentifier,
           v.allowsContentModifications, v.immutable);
}

void get(QDataStream& s, Calendar& v)
{
    int entityType = 0;
    getAll(s, v.calendarIdentifier, v.title, v.color, entityType, v.sourceType, v.sourceTitle, v.sourceIdentifier,
           v.allowsContentModifications, v.immutable);
    // A number that isn't Reminder becomes Event without marking the stream as bad.
    v.entityType = entityType == int(EntityType::Reminder) ? EntityType::Reminder : EntityType::Event;
}

} // namespace platform::eventstore::wire
