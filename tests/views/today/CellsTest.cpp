/*
 * Checks the cells of the day list and its section header one at a time, outside any list. A row
 * object is filled by hand or made from a stored task, given to a cell with setObjectValue, and
 * the cell's colours, visibility and shapes are read back; heights come from static functions that
 * fill a measuring cell. After a row is changed it is set on the cell again before the next check.
 * The cells are never shown, so visibility is asked relative to the cell with isVisibleTo.
 */
#include "TodayFixture.h"

#include "common/widgets/EventIconView.h"
#include "objectstore/ObjectID.h"
#include "views/today/Cells.h"

#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace todaytest;

namespace {

class Cells : public TodayFixture {
protected:
    static TaskRowPtr taskRow(const QString& title)
    {
        auto row = std::make_shared<TaskRow>();
        row->title = title;
        row->taskColor = QColor(20, 40, 120); // dark
        return row;
    }
    static EventRowPtr eventRow(const QString& title, platform::TimeValue start, platform::TimeValue end)
    {
        auto row = std::make_shared<EventRow>();
        row->title = title;
        row->startDate = start;
        row->endDate = end;
        row->eventColor = QColor(20, 40, 120);
        return row;
    }
};

TEST_F(Cells, TaskRowHeights)
{
    // The height functions fill this cell, so its labels can be read after each call. They then
    // hold the row measured last.
    TaskTableCell measuring;
    const QString longTitle = QStringLiteral("A rather long task title that has to wrap over several lines in a narrow popover row");
    auto plain = taskRow(QStringLiteral("Call"));
    auto wrapped = taskRow(longTitle);
    EXPECT_EQ(TaskTableCell::heightForTask(plain, measuring, 280, false), todaycells::kMinimumRowHeight);
    const int normal = TaskTableCell::heightForTask(wrapped, measuring, 200, false);
    const int narrow = TaskTableCell::heightForTask(wrapped, measuring, 200, true);
    EXPECT_GT(normal, todaycells::kMinimumRowHeight);
    EXPECT_LE(narrow, normal); // 4 more points of text width
    // The label still holds the long title, so it can be asked directly: 200 - 28 - 5 leaves 167
    // for the text, and the padding comes on top.
    EXPECT_EQ(normal, measuring.titleLabel()->heightForWidth(200 - 28 - 5) + todaycells::kRowPadding);

    // A checklist item hides its project yet counts the project line.
    auto item = taskRow(longTitle);
    item->isChecklistChild = true;
    // No project is stored under this ID. The row carries the project's title itself.
    item->projectObjectID = objectstore::ObjectID::temporary(QStringLiteral("KRProject"));
    item->projectTitle = QStringLiteral("Home");
    const int withProject = TaskTableCell::heightForTask(item, measuring, 200, false);
    // Title, width and the narrow flag match the call that gave normal, so the extra height can
    // only come from the checklist and project values.
    EXPECT_GT(withProject, normal);
    EXPECT_FALSE(measuring.projectLabel()->isVisibleTo(&measuring));
    EXPECT_EQ(measuring.completionButton()->shape(), KRDCompletionBox::Shape::Square);
}

TEST_F(Cells, TaskBoxStatesAndTicking)
{
    auto t = task(QStringLiteral("Pay rent"), local(2015, 2, 1, 23, 59, 59));
    // Saved first, so that hasChanges starts out false and the checks below see only what the cell
    // does.
    save();
    auto row = TaskRow::taskRowWithTask(*t);
    // Set by hand, so the red fill does not depend on the clock.
    row->isOverdue = true;
    TaskTableCell cell;
    cell.resize(300, 40);
    cell.setObjectValue(row);
    KRDCompletionBox* box = cell.completionButton();
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(box->shape(), KRDCompletionBox::Shape::Circle);
    EXPECT_EQ(box->offFillColor(), QColor::fromRgbF(1.0f, 0.0f, 0.0f, 0.85f));
    EXPECT_FALSE(store->hasChanges()); // filling a cell writes nothing
    row->isOverdue = false;
    cell.setObjectValue(row);
    EXPECT_EQ(box->offFillColor().alpha(), 0);
    EXPECT_EQ(box->outlineColor(), QColor(Qt::lightGray));

    // The click completes the task and saves it as well: the time is set, yet the store has no
    // changes left. The second click takes the time away again.
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(box->isChecked());
    EXPECT_FALSE(platform::isNoDate(t->completedTime()));
    EXPECT_FALSE(store->hasChanges());
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(platform::isNoDate(t->completedTime()));
}

TEST_F(Cells, ColourStylesOfTaskLines)
{
    // Style 0 ignores the task colour and style 1 uses it for the title. Style 2 picks the text by
    // how dark the task colour is: white on (20, 40, 120), black on (250, 240, 160). An unknown
    // style such as 7 falls back to the colours of style 0.
    struct Case {
        qint64 style;
        QColor taskColor;
        QColor title, labels;
        bool whiteImages;
    } cases[] = {
        {0, QColor(20, 40, 120), Qt::black, QColor::fromRgbF(0.42f, 0.42f, 0.42f), false},
        {1, QColor(20, 40, 120), QColor(20, 40, 120), QColor::fromRgbF(0.42f, 0.42f, 0.42f), false},
        {2, QColor(20, 40, 120), Qt::white, QColor::fromRgbF(0.7f, 0.7f, 0.7f), true},
        {2, QColor(250, 240, 160), Qt::black, QColor::fromRgbF(0.3f, 0.3f, 0.3f), false},
        {7, QColor(20, 40, 120), Qt::black, QColor::fromRgbF(0.42f, 0.42f, 0.42f), false},
    };
    for (const Case& c : cases) {
        auto row = taskRow(QStringLiteral("Line"));
        row->taskColor = c.taskColor;
        TaskTableCell cell;
        cell.setColorStyle(c.style);
        cell.setObjectValue(row);
        // rgb() leaves out alpha and compares 8 bits a channel, so the rounding of fromRgbF does
        // not matter.
        EXPECT_EQ(cell.titleColorConsideringColorStyle().rgb(), c.title.rgb()) << c.style;
        EXPECT_EQ(cell.labelColorConsideringColorStyle().rgb(), c.labels.rgb()) << c.style;
        EXPECT_EQ(cell.tintsImagesWhite(), c.whiteImages) << c.style;
    }
    // An icon opens a gap of 5 before the title; none closes it.
    auto row = taskRow(QStringLiteral("Line"));
    TaskTableCell cell;
    cell.setObjectValue(row);
    EXPECT_EQ(cell.iconToTitleSpacing(), 0);
    row->icon = QStringLiteral("🎂");
    cell.setObjectValue(row);
    EXPECT_EQ(cell.iconToTitleSpacing(), 5);
}

TEST_F(Cells, EventLinesAndPastStyles)
{
    // At 16:00 an appointment from 9 to 10 on the same day has ended.
    platform::Clock::set(local(2015, 2, 10, 16));
    EventTitleTableCell cell;
    cell.resize(300, 40);
    auto allDay = eventRow(QStringLiteral("Holiday"), local(2015, 2, 10), local(2015, 2, 11));
    allDay->isAllDay = true;
    cell.setObjectValue(allDay);
    EXPECT_TRUE(cell.allDayImageView()->isVisibleTo(&cell));
    EXPECT_FALSE(cell.timeLabel()->isVisibleTo(&cell));
    EventTitleTableCell measuring;
    EXPECT_EQ(EventTitleTableCell::heightForEvent(allDay, measuring, 300), todaycells::kMinimumRowHeight);

    auto over = eventRow(QStringLiteral("Standup"), local(2015, 2, 10, 9), local(2015, 2, 10, 10));
    // The event is listed for the day it took place on. Together with the clock this makes it
    // count as over.
    over->referenceTime = local(2015, 2, 10);
    cell.setObjectValue(over);
    EXPECT_TRUE(cell.titleIsCentered());
    EXPECT_DOUBLE_EQ(cell.imageAlpha(), EventRow::kFadedAlpha);
    EXPECT_FALSE(cell.isTitleItalics());
    // Takes effect without setting the row again. Italics replace the fading, so image and title
    // are back at full alpha.
    cell.setPastApppointmentStyle(EventRow::PastStyleItalic);
    EXPECT_TRUE(cell.isTitleItalics());
    EXPECT_DOUBLE_EQ(cell.imageAlpha(), 1.0);
    EXPECT_EQ(cell.titleColorConsideringColorStyle().alpha(), 255);

    // Listed for another day: never over. With a place the title leaves the middle.
    auto tomorrow = eventRow(QStringLiteral("Review"), local(2015, 2, 10, 9), local(2015, 2, 10, 10));
    // The hours are those of the standup above. Only the day it is listed for differs, and that
    // alone keeps it from fading.
    tomorrow->referenceTime = local(2015, 2, 11);
    tomorrow->location = QStringLiteral("Room 4");
    // Back to fading, since under the italic style the alpha would be 1.0 for an ended event too
    // and the next check would prove nothing.
    cell.setPastApppointmentStyle(EventRow::PastStyleFaded);
    cell.setObjectValue(tomorrow);
    EXPECT_DOUBLE_EQ(cell.imageAlpha(), 1.0);
    EXPECT_FALSE(cell.titleIsCentered());
    cell.setColorStyle(todaycells::ColorStyleBackground);
    EXPECT_EQ(cell.titleColorConsideringColorStyle().rgb(), QColor(Qt::white).rgb());
    const int timed = EventTitleTableCell::heightForEvent(tomorrow, measuring, 300);
    // Must follow heightForEvent, which fills the measuring cell. The time, wrapped at a width of
    // 54, sets a lower bound; title and place may make the row higher.
    EXPECT_GE(timed, measuring.timeLabel()->heightForWidth(54) + todaycells::kRowPadding);
    kr::test::grabAndSave(&cell, QStringLiteral("list-event-style2"));
}

TEST_F(Cells, SectionHeaderButton)
{
    KRDFocusDayItemGroupRow header;
    header.resize(300, KRDFocusDayItemGroupRow::rowHeight());
    EXPECT_EQ(KRDFocusDayItemGroupRow::rowHeight(), 23);
    EXPECT_FALSE(header.collapseButton()->isVisibleTo(&header));
    header.setCanBeCollapsed(true);
    EXPECT_TRUE(header.collapseButton()->isVisibleTo(&header));
    // Sent straight to the header, so no real pointer is needed. sendEvent returns after delivery,
    // and the text can be checked on the next line.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&header, &enter);
    EXPECT_EQ(header.collapseButton()->text(), QStringLiteral("Hide"));
    QCoreApplication::sendEvent(&header, &leave);
    EXPECT_EQ(header.collapseButton()->text(), QString());
    int toggles = 0;
    // The action only counts. The header flips its collapsed state by itself.
    header.setCollapseAction([&](KRDFocusDayItemGroupRow&) { ++toggles; });
    QCoreApplication::sendEvent(&header, &enter);
    header.collapseButton()->click();
    // An open header drops its text when the pointer leaves, but a collapsed one keeps "Show".
    QCoreApplication::sendEvent(&header, &leave);
    EXPECT_EQ(toggles, 1);
    EXPECT_TRUE(header.isCollapsed());
    EXPECT_EQ(header.collapseButton()->text(), QStringLiteral("Show"));

    KRDFocusDayItemGroupRow always;
    always.setCanBeCollapsed(true);
    always.setShowCollapseAlways(true);
    always.setCollapseShowText(QStringLiteral("Filter >"));
    always.setCollapseHideText(QStringLiteral("Filter >"));
    // No enter event ever reaches this header, so its text cannot come from hovering.
    QCoreApplication::sendEvent(&always, &leave);
    EXPECT_EQ(always.collapseButton()->text(), QStringLiteral("Filter >"));
    always.setSelected(true);
    EXPECT_EQ(always.label()->palette().color(QPalette::WindowText), QColor(Qt::white));
}

} // namespace
