// Rule copies (stored and system, through the same builders as the stored rule's conversion),
// location, alarm and attendee copies, and the container copies.
#include "ViewObjectFixture.h"
#include "objectstore/ManagedObjectContext.h"

#include "viewobjects/VQContainers.h"
#include "viewobjects/VQDetails.h"
#include "viewobjects/VQRecurrenceRule.h"

#include "model/KRCalAttendee.h"
#include "model/KRCalEventBusinessLogic.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRModelSupport.h"
#include "model/KRProject.h"
#include "model/KRSmartGroup.h"
#include "model/KRSyncAccount.h"
#include "objectstore/predicate/Predicate.h"
#include "platform/strings/LocalizedStrings.h"
#include "platform/time/Clock.h"
#include "support/TestClock.h"

#include <cmath>

using objectstore::Predicate;

namespace {

class Copies : public ViewObjectFixture {};

// The interval is fixed at 1, and the two lists between months and positions stay empty, so a row
// spells out only the parts of the rule it is about.
EKRecurrenceRule systemRule(int frequency, QList<EKRecurrenceDayOfWeek> days = {}, QList<int> daysOfTheMonth = {}, QList<int> months = {},
                            QList<int> positions = {}, std::optional<EKRecurrenceEnd> end = std::nullopt)
{
    return EKRecurrenceRule::initRecurrenceWithFrequency(frequency, 1, days, daysOfTheMonth, months, {}, {}, positions, end);
}

// An address book that knows one person and records every lookup.
class OnePersonBook final : public KRAddressBook {
public:
    // The override is const, which is why the record of lookups below is mutable.
    std::optional<KRContactRecord> personForParticipantAddress(const QString& address) const override
    {
        // Recorded before the match, so an address the book does not know counts as a lookup too.
        lookups << address;
        if (!address.contains(QLatin1String("ann@example.com")))
            return std::nullopt;
        // The record's e-mail differs on purpose from the address asked for, so a test can tell
        // whether a copy took its e-mail from the book or from the participant.
        return KRContactRecord{QStringLiteral("p1"), QStringLiteral("Ann"), QStringLiteral("Lee"), QStringLiteral("Ann Lee"),
                               {QStringLiteral("ann.lee@example.com")}};
    }
    std::vector<KRContactRecord> peopleNamed(const QString&, const QString&) const override { return {}; }
    std::vector<KRContactRecord> peopleWithEmail(const QString&) const override { return {}; }
    mutable QStringList lookups;
};

} // namespace

TEST_F(Copies, SystemRulesReadAlikeInACopyAndInTheStore)
{
    using D = EKRecurrenceDayOfWeek;
    // For the three rule lists std::nullopt means the copy has no such list at all, while the
    // ordinal weekdays are a plain list that is empty when there are none.
    struct Row {
        const char* what;
        EKRecurrenceRule rule;
        qint64 type;
        KRRuleList daysOfTheWeek;
        KRRuleList daysOfTheMonth;
        KRRuleList months;
        QList<KRNthWeekDay> nth;
    };
    // Weekday 2 is Monday and 3 is Tuesday. A set position is folded into the days: Tuesday with
    // position 2 gives {3, 2}, the same as a day that carries its own ordinal, and Monday and
    // Friday with position -1 give {2, -1} and {6, -1}. In both cases the plain weekday list is
    // then absent. Without a position, Monday and Friday stay a plain list. Months passed as 6, 3
    // come back as 3, 6.
    const std::vector<Row> rows = {
        {"weekly Monday and Wednesday", systemRule(1, {D::dayOfWeek(2), D::dayOfWeek(4)}), 1, QList<int>{2, 4}, std::nullopt, std::nullopt, {}},
        {"second Tuesday", systemRule(2, {D::dayOfWeek(3, 2)}), 2, std::nullopt, std::nullopt, std::nullopt, {{3, 2}}},
        {"Tuesday with set position 2", systemRule(2, {D::dayOfWeek(3)}, {}, {}, {2}), 2, std::nullopt, std::nullopt, std::nullopt, {{3, 2}}},
        {"last Monday and Friday", systemRule(2, {D::dayOfWeek(2), D::dayOfWeek(6)}, {}, {}, {-1}), 2, std::nullopt, std::nullopt,
         std::nullopt, {{2, -1}, {6, -1}}},
        {"every Monday and Friday", systemRule(2, {D::dayOfWeek(2), D::dayOfWeek(6)}), 2, QList<int>{2, 6}, std::nullopt, std::nullopt, {}},
        {"the 1st and 15th", systemRule(2, {}, {1, 15}), 2, std::nullopt, QList<int>{1, 15}, std::nullopt, {}},
        {"March and June", systemRule(3, {}, {}, {6, 3}), 3, std::nullopt, std::nullopt, QList<int>{3, 6}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto copy = VQIntermediaryObject::initWithEKObject<VQRecurrenceRule>(&row.rule);
        EXPECT_EQ(copy->recurrenceType(), row.type);
        EXPECT_EQ(copy->daysOfTheWeek(), row.daysOfTheWeek);
        EXPECT_EQ(copy->daysOfTheMonth(), row.daysOfTheMonth);
        EXPECT_EQ(copy->monthsOfTheYear(), row.months);
        EXPECT_EQ(copy->nthWeekDaysOfTheMonth(), row.nth);
        // The same system rule also goes the other way, into a stored rule, and that one is copied
        // again below. All three must agree, so a change to the conversion that reaches only one
        // path shows up here.
        auto stored = KRCalRecurrenceRule::recurrenceRuleFromEKRecurrenceRule(&row.rule, store);
        // Has to be fatal, since the next lines dereference the stored rule.
        ASSERT_TRUE(stored);
        EXPECT_TRUE(stored->hasSameRecurrencePatternAs(*copy));
        auto storedCopy = VQRecurrenceRule::initWithKRCalRecurrenceRule(stored);
        EXPECT_EQ(storedCopy->nthWeekDaysOfTheMonth(), row.nth);
        EXPECT_EQ(storedCopy->daysOfTheMonth(), row.daysOfTheMonth);
        // The ordinal weekdays as copies: stored ones keep their identity, built ones have none.
        auto values = [](const QList<std::shared_ptr<const VQNthWeekDay>>& copies, bool identified) {
            QList<KRNthWeekDay> out;
            for (const auto& c : copies) {
                // An EXPECT and not an ASSERT, because a lambda that returns a value cannot
                // contain a fatal assertion.
                EXPECT_EQ(c->corvaneID() != nullptr, identified);
                out << c->value();
            }
            return out;
        };
        // The order of the days counts as well: the lists are compared element by element.
        EXPECT_EQ(values(copy->nthWeekDayCopies(), false), row.nth);
        EXPECT_EQ(values(storedCopy->nthWeekDayCopies(), true), row.nth);
    }
    // Discards the rules the loop made in the store, which nothing here has saved.
    store->managedObjectContext()->rollback();

    // Equal nth weekdays need both values equal, whichever side is stored.
    auto secondTuesday = VQNthWeekDay::initWithDayOfWeek(3, 2);
    // Row 1 is the second Tuesday, whose single ordinal day is {3, 2}. front() needs that list not
    // to be empty, so the row chosen here must have an ordinal weekday.
    auto storedDay = VQNthWeekDay::initWithKRCalNthWeekDay(KRCalRecurrenceRule::recurrenceRuleFromEKRecurrenceRule(&rows[1].rule, store)
                                                               ->objectsForKey(QStringLiteral("nthWeekDaysOfTheMonth"))
                                                               .front());
    ASSERT_TRUE(storedDay);
    EXPECT_EQ(storedDay->CoreDataClass(), QStringLiteral("KRCalNthWeekDay"));
    // The built day has no identity and the stored one has, yet they are equal: only the two
    // values count.
    EXPECT_TRUE(secondTuesday->isEqualToKRCalNthWeekDay(*storedDay));
    // Same weekday with another ordinal, then the same ordinal with another weekday. The second
    // check compares two built copies, so neither side is stored.
    EXPECT_FALSE(VQNthWeekDay::initWithDayOfWeek(3, -1)->isEqualToKRCalNthWeekDay(*storedDay));
    EXPECT_FALSE(VQNthWeekDay::initWithDayOfWeek(4, 2)->isEqualToKRCalNthWeekDay(*secondTuesday));
    // Drops the rule made just above for storedDay, which is not used after this point.
    store->managedObjectContext()->rollback();

    // Frequency 0 with an end after 10 occurrences and no day lists: the end has to come through
    // without any of them.
    auto counted = systemRule(0, {}, {}, {}, {}, EKRecurrenceEnd::recurrenceEndWithOccurrenceCount(10));
    auto countCopy = VQIntermediaryObject::initWithEKObject<VQRecurrenceRule>(&counted);
    ASSERT_TRUE(countCopy->recurrenceEnd());
    EXPECT_EQ(countCopy->recurrenceEnd()->occurrenceCount(), 10);

    // An unknown frequency keeps the initial values; the description says so.
    auto unknown = systemRule(7);
    // systemRule passes an interval of 1, so an interval of 0 in the copy shows that nothing of a
    // rule with frequency 7 was taken over.
    auto unknownCopy = VQIntermediaryObject::initWithEKObject<VQRecurrenceRule>(&unknown);
    EXPECT_EQ(unknownCopy->interval(), 0);
    // The type is set by hand, because the copy did not take the 7 from the rule and the
    // description has to meet an unknown type.
    unknownCopy->setRecurrenceType(7);
    EXPECT_TRUE(unknownCopy->detailedDescription().contains(QStringLiteral("Type: Unknown!!")));
}

TEST_F(Copies, LocationsFromSystemTextsAndAlarms)
{
    // The text form is a title, a description in braces, then latitude and longitude in square
    // brackets.
    auto parsed = VQLocation::initWithEKLocationString(QStringLiteral("Harbour {Pier 4} [43.3, 5.36]"));
    EXPECT_EQ(parsed->title(), QStringLiteral("Harbour"));
    EXPECT_EQ(parsed->locationDescription(), QStringLiteral("Pier 4"));
    EXPECT_DOUBLE_EQ(parsed->latitude(), 43.3);
    EXPECT_DOUBLE_EQ(parsed->longitude(), 5.36);
    EXPECT_TRUE(parsed->isEventKitObject());
    // A location parsed from text is marked as a system object but has no identity of its own.
    EXPECT_FALSE(parsed->corvaneID());

    // Text without braces or brackets becomes the title as a whole.
    EXPECT_EQ(VQLocation::initWithEKLocationString(QStringLiteral("Main Street 1"))->title(), QStringLiteral("Main Street 1"));
    // A null string still gives a usable copy, marked like any other parsed one.
    auto empty = VQLocation::initWithEKLocationString(QString());
    EXPECT_TRUE(empty->title().isEmpty());
    EXPECT_TRUE(empty->isEventKitObject());
    // Latitude ends at 90 and longitude at 180, so 123 and 500 are both refused and read as 0.
    auto outOfRange = VQLocation::initWithEKLocationString(QStringLiteral("Nowhere {x} [123.0, 500.0]"));
    EXPECT_EQ(outOfRange->latitude(), 0);
    EXPECT_EQ(outOfRange->longitude(), 0);

    struct Row {
        double radius;
        float expected;
    };
    // A radius of 0 falls back to 100, and 250 is kept. NaN needs its own row because every
    // ordered comparison with it is false, so a test for "not positive" and a test for "positive"
    // treat it differently.
    for (const Row& row : {Row{0, 100.0f}, Row{250, 250.0f}, Row{std::nan(""), 100.0f}}) {
        KRSystemAlarm alarm;
        alarm.structuredLocation = KRSystemStructuredLocation{QStringLiteral("Office"), 48.1, 11.5, row.radius};
        alarm.proximity = 2;
        auto copy = VQLocation::initWithEKAlarm(alarm);
        EXPECT_EQ(copy->title(), QStringLiteral("Office"));
        EXPECT_EQ(copy->locationNotificationRadius(), row.expected);
        EXPECT_EQ(copy->proximity(), 2);
        // Unlike a location parsed from text, one taken from an alarm is not marked as a system
        // object.
        EXPECT_FALSE(copy->isEventKitObject());
    }
    // An alarm without a structured location gives an empty copy, not a null pointer; the next
    // line dereferences it directly.
    KRSystemAlarm plain;
    EXPECT_TRUE(VQLocation::initWithEKAlarm(plain)->title().isEmpty());
    // A location copy can't be made from a system object at all.
    EXPECT_FALSE(VQIntermediaryObject::initWithEKObject<VQLocation>(&plain)->isEventKitObject());
}

TEST_F(Copies, AlarmsFromSystemAlarms)
{
    struct Row {
        const char* what;
        double offset;
        double absolute;
        int type;
        double relative;
        bool hasAbsolute;
        quint64 action;
    };
    const double at = local(2026, 6, 1, 9);
    // The sign turns over: an offset of -900 seconds becomes a trigger of 900, counted as time
    // before. Types map to actions by a table and not by value: 0 to 0, 1 to 3, 2 to 2, 3 to 1,
    // and the unknown 9 to 0.
    const Row rows[] = {
        {"display 15 minutes before", -900, platform::noDateTime, 0, 900, false, 0},
        {"absolute audio", 0, at, 1, 0, true, 3},
        {"procedure", -60, platform::noDateTime, 2, 60, false, 2},
        {"e-mail", -60, platform::noDateTime, 3, 60, false, 1},
        {"unknown type", -60, platform::noDateTime, 9, 60, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KRSystemAlarm alarm;
        alarm.relativeOffset = row.offset;
        alarm.absoluteTime = row.absolute;
        alarm.type = row.type;
        // Set on all rows, so the check below shows that the e-mail is copied whatever the alarm's
        // type.
        alarm.emailAddress = QStringLiteral("me@example.com");
        auto copy = VQIntermediaryObject::initWithEKObject<VQAlarm>(&alarm);
        EXPECT_EQ(copy->relativeTrigger(), row.relative);
        // The date is checked for presence only; its value is not compared.
        EXPECT_EQ(!platform::isNoDate(copy->absoluteTriggerDate()), row.hasAbsolute);
        EXPECT_EQ(copy->action(), row.action);
        EXPECT_EQ(copy->email(), QStringLiteral("me@example.com"));
        EXPECT_TRUE(copy->url().isEmpty());
    }
}

TEST_F(Copies, AttendeesFromParticipantsAskTheAddressBookUnlessTheURLSaysFacebook)
{
    auto book = std::make_shared<OnePersonBook>();
    // The provider is static and would outlast this test. The lambda holds its own reference to
    // the book, so the book lives as long as the provider does.
    KRAddressBook::setCurrentAddressBookProvider([book] { return book; });
    KRSystemParticipant known{1, QStringLiteral("mailto:ann@example.com"), QStringLiteral("A. Lee")};
    // For a person the book knows, the name comes from the book, the e-mail is the participant's
    // address without "mailto:", and the address stays empty.
    auto fromBook = VQIntermediaryObject::initWithEKObject<VQAttendee>(&known);
    EXPECT_EQ(fromBook->commonName(), QStringLiteral("Ann Lee"));
    EXPECT_EQ(fromBook->email(), QStringLiteral("ann@example.com"));
    EXPECT_TRUE(fromBook->address().isEmpty());

    // For someone the book does not know, the participant's own name and full address are kept.
    KRSystemParticipant stranger{1, QStringLiteral("mailto:bob@example.com"), QStringLiteral("Bob")};
    auto plain = VQIntermediaryObject::initWithEKObject<VQAttendee>(&stranger);
    EXPECT_EQ(plain->commonName(), QStringLiteral("Bob"));
    EXPECT_EQ(plain->address(), QStringLiteral("mailto:bob@example.com"));
    EXPECT_EQ(plain->email(), QStringLiteral("bob@example.com"));

    // The first two participants were looked up, so the list must be emptied before it can show
    // that the next one was not.
    book->lookups.clear();
    KRSystemParticipant facebook{1, QStringLiteral("mailto:ann@example.com.facebook.com"), QStringLiteral("Ann")};
    auto social = VQIntermediaryObject::initWithEKObject<VQAttendee>(&facebook);
    EXPECT_TRUE(book->lookups.isEmpty());
    EXPECT_EQ(social->commonName(), QStringLiteral("Ann"));

    // Kind 1, used above, is the one that gets copied. Each of these kinds leaves the copy empty,
    // including 77, which stands for a value outside the expected range.
    for (int kind : {0, 2, 3, 4, 77}) {
        KRSystemParticipant room{kind, QStringLiteral("mailto:room@example.com"), QStringLiteral("Room")};
        auto copy = VQIntermediaryObject::initWithEKObject<VQAttendee>(&room);
        EXPECT_TRUE(copy->commonName().isEmpty() && copy->address().isEmpty() && copy->email().isEmpty()) << kind;
    }
    // Takes the book out again for later tests. The checks above are all EXPECTs, so a failure
    // does not return early and skip this line.
    KRAddressBook::setCurrentAddressBookProvider({});
}

TEST_F(Copies, CalendarsAndReminderListsFromTheSystem)
{
    // The invalid colour becomes black in the copy, and the false in the sixth field comes out as
    // readOnly being true.
    KRSystemCalendar plain{QStringLiteral("sys-plain"), QStringLiteral("Plain"), QColor(), 0, QString(), false, 0};
    auto plainCopy = VQIntermediaryObject::initWithEKObject<VQCalendar>(&plain);
    EXPECT_EQ(plainCopy->color(), QColor(Qt::black));
    EXPECT_TRUE(plainCopy->readOnly());
    EXPECT_EQ(plainCopy->externalIdentifier(), QStringLiteral("sys-plain"));
    EXPECT_TRUE(plainCopy->isEventKitObject());

    // The extra data is filed under the calendar's identifier and has to be in place for the copy
    // below to find it.
    krmodel::setEventKitExtraData(QStringLiteral("sys-coloured"),
                                  QVariantMap{{QStringLiteral("colorArray"), QVariantList{0.0, 1.0, 0.0, 1.0}},
                                              {QStringLiteral("iconString"), QStringLiteral("★")}});
    // The system colour is blue, but the stored components win: 0, 1, 0 on a scale of 0 to 1
    // become 0, 255, 0.
    KRSystemCalendar coloured{QStringLiteral("sys-coloured"), QStringLiteral("Coloured"), QColor(Qt::blue), 0, QString(), true, 0};
    auto colouredCopy = VQIntermediaryObject::initWithEKObject<VQCalendar>(&coloured);
    EXPECT_EQ(colouredCopy->color(), QColor(0, 255, 0));
    EXPECT_EQ(colouredCopy->icon(), QStringLiteral("★"));

    // A reminder list treats colour the other way round from a calendar: black from the system
    // becomes no colour at all. The empty title is replaced by the localized default.
    KRSystemCalendar list{QStringLiteral("list"), QString(), QColor(Qt::black), 0, QString(), true, 0};
    auto listCopy = VQIntermediaryObject::initWithEKObject<VQProject>(&list);
    EXPECT_FALSE(listCopy->color().isValid());
    EXPECT_EQ(listCopy->title(), platform::strings::localizedString(kDefaultReminderKey, kCorvaneCommonTable));
    EXPECT_FALSE(listCopy->corvaneID());
}

TEST_F(Copies, StoredContainers)
{
    auto project = store->insertNewObjectOfType<KRProject>();
    project->setTitle(QStringLiteral("House"));
    auto other = store->insertNewObjectOfType<KRCalCalendar>();
    auto account = store->insertNewObjectOfType<KRSyncAccountCloud>();
    // setValue takes the value first and the key second; both are strings here, so swapping them
    // would still compile.
    account->setValue(QStringLiteral("Cloud"), QStringLiteral("title"));
    save();
    // The same project copied for two calendars gives two unequal copies, so the calendar is part
    // of what a project copy is.
    auto onHome = VQProject::initWithKRProject(project, calendar);
    auto onOther = VQProject::initWithKRProject(project, other);
    EXPECT_FALSE(onHome->isEqual(*onOther));
    EXPECT_EQ(onHome->title(), QStringLiteral("House"));
    EXPECT_FALSE(onHome->syncAccount());
    // A calendar passed in place of a project is refused with an empty copy, without identity or
    // title, and not with a null pointer.
    auto refused = VQProject::initWithKRProject(calendar, calendar);
    EXPECT_FALSE(refused->corvaneID());
    EXPECT_TRUE(refused->title().isEmpty());

    auto accountCopy = VQSyncAccount::initWithKRSyncAccount(account);
    EXPECT_EQ(accountCopy->title(), QStringLiteral("Cloud"));
    EXPECT_FALSE(accountCopy->defaultTaskCalendarID());

    // The filter keeps the predicate of the day it was made.
    kr::test::ClockRestorer restore;
    platform::Clock::set(local(2026, 6, 10, 12));
    auto group = store->insertNewObjectOfType<KRSmartGroup>();
    group->setTitle(QStringLiteral("Due tomorrow"));
    group->setGroupEntityName(QStringLiteral("KRCalTask"));
    // The placeholder is relative to today: with the clock at 10 June it means 11 June.
    group->setPredicate(Predicate::fromFormat(QStringLiteral("endDateInternal == %@"), {QStringLiteral("{{+1day}}")}));
    save();
    auto filter = VQSmartFilter::initWithKRSmartGroup(group);
    // The text is taken while the clock still stands on 10 June. Two days later the placeholder
    // would mean 13 June, so an unchanged text shows that the copy does not work it out again.
    const QString madeOn = filter->predicateForFetching()->format();
    platform::Clock::set(local(2026, 6, 12, 12));
    EXPECT_EQ(filter->predicateForFetching()->format(), madeOn);
    EXPECT_EQ(filter->groupEntityName(), QStringLiteral("KRCalTask"));
}
