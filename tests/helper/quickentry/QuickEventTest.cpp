// The quick event entry: a phrase becomes a detached event at the suggested time of day, fitted
// to the owner's filter, and nothing stays in the store.
#include "objectstore/ManagedObjectContext.h"
#include "services/quickentry/QuickEventViewController.h"

#include "common/date/DateFunctions.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRTag.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "viewobjects/VQCalendarItem.h"

#include <QTest>

#include <gtest/gtest.h>

using quickentry::KRDQuickEventViewController;

namespace {

class QuickEvent : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = KRCalCalendarStore::defaultCalendarStore();
        ASSERT_NE(store, nullptr);
        for (const QString& cls : {QStringLiteral("KRCalEvent"), QStringLiteral("KRTag")})
            store->deleteObjects(store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(cls, true)));
        ASSERT_FALSE(store->saveChanges().isError());
    }
    void TearDown() override { store->managedObjectContext()->rollback(); }

    // Types the phrase and presses Return; the item the completion got (none when not called).
    std::optional<std::shared_ptr<VQCalendarItem>> enter(KRDQuickEventViewController& c, const QString& phrase)
    {
        std::optional<std::shared_ptr<VQCalendarItem>> got;
        c.setCompletion([&](std::shared_ptr<VQCalendarItem> item) { got = std::move(item); });
        c.entryField()->setText(phrase);
        QTest::keyClick(c.entryField(), Qt::Key_Return);
        return got;
    }
    int storedEvents() const { return store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalEvent"))).size(); }
    std::shared_ptr<KRTag> tag(const QString& title)
    {
        auto t = store->insertNewObjectOfType<KRTag>();
        t->setTitle(title);
        return t;
    }
    std::shared_ptr<KRCalCalendar> calendar(const QString& title)
    {
        auto c = store->insertNewObjectOfType<KRCalCalendar>();
        c->setTitle(title);
        return c;
    }
    static CorvaneIDPtr id(const objectstore::ObjectPtr& o) { return CorvaneID::CorvaneIDFromObject(o); }
    static QString calendarTitle(const VQCalendarItem& item) { return item.eventDictionary().value(vqkeys::calendarTitle).toString(); }
    static platform::TimeValue date(const VQCalendarItem& item, const QString& key) { return item.eventDictionary().value(key).toDouble(); }

    // A Friday evening a few days ahead, in the display zone.
    static platform::TimeValue fridayEvening()
    {
        const platform::TimeValue now = platform::currentTime();
        platform::TimeValue t = timeByAddingDaysInTimeZone(startOfDayForTime(defaultTimeZone(), now), 1, defaultTimeZone());
        while (weekdayForTimeInTimeZone(defaultTimeZone(), t) != 6)
            t = timeByAddingDaysInTimeZone(t, 1, defaultTimeZone());
        return t + 19.5 * 3600;
    }

    KRCalCalendarStore* store = nullptr;
};

} // namespace

TEST_F(QuickEvent, PlaceholderNamesTheSuggestedTime)
{
    KRDQuickEventViewController c;
    EXPECT_EQ(c.entryField()->placeholderText(), QStringLiteral("Movie at 7pm on Friday"));
    c.setSuggestedDate(fridayEvening());
    EXPECT_EQ(c.entryField()->placeholderText(), QStringLiteral("Movie at 7:30PM on Friday"));
}

TEST_F(QuickEvent, ThePhraseKeepsItsDayAndLengthAtTheSuggestedTimeAndNothingIsStored)
{
    KRDQuickEventViewController c;
    const platform::TimeValue suggested = fridayEvening();
    c.setSuggestedDate(suggested);
    const int before = storedEvents();

    // Its own time of day (1pm) gives way to the suggested one; the day and the 90 minutes stay.
    const auto got = enter(c, QStringLiteral("Lunch with Ann at 1pm for 90 min"));
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(*got);
    const VQCalendarItem& item = **got;
    EXPECT_EQ(item.eventDictionary().value(vqkeys::title).toString(), QStringLiteral("Lunch with Ann"));
    EXPECT_EQ(date(item, vqkeys::startDateInternal), suggested);
    EXPECT_EQ(date(item, vqkeys::endDateInternal) - date(item, vqkeys::startDateInternal), 90 * 60);
    EXPECT_FALSE(item.eventDictionary().value(vqkeys::isAllDay).toBool());
    EXPECT_EQ(storedEvents(), before);

    // One report per completion: a second entry is made and discarded, reported to nobody.
    EXPECT_FALSE(c.hasCompletion());
    c.entryField()->setText(QStringLiteral("Movie"));
    QTest::keyClick(c.entryField(), Qt::Key_Return);
    EXPECT_EQ(storedEvents(), before);

    // An empty field does nothing and keeps the completion.
    EXPECT_FALSE(enter(c, QString()).has_value());
    EXPECT_TRUE(c.hasCompletion());
}

TEST_F(QuickEvent, TheItemHasAnIdentityOfItsOwn)
{
    KRDQuickEventViewController c;
    c.setSuggestedDate(fridayEvening());
    const auto first = enter(c, QStringLiteral("Movie"));
    const auto second = enter(c, QStringLiteral("Movie"));
    ASSERT_TRUE(first && *first && second && *second);
    ASSERT_TRUE((*first)->corvaneID() && (*second)->corvaneID());
    EXPECT_FALSE((*first)->corvaneID()->isEqual(*(*second)->corvaneID()));
}

TEST_F(QuickEvent, TheFilterDecidesCalendarAndTags)
{
    const auto work = calendar(QStringLiteral("Work"));
    const auto home = calendar(QStringLiteral("Home"));
    const auto own = calendar(QStringLiteral("Own"));
    const auto urgent = tag(QStringLiteral("Urgent"));
    const auto later = tag(QStringLiteral("Later"));
    const auto mine = tag(QStringLiteral("Mine"));
    ASSERT_FALSE(store->saveChanges().isError());

    const struct {
        const char* name;
        QList<CorvaneIDPtr> filter;
        std::shared_ptr<KRCalCalendar> calendar;
        QStringList tags;
    } cases[] = {
        // Neither its calendar nor a tag of it: the first calendar and every tag of the filter.
        {"other calendar", {id(urgent), id(work), id(home), id(later)}, work, {"Mine", "Urgent", "Later"}},
        // Its calendar is in the filter, none of its tags: the calendar stays, the tags come.
        {"own calendar", {id(work), id(urgent), id(own), id(later)}, own, {"Mine", "Urgent", "Later"}},
        // One of its tags is in the filter: its tags stay as they are.
        {"own tag", {id(home), id(mine), id(urgent)}, home, {"Mine"}},
        // Tags only: the calendar stays.
        {"tags only", {id(later)}, own, {"Mine", "Later"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto event = store->insertNewObjectOfType<KRCalEvent>();
        event->setCalendar(own);
        event->setTags({mine});
        KRDQuickEventViewController::fitEventToFilter(*event, row.filter, *store);
        EXPECT_EQ(event->calendar(), row.calendar);
        QStringList tags;
        for (const auto& t : event->tags())
            tags << t->title();
        EXPECT_EQ(tags, row.tags);
        store->deleteObject(event);
    }

    // Through the entry: the item is on the filter's calendar.
    KRDQuickEventViewController c;
    c.setSuggestedDate(fridayEvening());
    c.setCalendarFilter({id(urgent), id(home)});
    const auto got = enter(c, QStringLiteral("Review"));
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(calendarTitle(**got), QStringLiteral("Home"));
}
