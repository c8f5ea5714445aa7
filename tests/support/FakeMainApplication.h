#pragma once
// A stand-in for the main application on the bus: it owns "com.trelmont.corvane", accepts any
// method on any interface at "/com/trelmont/corvane" (and paths below it), records each call and
// answers as the test scripted: given values, a D-Bus error, or by default an empty reply.
//
// Thread rules: see BusService. Scripting and records from any thread; a script set before the
// call it answers (scripts are read as the call arrives, on the service thread).
#include "support/BusService.h"
#include "support/Wait.h"

#include <QHash>
#include <QMutex>

namespace kr::test {

class FakeMainApplication : public BusService {
public:
    static constexpr const char* kService = "com.trelmont.corvane";
    static constexpr const char* kPath = "/com/trelmont/corvane";

    FakeMainApplication();
    ~FakeMainApplication() override;

    // Calls of member (on any interface) are answered with values from now on.
    void replyWith(const QString& member, const QVariantList& values);
    // Calls of member are answered with the D-Bus error errorName from now on.
    void failWith(const QString& member, const QString& errorName, const QString& message);

    // Every call so far, arguments made plain (plainDBusValue).
    QList<RecordedCall> calls() const;
    QList<RecordedCall> calls(const QString& member) const;
    bool waitForCalls(int count, int timeoutMs = kDefaultWaitMs) const;

    struct Answer {
        QVariantList values;
        QString errorName; // set: answer with this error
        QString errorMessage;
    };
    // Called by the exported object on the service thread: records the call, returns the answer.
    Answer recordCall(const RecordedCall& call);

protected:
    bool exportObjects(QDBusConnection& bus) override;

private:
    mutable QMutex m_mutex;
    QList<RecordedCall> m_calls;     // guarded by m_mutex
    QHash<QString, Answer> m_answers; // by member; guarded by m_mutex
};

} // namespace kr::test
