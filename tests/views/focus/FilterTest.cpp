// The calendar and tag filter over the store's calendars and tags: clicks with modifier keys,
// the filters they give, the default calendar in bold, state kept across a mode switch, "No Tag"
// listed once, and a background refresh that keeps the check marks.
#include "FocusFixture.h"
#include "objectstore/ManagedObjectContext.h"

#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "support/RowSetAside.h"
#include "views/focus/CalendarFilter.h"
#include "store/KRCalCalendarStoreImpl.h"

#include <QDir>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

using namespace focustest;

namespace {

// Gives each test two calendars, the base fixture's `calendar` and the default one `work`, and a
// shown controller in event mode. Tests click its boxes through `box` and `click`, then read the
// result from `eventCalendarFilter`.
class Filter : public FocusFixture {
protected:
    void SetUp() override
    {
        FocusFixture::SetUp();
        work = store->insertNewObjectOfType<KRCalCalendar>();
        work->setTitle(QStringLiteral("Work"));
        work->setColor(Qt::red);
        save();
        // The setting is in place before the controller is built, so whatever the controller reads
        // first already names Work as the default calendar.
        setSetting(QStringLiteral("KRDefaultCalendarID_URL"), work->uriRepresentation().toString());
        filter = std::make_unique<KRDCalendarFilterController>();
        filter->resize(300, 600);
        filter->setShowEventFilter(true);
        filter->show();
        // Hooked up after the mode is set and the sheet is shown, so `told` counts from the test's
        // first click and not from the set-up.
        filter->eventFilterChanged = [this] { ++told; };
    }
    CorvaneIDPtr idOf(const objectstore::ObjectPtr& o) { return CorvaneID::CorvaneIDFromObject(o); }
    CalendarFilterCheckbox* box(const objectstore::ObjectPtr& o) { return filter->checkboxFor(idOf(o)); }
    int leafCount() const
    {
        // Adds up the direct children of each branch, so the count covers every group and not just
        // the calendars of the first one.
        int n = 0;
        for (const auto& b : filter->branches())
            n += int(b.children.size());
        return n;
    }
    static bool contains(const CalendarFilterList& list, const CorvaneIDPtr& id)
    {
        // Identifiers are compared by value, since `idOf` may hand out a different object for the
        // same calendar. An absent filter gives false as well, so a test that needs a filter has
        // to check `has_value` too.
        return list && std::any_of(list->begin(), list->end(), [&](const CorvaneIDPtr& x) { return x->isEqual(*id); });
    }
    void click(QWidget* w, Qt::KeyboardModifiers mods = {})
    {
        // A null box fails here and the click is skipped. ASSERT leaves just this helper, which
        // has to return void for it.
        ASSERT_NE(w, nullptr);
        // Eight pixels from the left edge at half height aims at the check mark, not at the empty
        // space beside a short title.
        QTest::mouseClick(w, Qt::LeftButton, mods, QPoint(8, w->height() / 2));
    }

    std::shared_ptr<KRCalCalendar> work;
    std::unique_ptr<KRDCalendarFilterController> filter;
    int told = 0;
};

} // namespace

TEST_F(Filter, ClicksWithModifierKeys)
{
    const int all = leafCount();
    ASSERT_GE(all, 2);
    // Everything checked gives no filter at all, which is different from an empty list: the empty
    // list lets nothing through.
    EXPECT_FALSE(filter->eventCalendarFilter().has_value());

    click(box(work));
    auto f = filter->eventCalendarFilter();
    ASSERT_TRUE(f.has_value());
    // One box off leaves a list of the others: with 2 calendars the filter holds 1 identifier,
    // that of the calendar still checked.
    EXPECT_EQ(f->size(), all - 1);
    EXPECT_FALSE(contains(f, idOf(work)));
    EXPECT_EQ(told, 1);

    // Ctrl with the box going off: everything off, which lets nothing through.
    click(box(calendar), Qt::ControlModifier);
    f = filter->eventCalendarFilter();
    ASSERT_TRUE(f.has_value());
    EXPECT_TRUE(f->isEmpty());
    // Ctrl with the box going on: everything on, no filter.
    click(box(calendar), Qt::ControlModifier);
    EXPECT_FALSE(filter->eventCalendarFilter().has_value());

    // Alt keeps only the clicked one; with Ctrl as well, Ctrl wins.
    click(box(work), Qt::AltModifier);
    f = filter->eventCalendarFilter();
    ASSERT_TRUE(f.has_value());
    ASSERT_EQ(f->size(), 1);
    EXPECT_TRUE(f->front()->isEqual(*idOf(work)));
    // The Alt click left `calendar` off, so this click turns it on. Under Ctrl that checks
    // everything and the filter goes away; had Alt won, a list of one would remain.
    click(box(calendar), Qt::AltModifier | Qt::ControlModifier);
    EXPECT_FALSE(filter->eventCalendarFilter().has_value());
    // Five clicks, five notices: a click that flips many boxes at once still tells its listener a
    // single time.
    EXPECT_EQ(told, 5);

    // The picture is written when the variable names a directory; otherwise the test leaves no
    // file behind.
    if (const QString dir = qEnvironmentVariable("KR_SCREENSHOT_DIR"); !dir.isEmpty())
        filter->grab().save(QDir(dir).filePath(QStringLiteral("calendar-filter.png")));
}

TEST_F(Filter, GroupsDefaultCalendarAndAccessibleNames)
{
    ASSERT_FALSE(filter->branches().empty());
    EXPECT_EQ(filter->branches().front().title, QStringLiteral("CALENDARS"));
    ASSERT_NE(box(work), nullptr);
    // Bold follows the setting written in `SetUp`, which holds the URI of Work, so the base
    // fixture's calendar stays in normal weight.
    EXPECT_TRUE(box(work)->font().bold());
    EXPECT_FALSE(box(calendar)->font().bold());
    EXPECT_EQ(box(work)->accessibleName(), QStringLiteral("Work"));
    EXPECT_FALSE(filter->outline()->accessibleName().isEmpty());
}

// A title is shown as written, "&" included, and cut with an ellipsis where the sheet is narrow.
TEST_F(Filter, TitlesKeepTheirAmpersandAndEndInAnEllipsis)
{
    auto birthdays = store->insertNewObjectOfType<KRCalCalendar>();
    birthdays->setTitle(QStringLiteral("Birthdays & Anniversaries"));
    save();
    // There is no explicit refresh here. The box turns up after the controller hears of the save,
    // which needs the main loop to run.
    ASSERT_TRUE(kr::test::waitFor([&] { return box(birthdays) != nullptr; }, 5000));
    CalendarFilterCheckbox* b = box(birthdays);
    EXPECT_EQ(b->title(), QStringLiteral("Birthdays & Anniversaries"));
    b->resize(400, b->height());
    // Qt reads a single "&" in a button's text as a shortcut mark, so `text` doubles it while
    // `title` keeps the stored spelling.
    EXPECT_EQ(b->text(), QStringLiteral("Birthdays && Anniversaries"));
    // The text is worked out again on each resize. At 110 pixels the title no longer fits and is
    // cut at its end, so the beginning "Birth" must survive.
    b->resize(110, b->height());
    EXPECT_TRUE(b->text().endsWith(QChar(0x2026))) << b->text().toStdString();
    EXPECT_TRUE(b->text().startsWith(QStringLiteral("Birth"))) << b->text().toStdString();
    QStringList titles;
    for (const auto& branch : filter->branches())
        titles << branch.title;
    // `removeDuplicates` returns how many entries it took out, so 0 means that no two branches
    // share a title.
    EXPECT_EQ(titles.removeDuplicates(), 0);
    EXPECT_FALSE(titles.join(QLatin1Char('|')).contains(QLatin1String(" -")));
}

TEST_F(Filter, StateKeptAcrossModesAndRestored)
{
    click(box(work));
    const auto before = filter->eventCalendarFilter();
    filter->setShowEventFilter(false);
    // With the event part switched off there is no event filter to apply, yet the unchecked box is
    // remembered and still goes into the saved state.
    EXPECT_FALSE(filter->eventCalendarFilter().has_value());
    const QVariantMap state = filter->stateSavingInfo();
    EXPECT_TRUE(state.contains(KRDCalendarFilterController::kSavedEventFilterKey));

    KRDCalendarFilterController again;
    // The state is restored before the event part is shown, so the controller has to hold it until
    // its boxes exist.
    again.restoreSavedStateInfo(state);
    again.setShowEventFilter(true);
    const auto after = again.eventCalendarFilter();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->size(), before->size());
    EXPECT_FALSE(contains(after, idOf(work)));

    // Unknown keys and kinds are ignored; an empty list checks everything.
    KRDCalendarFilterController odd;
    // The number 42 stands where a list belongs, and "x" is no known key. Neither may uncheck a
    // box, so the result is the same as with no saved state.
    odd.restoreSavedStateInfo({{KRDCalendarFilterController::kSavedEventFilterKey, 42}, {QStringLiteral("x"), true}});
    odd.setShowEventFilter(true);
    EXPECT_FALSE(odd.eventCalendarFilter().has_value());
    // An empty list means opposite things in the two directions: given to `restoreEventFilter` it
    // checks everything, while returned by `eventCalendarFilter` it means nothing is checked.
    odd.restoreEventFilter(QList<CorvaneIDPtr>{});
    EXPECT_FALSE(odd.eventCalendarFilter().has_value());
}

TEST_F(Filter, NoTagListedOnce)
{
    auto tag = store->insertNewObjectOfType<KRTag>();
    tag->setTitle(QStringLiteral("errand"));
    save();
    const auto noTag = KRTag::NoTagUsingStore(store);
    save();
    filter->setShowEventFilter(false);
    filter->setShowTaskFilter(true);
    // The event part is off and the task part on, so the tags are the one branch left and `front`
    // can be read as the tag group.
    ASSERT_EQ(filter->branches().size(), 1u);
    const auto& leaves = filter->branches().front().children;
    ASSERT_FALSE(leaves.empty());
    EXPECT_TRUE(leaves.front().corvaneID->isEqual(*idOf(noTag)));
    // No Tag is itself a stored `KRTag`, so it could come in both as the special first entry and
    // with the other tags. Counting by identifier catches a second one.
    EXPECT_EQ(std::count_if(leaves.begin(), leaves.end(), [&](const CalendarLeaf& l) { return l.corvaneID->isEqual(*idOf(noTag)); }), 1);
}

TEST_F(Filter, RefreshKeepsCheckMarks)
{
    click(box(work));
    const int before = leafCount();
    auto extra = store->insertNewObjectOfType<KRCalCalendar>();
    extra->setTitle(QStringLiteral("Extra"));
    save();
    filter->refreshDataFromDiskIfNecessary();
    // The refresh finishes in the background, so the test waits for the leaf count to grow by one
    // before it looks at the check marks.
    ASSERT_TRUE(kr::test::waitFor([&] { return leafCount() == before + 1; }, 5000));
    EXPECT_FALSE(box(work)->isChecked());
    EXPECT_TRUE(box(calendar)->isChecked());
    EXPECT_FALSE(contains(filter->eventCalendarFilter(), idOf(work)));
}

TEST_F(Filter, FollowsStoreSavesTheDefaultCalendarSettingAndTheModalBar)
{
    click(box(calendar));
    work->setTitle(QStringLiteral("Office"));
    save(); // no explicit refresh: the store's notice brings it
    // The box is looked up again at each poll and tested for null, so no pointer is held across a
    // rebuild of the list.
    ASSERT_TRUE(kr::test::waitFor([&] { return box(work) && box(work)->title().contains(QStringLiteral("Office")); }, 5000));
    EXPECT_FALSE(box(calendar)->isChecked());

    setSetting(QStringLiteral("KRDefaultCalendarID_URL"), calendar->uriRepresentation().toString());
    // Nothing is saved to the store here: the change of the setting alone has to move the bold
    // face from Work to the other calendar.
    ASSERT_TRUE(kr::test::waitFor([&] { return box(calendar)->font().bold(); }, 5000));
    EXPECT_FALSE(box(work)->font().bold());

    QPushButton* done = filter->findChild<QPushButton*>();
    ASSERT_NE(done, nullptr);
    // `isVisibleTo` asks whether the button would show inside the filter, so the answer does not
    // depend on the window being on screen.
    EXPECT_FALSE(done->isVisibleTo(filter.get()));
    filter->setShowsModalInterface(true);
    EXPECT_TRUE(done->isVisibleTo(filter.get()));
    int dismissed = 0;
    filter->dismissPresented = [&] { ++dismissed; };
    QTest::mouseClick(done, Qt::LeftButton);
    EXPECT_EQ(dismissed, 1);
}

// The main application deleted an account; the helper's change for it arrives first, and a
// calendar's list of accounts still holds it. The filter built then (a mode switch) leaves that
// calendar out instead of throwing; once the deletion is merged the calendar is back, unsynced.
TEST_F(Filter, ACalendarWhoseAccountIsGoneIsLeftOutUntilTheDeletionArrives)
{
    auto account = store->insertNewObjectOfType<KRSyncAccountCloud>();
    account->setTitle(QStringLiteral("Team"));
    auto shared = store->insertNewObjectOfType<KRCalCalendar>();
    shared->setTitle(QStringLiteral("Shared"));
    shared->addObject(account, QStringLiteral("syncAccounts"));
    save();
    filter->reloadAllData();
    ASSERT_NE(box(shared), nullptr);
    // The identifier is copied out now because it is needed in another block, and after the
    // account itself has been deleted.
    const objectstore::ObjectID gone = account->objectID();
    {
        kr::test::RowSetAside aside(KRCalCalendarStore::coreDataStoreURL(), *account);
        // The notice is fed in by hand and lists the account as updated, not deleted, so nothing
        // has yet taken it out of the calendar's list of accounts.
        KRCalCalendarStore::Internals::processCrossCalendarStoreChangeDictionary(*store, {{NSUpdatedObjectsKey, QStringList{gone.uriString()}}});
        filter->reloadAllData();
        EXPECT_EQ(box(shared), nullptr);
        // Leaving out one calendar must not cost the others: the reload goes on past it and still
        // builds their boxes.
        EXPECT_NE(box(work), nullptr);
        EXPECT_NE(box(calendar), nullptr);
    }
    store->performBlock([gone](KRCalCalendarStore* s) {
        s->deleteObject(s->objectWithID(gone));
        s->saveChanges();
    });
    // A deleted object loses its context, which is the sign that the deletion has reached this
    // side. Reloading earlier could still find the account in the list.
    ASSERT_TRUE(kr::test::waitFor([&] { return !account->managedObjectContext(); }));
    filter->reloadAllData();
    EXPECT_NE(box(shared), nullptr);
    store->deleteObject(shared);
    save();
}
