// Field hashes taken over from a known event must be the ones hashing would give.
#include "sync/gcal/GoogleEventBase.h"

#include <QJsonArray>

#include <gtest/gtest.h>

TEST(GoogleEventBase, HashesTakenFromAKnownEventMatchHashing)
{
    const QJsonObject start{{QStringLiteral("dateTime"), QStringLiteral("2026-02-01T09:00:00+01:00")},
                            {QStringLiteral("timeZone"), QStringLiteral("Europe/Berlin")}};
    const QJsonObject known{{QStringLiteral("summary"), QStringLiteral("Standup")},
                            {QStringLiteral("description"), QJsonValue::Null},
                            {QStringLiteral("start"), start},
                            {QStringLiteral("recurrence"), QJsonArray{QStringLiteral("RRULE:FREQ=DAILY")}},
                            {QStringLiteral("reminders"), QJsonObject{{QStringLiteral("useDefault"), true}}}};
    QJsonObject movedStart = start;
    movedStart.insert(QStringLiteral("timeZone"), QStringLiteral("Europe/London"));
    QJsonObject noDescription = known;
    noDescription.remove(QStringLiteral("description"));
    QJsonObject withLocation = known;
    withLocation.insert(QStringLiteral("location"), QStringLiteral("Room 1"));
    QJsonObject startMoved = known;
    startMoved.insert(QStringLiteral("start"), movedStart);
    QJsonObject ruleCleared = known;
    ruleCleared.insert(QStringLiteral("recurrence"), QJsonArray());
    QJsonObject described = known;
    described.insert(QStringLiteral("description"), QStringLiteral("notes"));
    QJsonObject retitled = known;
    retitled.insert(QStringLiteral("summary"), 7);

    const QVariantMap knownHashes = GoogleEventBase::hashes(known);
    for (const auto& [name, event] : {std::pair{"same", known}, std::pair{"absent for null", noDescription}, std::pair{"a field added", withLocation},
                                      std::pair{"a nested value changed", startMoved}, std::pair{"a list emptied", ruleCleared},
                                      std::pair{"null for a value", described}, std::pair{"another type", retitled}, std::pair{"nothing known", QJsonObject()}})
        EXPECT_EQ(GoogleEventBase::hashes(event, known, knownHashes), GoogleEventBase::hashes(event)) << name;
    // Without known hashes nothing is taken over.
    EXPECT_EQ(GoogleEventBase::hashes(startMoved, known, {}), GoogleEventBase::hashes(startMoved));
}
