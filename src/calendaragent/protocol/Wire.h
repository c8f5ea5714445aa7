#pragma once
// What the helper and the calendar agent say to each other over their socket: frames of a 32-bit
// length and a QDataStream body, both in host order (both ends are the same machine and build).
//
//   helper -> agent  Request: kind, call number, store handle, method, the method's arguments
//   agent -> helper  Reply:   kind, call number, the method's answer
//                    Changed: kind, store handle (the store's changed())
//
// Every value goes through put()/get() below; a get() past the end or of a bad value leaves the
// stream's status set, which the reader checks once per frame.
#include "calendaragent/protocol/StoreTypes.h"
#include "platform/systemcalendar/EKEvent.h"
#include "platform/systemcalendar/EKReminder.h"
#include "platform/time/TimeValue.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>
#include <QSysInfo>

#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

namespace platform::eventstore::wire {

enum class FrameKind : quint8 { Request = 1, Reply = 2, Changed = 3 };

// Every call of the protocol, declared once: its name, how it is ordered among the calls of its
// store, and its answer and arguments as a function type. The helper's stub (EventStore::ask),
// the agent's dispatch (AgentServer) and both ends' encoding are made from this table; adding a
// call is a line here and the agent's serve() for it.
//
// CalendarsForEntityType answers the list with its stamp (0 when the agent keeps no list), or no
// list when heldStamp, the stamp of the list the helper holds, still stands: no calendar was
// added, removed or changed since.
//
// Order: Free calls only read and may run beside each other; an InOrder call (a write or a
// setting) takes effect after every call sent before it and before every call sent after it.
// MakeStore and DropStore are the agent's own (no store serves them).
#define KR_AGENT_CALLS(X)                                                                                                                  \
    X(MakeStore, InOrder, Answer<>(bool watch, QStringList userAddresses))                                                                 \
    X(DropStore, InOrder, Answer<>())                                                                                                      \
    X(Open, Free, Answer<>())                                                                                                              \
    X(Error, Free, Answer<QString>())                                                                                                      \
    X(CalendarsForEntityType, Free, Answer<std::optional<QList<Calendar>>, quint64>(int entityType, quint64 heldStamp))                   \
    X(CalendarWithIdentifier, Free, Answer<std::optional<Calendar>>(QString identifier))                                                   \
    X(SaveCalendar, InOrder, Answer<bool, QString, Calendar>(Calendar calendar, bool commit))                                              \
    X(RemoveCalendar, InOrder, Answer<bool, QString>(QString identifier))                                                                  \
    X(Commit, InOrder, Answer<bool, QString>())                                                                                            \
    X(Reset, InOrder, Answer<>())                                                                                                          \
    X(PendingWriteCount, Free, Answer<int>())                                                                                              \
    X(EventsMatching, Free,                                                                                                                \
      Answer<std::optional<std::vector<EKEvent>>, QString>(platform::TimeValue start, platform::TimeValue end,                             \
                                                           std::optional<QStringList> calendars))                                          \
    X(CalendarItemWithIdentifier, Free, Answer<std::optional<EKEvent>>(QString uid))                                                       \
    X(RefreshEvent, Free, Answer<bool, EKEvent>(EKEvent event))                                                                            \
    X(SaveEvent, InOrder, Answer<bool, QString, EKEvent>(EKEvent event, int span, bool commit, QString newUid))                           \
    X(RemoveEvent, InOrder, Answer<bool, QString>(EKEvent event, int span, bool commit))                                                   \
    X(RefreshSources, InOrder, Answer<>())                                                                                                 \
    X(SetCurrentUserAddresses, InOrder, Answer<>(QStringList addresses))                                                                   \
    X(RemindersMatching, Free, Answer<std::optional<std::vector<EKReminder>>, QString>(std::optional<QStringList> lists))                  \
    X(ReminderWithIdentifier, Free, Answer<std::optional<EKReminder>>(QString uid))                                                        \
    X(DefaultCalendarForNewReminders, Free, Answer<std::optional<Calendar>>())                                                             \
    X(SaveReminder, InOrder, Answer<bool, QString, EKReminder>(EKReminder reminder, bool commit, QString newUid))                         \
    X(RemoveReminder, InOrder, Answer<bool, QString>(EKReminder reminder, bool commit))                                                    \
    X(HoldsItem, Free, Answer<std::optional<bool>, QString>(QString calendar, QString uid))                                                \
    X(HoldsOccurrence, Free,                                                                                                               \
      Answer<std::optional<bool>, QString>(QString calendar, QString uid, QString recurrenceId, platform::TimeValue at))                  \
    X(HoldsEventEdit, Free, Answer<std::optional<bool>, QString>(EKEvent event, int span))                                                 \
    X(HoldsReminderEdit, Free, Answer<std::optional<bool>, QString>(EKReminder reminder))

enum class Order : quint8 { Free, InOrder };

template <class... T>
using Answer = std::tuple<T...>;

enum class Method : quint16 {
    None = 0,
#define KR_AGENT_METHOD(name, order, ...) name,
    KR_AGENT_CALLS(KR_AGENT_METHOD)
#undef KR_AGENT_METHOD
};

// A call's types and order, from its row of the table.
template <class Signature>
struct SignatureOf;
template <class R, class... A>
struct SignatureOf<R(A...)> {
    using AnswerType = R;
    using Arguments = std::tuple<std::decay_t<A>...>;
};

template <Method M>
struct CallOf;
#define KR_AGENT_CALL_OF(callName, callOrder, ...)                                                                                         \
    template <>                                                                                                                            \
    struct CallOf<Method::callName> : SignatureOf<__VA_ARGS__> {                                                                           \
        static constexpr Order order = Order::callOrder;                                                                                   \
        static constexpr const char* name = #callName;                                                                                     \
    };
KR_AGENT_CALLS(KR_AGENT_CALL_OF)
#undef KR_AGENT_CALL_OF

constexpr Order callOrder(Method method)
{
    switch (method) {
#define KR_AGENT_ORDER(name, ...)                                                                                                          \
    case Method::name:                                                                                                                     \
        return CallOf<Method::name>::order;
        KR_AGENT_CALLS(KR_AGENT_ORDER)
#undef KR_AGENT_ORDER
    case Method::None:
        break;
    }
    return Order::InOrder;
}

// What the agent answers first in each reply, before the call's answer.
enum class ReplyStatus : quint8 { UnknownStore = 0, Answered = 1, UnreadableRequest = 2 };

// Frames larger than this are refused by both ends: a stream out of step is an error, never an
// allocation of whatever its next four bytes say.
constexpr quint32 kMaxFrameBytes = 256u * 1024 * 1024;
constexpr int kStreamVersion = QDataStream::Qt_6_4;
// Both ends are the same machine and build: the host's order spares swapping every character.
constexpr QDataStream::ByteOrder kByteOrder =
    QSysInfo::ByteOrder == QSysInfo::BigEndian ? QDataStream::BigEndian : QDataStream::LittleEndian;

// Writes one frame; false when the peer is gone.
bool writeFrame(int fd, const QByteArray& body);
// Reads one frame; nullopt at the end of the stream, on an error or an oversized frame.
std::optional<QByteArray> readFrame(int fd);

// A body being written.
class Writer {
public:
    Writer() : m_stream(&m_bytes, QIODevice::WriteOnly)
    {
        m_stream.setVersion(kStreamVersion);
        m_stream.setByteOrder(kByteOrder);
    }
    QDataStream& stream() { return m_stream; }
    QByteArray bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
    QDataStream m_stream;
};

// A body being read.
class Reader {
public:
    explicit Reader(QByteArray bytes) : m_bytes(std::move(bytes)), m_stream(m_bytes)
    {
        m_stream.setVersion(kStreamVersion);
        m_stream.setByteOrder(kByteOrder);
    }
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

template <class... T>
void put(QDataStream& s, const std::tuple<T...>& v)
{
    std::apply([&s](const T&... item) { putAll(s, item...); }, v);
}

template <class... T>
void get(QDataStream& s, std::tuple<T...>& v)
{
    std::apply([&s](T&... item) { getAll(s, item...); }, v);
}

// A call's arguments or answer as one body.
template <class T>
QByteArray encode(const T& value)
{
    Writer w;
    put(w.stream(), value);
    return w.bytes();
}

// Reads a whole body; nullopt when it doesn't read or leaves bytes over.
template <class T>
std::optional<T> decode(const QByteArray& bytes)
{
    Reader r(bytes);
    T value{};
    get(r.stream(), value);
    if (!r.ok() || !r.stream().atEnd())
        return std::nullopt;
    return value;
}

} // namespace platform::eventstore::wire
