/*
 * Pins the clock and the display zone for the length of one test and puts both back afterwards.
 * The zone is held twice, in the shared setting for the code under test and in m_zone for the Qt
 * conversions, and useZone keeps the two in step. Times written as text are read in the zone
 * current at that moment, so a test picks its zone first and then its "now".
 */
#pragma once
// A fixed "now" and display zone for parser tests, with local times read through Qt's own zone
// data (an oracle independent of the ICU calendars the parsers use), and the comparison of a
// parse-result dictionary against an expected one written as JSON.
#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "language/NLParser.h"
#include "platform/time/Clock.h"

#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

// The base is a parameter so that the same clock and zone can be laid over another fixture, as the
// item tests do with ModelFixture. A subclass with its own SetUp or TearDown must call the ones
// here.
template <class Base = ::testing::Test> class LanguageFixtureOn : public Base {
protected:
    void SetUp() override
    {
        Base::SetUp();
        // This must be read before useZone overwrites the setting, or TearDown would restore the
        // test's zone.
        m_savedZone = KRDefaultKeys::sharedGroupDefaults().objectForKey(QStringLiteral("KRTimeZoneSupport"));
        useZone(QStringLiteral("America/New_York"));
        setNow(QStringLiteral("2026-12-16 10:00")); // a Wednesday
    }
    void TearDown() override
    {
        platform::Clock::useSystemTime();
        KRDefaultKeys::sharedGroupDefaults().setObject(m_savedZone, QStringLiteral("KRTimeZoneSupport"));
        resetDefaultTimeZone();
        Base::TearDown();
    }

    // The reset has to follow the change of the setting, so that the default zone is worked out
    // from the new value. The clock keeps its instant: 10:00 in New York becomes 16:00 after a
    // switch to Berlin in December, until setNow is called again.
    void useZone(const QString& zone)
    {
        m_zone = zone;
        KRDefaultKeys::sharedGroupDefaults().setObject(zone, QStringLiteral("KRTimeZoneSupport"));
        resetDefaultTimeZone();
    }
    void setNow(const QString& local) { platform::Clock::set(local_(local)); }

    // "yyyy-MM-dd HH:mm" in the current zone.
    platform::TimeValue local_(const QString& text) const
    {
        QDateTime dt = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm"));
        // Setting the zone keeps the written date and hour and changes the instant they stand for,
        // which is the reading wanted here.
        dt.setTimeZone(QTimeZone(m_zone.toUtf8()));
        EXPECT_TRUE(dt.isValid()) << text.toStdString();
        return platform::fromUnixSeconds(double(dt.toSecsSinceEpoch()));
    }
    QString localText(platform::TimeValue t) const
    {
        return QDateTime::fromSecsSinceEpoch(qint64(platform::toUnixSeconds(t)), QTimeZone(m_zone.toUtf8()))
            .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    }

    // Every expected key with its value, and no other key. Dates are local "yyyy-MM-dd HH:mm",
    // lengths objects of their fields.
    void expectResult(const QVariantMap& result, const QJsonObject& expected) const
    {
        QStringList got = result.keys();
        QStringList want = expected.keys();
        got.sort();
        want.sort();
        EXPECT_EQ(got.join(u' ').toStdString(), want.join(u' ').toStdString());
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            const QString& key = it.key();
            const QVariant value = result.value(key);
            SCOPED_TRACE(key.toStdString());
            // "startDateHasTime" does not end in "Date", so the time flags fall through to the
            // boolean branch.
            if (key.endsWith(QLatin1String("Date"))) {
                EXPECT_EQ(localText(value.toDouble()).toStdString(), it.value().toString().toStdString());
            } else if (key == nlkeys::duration) {
                EXPECT_EQ(value.value<NLDateComponents>().description().toStdString(), lengthText(it.value().toObject()).toStdString());
            } else if (it.value().isBool()) {
                EXPECT_EQ(value.toBool(), it.value().toBool());
            } else if (it.value().isDouble()) {
                EXPECT_EQ(value.toInt(), it.value().toInt());
            } else {
                EXPECT_EQ(value.toString().toStdString(), it.value().toString().toStdString());
            }
        }
    }

    // The expected length goes through the same description() as the parsed one, so the two texts
    // compare field by field. Fields missing from the JSON stay unset, which is not the same as 0.
    static QString lengthText(const QJsonObject& fields)
    {
        NLDateComponents c;
        const std::pair<std::optional<int>*, const char*> names[] = {{&c.second, "second"}, {&c.minute, "minute"}, {&c.hour, "hour"},
                                                                     {&c.day, "day"}, {&c.weekOfMonth, "weekOfMonth"},
                                                                     {&c.month, "month"}, {&c.year, "year"}};
        for (const auto& [field, name] : names)
            if (fields.contains(QLatin1String(name)))
                *field = fields.value(QLatin1String(name)).toInt();
        return c.description();
    }

    QString m_zone;
    QVariant m_savedZone;
};

using LanguageFixture = LanguageFixtureOn<>;
