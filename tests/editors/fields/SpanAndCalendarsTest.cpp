/*
 * Drives the span question for recurring events and the calendar menu. The span tests feed
 * prepared answers to the alert through AlertAnswers, then compare the returned value with the
 * buttons and texts recorded in shown. The selector tests fill a QMenu from calendar groups,
 * trigger its actions by index, and look at the delegate, the check marks and the selected ID. The
 * long selector test shares one menu and one selection from start to end, so its steps depend on
 * their order.
 */
#include "FieldsFixture.h"

#include "editors/fields/KRDCalSpanRequest.h"
#include "editors/fields/KRDCalendarSelector.h"

#include "support/Screenshots.h"

#include <QAction>
#include <QMenu>

using namespace fieldstest;

TEST(SpanRequest, OffersTheGivenSpansAndAnswersByButton)
{
    // One row is one question: the options offered, the alert's return code, the buttons expected
    // and the span returned. Codes count from 1000 for the first button, so 1001 with the first
    // row's options is "Change All Occurrences" and gives 2, while 1001 with three spans offered
    // is "Change Future Occurrences" and gives 1. The span therefore follows the option behind the
    // button, not the button's position. Cancel gives -1, and so does a code that belongs to no
    // button, such as 0 or 1004.
    struct Case {
        KRDCalSpanRequest::SpanOptions options;
        bool deletion;
        int answer;
        QStringList buttons;
        int span;
    };
    const Case cases[] = {
        {KRDCalSpanRequest::SpanOptionsForRootKREvents(), false, 1001,
         {"Change This Occurrence", "Change All Occurrences", "Cancel"}, 2},
        {KRDCalSpanRequest::SpanOptionsForEKEvents(), true, 1002,
         {"Delete This Occurrence", "Delete Future Occurrences", "Cancel"}, -1},
        {KRDCalSpanRequest::SpanOptionsForKREventOcurrences(), false, 1001,
         {"Change This Occurrence", "Change Future Occurrences", "Change All Occurrences", "Cancel"}, 1},
        {KRDCalSpanRequest::SpanOptionsForKREventOcurrences(), true, 1003,
         {"Delete This Occurrence", "Delete Future Occurrences", "Delete All Occurrences", "Cancel"}, -1},
        {{}, false, 1000, {"Cancel"}, -1},
        {KRDCalSpanRequest::SpanOptionsForRootKREvents(), false, 0, {"Change This Occurrence", "Change All Occurrences", "Cancel"}, -1},
        {KRDCalSpanRequest::SpanOptionsForKREventOcurrences(), false, 1004,
         {"Change This Occurrence", "Change Future Occurrences", "Change All Occurrences", "Cancel"}, -1},
    };
    for (const Case& c : cases) {
        // A new set of answers for each row keeps shown down to the one alert of that row, which
        // the size check below relies on.
        AlertAnswers answers({c.answer});
        KRDCalSpanRequest request;
        request.setSpanOptions(c.options);
        request.setIsDeleteRequest(c.deletion);
        EXPECT_EQ(request.getSpan(), c.span) << c.buttons.join(QLatin1Char('|')).toStdString();
        // This must stop the test on failure, because the next lines read shown[0].
        ASSERT_EQ(answers.shown.size(), 1);
        EXPECT_EQ(answers.shown[0].buttons, c.buttons);
        EXPECT_EQ(answers.shown[0].style, EditorAlert::Style::Informational);
        EXPECT_EQ(answers.shown[0].messageText, c.deletion ? QStringLiteral("Delete Recurring Event") : QStringLiteral("Change Recurring Event"));
    }
}

TEST(SpanRequest, ConfirmationsAreYesOnlyForOK)
{
    struct Case {
        // A plain function pointer can hold these because the confirmations are static members;
        // each call shows its own alert.
        bool (*ask)();
        QString informative;
    };
    const Case cases[] = {
        {&KRDCalSpanRequest::confirmChangeCalendar, "Change Calendar Alert Text"},
        {&KRDCalSpanRequest::confirmChangeCalendarInEditor, "Editor Change Calendar Alert Text"},
        {&KRDCalSpanRequest::confirmChangeRecurrenceRule, "Change Recurrence Rule Alert Text"},
    };
    for (const Case& c : cases) {
        // The three calls below use up the answers in order: 1000 is OK and gives true, 1001 is
        // Cancel, and 0 matches no button, so both of the latter give false.
        AlertAnswers answers({1000, 1001, 0});
        EXPECT_TRUE(c.ask());
        EXPECT_FALSE(c.ask());
        EXPECT_FALSE(c.ask());
        EXPECT_EQ(answers.shown[0].informativeText, c.informative);
        EXPECT_EQ(answers.shown[0].buttons, (QStringList{"OK", "Cancel"}));
    }
}

namespace {

// Records each calendar ID reported to it. The flag plays the part of an optional operation: with
// false, the selector must ask first and then leave the notification out.
class RecordingDelegate : public CalendarSelectorDelegate {
public:
    explicit RecordingDelegate(bool implemented) : m_implemented(implemented) {}
    bool implementsDidSelectCalendar() const override { return m_implemented; }
    void calendarSelectorDidSelectCalendarWithID(KRDCalendarSelector*, const CorvaneIDPtr& id) override { picked << id; }
    QList<CorvaneIDPtr> picked;

private:
    bool m_implemented;
};

// Turns a menu into one string per action so that a whole menu can be compared at once. A disabled
// item gets "(off) " in front and a checked one " *" behind, so a ticked, enabled Team reads "Team
// *".
QStringList menuOutline(const QMenu& menu)
{
    QStringList out;
    for (const QAction* a : menu.actions()) {
        if (a->isSeparator())
            out << QStringLiteral("---");
        else
            out << (a->isEnabled() ? QString() : QStringLiteral("(off) ")) + a->text() + (a->isChecked() ? QStringLiteral(" *") : QString());
    }
    return out;
}

} // namespace

class CalendarSelectorTest : public StoreFixture {
protected:
    KRCalCalendar::Ptr calendar(const QString& title, QColor colour = QColor(Qt::red))
    {
        // The calendar is only inserted here; a test that needs it stored calls save() afterwards.
        auto c = store->insertNewObjectOfType<KRCalCalendar>();
        c->setTitle(title);
        c->setColor(colour);
        return c;
    }
};

TEST_F(CalendarSelectorTest, GroupsOwnCalendarsBeforeSystemSourcesAndMarksTheSelection)
{
    auto home = calendar(QStringLiteral("Home"));
    auto plain = calendar(QStringLiteral("Plain"), QColor(Qt::yellow));
    auto team = calendar(QStringLiteral("Team"), QColor(Qt::blue));
    auto office = store->insertNewObjectOfType<KRCalCalendarEK>();
    office->setTitle(QStringLiteral("Meetings"));
    office->setExternalIdentifier(QStringLiteral("office-meetings"));
    auto holidays = store->insertNewObjectOfType<KRCalCalendarEK>();
    holidays->setTitle(QStringLiteral("Holidays"));
    holidays->setExternalIdentifier(QStringLiteral("office-holidays"));
    holidays->setReadOnly(true);
    save();

    const QString officeGroup = QStringLiteral("Office - ") + QChar(0xF8FF);
    // The groups are handed over with the office first and the own calendars last, the reverse of
    // the menu expected below, so the order seen there must come from the selector.
    KRDCalendarSelector::Groups groups{
        {officeGroup, {holidays, office}},
        {QStringLiteral("Work"), {team}},
        {QStringLiteral("Calendars"), {home, plain}},
    };
    QMenu menu;
    // The callback holds groups by reference, so groups has to outlive the selector; being
    // declared earlier, it does.
    KRDCalendarSelector selector(&menu, CorvaneID::CorvaneIDFromObject(team), [&] { return groups; });
    // Headers and separators count as actions too, which fixes the indexes used further down: 1 is
    // Home, 2 Plain, 7 the office header, 8 Holidays and 9 Meetings.
    EXPECT_EQ(menuOutline(menu), (QStringList{"(off) Calendars", "Home", "Plain", "---", "(off) Work", "Team *", "---",
                                               "(off) Office - ", "(off) Holidays", "Meetings"}));
    // The header keeps the full group name, including the U+F8FF character, as its data.
    EXPECT_EQ(menu.actions().at(7)->data().toString(), officeGroup);
    ASSERT_TRUE(selector.selectedMenuItem());
    EXPECT_EQ(selector.selectedMenuItem()->text(), QStringLiteral("Team"));
    EXPECT_FALSE(selector.isSelectedCalendarAnEKCalendar());

    // A calendar without colour (the store gives saved ones white) gets a black circle.
    auto unsaved = calendar(QStringLiteral("Unsaved"), QColor());
    QMenu other;
    KRDCalendarSelector uncoloured(&other, nullptr, [&] { return KRDCalendarSelector::Groups{{QStringLiteral("Calendars"), {unsaved}}}; });
    // Index 1 is the item below the header, and (7, 7) is the centre of a 15 by 15 icon, well
    // inside the circle.
    EXPECT_EQ(other.actions().at(1)->icon().pixmap(15, 15).toImage().pixelColor(7, 7), QColor(Qt::black));
    EXPECT_EQ(menu.actions().at(2)->icon().pixmap(15, 15).toImage().pixelColor(7, 7), QColor(Qt::yellow));
    // Takes the extra calendar out of the store again, since it was needed for its icon only.
    store->deleteObject(unsaved);
    kr::test::saveScreenshot(menu.grab().toImage(), QStringLiteral("calendar-selector-menu"));

    // Choosing tells the delegate; a read-only calendar has no action.
    RecordingDelegate delegate(true);
    selector.setDelegate(&delegate);
    // Index 9 is Meetings, a KRCalCalendarEK, so the kind of the selection changes along with the
    // ID.
    menu.actions().at(9)->trigger();
    ASSERT_EQ(delegate.picked.size(), 1);
    EXPECT_TRUE(delegate.picked[0]->isEqual(*CorvaneID::CorvaneIDFromObject(office)));
    EXPECT_TRUE(selector.isSelectedCalendarAnEKCalendar());
    // Index 8 is the disabled Holidays item, so the count has to stay at the single pick made from
    // Meetings.
    menu.actions().at(8)->trigger();
    EXPECT_EQ(delegate.picked.size(), 1);

    // Without the optional operation the selection still changes.
    RecordingDelegate silent(false);
    selector.setDelegate(&silent);
    menu.actions().at(1)->trigger();
    EXPECT_TRUE(silent.picked.isEmpty());
    EXPECT_TRUE(selector.selectedCalendarID()->isEqual(*CorvaneID::CorvaneIDFromObject(home)));

    // The marks follow only on the next fill; an unknown calendar marks nothing.
    selector.updateCalendarMenu();
    EXPECT_EQ(selector.selectedMenuItem()->text(), QStringLiteral("Home"));
    // An ID without a match is still accepted as the selection; it only leaves the refilled menu
    // without a selected item.
    selector.selectCalendarWithCorvaneID(CorvaneID::CorvaneIDFromString(QStringLiteral("nothing")));
    selector.updateCalendarMenu();
    EXPECT_EQ(selector.selectedMenuItem(), nullptr);
    for (const QAction* a : menu.actions())
        EXPECT_FALSE(a->isChecked());
}

// No groups callback is passed here, so the selector has to find Home through the store. Only the
// selected item is checked, so other calendars in the store would not disturb the result.
TEST_F(CalendarSelectorTest, DefaultGroupsComeFromTheStore)
{
    auto home = calendar(QStringLiteral("Home"));
    save();
    QMenu menu;
    KRDCalendarSelector selector(&menu, CorvaneID::CorvaneIDFromObject(home));
    ASSERT_TRUE(selector.selectedMenuItem());
    EXPECT_EQ(selector.selectedMenuItem()->text(), QStringLiteral("Home"));
}
