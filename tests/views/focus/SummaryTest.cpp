// The item summary over stored tasks and events: font sizes by setting, the text's lines, the
// popover size, what each kind of link does (own links marked by the summary, anchors from notes
// only opened for ordinary schemes), keys, and the activity record.
#include "FocusFixture.h"

#include "common/colors/Contrast.h"
#include "common/widgets/Popover.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRLocation.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "views/focus/DataDetector.h"
#include "views/focus/ItemSummary.h"
#include "views/focus/SummaryViewController.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPointer>
#include <QStyle>
#include <QScrollBar>
#include <QTextBlock>
#include <QTest>

#include <QDir>
#include <QImage>
#include <QPainter>

using namespace focustest;

namespace {

// Each test stores items through the fixture, saves, builds an ItemSummary from the item's ID,
// then clicks links by their position in the text. Outcomes are read in three places: the returned
// LinkResult, the stored objects, and the list of URLs that would have been opened outside.
class Summary : public FocusFixture {
protected:
    void SetUp() override
    {
        FocusFixture::SetUp();
        calendar->setColor(QColor(Qt::darkGreen));
        save();
        // The opener is set through a static call, so every SetUp installs it again and it writes
        // to the running test's own list. Outside links end up in that list, where a test can
        // compare them, and no browser starts.
        ItemSummary::setExternalOpener([this](const QUrl& url) { opened << url; });
    }
    // The summary gets the item's ID, not the object. A failed build is reported with EXPECT
    // because ASSERT needs a function that returns void; the summary is returned either way and
    // the caller's own checks run on it.
    std::unique_ptr<ItemSummary> summaryOf(const objectstore::ObjectPtr& item)
    {
        auto s = std::make_unique<ItemSummary>(CorvaneID::CorvaneIDFromObject(item));
        EXPECT_TRUE(s->prepareLabelData());
        return s;
    }
    // Finds the anchor by its href and clicks at that text position. With last set, the last match
    // is taken, which matters when notes repeat an href the summary may use itself. A missing
    // anchor fails the expectation and yields NotOurs, so clickAt never receives a negative
    // position and a caller waiting for Handled or Refused fails too.
    ItemSummary::LinkResult click(ItemSummary& s, const QString& href, bool last = false)
    {
        const int at = s.positionOfAnchor(href, last);
        EXPECT_GE(at, 0) << href.toStdString();
        return at < 0 ? ItemSummary::LinkResult::NotOurs : s.clickAt(at);
    }
    // Draws the summary's text for a look, when KR_SCREENSHOT_DIR is set.
    void screenshot(const ItemSummary& s, const QString& name)
    {
        const QString dir = qEnvironmentVariable("KR_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QImage image(s.preferredContentSize().toSize(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        // drawContents is not a const method, so a clone is drawn and the summary's document stays
        // untouched.
        std::unique_ptr<QTextDocument> copy(s.document().clone());
        copy->drawContents(&p);
        // Painting has to be finished before the image is written to disk.
        p.end();
        image.save(QDir(dir).filePath(name + QStringLiteral(".png")));
    }
    QList<QUrl> opened;
};

} // namespace

TEST_F(Summary, FontSizesBySetting)
{
    auto t = task(QStringLiteral("Sizes"));
    save();
    const struct {
        int setting;
        // Only 15 and 10 select bigger fonts; the other values tried give 15 and 13. The 12 shows
        // that an unlisted setting is not rounded to a neighbour: it gives 15/13, not the 20/16 of
        // setting 10.
        double large, regular;
    } cases[] = {{15, 22, 18}, {10, 20, 16}, {5, 15, 13}, {0, 15, 13}, {12, 15, 13}};
    for (const auto& c : cases) {
        setSetting(KRDefaultKeys::KRDetailViewFontSize, c.setting);
        // A new summary is built after each change of the setting. The sizes can be asked for
        // without calling prepareLabelData first.
        ItemSummary s(CorvaneID::CorvaneIDFromObject(t));
        EXPECT_EQ(s.largeFontSize(), c.large) << c.setting;
        EXPECT_EQ(s.regularFontSize(), c.regular) << c.setting;
    }
}

TEST_F(Summary, TaskLinesAndOwnLinks)
{
    auto t = task(QStringLiteral("Garden"), local(2026, 6, 10, 17));
    t->setFlagged(true);
    t->setPercentComplete(40);
    auto seeds = task(QStringLiteral("Seeds"));
    auto soil = task(QStringLiteral("Soil"));
    soil->setCompletedTime(local(2026, 6, 9, 10));
    t->addSubTasksObject(seeds);
    t->addSubTasksObject(soil);
    save();
    auto s = summaryOf(t);
    screenshot(*s, QStringLiteral("summary-task"));
    const QString text = s->plainText();
    EXPECT_TRUE(text.contains(QStringLiteral("Garden"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Seeds")));
    EXPECT_TRUE(text.contains(QStringLiteral("40% Complete"))) << text.toStdString();
    // The arc is the percentage of a full circle: 25 percent of 360 degrees is 90.
    EXPECT_DOUBLE_EQ(ItemSummary::progressArcDegrees(25), 90.0);
    EXPECT_GE(s->preferredContentSize().width(), ItemSummary::kMinWidth);
    EXPECT_LE(s->preferredContentSize().height(), ItemSummary::kMaxHeight);

    // The star toggles and saves.
    EXPECT_EQ(click(*s, ItemSummary::kStarLink), ItemSummary::LinkResult::Handled);
    EXPECT_FALSE(t->flagged());
    EXPECT_FALSE(store->hasChanges());
    EXPECT_FALSE(s->allowsContextMenuAt(s->positionOfAnchor(ItemSummary::kStarLink)));

    // Date links do nothing.
    const QString before = s->plainText();
    EXPECT_EQ(click(*s, ItemSummary::kEditTimeLink), ItemSummary::LinkResult::Handled);
    EXPECT_EQ(s->plainText(), before);
    EXPECT_FALSE(store->hasChanges());

    // A subtask's icon completes it; its title shows it.
    const QString seedsURI = seeds->uriRepresentation().toString();
    // The query part decides what a subtask link does: with action=completed it completes the
    // task, while the bare URI moves the summary to it. Completing comes first here, because the
    // second click makes this same ItemSummary show Seeds instead of Garden.
    EXPECT_EQ(click(*s, seedsURI + QStringLiteral("?action=completed")), ItemSummary::LinkResult::Handled);
    EXPECT_TRUE(seeds->isCompleted());
    EXPECT_FALSE(store->hasChanges());
    EXPECT_EQ(click(*s, seedsURI), ItemSummary::LinkResult::Handled);
    // The summary now carries the subtask's ID, and its text names a parent, which Garden's own
    // summary had no reason to do.
    EXPECT_TRUE(s->corvaneID()->isEqual(*CorvaneID::CorvaneIDFromObject(seeds)));
    EXPECT_TRUE(s->plainText().contains(QStringLiteral("Parent")));
    EXPECT_TRUE(opened.isEmpty());
}

// Anchors inside synced notes never act as the summary's own links.
TEST_F(Summary, NoteAnchorsOpenOnlyOrdinarySchemes)
{
    auto t = task(QStringLiteral("Notes"));
    auto other = task(QStringLiteral("Other"));
    save();
    // The other task has to exist before the notes are written, since its URI is embedded in them.
    const QString otherURI = other->uriRepresentation().toString();
    // The second href has exactly the form that completes a subtask when the summary itself puts
    // it in the text. Here it comes from the notes, so the same string must have no effect.
    t->setNotes(QStringLiteral("<p><a href=\"star://\">star</a> <a href=\"%1?action=completed\">done</a> "
                               "<a href=\"javascript:alert(1)\">js</a> <a href=\"file:///etc/passwd\">file</a> "
                               "<a href=\"https://example.com/x\">web</a><img src=\"http://127.0.0.1:1/track.png\"></p>")
                    .arg(otherURI));
    save();
    auto s = summaryOf(t);
    // Passing true picks the last match, so a star link of the summary's own higher up is not
    // clicked by mistake. Refused also differs from the NotOurs that click returns for a missing
    // anchor, so these checks cannot pass if an anchor was dropped from the text.
    for (const QString& href : {QStringLiteral("star://"), otherURI + QStringLiteral("?action=completed"),
                                QStringLiteral("javascript:alert(1)"), QStringLiteral("file:///etc/passwd")})
        EXPECT_EQ(click(*s, href, true), ItemSummary::LinkResult::Refused) << href.toStdString();
    // Both tasks start unflagged and open, so a star or completion link that had acted would show
    // up here.
    EXPECT_FALSE(t->flagged());
    EXPECT_FALSE(other->isCompleted());
    EXPECT_FALSE(store->hasChanges());
    EXPECT_EQ(click(*s, QStringLiteral("https://example.com/x")), ItemSummary::LinkResult::OpenedExternally);
    // The list must hold exactly this one URL, which also proves that none of the four refused
    // links reached the opener.
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/x"))});
}

TEST_F(Summary, BadNotesAndLongTextsAreShownWithoutHarm)
{
    // The title holds a line break and then 5000 characters without a space, so there is nowhere
    // to wrap between words.
    auto t = task(QStringLiteral("Line one\nline two ") + QString(5000, QLatin1Char('x')));
    QString nested;
    // This gives 4000 opening tags, none of them closed, to try very deep nesting.
    for (int i = 0; i < 2000; ++i)
        nested += QStringLiteral("<div><b>");
    t->setNotes(nested + QStringLiteral("deep") + QString(300000, QLatin1Char('y')));
    save();
    auto s = summaryOf(t);
    // The text is far taller than the limit, so the height is cut to exactly kMaxHeight and the
    // summary scrolls. Showing malformed notes must not write anything back to the store.
    EXPECT_EQ(s->preferredContentSize().height(), ItemSummary::kMaxHeight);
    EXPECT_TRUE(s->scrollsFromTop());
    EXPECT_FALSE(store->hasChanges());
}

TEST_F(Summary, EventLinesSizeAndActivityRecord)
{
    setSetting(KRDefaultKeys::KRCalPriorityColor_Free, QVariantList{0.0, 0.5, 0.0, 1.0});
    auto e = event(QStringLiteral("Lunch"), local(2026, 6, 10, 12), local(2026, 6, 10, 13));
    e->setBusyStatus(KRCalEvent::BusyStatusFree);
    save();
    auto s = summaryOf(e);
    screenshot(*s, QStringLiteral("summary-event"));
    const QString text = s->plainText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Lunch"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Free")));
    EXPECT_TRUE(text.contains(QStringLiteral("Home")));
    const double docHeight = std::ceil(s->document().size().height());
    // The height is the document's height rounded up plus 25, so a document 120.3 high gives 121 +
    // 25 = 146. Equality holds only while the text is short enough to stay under kMaxHeight.
    EXPECT_EQ(s->preferredContentSize().height(), docHeight + 25);
    EXPECT_GE(s->preferredContentSize().width(), ItemSummary::kMinWidth);

    // This is a reference, so the checks after the key presses see the record change without
    // fetching it again.
    const auto& activity = SummaryActivity::current();
    EXPECT_TRUE(activity.valid);
    EXPECT_EQ(activity.type, QStringLiteral("net.trelmont.corvane.view"));
    EXPECT_EQ(activity.userInfo.value(QStringLiteral("corvaneID")).toString(), CorvaneID::CorvaneIDFromObject(e)->stringValue());
    // The return value tells whether the key was used. Down is not, and leaves the record valid;
    // space is, and ends it.
    EXPECT_FALSE(s->keyPressed(Qt::Key_Down));
    EXPECT_TRUE(activity.valid);
    EXPECT_TRUE(s->keyPressed(Qt::Key_Space));
    EXPECT_FALSE(activity.valid);

    // Gone: nothing is built, the text stays.
    const QString before = s->plainText();
    store->deleteObject(e);
    save();
    // The first build ran in summaryOf. A later build for a deleted item must report false and
    // leave the earlier text alone, not clear it.
    EXPECT_FALSE(s->prepareLabelData());
    EXPECT_EQ(s->plainText(), before);
}

// The detector works on plain text alone, so this test needs neither the fixture nor a store.
TEST(SummaryDataDetector, FindsLinksPhoneNumbersAndFlights)
{
    // The negative cases are near misses: a room number, a house number and an ISO date all
    // contain digits but must not pass for phone numbers or flights. On the positive side, a web
    // address counts even without a scheme.
    const struct {
        const char* text;
        bool found;
    } cases[] = {
        {"", false},
        {"   ", false},
        {"Cafe Roma", false},
        {"Room B23, 2nd floor", false},
        {"https://example.com/meet", true},
        {"www.example.org", true},
        {"see example.com/x", true},
        {"ann@example.com", true},
        {"+41 44 668 18 00", true},
        {"(555) 123-4567", true},
        {"Main Street 12", false},
        {"Flight LH 400 to Boston", true},
        {"2026-12-14", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DataDetector::containsData(QString::fromUtf8(c.text)), c.found) << c.text;
}

TEST_F(Summary, EventDetailLinesInOrder)
{
    auto e = event(QStringLiteral("Standup"), local(2026, 6, 1, 9), local(2026, 6, 1, 9, 15));
    auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
    // Weekly at interval 1 with a count of 10, which is where the line "Ends after 10 occurrences"
    // comes from.
    rule->setWeeklyRecurrenceWithInterval(1, KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(10));
    e->setRecurrenceRule(rule, true);
    auto boss = store->insertNewObjectOfType<KRCalOrganizer>();
    boss->setCommonName(QStringLiteral("Grace"));
    boss->setEmail(QStringLiteral("grace@example.com"));
    e->setOrganizer(boss);
    auto ann = store->insertNewObjectOfType<KRCalAttendee>();
    ann->setCommonName(QStringLiteral("Ann"));
    ann->setEmail(QStringLiteral("ann@example.com"));
    e->addObject(ann, QStringLiteral("attendees"));
    // The untitled tag in the middle must add no text of its own: the line expected below reads
    // "work   urgent", with three spaces between the titles.
    for (const char* title : {"work", "", "urgent"}) {
        auto tag = store->insertNewObjectOfType<KRTag>();
        tag->setTitle(QString::fromUtf8(title));
        e->addObject(tag, QStringLiteral("tags"));
    }
    auto phone = store->insertNewObjectOfType<KRLocation>();
    phone->setTitle(QStringLiteral("+41 44 668 18 00"));
    e->setLocations({phone});
    save();

    auto s = summaryOf(e);
    // U+2028 is the character Qt uses for a line break inside a text block, so both it and a
    // newline end a line here.
    const QStringList lines = s->plainText().split(QRegularExpression(QStringLiteral("[\\n\\x{2028}]")));
    // Gives the first line containing the piece, or -1. The order checks below rely on that -1: a
    // missing line fails them as well.
    auto indexOf = [&](const QString& piece) {
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].contains(piece))
                return i;
        return -1;
    };
    const int ruleLine = indexOf(rule->humanReadableDescription());
    const int begins = indexOf(QStringLiteral("Begins "));
    const int ends = indexOf(QStringLiteral("Ends after 10 occurrences"));
    const int organizer = indexOf(QStringLiteral("Organizer: Grace"));
    const int tags = indexOf(QStringLiteral("work   urgent"));
    const int cal = indexOf(QStringLiteral("Home"));
    EXPECT_GT(ruleLine, 0) << s->plainText().toStdString();
    EXPECT_EQ(begins, ruleLine + 1);
    EXPECT_EQ(ends, begins + 1);
    EXPECT_GT(organizer, ends);
    EXPECT_GT(tags, organizer);
    EXPECT_GT(cal, tags);
    // A place that is a phone number carries no map link; the organizer's name is consumed.
    EXPECT_EQ(s->positionOfAnchor(ItemSummary::kMapsLink), -1);
    EXPECT_EQ(click(*s, boss->uriRepresentation().toString()), ItemSummary::LinkResult::Handled);

    // The travel calendar's events name it by its own word.
    auto travel = KRCalCalendar::KRBuiltInTravelCalendarUsingStore(store);
    travel->setColor(QColor(Qt::blue));
    auto trip = event(QStringLiteral("Train"), local(2026, 6, 2, 9), local(2026, 6, 2, 11));
    trip->setCalendar(travel);
    save();
    EXPECT_TRUE(summaryOf(trip)->plainText().contains(QStringLiteral("TravelAssist")));
}

TEST_F(Summary, TaskPlacesRecurrenceAndAccountLines)
{
    auto account = store->insertNewObjectOfType<KRSyncAccountCloud>();
    account->setTitle(QStringLiteral("My Cloud"));
    calendar->addObject(account, QStringLiteral("syncAccounts"));
    auto t = task(QStringLiteral("Buy milk"), local(2026, 6, 5));
    auto shop = store->insertNewObjectOfType<KRLocation>();
    shop->setTitle(QStringLiteral("Grocer"));
    // The description begins with the title, and the expected line keeps only what follows it:
    // "Grocer, Main Street 12" becomes ", Main Street 12" after "Arriving at ".
    shop->setLocationDescription(QStringLiteral("Grocer, Main Street 12"));
    shop->setProximity(1);
    auto office = store->insertNewObjectOfType<KRLocation>();
    office->setTitle(QStringLiteral("Office"));
    // Proximity 1 gives the shop its "Arriving" wording. The office has another value and a
    // description, yet with a beacon attached neither may appear, only "iBeacon".
    office->setProximity(2);
    office->setLocationDescription(QStringLiteral("Lab wing"));
    office->setObject(store->insertNewObjectOfType<KRBeacon>(), QStringLiteral("beacon"));
    t->setObjects({shop, office}, QStringLiteral("locations"));
    auto child = task(QStringLiteral("Bring bag"));
    child->setParentTask(t);
    // The child has both a parent and recurrence type 3, and its summary words this as "Repeats
    // With Parent".
    child->setRecurrenceType(3);
    save();

    const QString text = summaryOf(t)->plainText();
    EXPECT_TRUE(text.contains(QStringLiteral("Notify when Arriving at , Main Street 12"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("iBeacon")));
    EXPECT_FALSE(text.contains(QStringLiteral("Lab wing"))); // a beacon place shows nothing more
    EXPECT_FALSE(text.contains(QStringLiteral("Leaving")));
    EXPECT_TRUE(text.contains(QStringLiteral("My Cloud"))); // tasks name the calendar's account
    EXPECT_TRUE(summaryOf(child)->plainText().contains(QStringLiteral("Repeats With Parent")));

    calendar->removeObject(account, QStringLiteral("syncAccounts"));
    save();
    const QStringList lines = summaryOf(t)->plainText().split(QLatin1Char('\n'));
    // Trimming removes leading blanks, so a line holding nothing but "None" would not match "
    // None". Something must stand before the word on the same line.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.trimmed().endsWith(QStringLiteral(" None")); }))
        << lines.join(QLatin1Char('|')).toStdString();
}

TEST_F(Summary, ViewShowsIconsActsOnClicksAndClosesWithSpace)
{
    auto t = task(QStringLiteral("Water plants"));
    save();
    QWidget anchor;
    anchor.resize(100, 100);
    anchor.show();
    auto* controller = KRDisplaySummaryViewController::displaySummaryViewController(CorvaneID::CorvaneIDFromObject(t), &anchor);
    // Before it is shown, the controller reports a fixed 480 by 200. Showing it replaces this with
    // the size of the laid-out text, which for a single short task is less than 200 high.
    EXPECT_EQ(controller->preferredContentSize(), QSize(480, 200));
    // A QPointer turns null if the popover is deleted, so the closing check at the end can accept
    // either a hidden popover or one that is gone.
    QPointer<KRPopover> popover = controller->showInPopover(QRect(10, 10, 20, 20), &anchor);
    ASSERT_TRUE(popover);
    EXPECT_TRUE(popover->isShown());
    EXPECT_GE(controller->preferredContentSize().width(), int(ItemSummary::kMinWidth));
    EXPECT_LT(controller->preferredContentSize().height(), 200);
    // Icons are looked up in the document by name, and an unregistered name gives a null value. An
    // unflagged task needs the grey star.
    EXPECT_FALSE(controller->textView()->document()->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("star_grey"))).isNull());

    // A click on the star in the view stars the task and redraws it yellow.
    auto* view = controller->textView();
    const int at = controller->summary().positionOfAnchor(ItemSummary::kStarLink);
    ASSERT_GE(at, 0);
    const QRectF box = view->document()->documentLayout()->blockBoundingRect(view->document()->findBlock(at));
    // The block's rectangle is in document coordinates, so the scroll offsets are subtracted to
    // get a point in the viewport. Four pixels in from the left at half height lands on the star,
    // provided it starts its block.
    const QPoint star = (box.topLeft() + QPointF(4, box.height() / 2)).toPoint() - QPoint(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value());
    // Checks the computed point before using it, so a changed layout stops the test here and not
    // as a click that hits nothing.
    ASSERT_EQ(view->positionAt(star), at);
    // A scrolling text view takes mouse events on its viewport, not on the outer widget.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, star);
    EXPECT_TRUE(t->flagged());
    EXPECT_GE(controller->summary().positionOfAnchor(ItemSummary::kStarLink), 0);
    EXPECT_FALSE(view->document()->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("star_yellow"))).isNull());

    // Letters do nothing; the space bar closes the popover and ends the activity record.
    QTest::keyClick(view, Qt::Key_A);
    EXPECT_TRUE(popover && popover->isShown());
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_FALSE(SummaryActivity::current().valid);
    EXPECT_TRUE(kr::test::waitFor([&] { return popover.isNull() || !popover->isShown(); }, 2000));
}

// The popover follows the desktop's palette, light or dark: its panel is the window colour and
// every piece of the summary's text reads on it.
TEST_F(Summary, PopoverAndTextFollowThePalette)
{
    auto e = event(QStringLiteral("Standup"), local(2026, 6, 1, 9), local(2026, 6, 1, 9, 15));
    auto place = store->insertNewObjectOfType<KRLocation>();
    place->setTitle(QStringLiteral("Room 4"));
    e->setLocations({place});
    save();
    // The dark palette is a copy of the current one with five roles replaced. The same near-white
    // serves for WindowText and Text, and the panel check uses Window.
    QPalette dark = QApplication::palette();
    for (const auto& [role, color] : {std::pair{QPalette::Window, QColor(0x35, 0x35, 0x35)}, {QPalette::WindowText, QColor(0xee, 0xee, 0xec)},
                                      {QPalette::Base, QColor(0x2d, 0x2d, 0x2d)}, {QPalette::Text, QColor(0xee, 0xee, 0xec)},
                                      {QPalette::Mid, QColor(0x5a, 0x5a, 0x5a)}})
        dark.setColor(role, color);
    // The palette belongs to the whole application, so it is kept here and put back after the
    // loop; otherwise the dark colours would carry over into later tests.
    const QPalette before = QApplication::palette();
    const struct {
        const char* name;
        QPalette palette;
    } palettes[] = {{"light", QApplication::style()->standardPalette()}, {"dark", dark}};
    for (const auto& c : palettes) {
        SCOPED_TRACE(c.name);
        // Set before the controller and popover are created, so both are built under the palette
        // being tried.
        QApplication::setPalette(c.palette);
        const QColor panel = c.palette.color(QPalette::Window);
        QWidget anchor;
        anchor.resize(100, 100);
        anchor.show();
        auto* controller = KRDisplaySummaryViewController::displaySummaryViewController(CorvaneID::CorvaneIDFromObject(e), &anchor);
        QPointer<KRPopover> popover = controller->showInPopover(QRect(10, 10, 20, 20), &anchor);
        ASSERT_TRUE(popover);
        // Below the last line of text, inside the panel's edge.
        const QImage shot = popover->grab().toImage();
        EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() - 4), panel) << shot.pixelColor(shot.width() / 2, shot.height() - 4).name().toStdString();

        const QTextDocument* doc = controller->textView()->document();
        // Text without a colour of its own is drawn in the view's Text colour, which stands in for
        // it in the contrast check below.
        const QColor plain = controller->textView()->palette().color(QPalette::Text);
        int pieces = 0;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat f = it.fragment().charFormat();
                // Icons and blank fragments have no letters to read, so they neither count as
                // pieces nor need contrast.
                if (f.isImageFormat() || it.fragment().text().trimmed().isEmpty())
                    continue;
                ++pieces;
                const QColor drawn = f.hasProperty(QTextFormat::ForegroundBrush) ? f.foreground().color() : plain;
                // A translucent colour is first blended onto the panel, so the ratio is measured
                // on the colour actually seen.
                EXPECT_GE(KRContrast::ratio(KRContrast::over(drawn, panel), panel), 4.5) << it.fragment().text().toStdString();
            }
        // Without a minimum count the loop above would also pass on an empty document.
        EXPECT_GE(pieces, 4) << "title, location, date and length, calendar";
        // The title is the palette's own text colour, not a dimmed black.
        EXPECT_EQ(doc->begin().begin().fragment().charFormat().foreground().color(), c.palette.color(QPalette::WindowText));
        popover->performClose();
        // Here the popover must be deleted, not just hidden, before the next palette is applied.
        EXPECT_TRUE(kr::test::waitFor([&] { return popover.isNull(); }, 2000));
    }
    QApplication::setPalette(before);
}
