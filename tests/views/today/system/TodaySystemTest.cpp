// The today popover over the desktop's calendars on this program's own data server: a system
// event of the picked day shows in the list, and a birthday there opens its person, not an editor.
#include "views/today/TodayFixture.h"

#include "support/Wait.h"
#include "support/eds/EdsSession.h"

#include "platform/eventstore/dataserver/AddressBook.h"
#include "systemcalendar/EventKitController.h"
#include "views/calendar/ContactOpener.h"
#include "views/focus/FocusItem.h"
#include "views/today/FocusDayList.h"
#include "views/today/TodayViewController.h"

#include <QTreeWidgetItemIterator>

using namespace todaytest;
using kr::test::EdsDeadline;
using kr::test::EdsSession;
using kr::test::waitFor;
using systemcalendar::EventKitController;

namespace {

constexpr int kSlowWaitMs = 30000;

// Adds the system calendar bridge to the popover set-up. Sources made by a test go into the
// created list, which TearDown removes from the server.
class TodaySystem : public TodayFixture {
protected:
    // Runs once for the suite, since the server session and the bridge are shared by its tests.
    static void SetUpTestSuite()
    {
        EdsSession::shared();
        systemcalendar::installSystemCalendarBridge();
    }

    void SetUp() override
    {
        // A failure here skips the test body, but TearDown still runs, with no bridge and no
        // popover.
        ASSERT_EQ(EdsSession::shared().error(), QString());
        TodayFixture::SetUp();
        bridge = &EventKitController::defaultController();
        // Support is switched on only if it is off; either way the caches have to come to rest
        // before the clock is set and the popover is built.
        if (!settings().boolForKey(KRDefaultKeys::KREventKitSupportOn))
            settings().setBool(true, KRDefaultKeys::KREventKitSupportOn);
        waitIdle();
        platform::Clock::set(local(2026, 1, 15, 8));
        popover = std::make_unique<QWidget>();
        popover->resize(320, 640);
        today = new KRMenuItemTodayViewController(popover.get());
        today->setParentPopover(popover.get());
        today->resize(320, 640);
        popover->show();
        today->reset();
    }

    void TearDown() override
    {
        // The popover goes first, so that no view is showing the calendars while they are removed.
        // The opener is reset because a test's replacement refers to that test's local variables.
        popover.reset();
        KRDContactOpener::setShared(nullptr);
        EdsSession::shared().removeSources(created);
        platform::eventstore::DefaultBook::releaseForCurrentThread();
        waitIdle();
        TodayFixture::TearDown();
    }

    void waitIdle()
    {
        // The bridge is still null if SetUp stopped at its first check.
        if (!bridge)
            return;
        // Events and reminders have separate caches, and both must be at rest. The 50 ms after
        // that let events already queued be handled.
        ASSERT_TRUE(waitFor([&] { return !bridge->cacheIsBeingUpdated() && !bridge->reminderCacheIsBeingUpdated(); }, kSlowWaitMs));
        waitFor([] { return false; }, 50);
    }

    KRDCalendarFocusDayItemsController* list() const { return today->focusDayItemsController(); }

    // The event rows the list shows, by title.
    QMap<QString, QTreeWidgetItem*> eventRows()
    {
        // Keyed by title, so two events with the same title would count as one row.
        QMap<QString, QTreeWidgetItem*> out;
        for (QTreeWidgetItemIterator it(list()->outlineView()); *it; ++it)
            if (auto event = std::dynamic_pointer_cast<KRDEventFocusItem>(list()->focusItemForRow(*it)))
                out.insert(event->row->title, *it);
        return out;
    }

    // Reloads until the list shows an event row passing the test (the mirror follows the server).
    QMap<QString, QTreeWidgetItem*> waitForRows(const std::function<bool(const QMap<QString, QTreeWidgetItem*>&)>& done)
    {
        QMap<QString, QTreeWidgetItem*> rows;
        waitFor([&] {
            // Rows are read only from a list at rest, because a reload replaces them.
            if (!list()->rootItem() || list()->isLoading() || list()->hasPendingReload())
                return false;
            rows = eventRows();
            if (done(rows))
                return true;
            // Asks for a new load and tries again on a later poll. A match returns before this, so
            // the row pointers handed back belong to the current list.
            list()->reloadAllData();
            return false;
        }, kSlowWaitMs);
        // Running out of time isn't reported here, so the caller has to check for the row it
        // needs.
        return rows;
    }

    EventKitController* bridge = nullptr;
    QStringList created;
    std::unique_ptr<QWidget> popover;
    KRMenuItemTodayViewController* today = nullptr;
};

} // namespace

TEST_F(TodaySystem, SystemEventsOfThePickedDayShowAndABirthdayOpensItsPerson)
{
    QString calendar;
    ASSERT_EQ(EdsSession::shared().createSource(EdsSession::Kind::Calendar, QStringLiteral("Office"), &calendar), QString());
    // Recorded at once, so that the calendar is removed even if a later assertion ends the test.
    created << calendar;
    // The event runs from 09:00 to 10:00 UTC on 15 January 2026, the day the clock is set to.
    ASSERT_EQ(kr::test::publishEvents(calendar, QStringLiteral("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:review\r\n"
                                                               "DTSTART:20260115T090000Z\r\nDTEND:20260115T100000Z\r\nSUMMARY:Review\r\n"
                                                               "END:VEVENT\r\nEND:VCALENDAR\r\n")),
              QString());
    QString book, birthdays;
    ASSERT_EQ(EdsSession::shared().createBirthdayBook(QStringLiteral("Friends"), &book), QString());
    created << book;
    // Drops this thread's handle to the default address book, so that the one fetched below is
    // obtained after the new book exists.
    platform::eventstore::DefaultBook::releaseForCurrentThread();
    ASSERT_EQ(EdsSession::shared().birthdayCalendar(&birthdays), QString());
    auto people = platform::eventstore::DefaultBook::forCurrentThread();
    ASSERT_NE(people, nullptr);
    // The new contact comes with a reference that the wrapper takes over. Born on 15 January 1980,
    // the person has a birthday on the picked day.
    auto ann = platform::eventstore::ContactRef::adopt(e_contact_new_from_vcard(
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Example\r\nN:Example;Ann;;;\r\nBDAY:1980-01-15\r\nEND:VCARD\r\n"));
    QString error;
    ASSERT_TRUE(people->addContact(ann, &error)) << qPrintable(error);
    // Read after the contact is added, since the card itself carries no identifier. The text
    // belongs to the contact, and the conversion copies it.
    const QString person = QString::fromUtf8(static_cast<const char*>(e_contact_get_const(E_CONTACT(ann.get()), E_CONTACT_UID)));

    // Waits for Review and at least one more row, without assuming how the birthday is titled.
    const auto rows = waitForRows([](const auto& r) { return r.size() >= 2 && r.contains(QStringLiteral("Review")); });
    ASSERT_TRUE(rows.contains(QStringLiteral("Review"))) << qPrintable(QStringList(rows.keys()).join(QLatin1Char(',')));
    QTreeWidgetItem* birthdayRow = nullptr;
    // The birthday is recognised by its identifier and not by its title. The static cast holds
    // because only event items were collected.
    for (auto it = rows.cbegin(); it != rows.cend(); ++it)
        if (KRDContactOpener::isBirthday(std::static_pointer_cast<KRDEventFocusItem>(list()->focusItemForRow(it.value()))->row->corvaneID))
            birthdayRow = it.value();
    ASSERT_NE(birthdayRow, nullptr) << qPrintable(QStringList(rows.keys()).join(QLatin1Char(',')));

    // A double click on the birthday hands it to the contact opener: the person's link, no editor.
    QStringList links;
    // Stands in for the desktop: it claims a handler for whatever scheme is asked about and
    // records the links instead of opening them.
    KRDDesktopContactOpener::Desktop desktop;
    desktop.hasHandlerForScheme = [](const QString&) { return true; };
    desktop.openLink = [&](const QString& link) {
        links << link;
        return true;
    };
    KRDContactOpener::setShared(std::make_shared<KRDDesktopContactOpener>(desktop));
    list()->doubleClickRow(birthdayRow);
    // Exactly one link, built from the identifier the address book gave the contact.
    EXPECT_EQ(links, QStringList{KRDDesktopContactOpener::addressBookLink(person)});
    EXPECT_EQ(list()->editingPopover(), nullptr);
}
