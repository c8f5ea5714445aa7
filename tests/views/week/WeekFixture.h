#pragma once
// Shared helpers of the week view tests: wall-clock times in the display zone, view items made
// from dictionaries, settings written through the shared store and a main loop to spin.
#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "viewobjects/VQCalendarItem.h"

// Also gives test failures the text of strings (PrintTo).
#include "support/DefaultStoreFixture.h"
#include "support/LocalTime.h"
#include "support/TestClock.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QUuid>

#include <gtest/gtest.h>

#include <unicode/gregocal.h>

#include <functional>

namespace weektest {

// Runs the main loop for a while (queued settings blocks run from it).
inline void spin(int ms = 30)
{
    kr::test::waitFor([] { return false; }, ms);
}

using kr::test::local;

inline KRSharedUserDefaultsController& settings() { return KRDefaultKeys::sharedGroupDefaults(); }

// Puts back every setting a test wrote.
class SettingsRestorer {
public:
    ~SettingsRestorer()
    {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it)
            settings().setObject(it.value(), it.key());
    }
    void set(const QString& key, const QVariant& value)
    {
        if (!m_saved.contains(key))
            m_saved.insert(key, settings().objectForKey(key));
        settings().setObject(value, key);
    }

private:
    QVariantMap m_saved;
};

struct ItemValues {
    QString title;
    platform::TimeValue start = platform::noDateTime;
    platform::TimeValue end = platform::noDateTime;
    bool allDay = false;
    QString kind = kKRCalEventClass;
    bool startTimed = true;
    bool dueTimed = true;
    platform::TimeValue completed = platform::noDateTime;
};

// A view item with an identity of its own.
inline std::shared_ptr<VQCalendarItem> makeItem(const ItemValues& s)
{
    QVariantMap d{{vqkeys::objectType, s.kind}, {vqkeys::title, s.title}, {vqkeys::isAllDay, s.allDay}};
    d.insert(vqkeys::corvaneID, QVariant::fromValue(CorvaneID::initWithUUID(QUuid::createUuid())));
    if (!platform::isNoDate(s.start))
        d.insert(vqkeys::startDateInternal, s.start);
    if (!platform::isNoDate(s.end))
        d.insert(vqkeys::endDateInternal, s.end);
    if (!platform::isNoDate(s.completed))
        d.insert(vqkeys::completedDate, s.completed);
    if (s.kind == kKRCalTaskClass) {
        d.insert(vqkeys::startDateIncludesTimeInteger, s.startTimed);
        d.insert(vqkeys::dueDateIncludesTime, s.dueTimed);
    }
    if (s.kind == kKRCalEventClass && !s.allDay && !platform::isNoDate(s.start) && !platform::isNoDate(s.end))
        d.insert(vqkeys::isAllDayOrMultiDay, !isSameDayInDefaultTimeZone(s.start, s.end - 1));
    else if (s.allDay)
        d.insert(vqkeys::isAllDayOrMultiDay, true);
    return VQCalendarItem::initWithItemDictionary(d);
}

inline std::shared_ptr<VQCalendarItem> event(const QString& title, platform::TimeValue start, platform::TimeValue end, bool allDay = false)
{
    return makeItem({.title = title, .start = start, .end = end, .allDay = allDay});
}

} // namespace weektest

