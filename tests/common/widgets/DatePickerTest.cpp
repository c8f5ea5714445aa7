/*
 * Drives a date field, its pop-up and the window class that follows another window through real
 * clicks, keys and moves. A fixture puts the field in a shown window next to a second field, and
 * an item with a notifying property plays the model: edits travel from the field to the item after
 * a validity check, and changes of the item come back through its signal. The pop-up is checked
 * for its size, its place over the field and the ways it closes. The locale tests at the end
 * change process-wide defaults and put them back.
 */
#include "common/widgets/DatePicker.h"

#include "common/date/DateFunctions.h"
#include "platform/time/Clock.h"

#include "TestImages.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QLineEdit>
#include <QMessageBox>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <unicode/locid.h>

namespace {

// A model object with a date property, as an editor's item would have.
class Item : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariant dueDate READ dueDate WRITE setDueDate NOTIFY dueDateChanged)
public:
    QVariant dueDate() const { return m_due; }
    // Every call counts and notifies, even if the value is unchanged, so the counter shows writes
    // that a comparison of values would miss.
    void setDueDate(const QVariant& v)
    {
        m_due = v;
        ++writes;
        emit dueDateChanged();
    }
    // An empty result means the value is accepted. An invalid variant, meaning no date, passes,
    // and so does a value equal to the limit, as only a later one is refused. Being invokable, it
    // can be reached by name without knowing this class.
    Q_INVOKABLE QString validationErrorForValue(const QString& key, const QVariant& value)
    {
        if (key == QLatin1String("dueDate") && rejectAfter && value.isValid() && value.toDouble() > *rejectAfter)
            return QStringLiteral("The due date is too late.");
        return {};
    }
    // While unset, no value is refused.
    std::optional<double> rejectAfter;
    int writes = 0;

signals:
    void dueDateChanged();

private:
    QVariant m_due;
};

// The picker and the second field are created without a parent; adding them to the window's layout
// hands them to the window, which deletes them. The second field is there to take the focus away
// from the picker.
struct Picker : ::testing::Test {
    QWidget window;
    QNDatePicker* picker = new QNDatePicker;
    QLineEdit* next = new QLineEdit;
    Item item;
    // 2026-03-05 09:30 in GMT.
    const platform::TimeValue march5 = platform::fromQDateTime(QDateTime(QDate(2026, 3, 5), QTime(9, 30), Qt::UTC));

    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(picker);
        layout->addWidget(next);
        // The pop-up sizes expected in the tests below, such as 190 by 190, hold for a field of
        // this height.
        picker->setFixedHeight(22);
        window.setGeometry(100, 100, 240, 120);
        window.show();
        // A widget has the keyboard focus only while its window is active, and the focus checks
        // depend on that.
        QApplication::setActiveWindow(&window);
    }
    void TearDown() override
    {
        // The clock is shared by the whole process, so a time set by one test would otherwise leak
        // into the next.
        platform::Clock::useSystemTime();
        // Alerts are top-level widgets that may still be open when a test ends. They are deleted
        // later, not on the spot, so events already under way for them can finish.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w))
                w->deleteLater();
    }
};

// The pop-up's text area lies exactly over the picker's, so the text stays where it was.
void expectFieldOverThePickers(QNDatePicker& picker)
{
    QNDatePickerExpandedWindow* popup = picker.expandedWindow();
    ASSERT_NE(popup, nullptr);
    // Pending moves and layout must be carried out before any position is read.
    QCoreApplication::processEvents();
    // The two text areas sit in different windows, so they can be compared only in screen
    // coordinates.
    auto globalRect = [](const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
    // The line edits inside the two pickers are compared, not the pickers themselves, because it
    // is the text that must not jump. Widths are left out and may differ.
    const auto* own = picker.findChild<QLineEdit*>();
    const auto* its = popup->expandedView()->smallPicker()->textField()->findChild<QLineEdit*>();
    ASSERT_TRUE(own && its);
    const QRect ownRect = globalRect(own), itsRect = globalRect(its);
    EXPECT_EQ(itsRect.topLeft(), ownRect.topLeft()) << "picker " << picker.height() << " high";
    EXPECT_EQ(itsRect.height(), ownRect.height()) << "picker " << picker.height() << " high";
}

} // namespace

TEST_F(Picker, ThePopUpsFieldLiesOverThePickersWhateverItsHeight)
{
    // The height of a field in the default font, and the pop-up's own.
    picker->setMinimumHeight(0);
    // setFixedHeight in SetUp pinned the minimum and the maximum alike, so both have to be
    // released.
    picker->setMaximumHeight(QWIDGETSIZE_MAX);
    const int natural = picker->sizeHint().height();
    const struct {
        unsigned elements;
        QSize size; // for a field 22 high
    } kinds[] = {{KRDatePickerElements::kYearMonthDay, {190, 190}}, {KRDatePickerElements::kHourMinute, {115, 30}}};
    for (const auto& kind : kinds) {
        // Covers the base height, the font's own height and one above it, so a fixed vertical
        // offset that happens to suit one height is caught.
        for (int height : {22, natural, natural + 9}) {
            SCOPED_TRACE(height);
            picker->setDatePickerElements(kind.elements);
            picker->setFixedHeight(height);
            QCoreApplication::processEvents();
            picker->setDateValue(march5);
            picker->openExpandedWindow();
            expectFieldOverThePickers(*picker);
            // The pop-up grows by as much as the field does: a date field 31 high gives 190 by 190
            // + 9 = 199.
            EXPECT_EQ(picker->expandedWindow()->size(), kind.size + QSize(0, height - 22));
            picker->expandedWindow()->hide();
        }
    }
}

TEST_F(Picker, WithoutNoDateStateAMissingValueKeepsTheShownDate)
{
    picker->setDateValue(march5);
    picker->setDateValue(std::nullopt);
    // With the no-date state not enabled, the missing value is ignored rather than shown as empty
    // or replaced by another date.
    EXPECT_FALSE(picker->isNoDate());
    ASSERT_TRUE(picker->dateValue().has_value());
    EXPECT_EQ(*picker->dateValue(), march5);
}

TEST_F(Picker, NoDateStateShowsNone)
{
    picker->setEnableNoDateTime(true);
    picker->setDateValue(march5);
    const QImage withDate = testimages::renderAndSave(picker, QStringLiteral("date_picker_date"));
    picker->setDateValue(std::nullopt);
    EXPECT_TRUE(picker->isNoDate());
    EXPECT_FALSE(picker->dateValue().has_value());
    // The width is that of "None" rounded up plus the 10 points it is drawn in from the left: a
    // text 31.2 wide would give 32 + 10 = 42.
    EXPECT_EQ(picker->sizeHint().width(),
              int(std::ceil(QFontMetricsF(picker->font()).horizontalAdvance(QStringLiteral("None")))) + 10);
    // Takes the focus off the picker so that focus drawing does not count as ink.
    next->setFocus();
    const QImage img = testimages::renderAndSave(picker, QStringLiteral("date_picker_none"));
    // "None" is drawn from 10 points in; nothing is drawn where the date text began.
    auto inked = [](const QImage& im, int x0, int x1) {
        // Counts the pixels darker than gray level 200 in rows 4 to 17, which leaves out the top
        // and bottom edges of the 22 high field.
        int n = 0;
        for (int y = 4; y < 18; ++y)
            for (int x = x0; x < x1; ++x)
                n += qGray(im.pixel(x, y)) < 200;
        return n;
    };
    EXPECT_GT(inked(img, 10, 40), 5);
    EXPECT_EQ(inked(img, 60, 100), 0);
    // The same span holds more ink with a full date than with the short word, so the date text was
    // really replaced.
    EXPECT_GT(inked(withDate, 2, 100), inked(img, 2, 100));
}

TEST_F(Picker, TypingADigitIntoAnEmptyPickerStartsFromTheNextHourToday)
{
    // Mid-morning, so that the next hour is still today.
    platform::Clock::set(startOfDayForTime(defaultTimeZone(), platform::currentTime()) + 10.5 * 3600);
    picker->setEnableNoDateTime(true);
    picker->setDatePickerElements(KRDatePickerElements::kYearMonthDay | KRDatePickerElements::kHourMinute);
    picker->setDateValue(std::nullopt);
    picker->setFocus();
    // A letter cannot begin a date, so it leaves the picker empty; the digit that follows ends the
    // no-date state.
    QTest::keyClick(picker, Qt::Key_A);
    EXPECT_TRUE(picker->isNoDate());
    QTest::keyClick(picker, Qt::Key_7);
    ASSERT_FALSE(picker->isNoDate());
    ASSERT_TRUE(picker->dateValue().has_value());
    // Just the day is compared, so the hour is not pinned down here.
    EXPECT_TRUE(isSameDayInDefaultTimeZone(*picker->dateValue(), platform::currentTime()));

    picker->setDateValue(std::nullopt);
    picker->setFocus();
    // Tab on an empty picker moves on to the next field instead of being taken as input.
    QTest::keyClick(picker, Qt::Key_Tab);
    EXPECT_TRUE(next->hasFocus());
}

TEST_F(Picker, ClickOpensThePopUpOverTheFieldStartingAtTheDefaultDate)
{
    picker->setEnableNoDateTime(true);
    picker->bind(&item, "dueDate");
    // The item's date is still an invalid variant, and binding shows that as no date.
    EXPECT_TRUE(picker->isNoDate());
    picker->setDefaultDate(march5);
    // The click has to do two things in order: put the default date into the picker and the model,
    // then open the pop-up with it.
    QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(20, 10));
    // The model holds the default date before the pop-up shows.
    EXPECT_EQ(item.dueDate().toDouble(), march5);
    QNDatePickerExpandedWindow* popup = picker->expandedWindow();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->size(), QSize(190, 190));
    QNPVPDatePickerExpandedView* view = popup->expandedView();
    ASSERT_NE(view->visualPicker(), nullptr);
    expectFieldOverThePickers(*picker);
    // The pop-up has a picker of its own, which must start from the date just filled in.
    EXPECT_EQ(view->smallPicker()->dateValue(), std::optional<platform::TimeValue>(march5));
    ASSERT_NE(view->noDateButton(), nullptr);
    EXPECT_EQ(view->noDateButton()->geometry(), QRect(105, 10, 18, 18));

    const QImage img = testimages::renderAndSave(popup, QStringLiteral("date_picker_popup"));
    EXPECT_GT(QColor(img.pixel(95, 185)).lightness(), 200);
    EXPECT_EQ(qAlpha(img.pixel(185, 5)), 0); // beside the tab the pop-up is see-through

    // The no-date button empties the model and closes the pop-up.
    QTest::mouseClick(view->noDateButton(), Qt::LeftButton);
    // An invalid variant is how the model stores "no date", so the button's effect has to reach
    // the model as well as the display.
    EXPECT_FALSE(item.dueDate().isValid());
    EXPECT_TRUE(picker->isNoDate());
    EXPECT_FALSE(popup->isVisible());
}

TEST_F(Picker, TimeOnlyPickerGetsASmallPopUpWithoutCalendarOrNoDateButton)
{
    picker->setDatePickerElements(KRDatePickerElements::kHourMinute);
    picker->setDateValue(march5);
    picker->openExpandedWindow();
    QNDatePickerExpandedWindow* popup = picker->expandedWindow();
    // Without a calendar the pop-up shrinks to little more than the field: 22 high plus 4 above
    // and 4 below makes 30.
    EXPECT_EQ(popup->size(), QSize(115, 30));
    EXPECT_EQ(popup->expandedView()->visualPicker(), nullptr);
    EXPECT_EQ(popup->expandedView()->noDateButton(), nullptr);
    EXPECT_EQ(popup->expandedView()->smallPicker()->geometry(), QRect(3, 4, 70, 22));
    // Return closes it; so does the close notification of a new pop-up's owner.
    QTest::keyClick(popup->expandedView(), Qt::Key_Return);
    EXPECT_FALSE(popup->isVisible());
    picker->openExpandedWindow();
    // The pop-up is fetched again after reopening, as the earlier pointer need not be the current
    // one.
    popup = picker->expandedWindow();
    platform::NotificationCenter::defaultCenter().post(QNPVPDatePickerExpandedView::shouldCloseNotification());
    // No events are processed in between, so the notification has to close the pop-up during the
    // post itself.
    EXPECT_FALSE(popup->isVisible());
}

TEST_F(Picker, ModelBecomingMissingShowsNoneAndTransformersApply)
{
    picker->setEnableNoDateTime(true);
    // The model keeps minutes since the reference date.
    KRBindingOptions options;
    // The first function turns the model's minutes into the picker's seconds and the second goes
    // back. Both pass an invalid value on as invalid; converting it to a number would turn "no
    // date" into the reference date.
    options.valueTransformer = std::make_shared<KRValueTransformer>(KRValueTransformer{
        [](const QVariant& v) { return v.isValid() ? QVariant(v.toDouble() * 60) : QVariant(); },
        [](const QVariant& v) { return v.isValid() ? QVariant(v.toDouble() / 60) : QVariant(); }});
    // The time falls on a whole minute, so dividing by 60 and multiplying again gives back exactly
    // the same number, and the equality check below is fair.
    item.setDueDate(march5 / 60);
    picker->bind(&item, "dueDate", options);
    EXPECT_EQ(picker->dateValue(), std::optional<platform::TimeValue>(march5));
    // Nothing is told to the picker directly; it learns of the change through the property's
    // notify signal.
    item.setDueDate(QVariant());
    EXPECT_TRUE(picker->isNoDate());
    // Takes the way an edit in the control takes: the value goes back through the transformer into
    // the model, where one hour more is 60 more, and the no-date state ends.
    picker->updateControlValue(march5 + 3600);
    EXPECT_DOUBLE_EQ(item.dueDate().toDouble(), (march5 + 3600) / 60);
    EXPECT_FALSE(picker->isNoDate());
}

TEST_F(Picker, RejectedValueLeavesTheModelAndShowsWhy)
{
    item.setDueDate(march5);
    // The limit equals the present value, which therefore stays valid, while one day later is
    // refused.
    item.rejectAfter = march5;
    picker->bind(&item, "dueDate");
    // Taken after binding, so a write made by the binding itself would not count.
    const int writes = item.writes;
    picker->updateControlValue(march5 + 86400);
    // The refused value must not be written at all; writing it and then restoring the old one
    // would leave the same date but a higher count.
    EXPECT_EQ(item.writes, writes);
    EXPECT_EQ(item.dueDate().toDouble(), march5);
    QMessageBox* alert = nullptr;
    // updateControlValue does not hand back the alert, so it is looked up among the application's
    // visible top-level windows.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<QMessageBox*>(w); m && m->isVisible())
            alert = m;
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("The due date is too late."));
}

TEST_F(Picker, DoubleClickOnANewDayInTheCalendarClosesThePopUp)
{
    picker->setDateValue(march5);
    picker->openExpandedWindow();
    QNDatePickerExpandedWindow* popup = picker->expandedWindow();
    QCalendarWidget* calendar = popup->expandedView()->visualPicker()->calendar();
    auto* grid = calendar->findChild<QTableView*>();
    ASSERT_NE(grid, nullptr);
    // A double click on the day already selected does nothing.
    auto cellOf = [&](QDate day) {
        for (int r = 0; r < grid->model()->rowCount(); ++r)
            for (int c = 0; c < grid->model()->columnCount(); ++c) {
                const QModelIndex i = grid->model()->index(r, c);
                // Row 0 holds the weekday names and is skipped. The first cell with the right
                // number wins, which works for the early days of a month, since the cells before
                // the 1st carry the high numbers that end the previous month.
                if (grid->model()->data(i).toInt() == day.day() && r > 0)
                    return grid->visualRect(i).center();
            }
        // A null point means the day was not found.
        return QPoint();
    };
    const QDate shown = calendar->selectedDate();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cellOf(shown));
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cellOf(shown));
    EXPECT_TRUE(popup->isVisible());
    // Waits out the double-click interval so that the next click starts afresh and is not joined
    // to the clicks before it.
    QTest::qWait(QApplication::doubleClickInterval() + 20);
    // Picks a neighbour that stays in the same month: the 5th gives the 6th, while the 31st would
    // give the 30th.
    const QDate other = shown.addDays(shown.day() > 15 ? -1 : 1);
    // This click changes the selection, unlike the one on the day already shown, and the double
    // click after it then closes the pop-up.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cellOf(other));
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cellOf(other));
    EXPECT_FALSE(popup->isVisible());
    // The calendar counts local days, so the stored time is turned into local time before its date
    // is compared.
    EXPECT_EQ(platform::toQDateTime(*picker->dateValue()).toLocalTime().date(), other);
}

TEST(FrameTrackingWindow, FollowsTheTrackedWindowsMoves)
{
    QWidget main;
    main.setGeometry(100, 100, 200, 100);
    main.show();
    FrameTrackingWindow follower(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    follower.setGeometry(150, 180, 50, 50);
    follower.show();
    follower.automaticallyTrackFrameWithWindow(&main);
    // The offset is measured rather than worked out from the geometries set above, because a
    // window frame can shift the corner.
    const QPoint offset = follower.frameGeometry().topLeft() - main.frameGeometry().topLeft();
    main.move(300, 250);
    // The move reaches the follower as an event, so pending events are run before its place is
    // read.
    QCoreApplication::processEvents();
    EXPECT_EQ(follower.frameGeometry().topLeft() - main.frameGeometry().topLeft(), offset);
    // A newly tracked window replaces the old one.
    QWidget other;
    other.setGeometry(0, 0, 50, 50);
    other.show();
    follower.automaticallyTrackFrameWithWindow(&other);
    const QPoint before = follower.pos();
    main.move(10, 10);
    QCoreApplication::processEvents();
    // The first window's move no longer counts; one follower tracks one window at a time.
    EXPECT_EQ(follower.pos(), before);
}

TEST(FrameTrackingWindow, MovingItselfSetsTheOffsetFollowedFromThenOn)
{
    QWidget main;
    main.setGeometry(100, 100, 200, 100);
    main.show();
    FrameTrackingWindow follower(QRect(120, 130, 50, 50), 0, false);
    follower.show();
    EXPECT_TRUE(follower.canBecomeKeyWindow());
    EXPECT_FALSE(follower.canBecomeMainWindow());
    follower.automaticallyTrackFrameWithWindow(&main);
    // The offset is recorded when tracking starts, from the places both windows have at that
    // moment.
    EXPECT_EQ(follower.trackingOffset(), follower.frameGeometry().topLeft() - main.frameGeometry().topLeft());
    // Moving the follower itself replaces the recorded offset, so the next move of the main window
    // keeps (20, 30) and not the first distance.
    follower.setFrameTopLeftPoint(main.frameGeometry().topLeft() + QPoint(20, 30));
    main.move(400, 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(follower.frameGeometry().topLeft() - main.frameGeometry().topLeft(), QPoint(20, 30));
    // A resize that keeps the corner moves nothing; with no tracked window nothing follows.
    const QPoint before = follower.pos();
    main.resize(300, 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(follower.pos(), before);
    // A null window ends the tracking, and the follower stays where it is.
    follower.automaticallyTrackFrameWithWindow(nullptr);
    main.move(10, 10);
    QCoreApplication::processEvents();
    EXPECT_EQ(follower.pos(), before);
}

TEST(DatePickerLocale, HourAndMinuteElementsShowNoSecondsInAnyLocale)
{
    // Whether the pattern has a seconds field, quoted text aside.
    auto hasSeconds = [](const QString& pattern) {
        // Each quote mark flips the state, so a doubled one flips it twice and changes nothing. In
        // "s 'x'" the s counts, in "'s' mm" it does not.
        bool quoted = false;
        for (QChar c : pattern) {
            if (c == QLatin1Char('\''))
                quoted = !quoted;
            else if (!quoted && c == QLatin1Char('s'))
                return true;
        }
        return false;
    };
    // A default-constructed QLocale is the current default, kept here so that it can be restored
    // after the loop.
    const QLocale saved;
    for (const char* name : {"C", "en_US", "de_DE", "fi_FI", "ja_JP", "ar_EG", "pt_BR"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
        // Built inside the loop, after the default locale has changed, so that it takes up the
        // locale under test.
        QNDatePicker picker;
        picker.setDatePickerElements(KRDatePickerElements::kYearMonthDay | KRDatePickerElements::kHourMinute);
        EXPECT_FALSE(hasSeconds(picker.displayFormat())) << name << ' ' << picker.displayFormat().toStdString();
        // Makes sure that the missing seconds are not just the result of an empty or broken
        // pattern.
        EXPECT_TRUE(picker.displayFormat().contains(QLatin1String("mm"))) << name;
        picker.setDatePickerElements(KRDatePickerElements::kHourMinute);
        EXPECT_FALSE(hasSeconds(picker.displayFormat())) << name;
        EXPECT_FALSE(hasSeconds(KRDatePickerElements::displayFormat(KRDatePickerElements::kHourMinute))) << name;
        picker.setDatePickerElements(KRDatePickerElements::kHourMinuteSecond);
        // The counterpart of the checks above: when seconds are asked for they must appear, so
        // stripping them everywhere would fail.
        EXPECT_TRUE(hasSeconds(picker.displayFormat())) << name;
    }
    QLocale::setDefault(saved);
}

TEST(DatePickerLocale, CalendarUnitOfAPosition)
{
    const int unit0 = QNDatePicker::CurrentLocaleCalendarUnitAtIndex(0);
    // Which unit comes first depends on the locale's date order, so three answers are accepted
    // here, while position 5 must give 8 in each of them.
    EXPECT_TRUE(unit0 == 4 || unit0 == 8 || unit0 == 16);
    EXPECT_EQ(QNDatePicker::CurrentLocaleCalendarUnitAtIndex(5), 8);
}

TEST(DatePickerLocale, TimesReadOnTheApplicationsClock)
{
    // For a 24-hour clock the AM/PM mark goes along with its space and the hour keeps its width:
    // "hh:mm ap" becomes "HH:mm". For a 12-hour clock "HH:mm" becomes "h:mm AP", and a pattern
    // that already has a mark stays as it is. Quoted text is left alone, as with the 'h' between
    // hour and minute.
    const struct {
        const char* pattern;
        bool use24;
        const char* shown;
    } cases[] = {
        {"h:mm AP", true, "H:mm"},       {"hh:mm ap", true, "HH:mm"},    {"AP h:mm", true, "H:mm"},
        {"h:mm ap", false, "h:mm ap"},   {"HH:mm", false, "h:mm AP"},    {"HH:mm", true, "HH:mm"},
        {"HH 'h' mm", false, "h 'h' mm AP"}, {"H:mm 'Uhr'", true, "H:mm 'Uhr'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KRDatePickerElements::withClock(QString::fromLatin1(c.pattern), c.use24), QString::fromLatin1(c.shown)) << c.pattern;

    // Whatever Qt's locale says, the field shows the clock the views use.
    const icu::Locale saved = icu::Locale::getDefault();
    // ICU's default locale decides the clock and Qt's only the rest of the pattern, so every
    // pairing is tried, including the ones that disagree.
    for (const char* icuLocale : {"en_US", "de_DE"}) {
        UErrorCode ec = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(icuLocale), ec);
        // Has to follow each change of ICU's default locale, so that the setting the format is
        // built from matches the new locale.
        const bool use24 = resetIn24Mode();
        for (const char* qtLocale : {"C", "en_US", "de_DE"}) {
            const QString format = KRDatePickerElements::displayFormat(KRDatePickerElements::kYearMonthDay | KRDatePickerElements::kHourMinute,
                                                                       QLocale(QString::fromLatin1(qtLocale)));
            // Compared without regard to case, since a pattern may carry the mark as "AP" or "ap".
            EXPECT_EQ(format.contains(QLatin1String("AP"), Qt::CaseInsensitive), !use24) << icuLocale << ' ' << qtLocale << ' ' << format.toStdString();
        }
    }
    UErrorCode ec = U_ZERO_ERROR;
    icu::Locale::setDefault(saved, ec);
    // Restoring the locale is not enough: the clock setting must be worked out again, or later
    // tests would run with that of the last locale tried.
    resetIn24Mode();
}

#include "DatePickerTest.moc"
