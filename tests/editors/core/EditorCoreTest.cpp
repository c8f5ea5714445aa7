/*
 * Exercises the item editor through a test subclass and a host that acts as its delegate. Sections
 * are opened and closed by picker buttons, by direct calls, by values on the item and by a
 * remembered list, and the resulting panes are compared with the stack view's layout. Other tests
 * send keys and clicks to the title field and follow them through to saving, discarding or telling
 * the host to close. Settings and the animation switch are shared between tests, so each test has
 * to start from and return to a known state.
 */
#include "EditorFixture.h"

#include "common/widgets/Animation.h"
#include "common/widgets/BlockAlert.h"
#include "common/widgets/DatePicker.h"
#include "platform/notifications/NotificationCenter.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPointer>
#include <QLayout>
#include <QToolButton>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Clears the editor settings on both sides of a test, because the remembered sections and the
// suppressed question live in shared defaults and would otherwise change the next one.
struct Editor : ::testing::Test {
    std::unique_ptr<TestEditor> editor = std::make_unique<TestEditor>();
    TestHost host;
    void SetUp() override { clearEditorSettings(); }
    void TearDown() override { clearEditorSettings(); }
    // The template flag is set before the first view() call, since the permanent panes are already
    // in place after it and differ for templates.
    TestEditor& open(bool templateItem = false)
    {
        editor->setIsTemplateItem(templateItem);
        editor->view();
        editor->setDelegate(&host);
        editor->view()->resize(320, 400);
        return *editor;
    }
    QStringList shownNames() const
    {
        QStringList out;
        for (SubEditorViewController* pane : editor->shownSubEditors())
            out << pane->objectName();
        return out;
    }
    // Looks the position up by type, so the tests do not depend on the order of the options. A
    // type that is not offered gives -1.
    int indexOf(const QString& type) const
    {
        const auto options = editor->options();
        for (int i = 0; i < options.size(); ++i)
            if (options[i].type == type)
                return i;
        return -1;
    }
};

} // namespace

TEST(SectionInfo, KnownTypesHaveTheirImageAndUnknownOnesGiveNothing)
{
    EditorLogCapture log;
    const auto subtasks = SubEditorSectionInfo::SubEditorInfoForType(QStringLiteral("Subtasks / Checklist Items"));
    ASSERT_TRUE(subtasks.has_value());
    EXPECT_EQ(subtasks->iconName, QStringLiteral("subtask_field"));
    EXPECT_TRUE(subtasks->enabled);
    EXPECT_FALSE(SubEditorSectionInfo::SubEditorInfoForType(QStringLiteral("Notes")).has_value());
    // Only the unknown type may log; the valid lookup before it has to stay silent.
    EXPECT_EQ(log.count(QStringLiteral("Invalid section type passed to")), 1);
    // Equal by text: a type read back from the settings is another string.
    const auto tags = SubEditorSectionInfo::SubEditorInfoForType(QString::fromUtf8(QByteArray("Tags")));
    const auto tagsAgain = SubEditorSectionInfo::SubEditorInfoForType(SubEditorSectionTypeTags);
    EXPECT_EQ(*tags, *tagsAgain);
    // Equal infos must hash alike, or they could not be found again in a QSet or as QHash keys.
    EXPECT_EQ(qHash(*tags), qHash(*tagsAgain));
    EXPECT_FALSE(*tags == *SubEditorSectionInfo::SubEditorInfoForType(SubEditorSectionTypeIcon));
}

TEST_F(Editor, FactoryMakesOnePanePerKindAndEditor)
{
    open();
    SubEditorFactory* factory = editor->subEditorFactory();
    EXPECT_EQ(factory->tagChooser(), factory->tagChooser());
    EXPECT_EQ(factory->timeChooser()->pinToPosition(), SubEditorViewController::PinTop);
    EXPECT_EQ(factory->statusChooser()->pinToPosition(), SubEditorViewController::PinFree);
    TestEditor other;
    other.view();
    EXPECT_NE(other.subEditorFactory()->tagChooser(), factory->tagChooser());
    SubEditorViewController* tags = factory->tagChooser();
    // Clearing the stored pane does not leave the factory empty: the next request makes a new one.
    factory->setTagChooser(nullptr);
    EXPECT_NE(factory->tagChooser(), nullptr);
    // Asks without creating, unlike the chooser calls, so it can prove that a pane was never made.
    EXPECT_FALSE(factory->hasPane(SubEditorKind::TemplateEventTime));

    // A template event editor: template pane first, its own time pane, never the ordinary one.
    TestEditor templ;
    templ.setIsTemplateItem(true);
    templ.view();
    EXPECT_FALSE(templ.subEditorFactory()->hasPane(SubEditorKind::Time));
    QStringList names;
    for (SubEditorViewController* pane : templ.shownSubEditors())
        names << pane->objectName();
    EXPECT_EQ(names, (QStringList{"TemplateTitleEditorController", "TemplateTimeChooserController", "StatusController"}));
    Q_UNUSED(tags)
}

TEST_F(Editor, OptionalPanesStandInPickerOrderBelowThePermanentOnes)
{
    open();
    EXPECT_EQ(shownNames(), (QStringList{"TimeChooserController", "StatusController"}));
    QTest::mouseClick(editor->fieldPicker()->buttonAtIndex(indexOf(SubEditorSectionTypeComments)), Qt::LeftButton);
    QTest::mouseClick(editor->fieldPicker()->buttonAtIndex(indexOf(SubEditorSectionTypeIcon)), Qt::LeftButton);
    // The buttons were clicked with comments first and icon second, yet the icon pane stands above
    // the notes: the picker's order decides, not the order of opening.
    EXPECT_EQ(shownNames(), (QStringList{"TimeChooserController", "StatusController", "IconChooserController",
                                         "NotesEditorController"}));
    // Each pane has its line directly above it in the stack view.
    auto* layout = editor->subEditorStackView()->layout();
    for (int i = 0; i < editor->shownSubEditors().size(); ++i) {
        EXPECT_EQ(layout->itemAt(2 * i)->widget()->objectName(), QStringLiteral("dividerLine"));
        EXPECT_EQ(layout->itemAt(2 * i + 1)->widget(), editor->shownSubEditors()[i]->view());
    }
    // Opening an open section changes nothing, but still turns its button on when asked.
    editor->fieldPicker()->setOptionAtIndex(indexOf(SubEditorSectionTypeIcon), false);
    editor->showSubEditorAtIndex(indexOf(SubEditorSectionTypeIcon), true, false);
    EXPECT_EQ(editor->shownSubEditors().size(), 4);
    EXPECT_TRUE(editor->fieldPicker()->activeOptions().contains(indexOf(SubEditorSectionTypeIcon)));

    editor->removeAllSubEditors();
    EXPECT_EQ(shownNames(), (QStringList{"TimeChooserController", "StatusController"}));
    EXPECT_TRUE(editor->fieldPicker()->activeOptions().isEmpty());
    // Two panes with a line each make four items, and one more item always follows the pairs.
    EXPECT_EQ(layout->count(), 2 * 2 + 1);
}

TEST_F(Editor, PanesOpenInTimesByTheirHeightAndReopenAtFullHeight)
{
    // The values on the edges belong to the shorter step: 50 still takes 0.1 seconds and 100 still
    // takes 0.2.
    for (const auto& [height, seconds] : {std::pair{40.f, 0.1f}, {50.f, 0.1f}, {80.f, 0.2f}, {100.f, 0.2f}, {250.f, 0.3f}})
        EXPECT_FLOAT_EQ(KRDCalendarItemEditorController::_animationDurationForSize(height), seconds) << height;
    open();
    const int notes = indexOf(SubEditorSectionTypeComments);
    SubEditorViewController* pane = editor->subEditorFactory()->notesEditor();
    editor->showSubEditorAtIndex(notes, true, true);
    const double full = pane->heightConstant();
    editor->hideSubEditorAtIndex(notes, true, true);
    // Hiding takes the view out of the stack altogether. The check comes straight after the call,
    // so the animated close must already have finished here.
    EXPECT_EQ(pane->view()->parentWidget(), nullptr);
    editor->showSubEditorAtIndex(notes, true, true);
    // Closing shrinks nothing for good: the pane must come back at the height it had before, not
    // at one reached on the way down.
    EXPECT_EQ(pane->heightConstant(), full);
    EXPECT_EQ(pane->view()->height(), int(full));
}

TEST_F(Editor, OpeningAnimationsLastByTheHeight)
{
    open();
    editor->view()->show();
    // The switch is static and reaches beyond this editor, so it is turned off again at the end of
    // the test.
    KRAnimations::setEnabled(true);
    const int url = indexOf(SubEditorSectionTypeURL);
    SubEditorViewController* pane = editor->subEditorFactory()->URLEditor();
    for (const auto& [height, ms] : {std::pair{40.0, 100}, {80.0, 200}, {250.0, 300}}) {
        editor->hideSubEditorAtIndex(url, true, false);
        // The height is set while the pane is closed, so the opening that follows has to choose
        // its duration from the new value.
        pane->setHeightConstant(height);
        editor->showSubEditorAtIndex(url, true, true);
        // A guarded pointer, because the animation may be deleted once it has finished. The loop
        // below then ends on null instead of touching a dead object.
        QPointer<QPropertyAnimation> animation = pane->findChild<QPropertyAnimation*>();
        ASSERT_NE(animation, nullptr);
        EXPECT_EQ(animation->duration(), ms) << height;
        // Wait for the animation's end, not for its length: under load its frames come late.
        QElapsedTimer waited;
        waited.start();
        // Stops after 20 seconds at the latest, so an animation that never ends fails the height
        // check instead of hanging the run.
        while (animation && animation->state() != QAbstractAnimation::Stopped && waited.elapsed() < 20000)
            QTest::qWait(10);
        EXPECT_EQ(pane->heightConstant(), height);
    }
    KRAnimations::setEnabled(false);
}

TEST_F(Editor, ReopeningASectionWhileItClosesKeepsItOpen)
{
    open();
    editor->view()->show();
    const int notes = indexOf(SubEditorSectionTypeComments);
    SubEditorViewController* pane = editor->subEditorFactory()->notesEditor();
    editor->showSubEditorAtIndex(notes, true, false);
    const double full = pane->heightConstant();
    KRAnimations::setEnabled(true);
    editor->hideSubEditorAtIndex(notes, true, true);
    // Arrives while the closing animation still runs and has to win over it.
    editor->showSubEditorAtIndex(notes, true, true);
    // Waits well past the longest opening time of 300 ms, so whatever the interrupted close does
    // at its end has happened before the checks.
    QTest::qWait(600);
    KRAnimations::setEnabled(false);
    EXPECT_EQ(pane->view()->parentWidget(), editor->subEditorStackView());
    EXPECT_TRUE(pane->view()->isVisible());
    EXPECT_EQ(pane->heightConstant(), full);
    EXPECT_EQ(editor->shownSubEditors().size(), 3);
    EXPECT_EQ(editor->subEditorStackView()->layout()->count(), 2 * 3 + 1);
}

TEST_F(Editor, SectionsOpenForValuesAndRememberedListsWhereAllowed)
{
    open();
    editor->setProperty("itemColor", QColor(Qt::red));
    editor->_addSectionsRequiredForCurrentInfo();
    // mid(2) skips the two permanent panes, time and status. A colour on the item is enough to
    // call for the icon section.
    EXPECT_EQ(shownNames().mid(2), QStringList{"IconChooserController"});
    editor->removeAllSubEditors();

    EditorLogCapture log;
    // Of these four entries only URL may open: Tags is disallowed just below, 7 is not a string,
    // and Nonsense is no known type.
    KRDefaultKeys::sharedGroupDefaults().setObject(
        QVariantList{QStringLiteral("Tags"), 7, QStringLiteral("Nonsense"), QStringLiteral("URL")},
        KRDefaultKeys::KRDEditorEventFields);
    editor->disallowed = {SubEditorSectionTypeTags};
    editor->_addSectionsFromUserPreferences();
    EXPECT_EQ(shownNames().mid(2), QStringList{"URLEditorController"});
    EXPECT_EQ(editor->fieldPicker()->activeOptions(), QSet<int>{indexOf(SubEditorSectionTypeURL)});
    EXPECT_EQ(log.count(QStringLiteral("Skipping")), 2);

    // A remembered list of the wrong type opens nothing.
    editor->removeAllSubEditors();
    // Stores a plain string where a list is expected; the permanent panes must remain the only
    // ones.
    KRDefaultKeys::sharedGroupDefaults().setObject(QStringLiteral("Tags"), KRDefaultKeys::KRDEditorEventFields);
    editor->_addSectionsFromUserPreferences();
    EXPECT_EQ(editor->shownSubEditors().size(), 2);
}

TEST_F(Editor, CancelKeysAreEscapeAndControlPeriodOnly)
{
    open();
    QWidget* view = editor->view();
    view->show();
    struct Case {
        const char* name;
        std::function<void()> act;
        bool cancels;
    };
    // All cases run on one editor, with the cancelling keys first. The later ones therefore also
    // prove that another key or a click sets the flag back to false.
    const Case cases[] = {
        {"Escape", [&] { QTest::keyClick(editor->titleField(), Qt::Key_Escape); }, true},
        {"Ctrl+.", [&] { QTest::keyClick(editor->titleField(), Qt::Key_Period, Qt::ControlModifier); }, true},
        {"Ctrl+,", [&] { QTest::keyClick(editor->titleField(), Qt::Key_Comma, Qt::ControlModifier); }, false},
        {".", [&] { QTest::keyClick(editor->titleField(), Qt::Key_Period); }, false},
        {"click", [&] { QTest::mouseClick(editor->titleField(), Qt::LeftButton); }, false},
    };
    for (const Case& c : cases) {
        c.act();
        EXPECT_EQ(editor->userCanceledEditor(), c.cancels) << c.name;
    }
}

TEST_F(Editor, CancelWithChangesAsksAndTheBoxTurnsTheQuestionOff)
{
    open();
    editor->view()->show();
    struct Case {
        const char* name;
        bool changed;
        bool suppressed;
        int press; // -1: no alert expected
        bool tick;
        bool closes;
        bool suppressedAfter;
    };
    // Press is the index of the button to click. The last case ticks the box and then declines:
    // the editor stays open, but the choice not to be asked again is still kept.
    const Case cases[] = {
        {"no changes", false, false, -1, false, true, false},
        {"suppressed", true, true, -1, false, true, true},
        {"OK", true, false, 0, false, true, false},
        {"Cancel with the box", true, false, 1, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearEditorSettings();
        TestEditor e;
        e.view()->show();
        e.changed = c.changed;
        KRDefaultKeys::sharedGroupDefaults().setBool(c.suppressed, EditorKeys::SuppressConfirmDiscardEditorChanges);
        bool alertShown = false;
        // The alert blocks in its own event loop, so the answer is queued beforehand and runs from
        // inside that loop. If no alert is open by then, it returns and alertShown stays false.
        QTimer::singleShot(0, [&] {
            auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!alert)
                return;
            alertShown = true;
            EXPECT_EQ(alert->text(), QStringLiteral("Discard Changes"));
            alert->checkBox()->setChecked(c.tick);
            Blocks::alertButtons(alert)[qMax(0, c.press)]->click();
        });
        QTest::keyClick(e.titleField(), Qt::Key_Escape);
        EXPECT_EQ(e.editorShouldClose(), c.closes);
        // Lets the timer fire in the cases without an alert, while the locals it captured by
        // reference still exist.
        QCoreApplication::processEvents();
        EXPECT_EQ(alertShown, c.press >= 0);
        EXPECT_EQ(e.discardChanges(), c.closes);
        // A confirmed cancel closes without saving.
        EXPECT_EQ(e.saves, c.closes ? 1 : 0);
        EXPECT_EQ(KRDefaultKeys::sharedGroupDefaults().boolForKey(EditorKeys::SuppressConfirmDiscardEditorChanges),
                  c.suppressedAfter);
    }
}

TEST_F(Editor, ReturnInTheTitleSavesAndClosesWhenTheSaveSucceeds)
{
    open();
    editor->view()->show();
    QTest::keyClick(editor->titleField(), Qt::Key_Return);
    EXPECT_EQ(editor->saves, 1);
    EXPECT_EQ(host.cancels, 1);
    // With the save failing, Return still tries to save, but the host must not be told to close,
    // so its count stays at 1.
    editor->saveResult = false;
    QTest::keyClick(editor->titleField(), Qt::Key_Return);
    EXPECT_EQ(editor->saves, 2);
    EXPECT_EQ(host.cancels, 1);
    // A click elsewhere asks the editor to save when it closes.
    QTest::mouseClick(editor->titleField(), Qt::LeftButton);
    editor->saveResult = true;
    EXPECT_TRUE(editor->editorShouldClose());
    EXPECT_EQ(editor->saves, 3);
}

TEST_F(Editor, DateRangeAndFlagButtonAndHidingCloseAnExpandedPicker)
{
    open();
    editor->setProperty("startDate", 1000.0);
    editor->setProperty("endDate", 1000.0);
    // Start and end may coincide; the range becomes invalid only when the end lies before the
    // start.
    EXPECT_TRUE(editor->isDateRangeValid());
    editor->setProperty("endDate", 999.0);
    EXPECT_FALSE(editor->isDateRangeValid());

    EXPECT_TRUE(editor->flaggedButton()->isHidden());
    editor->showFlaggedButton(true);
    const int width = editor->flaggedButton()->width();
    // A second call with the same state must neither hide the button nor widen it again.
    editor->showFlaggedButton(true);
    EXPECT_FALSE(editor->flaggedButton()->isHidden());
    EXPECT_EQ(editor->flaggedButton()->width(), width);

    int closes = 0;
    auto& center = platform::NotificationCenter::defaultCenter();
    // The handler writes to a local counter, so the observer must not outlive this test.
    platform::ObserverToken token(center, center.addObserver(QNPVPDatePickerExpandedView::shouldCloseNotification(),
                                                             nullptr, [&](const platform::Notification&) { ++closes; }));
    editor->view()->show();
    // Hiding the editor posts the notification once; showing it before must not post one.
    editor->view()->hide();
    EXPECT_EQ(closes, 1);
}

TEST_F(Editor, NotesReadAsStoredAndGiveNothingWhenEmpty)
{
    open();
    editor->readNotesWithNotesInfo(false, QString());
    EXPECT_FALSE(editor->property("notesAreRichText").toBool());
    EXPECT_TRUE(editor->property("notes").toString().isEmpty());
    // Empty notes are told apart from text by an empty optional, not by an empty string.
    EXPECT_FALSE(editor->rawNotesString().has_value());
    editor->readNotesWithNotesInfo(false, QStringLiteral("Bring the slides"));
    EXPECT_EQ(editor->rawNotesString(), QStringLiteral("Bring the slides"));
    editor->readNotesWithNotesInfo(true, QStringLiteral("<p>Bring <b>the</b> slides</p>"));
    EXPECT_TRUE(editor->property("notesAreRichText").toBool());
    ASSERT_TRUE(editor->rawNotesString().has_value());
    // Looks for a word only, because rich text may come back with different markup around it.
    EXPECT_TRUE(editor->rawNotesString()->contains(QStringLiteral("slides")));
    // Markup without text counts as empty, so it gives no notes either.
    editor->readNotesWithNotesInfo(true, QStringLiteral("<p></p>"));
    EXPECT_FALSE(editor->rawNotesString().has_value());
}

TEST_F(Editor, PointsFindTheirPaneAndTheCancelCommandClosesWithoutSaving)
{
    open();
    editor->showSubEditor(SubEditorSectionTypeURL, false);
    editor->view()->show();
    // Settles the layout first; until then the panes may have stale frames and their centres would
    // not hit them.
    editor->view()->layout()->activate();
    QCoreApplication::processEvents();
    for (SubEditorViewController* pane : editor->shownSubEditors()) {
        const QRect frame = pane->view()->geometry();
        EXPECT_EQ(editor->subEditorAtPoint(QPointF(frame.center())), pane) << pane->objectName().toStdString();
    }
    EXPECT_FALSE(editor->fieldPicker()->buttonAtIndex(0)->image().isNull());
    // The template button pops up a copy of the template menu.
    editor->templateMenu()->addAction(QStringLiteral("Weekly sync"));
    QTest::mouseClick(editor->templateButton(), Qt::LeftButton);
    // The popup is looked up as a child of the button, and its single action shows that the entry
    // added above was carried over.
    auto* shown = editor->templateButton()->findChild<QMenu*>();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->actions().size(), 1);
    shown->close();

    // Without changes no question is asked, so the command runs through without a modal box that
    // nobody would answer.
    editor->changed = false;
    editor->handleCancelMenuItem();
    EXPECT_TRUE(editor->discardChanges());
    EXPECT_EQ(host.cancels, 1);
    EXPECT_EQ(editor->saves, 0);
}
