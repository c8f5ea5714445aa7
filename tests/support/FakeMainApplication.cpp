/*
 * Records whatever method calls reach the fake main application and replies from a script kept by
 * member name. AnyMemberObject flattens the arguments on the service thread, then recordCall
 * stores the call and looks up its answer under one lock. Tests write the script and read the
 * calls through the same mutex.
 */
#include "support/FakeMainApplication.h"

#include <QDBusMessage>
#include <QDBusVirtualObject>

namespace kr::test {

namespace {

// Takes every member: the interfaces the helper calls on the main application are the code under
// test's business, not this fake's.
class AnyMemberObject : public QDBusVirtualObject {
public:
    explicit AnyMemberObject(FakeMainApplication* service) : m_service(service) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        QVariantList arguments;
        for (const QVariant& a : message.arguments())
            arguments.append(plainDBusValue(a));
        const auto answer =
            m_service->recordCall({message.path(), message.interface(), message.member(), arguments});
        // A caller that asked for no reply gets none, though its call is recorded all the same. A
        // non-empty errorName is what turns the reply into an error.
        if (message.isReplyRequired()) {
            connection.send(answer.errorName.isEmpty() ? message.createReply(answer.values)
                                                       : message.createErrorReply(answer.errorName, answer.errorMessage));
        }
        return true;
    }

private:
    FakeMainApplication* m_service;
};

} // namespace

FakeMainApplication::FakeMainApplication() : BusService(QString::fromLatin1(kService)) {}

FakeMainApplication::~FakeMainApplication()
{
    stop();
}

bool FakeMainApplication::exportObjects(QDBusConnection& bus)
{
    auto* object = new AnyMemberObject(this);
    adopt(object);
    return bus.registerVirtualObject(QString::fromLatin1(kPath), object, QDBusConnection::SubPath);
}

void FakeMainApplication::replyWith(const QString& member, const QVariantList& values)
{
    QMutexLocker lock(&m_mutex);
    // Replaces any earlier script for this member, including an error set by failWith.
    m_answers.insert(member, {values, {}, {}});
}

void FakeMainApplication::failWith(const QString& member, const QString& errorName, const QString& message)
{
    QMutexLocker lock(&m_mutex);
    // An empty errorName here would produce an ordinary empty reply, since the name alone marks an
    // error.
    m_answers.insert(member, {{}, errorName, message});
}

FakeMainApplication::Answer FakeMainApplication::recordCall(const RecordedCall& call)
{
    QMutexLocker lock(&m_mutex);
    m_calls.append(call);
    // An unscripted member yields a default Answer, sent as an empty reply. The interface plays no
    // part, so equal member names on two interfaces share one answer.
    return m_answers.value(call.member);
}

QList<RecordedCall> FakeMainApplication::calls() const
{
    QMutexLocker lock(&m_mutex);
    return unsharedCopy(m_calls);
}

QList<RecordedCall> FakeMainApplication::calls(const QString& member) const
{
    QList<RecordedCall> matching;
    // Filters a copy in order of arrival, so the mutex is not held during the comparison.
    for (const RecordedCall& c : calls())
        if (c.member == member)
            matching.append(c);
    return matching;
}

bool FakeMainApplication::waitForCalls(int count, int timeoutMs) const
{
    // Counts calls of all members together, not of one.
    return waitFor([&] { return calls().size() >= count; }, timeoutMs);
}

} // namespace kr::test
