// Field bases: which fields count as changed against a stored base, in the compact form written
// now and in the map of hex digits records carry from before.
#include "sync/gcal/GoogleEventBase.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using GoogleEventBase::Fields;

namespace {
const QJsonObject kStart{{QStringLiteral("dateTime"), QStringLiteral("2026-02-01T09:00:00+01:00")},
                         {QStringLiteral("timeZone"), QStringLiteral("Europe/Berlin")}};

QJsonObject knownEvent()
{
    return {{QStringLiteral("summary"), QStringLiteral("Standup")},
            {QStringLiteral("description"), QJsonValue::Null},
            {QStringLiteral("start"), kStart},
            {QStringLiteral("recurrence"), QJsonArray{QStringLiteral("RRULE:FREQ=DAILY")}},
            {QStringLiteral("reminders"), QJsonObject{{QStringLiteral("useDefault"), true}, {QStringLiteral("minutes"), 15}}}};
}

QJsonObject with(QJsonObject event, const QString& field, const QJsonValue& value)
{
    if (value.isUndefined())
        event.remove(field);
    else
        event.insert(field, value);
    return event;
}
} // namespace

TEST(GoogleEventBase, ChangedFieldsAgainstAStoredBase)
{
    const QJsonObject known = knownEvent();
    QJsonObject movedStart = kStart;
    movedStart.insert(QStringLiteral("timeZone"), QStringLiteral("Europe/London"));
    const QJsonObject sameAsDouble{{QStringLiteral("minutes"), 15.0}, {QStringLiteral("useDefault"), true}};
    const QJsonObject swapped{{QStringLiteral("minutes"), true}, {QStringLiteral("useDefault"), 15}};
    const struct {
        const char* name;
        QJsonObject event;
        QStringList changed;
    } cases[] = {
        {"same", known, {}},
        {"absent for null", with(known, QStringLiteral("description"), QJsonValue::Undefined), {}},
        {"a field added", with(known, QStringLiteral("location"), QStringLiteral("Room 1")), {QStringLiteral("location")}},
        {"a nested value changed", with(known, QStringLiteral("start"), movedStart), {QStringLiteral("start")}},
        {"a list emptied", with(known, QStringLiteral("recurrence"), QJsonArray()), {QStringLiteral("recurrence")}},
        {"null for a value", with(known, QStringLiteral("summary"), QJsonValue::Null), {QStringLiteral("summary")}},
        {"another type", with(known, QStringLiteral("summary"), 7), {QStringLiteral("summary")}},
        {"a whole number as a double", with(known, QStringLiteral("reminders"), sameAsDouble), {}},
        {"values swapped between keys", with(known, QStringLiteral("reminders"), swapped), {QStringLiteral("reminders")}},
        {"text that looks alike", with(known, QStringLiteral("summary"), QStringLiteral("Standup ")), {QStringLiteral("summary")}},
    };
    // The stored form reads back as the base it was made from.
    const Fields base = Fields::stored(Fields::of(known).toStored());
    ASSERT_EQ(base, Fields::of(known));
    for (const auto& c : cases)
        EXPECT_EQ(base.changedFields(c.event), c.changed) << c.name;
    // No base, or one that isn't a base: every field counts as changed.
    for (const QVariant& stored : {QVariant(), QVariant(QByteArray("\x01short")), QVariant(QStringLiteral("text")), QVariant(QVariantMap())}) {
        EXPECT_TRUE(Fields::stored(stored).isEmpty());
        EXPECT_EQ(Fields::stored(stored).changedFields(known), GoogleEventBase::trackedFields());
    }
}

TEST(GoogleEventBase, BasesStoredBeforeAreComparedAsTheyWereWritten)
{
    // As records written before carry them: 16 hex digits of a SHA-1 over "[value]", "" for none.
    const QVariantMap legacy{{QStringLiteral("summary"), QStringLiteral("f8cdc0cc59edf45e")},
                             {QStringLiteral("description"), QString()},
                             {QStringLiteral("start"), QStringLiteral("855a405fc17bcf9f")},
                             {QStringLiteral("recurrence"), QStringLiteral("4f8516289e2a3cca")},
                             {QStringLiteral("location"), QString()}};
    const Fields base = Fields::stored(legacy);
    ASSERT_FALSE(base.isEmpty());
    QJsonObject event = knownEvent();
    event.remove(QStringLiteral("reminders"));
    // Fields the old map has no entry for count as changed.
    const QStringList missing{QStringLiteral("end"), QStringLiteral("status"), QStringLiteral("transparency"), QStringLiteral("visibility"),
                              QStringLiteral("attendees"), QStringLiteral("reminders"), QStringLiteral("extendedProperties")};
    EXPECT_EQ(base.changedFields(event), missing);
    EXPECT_EQ(base.changedFields(with(event, QStringLiteral("summary"), QStringLiteral("Retro"))), QStringList{QStringLiteral("summary")} + missing);
    EXPECT_TRUE(base.hadValue(QStringLiteral("summary")));
    EXPECT_FALSE(base.hadValue(QStringLiteral("location")));
    EXPECT_FALSE(base.hadValue(QStringLiteral("end")));

    // A field kept from the old base in a new one still counts as changed (a merge's winning
    // field goes in the next patch); the others compare by the new hashes.
    Fields now = Fields::of(with(event, QStringLiteral("summary"), QStringLiteral("Retro")));
    now.takeField(QStringLiteral("summary"), base);
    const Fields reread = Fields::stored(now.toStored());
    EXPECT_EQ(reread.changedFields(with(event, QStringLiteral("summary"), QStringLiteral("Retro"))), QStringList{QStringLiteral("summary")});
    EXPECT_TRUE(reread.hadValue(QStringLiteral("summary")));
}
