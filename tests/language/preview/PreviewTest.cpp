// The quick-entry preview: task marks, the event summary's lines and styles, the conflict round.
#include "language/preview/NLParserAttributedStringGenerator.h"
#include "objectstore/ManagedObjectContext.h"
#include "support/DisplayZone.h"

#include "common/date/DateFormatterCache.h"
#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRContext.h"
#include "model/KRProject.h"
#include "model/KRReminderBridge.h"
#include "model/KRTag.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>

#include <gtest/gtest.h>

namespace {

// Expected dates go through the shared formatter cache instead of being typed out, so an
// expectation pins the format type and the instant, not the wording of a date pattern.
QString formatted(uint32_t type, platform::TimeValue t) { return KRDateFormatterCacheController::sharedController().formatterForType(type)->stringFromTime(t); }

// The character format at the start of the first occurrence of `text`.
QTextCharFormat formatOf(const QTextDocument& document, const QString& text)
{
    // The text must occur in the document. When nothing matches, find() returns a null cursor, and
    // the position worked out from it says nothing about the text.
    const QTextCursor found = document.find(text);
    // QTextCursor takes a non-const document, hence the cast; the cursor is only moved and read,
    // so the document stays as it was.
    QTextCursor at(const_cast<QTextDocument*>(&document));
    // charFormat() reports the character before the cursor, so the cursor has to stand one past
    // the start. For a match at 0 to 8, position 1 gives the format of character 0; for a match in
    // mid-line, its bare start would give the format of whatever precedes it.
    at.setPosition(found.selectionStart() + 1);
    return at.charFormat();
}

// Fixture for the tests that need the default store. SetUp pins the clock and removes stored
// events, but no other kind of row, so a calendar that a test saves stays in the store until the
// test deletes it.
class Preview : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Monday 14 December 2026, 10:17 in Berlin.
        platform::Clock::set(berlin(2026, 12, 14, 10, 17));
        store = KRCalCalendarStore::defaultCalendarStore();
        ASSERT_NE(store, nullptr);
        // An event left behind by another test could turn up as a conflict in the preview under
        // test.
        store->deleteObjects(store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalEvent"), true)));
        // The save also leaves nothing pending, so a later check that hasChanges() is false speaks
        // only of what the test itself did.
        ASSERT_FALSE(store->saveChanges().isError());
    }
    void TearDown() override
    {
        // Settings outlive the fixture object. Only these two are blanked here; a test that
        // changes other defaults has to put them back itself.
        defaults().setObject(QVariant(), QStringLiteral("KRDefaultNewEventDuration"));
        defaults().setObject(QVariant(), KRDefaultKeys::KRConflictCheckingEnabled);
        platform::Clock::setRunning(platform::currentTime());
    }
    static KRSharedUserDefaultsController& defaults() { return KRDefaultKeys::sharedGroupDefaults(); }

    KRCalCalendarStore* store = nullptr;
};

} // namespace

// Needs no fixture, because processNLP is static. It returns the text without its mark and reports
// through the second argument whether the text is a task.
TEST(PreviewMarks, TasksByLeadingMarkOrWord)
{
    const struct {
        const char* in;
        const char* out;
        bool task;
    } rows[] = {
        {"- Buy milk", " Buy milk", true}, {"todo pay", "pay", true}, {"TODO pay", "pay", true}, {"to do pay", "to do pay", false},
        {"-todo pay", "todo pay", true},   {"Remind me to call", "call", true}, {"Lunch", "Lunch", false},
        // "due" and a date after the title: a task, its text unchanged; "due" without one stays an event.
        {"Buy bread due today", "Buy bread due today", true}, {"Library books due Friday at 5pm", "Library books due Friday at 5pm", true},
        {"Rent due", "Rent due", false}, {"Due diligence call tomorrow", "Due diligence call tomorrow", false},
    };
    for (const auto& row : rows) {
        // Starts as the opposite of the expected answer, so a call that leaves the flag untouched
        // fails the row.
        bool task = !row.task;
        EXPECT_EQ(NLParserAttributedStringGenerator::processNLP(QString::fromUtf8(row.in), task).toStdString(), row.out) << row.in;
        EXPECT_EQ(task, row.task) << row.in;
    }
}

TEST_F(Preview, EventLinesShowWhatTheItemWillGet)
{
    // 90000 seconds is 25 hours, past the limit of 23 hours (82800 seconds), which is why each
    // Ends line below is its start plus 3600.
    defaults().setObject(90000, QStringLiteral("KRDefaultNewEventDuration")); // over 23 hours: one hour
    // "Meeting" names no time, so the start is the next full hour after 10:17.
    const platform::TimeValue nextHour = berlin(2026, 12, 14, 11);
    // The word "Lunch" supplies noon by itself and stays in the title, while "tomorrow" moves the
    // day and is taken out.
    const platform::TimeValue lunch = berlin(2026, 12, 15, 12);
    const platform::TimeValue three = berlin(2026, 12, 14, 15);
    // The tag line shows the tag as typed; this test creates no KRTag called "work". The task
    // preview differs here and leaves out names it can't find.
    const struct {
        const char* text;
        QStringList lines;
    } rows[] = {
        {"Meeting", {"Meeting", "Starts:  " + formatted(5, nextHour), "Ends:  " + formatted(5, nextHour + 3600)}},
        {"Lunch with Ann tomorrow", {"Lunch with Ann", "Starts:  " + formatted(5, lunch), "Ends:  " + formatted(5, lunch + 3600)}},
        {"Call Bob at 3pm at the office tag: work",
         {"Call Bob", "Location:  The office", "Starts:  " + formatted(5, three), "Ends:  " + formatted(5, three + 3600), "Tag:  work"}},
    };
    // One generator serves all the rows, so a location or tag carried over from an earlier text
    // would show up as an extra line.
    NLParserAttributedStringGenerator generator;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto document = generator.attributedStringForEventNLPString(QString::fromUtf8(row.text));
        QStringList lines = document->toPlainText().split(u'\n');
        // The calendar line (the default calendar's, after the image) is checked below.
        lines.removeIf([](const QString& l) { return l.startsWith(QChar(QChar::ObjectReplacementCharacter)); });
        EXPECT_EQ(lines, row.lines);
    }

    // Styles: the title bold 17, line titles bold 14, values dark grey.
    const auto document = generator.attributedStringForEventNLPString(QStringLiteral("Call Bob at 3pm at the office"));
    EXPECT_TRUE(formatOf(*document, QStringLiteral("Call Bob")).font().bold());
    EXPECT_EQ(formatOf(*document, QStringLiteral("Call Bob")).font().pointSize(), 17);
    EXPECT_TRUE(formatOf(*document, QStringLiteral("Location")).font().bold());
    EXPECT_EQ(formatOf(*document, QStringLiteral("Location")).font().pointSize(), 14);
    // QTextDocument::find() ignores case by default, so this lookup checks the colour only. The
    // capital in "The office" is checked by the line comparison in the loop above.
    EXPECT_EQ(formatOf(*document, QStringLiteral("The office")).foreground().color(), QColor(Qt::darkGray));

    // The repeat line comes from a scratch rule that leaves nothing behind.
    const auto repeating = generator.attributedStringForEventNLPString(QStringLiteral("Standup every weekday at 9"));
    EXPECT_TRUE(repeating->toPlainText().contains(QStringLiteral("Repeat:  "))) << repeating->toPlainText().toStdString();
    // A rule left pending in the default store would be written by the next save, whoever makes
    // it. Building a preview must therefore leave the store unchanged.
    EXPECT_FALSE(store->hasChanges());

    // Any text gives a preview: the whole text as title when nothing parses.
    const auto odd = generator.attributedStringForEventNLPString(QStringLiteral("((("));
    EXPECT_TRUE(odd->toPlainText().startsWith(QStringLiteral("(((")));
}

// The preview and the created event parse the same text by separate calls. Both have to count from
// preferredDate, or the user would see one day and get another.
TEST_F(Preview, TheItemLandsOnTheDayThePreviewShowed)
{
    NLParserAttributedStringGenerator generator;
    // Four days before the pinned clock. "3pm" must stay on the 10th and not be moved forward to a
    // time still to come.
    generator.preferredDate = berlin(2026, 12, 10, 9); // a past day
    const auto document = generator.attributedStringForEventNLPString(QStringLiteral("Call at 3pm"));
    EXPECT_TRUE(document->toPlainText().contains(formatted(5, berlin(2026, 12, 10, 15))));
    const auto event = KRCalEvent::eventFromNLPString(QStringLiteral("Call at 3pm"), *generator.preferredDate);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->startTime(), berlin(2026, 12, 10, 15));
    // The event was wanted for its start time only; rolling back keeps it out of later saves.
    store->managedObjectContext()->rollback();
}

// Conflicts take two renders. The first one for new dates empties the list and starts a fetch;
// when the fetch answers, the delegate gets the text back, and rendering that text again draws the
// list.
TEST_F(Preview, ConflictsAreDrawnForTheDatesTheyWereFetchedForOnly)
{
    defaults().setObject(true, KRDefaultKeys::KRConflictCheckingEnabled);
    auto calendar = store->insertNewObjectOfType<KRCalCalendar>();
    calendar->setTitle(QStringLiteral("Work"));
    // Conflict checking is switched on in two places, the user setting above and this flag on the
    // calendar that holds the busy event.
    calendar->setValue(true, QStringLiteral("allowConflictChecking"));
    auto busy = store->insertNewObjectOfType<KRCalEvent>();
    busy->setCalendar(calendar);
    busy->setTitle(QStringLiteral("Dentist"));
    // The busy time, 15:30 to 16:30 tomorrow, cuts into a review starting at 15:00 or 16:00 but
    // not into one starting at 08:00. The three texts below rest on that.
    busy->setStartTime(berlin(2026, 12, 15, 15, 30));
    busy->setEndTime(berlin(2026, 12, 15, 16, 30));
    ASSERT_FALSE(store->saveChanges().isError());

    NLParserAttributedStringGenerator generator;
    QStringList asked;
    generator.setDelegate([&](const QString& text) { asked << text; });
    const QString overlapping = QStringLiteral("Review tomorrow at 3pm");
    const QString elsewhere = QStringLiteral("Review tomorrow at 8am");

    // New dates: nothing drawn yet; the fetch comes back and asks for a render.
    EXPECT_FALSE(generator.attributedStringForEventNLPString(overlapping)->toPlainText().contains(QStringLiteral("Conflicting Events")));
    ASSERT_TRUE(kr::test::waitFor([&] { return !asked.isEmpty(); }));
    // The delegate receives the text exactly as it was rendered, and receives it once.
    EXPECT_EQ(asked, QStringList{overlapping});
    ASSERT_EQ(generator.conflictingEvents().size(), 1);
    const QString drawn = generator.attributedStringForEventNLPString(overlapping)->toPlainText();
    EXPECT_TRUE(drawn.contains(QStringLiteral("Conflicting Events: ")));
    EXPECT_TRUE(drawn.contains(QStringLiteral("Dentist:  ") + formatted(7, berlin(2026, 12, 15, 15, 30)) + QStringLiteral(" - ")
                               + formatted(7, berlin(2026, 12, 15, 16, 30))))
        << drawn.toStdString();

    // Other dates clear the list; a fetch overtaken by newer dates is dropped.
    asked.clear();
    // This text would also clash with the dentist (16:00 falls before 16:30), so its fetch has
    // something to report. The 8am render follows at once and makes that answer out of date.
    generator.attributedStringForEventNLPString(QStringLiteral("Review tomorrow at 4pm"));
    // The list is emptied by the render itself, not when the next answer arrives; otherwise the
    // 4pm preview would show conflicts found for 3pm.
    EXPECT_TRUE(generator.conflictingEvents().isEmpty());
    generator.attributedStringForEventNLPString(elsewhere);
    ASSERT_TRUE(kr::test::waitFor([&] { return asked.contains(elsewhere); }));
    EXPECT_EQ(asked, QStringList{elsewhere});
    // Had the overtaken 4pm answer been accepted, the dentist would be in this list.
    EXPECT_TRUE(generator.conflictingEvents().isEmpty());

    // A generator gone before its fetch returns is never reached.
    {
        NLParserAttributedStringGenerator gone;
        gone.setDelegate([&](const QString& text) { asked << text; });
        gone.attributedStringForEventNLPString(overlapping);
    }
    // The store and then the event loop get a turn before the check. Without that, an unchanged
    // list would prove nothing, as the answer might still be on its way.
    store->performBlockAndWait([](KRCalCalendarStore*) {});
    QCoreApplication::processEvents();
    EXPECT_EQ(asked, QStringList{elsewhere});

    store->deleteObject(busy);
    store->deleteObject(calendar);
    ASSERT_FALSE(store->saveChanges().isError());
}

TEST_F(Preview, TaskLinesShowTheDatesAndOnlyOwnersThatExist)
{
    auto errands = store->insertNewObjectOfType<KRCalCalendar>();
    errands->setTitle(QStringLiteral("Errands"));
    // Stored as "Home" but typed as "home" below: owners are matched without regard to case, and
    // the line shows the typed form.
    store->insertNewObjectOfType<KRProject>()->setTitle(QStringLiteral("Home"));
    store->insertNewObjectOfType<KRContext>()->setTitle(QStringLiteral("Phone"));
    store->insertNewObjectOfType<KRTag>()->setTitle(QStringLiteral("family"));
    ASSERT_FALSE(store->saveChanges().isError());
    store->setDefaultTaskCalendar(errands);
    const platform::TimeValue now = platform::currentTime();
    // "Friday at 5" has no am or pm and is read as 17:00.
    const platform::TimeValue friday5 = berlin(2026, 12, 18, 17);
    // Trace of "Pay rent" with rules 1 and 2: it starts now, is due 86400 seconds later, and both
    // use format 4 because the text gives no time. In the row before it, the typed time switches
    // even the default start to format 5.
    const struct {
        const char* text;
        int defaultStart, defaultDue; // task default rules: 0 none, 1 today, 2 tomorrow
        QStringList lines;
    } rows[] = {
        // Named owners get a line only when they exist; the account is the task calendar's.
        {"Call mom prj: home ctx: Phone tag: family", 0, 0, {"Call mom", "Project:  home", "Context:  Phone", "Tag:  family", "Sync Account:  Errands"}},
        {"Call mom prj: nowhere ctx: nobody tag: nothing", 0, 0, {"Call mom", "Sync Account:  Errands"}},
        // A due with a time formats both dates with time; the defaults fill what the text leaves out.
        {"call Bob Friday at 5", 1, 0, {"Call Bob", "Starts:  " + formatted(5, now), "Due:  " + formatted(5, friday5), "Sync Account:  Errands"}},
        {"Pay rent", 1, 2, {"Pay rent", "Starts:  " + formatted(4, now), "Due:  " + formatted(4, now + 86400), "Sync Account:  Errands"}},
    };
    NLParserAttributedStringGenerator generator;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // The generator already exists when these change from row to row, so it has to read the
        // defaults at each render and not keep them from construction.
        defaults().setObject(row.defaultStart, KRDefaultKeys::KRTaskDefaultStartDate2);
        defaults().setObject(row.defaultDue, KRDefaultKeys::KRTaskDefaultDates);
        const auto document = generator.attributedStringForTaskNLPString(QString::fromUtf8(row.text));
        QStringList lines = document->toPlainText().split(u'\n');
        ASSERT_FALSE(lines.isEmpty());
        // The first line starts with the completion button.
        EXPECT_TRUE(lines.front().startsWith(QChar(QChar::ObjectReplacementCharacter)));
        // Drops the button's placeholder character and the one character that separates it from
        // the title.
        lines.front() = lines.front().mid(2);
        EXPECT_EQ(lines, row.lines);
    }
    EXPECT_EQ(formatOf(*generator.attributedStringForTaskNLPString(QStringLiteral("Pay rent")), QStringLiteral("Pay rent")).font().pointSize(),
              17);

    // Reminder mode: the system's default list is the project; no context, tag or account lines.
    auto list = store->insertNewObjectOfType<KRProjectEK>();
    list->setTitle(QStringLiteral("Reminders"));
    ASSERT_FALSE(store->saveChanges().isError());
    // The provider answers each status query with 3, so the result doesn't hang on the permissions
    // of the machine running the test.
    EventKitController::setAuthorizationStatusProvider([](int) { return 3; });
    defaults().setBool(true, KRDefaultKeys::KREKReminderSupportOn);
    defaults().setObject(QStringLiteral("reminders://"), QStringLiteral("KRDefaultTaskCalendarID_URL"));
    // The last row left these at 1 and 2, which would add Starts and Due lines to the reminder.
    defaults().setObject(0, KRDefaultKeys::KRTaskDefaultStartDate2);
    defaults().setObject(0, KRDefaultKeys::KRTaskDefaultDates);
    // "Phone" and "family" both exist in the store, so it is reminder mode that drops their lines,
    // not a failed lookup.
    const auto reminder = generator.attributedStringForTaskNLPString(QStringLiteral("Call mom ctx: Phone tag: family"));
    QStringList lines = reminder->toPlainText().split(u'\n');
    lines.front() = lines.front().mid(2);
    EXPECT_EQ(lines, (QStringList{QStringLiteral("Call mom"), QStringLiteral("Project:  Reminders")}));
    EXPECT_FALSE(store->hasChanges());

    // The provider and the four keys are not part of what TearDown puts back, and would leave
    // later task previews in reminder mode.
    EventKitController::setAuthorizationStatusProvider({});
    for (const QString& key : {KRDefaultKeys::KREKReminderSupportOn, QStringLiteral("KRDefaultTaskCalendarID_URL"), KRDefaultKeys::KRTaskDefaultStartDate2,
                               KRDefaultKeys::KRTaskDefaultDates})
        defaults().removeObjectForKey(key);
}

// Drawn offscreen; with KR_PREVIEW_PNG_DIR set the picture is kept there for a person to look at.
TEST_F(Preview, DrawsOffscreen)
{
    auto calendar = store->insertNewObjectOfType<KRCalCalendar>();
    calendar->setTitle(QStringLiteral("Work"));
    // "cal: work" in the text picks this calendar by title, and its colour is what the pixel
    // search looks for.
    calendar->setColor(QColor(30, 120, 220));
    ASSERT_FALSE(store->saveChanges().isError());
    NLParserAttributedStringGenerator generator;
    const auto document = generator.attributedStringForEventNLPString(QStringLiteral("Review with Ann tomorrow at 3pm at the office cal: work tag: urgent"));
    // The width has to be set before size() is read, since the height depends on where the lines
    // wrap.
    document->setTextWidth(360);
    // The cast cuts off a fraction of the height, so one row is added: 200.6 becomes 200, then
    // 201, and the last line isn't clipped.
    QImage image(QSize(360, int(document->size().height()) + 1), QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        // The painter ends with this block, before the pixels are read and the image is saved.
        QPainter painter(&image);
        document->drawContents(&painter);
    }
    // The calendar square is drawn in the calendar's colour.
    bool blue = false;
    for (int y = 0; y < image.height() && !blue; ++y)
        for (int x = 0; x < image.width() && !blue; ++x)
        {
            const QColor c = image.pixelColor(x, y);
            // The differences are summed over the three channels, which allows for slight
            // rounding: (33, 124, 216) gives 3 + 4 + 4 = 11 and matches, while white gives 395.
            blue = std::abs(c.red() - 30) + std::abs(c.green() - 120) + std::abs(c.blue() - 220) < 12;
        }
    EXPECT_TRUE(blue);
    if (const QString dir = qEnvironmentVariable("KR_PREVIEW_PNG_DIR"); !dir.isEmpty())
        image.save(QDir(dir).filePath(QStringLiteral("event-preview.png")));
    store->deleteObject(calendar);
    ASSERT_FALSE(store->saveChanges().isError());
}

TEST_F(Preview, DrawsTheTaskPreviewOffscreen)
{
    NLParserAttributedStringGenerator generator;
    const auto document = generator.attributedStringForTaskNLPString(QStringLiteral("Call Bob Friday at 5 tag: urgent"));
    document->setTextWidth(360);
    QImage image(QSize(360, int(document->size().height()) + 1), QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        document->drawContents(&painter);
    }
    // Something was drawn: the title at least.
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            dark += image.pixelColor(x, y).lightness() < 128 ? 1 : 0;
    // A floor on dark pixels, not a comparison of pictures, so a different font or layout still
    // passes. An empty page, filled with white, would count 0.
    EXPECT_GT(dark, 50);
    if (const QString dir = qEnvironmentVariable("KR_PREVIEW_PNG_DIR"); !dir.isEmpty())
        image.save(QDir(dir).filePath(QStringLiteral("task-preview.png")));
}
