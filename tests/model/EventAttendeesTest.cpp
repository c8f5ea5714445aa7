// Attendees: the current user, participation, organizers among system participants, and the sync
// marking of an attendee change.
#include "EventFixture.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalEventBusinessLogic.h"
#include "model/KRSyncAccount.h"

// Checks how attendees and organizers are matched to the current user, and what follows from it
// for status, privileges and syncing. The user is known either by the KROwnerEmail setting or by
// the account attached to the event's calendar, so tests set one of these up before asking the
// event. Except for the sync test, the checks read the objects directly, without a save.
class EventAttendeesTest : public EventFixture {
protected:
    // Linking through setEvent is enough for the event to find the attendee; the tests never add
    // it from the event's side.
    std::shared_ptr<KRCalAttendee> attendee(const std::shared_ptr<KRCalEvent>& event, const QString& name, const QString& mail)
    {
        auto a = insert<KRCalAttendee>();
        a->setCommonName(name);
        a->setEmail(mail);
        a->setEvent(event);
        return a;
    }
};

TEST_F(EventAttendeesTest, TheCurrentUserByOwnerAddress)
{
    // The setting has capitals on purpose. isCurrentUser matches the lower-case attendee but not
    // the one spelled exactly like the setting, while attendeeForParticipationStatus finds both.
    // The two lookups therefore treat letter case differently and can't replace each other.
    krmodel::setSettingValue(QStringLiteral("KROwnerEmail"), QStringLiteral("Me@Example.com"));
    auto event = newEvent(local(2026, 5, 4, 9), local(2026, 5, 4, 10));
    auto lower = attendee(event, QStringLiteral("Me"), QStringLiteral("me@example.com"));
    EXPECT_TRUE(lower->isCurrentUser());
    EXPECT_EQ(event->attendeeForParticipationStatus(), lower);

    auto other = newEvent(local(2026, 5, 4, 9), local(2026, 5, 4, 10));
    auto capitals = attendee(other, QStringLiteral("Me"), QStringLiteral("Me@Example.com"));
    EXPECT_FALSE(capitals->isCurrentUser());
    EXPECT_EQ(other->attendeeForParticipationStatus(), capitals);

    // Nobody in particular is not the user.
    auto anonymous = attendee(other, QString(), QString());
    // An attendee without an address is checked twice: against a known owner, and then with no
    // owner set, where two missing addresses must not count as a match.
    EXPECT_FALSE(anonymous->isCurrentUser());
    krmodel::setSettingValue(QStringLiteral("KROwnerEmail"), QVariant());
    EXPECT_FALSE(anonymous->isCurrentUser());
    EXPECT_EQ(other->attendeeForParticipationStatus(), nullptr);
}

TEST_F(EventAttendeesTest, ParticipationStatus)
{
    krmodel::setSettingValue(QStringLiteral("KROwnerEmail"), QStringLiteral("me@example.com"));
    auto event = newEvent(local(2026, 5, 4, 9), local(2026, 5, 4, 10));
    // Without an attendee for the user the status is an invalid QVariant, not 0; 0 is what a newly
    // added attendee reports.
    EXPECT_FALSE(event->participationStatus().isValid());
    auto me = attendee(event, QStringLiteral("Me"), QStringLiteral("me@example.com"));
    EXPECT_EQ(event->participationStatus().toLongLong(), 0);
    event->setParticipationStatus(2);
    EXPECT_EQ(me->status(), 2);
    // An invalid value resets the status to 0 instead of being ignored.
    event->setParticipationStatus(QVariant());
    EXPECT_EQ(me->status(), 0);
}

TEST_F(EventAttendeesTest, TheUserOfAnAccountsCalendar)
{
    auto google = insert<KRSyncAccountGoogleCalendar>();
    // A user name without a domain is completed to a gmail.com address, which also serves as the
    // name. One that already has a domain is used as it is.
    google->setUsername(QStringLiteral("someone"));
    m_calendar->addObject(google, QStringLiteral("syncAccounts"));
    auto event = newEvent(local(2026, 5, 4, 9), local(2026, 5, 4, 10));
    EXPECT_EQ(event->userInfo().value(QStringLiteral("email")).toString(), QStringLiteral("someone@gmail.com"));
    EXPECT_EQ(event->userInfo().value(QStringLiteral("name")).toString(), QStringLiteral("someone@gmail.com"));
    // The same event gives the new address at once, so user info must not be kept from the first
    // call.
    google->setUsername(QStringLiteral("someone@work.org"));
    EXPECT_EQ(event->userInfo().value(QStringLiteral("email")).toString(), QStringLiteral("someone@work.org"));
}

TEST_F(EventAttendeesTest, OrganizerPrivileges)
{
    krmodel::setSettingValue(QStringLiteral("KROwnerEmail"), QStringLiteral("me@example.com"));
    auto event = newEvent(local(2026, 5, 4, 9), local(2026, 5, 4, 10));
    // Without attendees the user may act as organizer. With attendees it depends on the organizer:
    // none leaves the right with the user, and another person's address takes it away.
    EXPECT_TRUE(event->currentUserHasOrganizerPrivileges());
    attendee(event, QStringLiteral("Ann"), QStringLiteral("ann@example.com"));
    EXPECT_TRUE(event->currentUserHasOrganizerPrivileges()); // no organizer
    auto boss = insert<KRCalOrganizer>();
    boss->setEmail(QStringLiteral("boss@example.com"));
    event->setOrganizer(boss);
    EXPECT_FALSE(event->currentUserHasOrganizerPrivileges());
    // Only the address of the organizer already attached changes, so the answer has to be worked
    // out again on each call.
    boss->setEmail(QStringLiteral("me@example.com"));
    EXPECT_TRUE(event->currentUserHasOrganizerPrivileges());
}

TEST_F(EventAttendeesTest, OrganizerIsDroppedFromSystemParticipantsButNotANamesake)
{
    auto organizer = insert<KRCalOrganizer>();
    organizer->setCommonName(QStringLiteral("Ann Lee"));
    organizer->setAddress(QStringLiteral("mailto:ann@example.com"));
    // Five participants go in and three come out in their original order. The first is dropped as
    // the organizer, and the fourth for its leading number 3; the others have 1.
    const std::vector<KRSystemParticipant> participants{
        {1, QStringLiteral("mailto:ann@example.com"), QStringLiteral("Ann Lee")},     // the organizer
        {1, QStringLiteral("mailto:ann@elsewhere.org"), QStringLiteral("Ann Lee")},   // a namesake
        {1, QStringLiteral("mailto:bo@example.com"), QStringLiteral("Bo")},
        {3, QStringLiteral("mailto:projector@example.com"), QStringLiteral("Projector")},
        {1, QStringLiteral("https://facebook.com/x"), QStringLiteral("Friend")},
    };
    auto list = KRCalAttendee::attendeesForEKAttendees(participants, organizer.get(), m_store.get());
    ASSERT_EQ(list.size(), 3u);
    // Both sides have addresses here and these differ, so the equal name does not matter.
    EXPECT_EQ(list[0]->email(), QStringLiteral("ann@elsewhere.org"));
    EXPECT_EQ(list[1]->email(), QStringLiteral("bo@example.com"));
    // This participant's address is a web page, not a mailto address, and it is still kept.
    EXPECT_EQ(list[2]->commonName(), QStringLiteral("Friend"));

    // Without addresses on both sides the name decides.
    organizer->setAddress(QString());
    // The participant has an address but the organizer has none, so the equal names are enough to
    // drop it.
    list = KRCalAttendee::attendeesForEKAttendees({{1, QStringLiteral("mailto:x@y.org"), QStringLiteral("Ann Lee")}}, organizer.get(),
                                                  m_store.get());
    EXPECT_TRUE(list.empty());
}

// Two events differ only in the account of their calendar: a cloud account for one, a Google
// account for the other. The same attendee change must mark only the Google one.
TEST_F(EventAttendeesTest, AnAttendeeChangeMarksTheEventForServicesThatSendAttendees)
{
    auto cloud = insert<KRSyncAccountCloud>();
    m_calendar->addObject(cloud, QStringLiteral("syncAccounts"));
    auto googleCalendar = insert<KRCalCalendar>();
    auto google = insert<KRSyncAccountGoogleCalendar>();
    googleCalendar->addObject(google, QStringLiteral("syncAccounts"));

    auto cloudEvent = newEvent(local(2026, 5, 4, 9), local(2026, 5, 4, 10));
    auto googleEvent = newEvent(local(2026, 5, 4, 9), local(2026, 5, 4, 10));
    googleEvent->setCalendar(googleCalendar);
    auto a = attendee(cloudEvent, QStringLiteral("A"), QStringLiteral("a@example.com"));
    auto b = attendee(googleEvent, QStringLiteral("B"), QStringLiteral("b@example.com"));
    save();
    auto cloudRecord = m_store->syncInfoForItem(cloudEvent, cloud);
    auto googleRecord = m_store->syncInfoForItem(googleEvent, google);
    ASSERT_TRUE(cloudRecord && googleRecord);
    // Both marks are cleared and saved first, so a mark seen at the end can only come from the
    // status change.
    cloudRecord->setNeedsSync(false);
    googleRecord->setNeedsSync(false);
    save();

    // Only the attendees are touched, not their events; the mark has to travel from the attendee
    // to its event's sync record during the save.
    a->setStatus(1);
    b->setStatus(1);
    save();
    EXPECT_FALSE(cloudRecord->needsSync());
    EXPECT_TRUE(googleRecord->needsSync());
}
