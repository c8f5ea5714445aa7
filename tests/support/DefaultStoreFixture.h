#pragma once
// The default store over the program's own file, emptied of the given kinds of item before each
// test, with a "Home" calendar, settings that are put back after the test and the clock restored;
// plus wall-clock times in the display zone (LocalTime.h).
#include "support/LocalTime.h"
#include "support/TestClock.h"
#include "support/Wait.h"

#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/KRCalCalendar.h"

#include <QStringList>

#include <gtest/gtest.h>

class KRCalCalendarStore;

namespace kr::test {

inline KRSharedUserDefaultsController& settings() { return KRDefaultKeys::sharedGroupDefaults(); }

class DefaultStoreFixture : public ::testing::Test {
protected:
    explicit DefaultStoreFixture(QStringList kindsToEmpty) : m_kindsToEmpty(std::move(kindsToEmpty)) {}

    // The store emptied of the kinds, then the "Home" calendar (StorePrograms.cpp).
    void SetUp() override;
    void TearDown() override
    {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it)
            settings().setObject(it.value(), it.key());
        waitFor([] { return false; }, 20);
    }
    // Runs after the items are deleted, before the calendar is made.
    virtual void storeEmptied() {}
    void save();
    void setSetting(const QString& key, const QVariant& value)
    {
        if (!m_saved.contains(key))
            m_saved.insert(key, settings().objectForKey(key));
        settings().setObject(value, key);
    }

    KRCalCalendarStore* store = nullptr;
    std::shared_ptr<KRCalCalendar> calendar;
    ClockRestorer clockRestorer;

private:
    QStringList m_kindsToEmpty;
    QVariantMap m_saved;
};

} // namespace kr::test

#include "support/QStringPrinting.h"
