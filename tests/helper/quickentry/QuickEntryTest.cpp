/*
 * Types into quick entry windows with simulated keys and checks the parsed text, the kind shown
 * and what reaches the store. handleEvent() opens a window for a new event or task, each change of
 * the text field is parsed again and may flip the kind, and Return saves. Saving and closing are
 * queued, so key() runs the event loop before a test looks at the result. The windows share the
 * default store, which SetUp empties of tasks and events and saves, so that each test can compare
 * whole title lists.
 */
#include "objectstore/ManagedObjectContext.h"
#include "model/KRModelStore.h"
#include "services/quickentry/QuickEntry.h"

#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"
#include "store/DefaultStore.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

using quickentry::QuickEntryViewController;

namespace {

class QuickEntry : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = calstore::defaultModelStore();
        ASSERT_NE(store, nullptr);
        for (const QString& cls : {QStringLiteral("KRCalTask"), QStringLiteral("KRCalEvent")})
            store->deleteObjects(store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(cls, true)));
        // Saved, not just deleted, so that a test starts without pending changes and can use
        // hasChanges() to see whether its own entry was saved.
        ASSERT_FALSE(store->saveChanges().isError());
    }
    // Drops whatever a test left unsaved, since the next one works on the same context.
    void TearDown() override { store->managedObjectContext()->rollback(); }

    // Sends one key event per character, so the controller sees each intermediate text, unlike
    // setText(), which makes a single change.
    static void type(QuickEntryViewController& c, const QString& text) { QTest::keyClicks(c.window()->sampleTextField(), text); }
    static void key(QuickEntryViewController& c, Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        QTest::keyClick(c.window()->sampleTextField(), k, m);
        QApplication::processEvents(); // the zero-delay save or close
    }
    QStringList titles(const QString& cls) const
    {
        QStringList out;
        for (const auto& o : store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(cls)))
            out.append(o->valueForKey(QStringLiteral("title")).toString());
        return out;
    }

    KRModelStore* store = nullptr;
};

} // namespace

TEST(QuickEntryMarkers, LeadingMarkersMakeATask)
{
    const struct {
        const char* in;
        const char* out;
        bool task;
    } cases[] = {
        {"-Buy milk", "Buy milk", true}, {".x", "x", true},  {" x", "x", true},
        {"Reminder call", "call", true}, {"TODO pay", "pay", true}, {"task file", "file", true},
        {"remind me to go", "go", true}, {"taskforce meet", "taskforce meet", false}, {"Lunch", "Lunch", false},
    };
    const NLParserAttributedStringGenerator generator;
    for (const auto& c : cases) {
        // Starting from the opposite of the expected value makes the test fail if processNLP
        // leaves the flag untouched.
        bool task = !c.task; // the incoming value is not read
        EXPECT_EQ(generator.processNLP(QString::fromUtf8(c.in), task), QString::fromUtf8(c.out)) << c.in;
        EXPECT_EQ(task, c.task) << c.in;
    }
}

TEST_F(QuickEntry, ParsesFromTheThirdCharacterAndTheMarkerFlipsTheKind)
{
    QuickEntryViewController c;
    c.handleEvent(QStringLiteral("IDGlobalShortcutForNewEvent"));
    type(c, QStringLiteral("-B"));
    // Two characters are below the limit, so nothing is parsed and even the marker doesn't make it
    // a task yet.
    EXPECT_TRUE(c.parsedText().isEmpty());
    EXPECT_FALSE(c.isTask());
    // One user-perceived character made of several code points.
    c.window()->sampleTextField()->setText(QStringLiteral("-") + QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"));
    // The hyphen is one UTF-16 unit and the two four-byte sequences are two each, so the string
    // has length 5. It still counts as two characters; a test on the plain length would start
    // parsing here.
    EXPECT_TRUE(c.parsedText().isEmpty());

    c.window()->sampleTextField()->clear();
    type(c, QStringLiteral("- Buy milk"));
    EXPECT_TRUE(c.isTask());
    EXPECT_EQ(c.window()->typePopup()->currentIndex(), 1);
    // Only the hyphen is taken off; the space after it stays.
    EXPECT_EQ(c.parsedText(), QStringLiteral(" Buy milk"));
    // The document height is a fraction and is rounded up before the two whole numbers are added,
    // so a height of 40.2 counts as 41 and the last line isn't cut.
    EXPECT_EQ(c.preferredHeight(), static_cast<int>(std::ceil(c.window()->resultsTextField()->document()->size().height()))
                                       + c.window()->sampleTextField()->height() + QuickEntryViewController::kExtraHeight);

    // The event chosen in the popup is flipped back by the next change while the marker stays.
    c.typeChanged(0);
    EXPECT_FALSE(c.isTask());
    // The text is now "- Buy milk!". Any change parses it anew, and the marker wins over the
    // choice made in the popup.
    type(c, QStringLiteral("!"));
    EXPECT_TRUE(c.isTask());
    // Without the marker it is an event again.
    c.window()->sampleTextField()->setText(QStringLiteral("Buy milk"));
    EXPECT_FALSE(c.isTask());
    EXPECT_EQ(c.window()->typePopup()->currentIndex(), 0);
}

TEST_F(QuickEntry, ReturnSavesTheKindShownAndClosesWithEmptyFields)
{
    QuickEntryViewController c;
    c.handleEvent(QStringLiteral("IDGlobalShortcutForNewEvent"));
    type(c, QStringLiteral("-Buy milk"));
    key(c, Qt::Key_Return);
    EXPECT_FALSE(c.window()->isVisible());
    EXPECT_TRUE(c.window()->sampleTextField()->text().isEmpty());
    EXPECT_FALSE(store->hasChanges());
    // The stored title is the parsed text, without the marker, and the kind follows the marker
    // although the window was opened for an event.
    EXPECT_EQ(titles(QStringLiteral("KRCalTask")), QStringList{QStringLiteral("Buy milk")});
    EXPECT_TRUE(titles(QStringLiteral("KRCalEvent")).isEmpty());

    // The task shortcut keeps the text as typed: no marker is taken off.
    QuickEntryViewController t;
    t.handleEvent(QuickEntryViewController::kTaskShortcut);
    type(t, QStringLiteral("todo later"));
    EXPECT_EQ(t.parsedText(), QStringLiteral("todo later"));
    EXPECT_TRUE(t.isTask());
}

TEST_F(QuickEntry, ShortTextIsSavedAsTypedAndOtherKeysSaveNothing)
{
    QuickEntryViewController c;
    c.handleEvent(QuickEntryViewController::kTaskShortcut);
    type(c, QStringLiteral("Go"));
    // The keypad's Enter is a different key from Return and must neither save nor close.
    key(c, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(c.window()->isVisible());
    EXPECT_TRUE(titles(QStringLiteral("KRCalTask")).isEmpty());
    // "Go" is too short to be parsed, so the title must come from the field's text as typed.
    key(c, Qt::Key_Return);
    EXPECT_EQ(titles(QStringLiteral("KRCalTask")), QStringList{QStringLiteral("Go")});

    QuickEntryViewController e;
    e.handleEvent(QStringLiteral("IDGlobalShortcutForNewEvent"));
    type(e, QStringLiteral("Dinner"));
    key(e, Qt::Key_Escape);
    EXPECT_FALSE(e.window()->isVisible());
    EXPECT_TRUE(titles(QStringLiteral("KRCalEvent")).isEmpty());
    // Still just "Go" from the first window: Escape added neither an event nor a task.
    EXPECT_EQ(titles(QStringLiteral("KRCalTask")).size(), 1);
}

TEST_F(QuickEntry, ReturnInOneOfTwoWindowsSavesOnlyThatOne)
{
    QuickEntryViewController a;
    QuickEntryViewController b;
    a.handleEvent(QuickEntryViewController::kTaskShortcut);
    b.handleEvent(QuickEntryViewController::kTaskShortcut);
    type(a, QStringLiteral("First"));
    type(b, QStringLiteral("Second"));
    // Both controllers are alive at once, so a key handler that doesn't check which window the key
    // belongs to would save "First" as well.
    key(b, Qt::Key_Return);
    EXPECT_EQ(titles(QStringLiteral("KRCalTask")), QStringList{QStringLiteral("Second")});
    EXPECT_TRUE(a.window()->isVisible());
    EXPECT_EQ(a.window()->sampleTextField()->text(), QStringLiteral("First"));
}
