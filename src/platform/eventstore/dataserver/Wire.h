#pragma once
// What the helper and the calendar agent say to each other over their socket: frames of a 32-bit
// length (host order: both ends are the same machine and build) and a QDataStream body.
//
//   helper -> agent  Request: kind, call number, store handle, method, the method's arguments
//   agent -> helper  Reply:   kind, call number, the method's answer
//                    Changed: kind, store handle (the store's changed())
//
// Every value goes through put()/get() below; a get() past the end or of a bad value leaves the
// stream's status set, which the reader checks once per frame.
#include "platform/eventstore/dataserver/StoreTypes.h"
#include "platform/systemcalendar/EKEvent.h"
#include "platform/systemcalendar/EKReminder.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace platform::eventstore::wire {

enum class FrameKind : quint8 { Request = 1, Reply = 2, Changed = 3 };

// Each call with how it is ordered among the calls of its store: Free calls only read and may
// run beside each other; an InOrder call (a write or a setting) takes effect after every call sent
// before it and before every call sent after it.
#define KR_AGENT_CALLS(X)                                                                                                                  \
    X(MakeStore, InOrder) /* (bool watch, QStringList userAddresses) */                                                                    \
    X(DropStore, InOrder)                                                                                                                  \
    X(Open, Free)                                                                                                                          \
    X(Error, Free)                                                                                                                         \
    X(CalendarsForEntityType, Free)                                                                                                        \
    X(CalendarWithIdentifier, Free)                                                                                                        \
    X(SaveCalendar, InOrder)                                                                                                               \
    X(RemoveCalendar, InOrder)                                                                                                             \
    X(Commit, InOrder)                                                                                                                     \
    X(Reset, InOrder)                                                                                                                      \
    X(PendingWriteCount, Free)                                                                                                             \
    X(EventsMatching, Free)                                                                                                                \
    X(CalendarItemWithIdentifier, Free)                                                                                                    \
    X(RefreshEvent, Free)                                                                                                                  \
    X(SaveEvent, InOrder)                                                                                                                  \
    X(RemoveEvent, InOrder)                                                                                                                \
    X(RefreshSources, InOrder)                                                                                                             \
    X(SetCurrentUserAddresses, InOrder)                                                                                                    \
    X(RemindersMatching, Free)                                                                                                             \
    X(ReminderWithIdentifier, Free)                                                                                                        \
    X(DefaultCalendarForNewReminders, Free)                                                                                                \
    X(SaveReminder, InOrder)                                                                                                               \
    X(RemoveReminder, InOrder)                                                                                                             \
    X(HoldsItem, Free)

enum class Order : quint8 { Free, InOrder };

enum class Method : quint16 {
    None = 0,
#define KR_AGENT_METHOD(name, order) name,
    KR_AGENT_CALLS(KR_AGENT_METHOD)
#undef KR_AGENT_METHOD
};

constexpr Order callOrder(Method method)
{
    switch (method) {
#define KR_AGENT_ORDER(name, order)                                                                                                        \
    case Method::name:                                                                                                                     \
        return Order::order;
        KR_AGENT_CALLS(KR_AGENT_ORDER)
#undef KR_AGENT_ORDER
    case Method::None:
        break;
    }
    return Order::InOrder;
}

// Frames larger than this are refused by both ends: a stream out of step is an error, never an
// allocation of whatever its next four bytes say.
constexpr quint32 kMaxFrameBytes = 256u * 1024 * 1024;
constexpr int kStreamVersion = QDataStream::Qt_6_4;

// Writes one frame; false when the peer is gone.
bool writeFrame(int fd, const QByteArray& body);
// Reads one frame; nullopt at the end of the stream, on an error or an oversized frame.
std::optional<QByteArray> readFrame(int fd);

// A body being written.
class Writer {
public:
    Writer() : m_stream(&m_bytes, QIODevice::WriteOnly) { m_stream.setVersion(kStreamVersion); }
    QDataStream& stream() { return m_stream; }
    QByteArray bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
    QDataStream m_stream;
};

// A body being read.
class Reader {
public:
    explicit Reader(QByteArray bytes) : m_bytes(std::move(bytes)), m_stream(m_bytes) { m_stream.setVersion(kStreamVersion); }
    QDataStream& stream() { return m_stream; }
    bool ok() const { return m_stream.status() == QDataStream::Ok; }

private:
    QByteArray m_bytes;
    QDataStream m_stream;
};

void put(QDataStream& s, bool v);
void put(QDataStream& s, int v);
void put(QDataStream& s, quint8 v);
void put(QDataStream& s, quint16 v);
void put(QDataStream& s, quint32 v);
void put(QDataStream& s, quint64 v);
void put(QDataStream& s, qint64 v);
void put(QDataStream& s, double v);
void put(QDataStream& s, const QString& v);
void put(QDataStream& s, const QColor& v);
void put(QDataStream& s, const Calendar& v);
void put(QDataStream& s, const EKParticipant& v);
void put(QDataStream& s, const EKStructuredLocation& v);
void put(QDataStream& s, const EKAlarm& v);
void put(QDataStream& s, const EKRecurrenceDayOfWeek& v);
void put(QDataStream& s, const EKRecurrenceEnd& v);
void put(QDataStream& s, const EKRecurrenceRule& v);
void put(QDataStream& s, const EKDateComponents& v);
void put(QDataStream& s, const EKEvent& v);
void put(QDataStream& s, const EKReminder& v);

void get(QDataStream& s, bool& v);
void get(QDataStream& s, int& v);
void get(QDataStream& s, quint8& v);
void get(QDataStream& s, quint16& v);
void get(QDataStream& s, quint32& v);
void get(QDataStream& s, quint64& v);
void get(QDataStream& s, qint64& v);
void get(QDataStream& s, double& v);
void get(QDataStream& s, QString& v);
void get(QDataStream& s, QColor& v);
void get(QDataStream& s, Calendar& v);
void get(QDataStream& s, EKParticipant& v);
void get(QDataStream& s, EKStructuredLocation& v);
void get(QDataStream& s, EKAlarm& v);
void get(QDataStream& s, EKRecurrenceDayOfWeek& v);
void get(QDataStream& s, EKRecurrenceEnd& v);
void get(QDataStream& s, EKRecurrenceRule& v);
void get(QDataStream& s, EKDateComponents& v);
void get(QDataStream& s, EKEvent& v);
void get(QDataStream& s, EKReminder& v);

template <class T>
void putSequence(QDataStream& s, const T& items)
{
    s << quint32(items.size());
    for (const auto& item : items)
        put(s, item);
}

template <class T>
void getSequence(QDataStream& s, T& items)
{
    quint32 n = 0;
    s >> n;
    items.clear();
    // Each item takes at least a byte: a count beyond what is left is a corrupt frame.
    if (s.status() != QDataStream::Ok || (s.device() && qint64(n) > s.device()->bytesAvailable())) {
        s.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    for (quint32 i = 0; i < n && s.status() == QDataStream::Ok; ++i) {
        typename T::value_type item{};
        get(s, item);
        items.push_back(std::move(item));
    }
}

template <class T>
void put(QDataStream& s, const std::vector<T>& v) { putSequence(s, v); }
template <class T>
void put(QDataStream& s, const QList<T>& v) { putSequence(s, v); }
template <class T>
void get(QDataStream& s, std::vector<T>& v) { getSequence(s, v); }
template <class T>
void get(QDataStream& s, QList<T>& v) { getSequence(s, v); }

template <class T>
void put(QDataStream& s, const std::optional<T>& v)
{
    put(s, v.has_value());
    if (v)
        put(s, *v);
}

template <class T>
void get(QDataStream& s, std::optional<T>& v)
{
    bool has = false;
    get(s, has);
    v.reset();
    if (has && s.status() == QDataStream::Ok) {
        T value{};
        get(s, value);
        v = std::move(value);
    }
}

// Every argument in order.
template <class... A>
void putAll(QDataStream& s, const A&... args)
{
    (put(s, args), ...);
}

template <class... A>
void getAll(QDataStream& s, A&... args)
{
    (get(s, args), ...);
}

} // namespace platform::eventstore::wire
