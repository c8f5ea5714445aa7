// A birthday of the desktop's birthday calendar in the month grid opens its person from the
// address book, never a popover.
#include "SystemMonthFixture.h"
#include "support/SystemCalendarRows.h"

#include "views/calendar/ContactOpener.h"

using namespace systemmonthtest;

namespace {

// What the opener handed to the desktop.
struct DesktopRecord {
    bool hasHandler = true;
    bool handlerTakesLinks = true;
    QStringList links;
    QList<KRDContactCard> cards;

    std::shared_ptr<KRDContactOpener> opener()
    {
        KRDDesktopContactOpener::Desktop desktop;
        desktop.hasHandlerForScheme = [this](const QString& scheme) { return hasHandler && scheme == QLatin1String("addressbook"); };
        desktop.openLink = [this](const QString& link) {
            links << link;
            return handlerTakesLinks;
        };
        desktop.showCard = [this](const KRDContactCard& card) { cards << card; };
        return std::make_shared<KRDDesktopContactOpener>(desktop);
    }
};

// An address book of its own as the user's default one, whose people's birthdays the data
// server's birthday calendar lists; and that calendar.
class Birthdays : public SystemMonth {
protected:
    void SetUp() override
    {
        SystemMonth::SetUp();
        if (HasFatalFailure())
            return;
        QString book;
        ASSERT_EQ(EdsSession::shared().createBirthdayBook(QStringLiteral("Friends"), &book), QString());
        created << book;
        platform::eventstore::DefaultBook::releaseForCurrentThread();
        ASSERT_EQ(EdsSession::shared().birthdayCalendar(&birthdayCalendar), QString());
        ASSERT_TRUE(waitFor([&] { return bridge->eventKitStore().calendarWithIdentifier(birthdayCalendar).has_value(); }, kSlowWaitMs));
        ASSERT_TRUE(kr::test::updateSystemCalendarRows(*bridge, store));
    }

    void TearDown() override
    {
        KRDContactOpener::setShared(nullptr);
        SystemMonth::TearDown();
    }

    // Adds a person to the default book; their UID.
    QString addPerson(const QString& vcard)
    {
        auto book = platform::eventstore::DefaultBook::forCurrentThread();
        EXPECT_NE(book, nullptr);
        if (!book)
            return {};
        auto contact = platform::eventstore::ContactRef::adopt(e_contact_new_from_vcard(vcard.toUtf8().constData()));
        QString error;
        EXPECT_TRUE(book->addContact(contact, &error)) << qPrintable(error);
        return QString::fromUtf8(static_cast<const char*>(e_contact_get_const(E_CONTACT(contact.get()), E_CONTACT_UID)));
    }

    QString birthdayCalendar;
};

} // namespace

TEST_F(Birthdays, ABirthdayOpensItsPersonAndNoPopover)
{
    const QString person = addPerson(QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:ann/../1 b\r\nFN:Ann Example\r\n"
                                                     "N:Example;Ann;;;\r\nBDAY:1980-01-15\r\nEND:VCARD\r\n"));
    ASSERT_FALSE(person.isEmpty());
    QStringList shown;
    waitFor([&] {
        if (controller->isCurrentlyFetchingDataForView(grid))
            return false;
        shown = grid->allObjectIDsForTime(local(2026, 1, 15, 12));
        if (!shown.isEmpty())
            return true;
        controller->reloadAllData();
        return false;
    }, kSlowWaitMs);
    ASSERT_EQ(shown.size(), 1) << "no birthday event arrived";
    const CorvaneIDPtr birthday = CorvaneID::CorvaneIDFromString(shown.first());
    ASSERT_TRUE(KRDContactOpener::isBirthday(birthday));
    EXPECT_EQ(KRDDesktopContactOpener::birthdayPersonUniqueID(birthday), person);

    DesktopRecord desktop;
    KRDContactOpener::setShared(desktop.opener());
    const QRect rect = grid->rectForTime(local(2026, 1, 15, 12));
    controller->showPopoverForCorvaneID(birthday, grid, rect, Qt::RightEdge);
    // The book's UID, encoded: no path or address part comes from it.
    EXPECT_EQ(desktop.links, QStringList{QStringLiteral("addressbook://ann%2F..%2F1%20b")});
    EXPECT_FALSE(controller->isEditorShowing());
    EXPECT_FALSE(controller->isSummaryPopoverShowing());

    // Without a handler the person's card is shown.
    desktop.hasHandler = false;
    controller->showPopoverForCorvaneID(birthday, grid, rect, Qt::RightEdge);
    ASSERT_EQ(desktop.cards.size(), 1);
    EXPECT_EQ(desktop.cards.first().name, QStringLiteral("Ann Example"));
    EXPECT_TRUE(desktop.cards.first().vcard.contains("BDAY")) << desktop.cards.first().vcard.constData();
    EXPECT_EQ(desktop.links.size(), 1);
    // A handler that refuses the link is a failure, not a card.
    desktop.hasHandler = true;
    desktop.handlerTakesLinks = false;
    EXPECT_EQ(KRDContactOpener::shared().openContactForBirthday(birthday), KRDContactOpener::Result::Failed);
    EXPECT_EQ(desktop.cards.size(), 1);
    desktop.links.removeLast();
    // Not a birthday: nothing is looked up or opened.
    EXPECT_EQ(KRDContactOpener::shared().openContactForBirthday(CorvaneID::CorvaneIDFromString(QStringLiteral("not an id"))),
              KRDContactOpener::Result::NotABirthday);

    // A person no longer in the book opens nothing.
    auto book = platform::eventstore::DefaultBook::forCurrentThread();
    ASSERT_TRUE(book->removeContact(person));
    EXPECT_NE(KRDContactOpener::shared().openContactForBirthday(birthday), KRDContactOpener::Result::OpenedInAddressBook);
    EXPECT_EQ(desktop.links.size(), 1);
    EXPECT_EQ(desktop.cards.size(), 1);
}
