// The task editor's values: loading, the percent and completion coupling, new tasks, the reminder
// limits and the project menu.
#include "TaskEditorFixture.h"

#include "editors/task/TaskPanes.h"

#include "common/date/NSDateExtensions.h"
#include "model/KRProject.h"
#include "platform/time/Clock.h"

#include <QComboBox>
#include <QAbstractButton>
#include <QDir>
#include <QLineEdit>

using namespace tasktest;

namespace {
class TaskEditor : public TaskEditorFixture {};
} // namespace

TEST_F(TaskEditor, AnExistingTaskOpensWithItsValues)
{
    // Start and due lie a day apart and the numbers below all differ, so a value loaded into the
    // wrong property would show.
    auto t = task(QStringLiteral("Call"), day + 86400);
    t->setStartDateIncludesTime(true);
    t->setStartTime(day);
    t->setPriority(5);
    t->setAction(3);
    t->setPercentComplete(40);
    t->setFlagged(true);
    auto context = store->insertNewObjectOfType<KRContext>();
    context->setValue(QStringLiteral("Phone"), QStringLiteral("title"));
    t->setContext(context);
    save();

    auto editor = open(t);
    EXPECT_EQ(editor->property("itemTitle").toString(), QStringLiteral("Call"));
    // Both sides are optionals, so a missing date fails the comparison instead of being
    // dereferenced.
    EXPECT_EQ(timeOf(editor->property("startDate")), std::optional(day));
    EXPECT_EQ(timeOf(editor->property("endDate")), std::optional(day + 86400));
    EXPECT_TRUE(editor->property("startDateIncludesTime").toBool());
    EXPECT_TRUE(editor->property("dueDateIncludesTime").toBool());
    EXPECT_EQ(editor->property("taskPriority").toLongLong(), 5);
    EXPECT_EQ(editor->property("taskAction").toLongLong(), 3);
    EXPECT_EQ(editor->percentComplete(), 40);
    EXPECT_FALSE(editor->completedDate().isValid());
    EXPECT_TRUE(editor->property("flagged").toBool());
    // The context is identified by its CorvaneID string, but the calendar on the next line by its
    // object URI; the two forms are not interchangeable.
    EXPECT_EQ(editor->property("context").toString(), CorvaneID::CorvaneIDFromObject(context)->stringValue());
    EXPECT_EQ(editor->calendarID(), home->objectID().uriRepresentation().toString());
    // Loading sets many properties, and none of that may count as an edit by the user.
    EXPECT_FALSE(editor->_changesHaveBeenMade());
    // The time pane got the same values through its ties; the two task sections opened.
    EXPECT_EQ(timeOf(timePane(*editor)->endDate()), std::optional(day + 86400));
    const QStringList shown = [&] {
        QStringList out;
        for (SubEditorViewController* pane : editor->shownSubEditors())
            out << pane->objectName();
        return out;
    }();
    EXPECT_TRUE(shown.contains(QStringLiteral("ContextActionChooser"))) << shown.join(u',').toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("PriorityPercentEditor"))) << shown.join(u',').toStdString();
}

TEST_F(TaskEditor, PercentAndCompletedDateFollowEachOther)
{
    auto editor = open(task(QStringLiteral("Coupled")));
    struct Step {
        const char* what;
        std::function<void()> act;
        qint64 percent;
        bool completed;
    };
    // The steps run on one editor and each starts from the state the previous one left, so their
    // order matters. Clearing the date after 50 leaves 50, because that task was not complete.
    // Clearing it after a date had forced 100 gives 0, since 100 without a completed date would
    // contradict itself.
    const Step steps[] = {
        {"100 completes now", [&] { editor->setProperty("percentComplete", qint64(100)); }, 100, true},
        {"50 re-opens", [&] { editor->setProperty("percentComplete", qint64(50)); }, 50, false},
        {"clearing the date leaves 50", [&] { editor->setProperty("completedDate", QVariant()); }, 50, false},
        {"a completed date makes 100", [&] { editor->setProperty("completedDate", day); }, 100, true},
        {"clearing it turns 100 into 0", [&] { editor->setProperty("completedDate", QVariant()); }, 0, false},
    };
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(editor->percentComplete(), s.percent) << s.what;
        EXPECT_EQ(editor->completedDate().isValid(), s.completed) << s.what;
    }
    // The table ends at 0 percent, so this is a fresh completion, and its date must lie within
    // five seconds of now.
    editor->setProperty("percentComplete", qint64(100));
    EXPECT_NEAR(*timeOf(editor->completedDate()), platform::Clock::now(), 5.0);
}

TEST_F(TaskEditor, ANewTaskTakesTheReferenceTimeAsDueAndNeverStartsLater)
{
    // The defaults are written before either editor is made, because a new task takes its dates
    // from them during set-up.
    auto& settings = KRDefaultKeys::sharedGroupDefaults();
    // Defaults: starts now, due in a week.
    settings.setInteger(1, KRDefaultKeys::KRTaskDefaultStartDate2);
    settings.setInteger(5, KRDefaultKeys::KRTaskDefaultDates);

    KRDTaskEditorController noDate;
    noDate.setupEditorWithNewTaskWithReferenceTime(platform::noDateTime);
    const auto defaultDue = timeOf(noDate.property("endDate"));
    ASSERT_TRUE(defaultDue);
    // The tolerance of a whole day allows for a due that falls at another time of day than now.
    EXPECT_NEAR(*defaultDue, platform::Clock::now() + 7 * 86400, 86400.0);
    EXPECT_TRUE(noDate.isNewItem());
    EXPECT_FALSE(noDate._changesHaveBeenMade());

    // Two days before the default start.
    const auto defaultStart = timeOf(noDate.property("startDate"));
    ASSERT_TRUE(defaultStart);
    // Chosen to force a conflict: with this as the due, an unchanged default start would lie two
    // days after it.
    const platform::TimeValue earlier = *defaultStart - 2 * 86400;
    KRDTaskEditorController atTime;
    atTime.setupEditorWithNewTaskWithReferenceTime(earlier);
    const auto due = timeOf(atTime.property("endDate"));
    ASSERT_TRUE(due);
    // The default start lay after the new due: it moved to the due's day (a start without a time at 00:00).
    const auto start = timeOf(atTime.property("startDate"));
    ASSERT_TRUE(start);
    // The first check gives the order and the second the day, so a start that was merely moved
    // somewhere earlier would not pass.
    EXPECT_LE(*start, *due);
    EXPECT_TRUE(NSDateExtensions::isSameDayAs(*start, *due));
    EXPECT_TRUE(NSDateExtensions::isSameDayAs(*due, earlier));
    // Neither the defaults nor the moved start count as an edit; only the title typed below does.
    EXPECT_FALSE(atTime._changesHaveBeenMade());
    atTime.setProperty("itemTitle", QStringLiteral("Typed"));
    EXPECT_TRUE(atTime._changesHaveBeenMade());
}

TEST_F(TaskEditor, AReminderOffersOnlyItsSectionsAndKeepsRememberedOnesShut)
{
    // Written before the editor opens. Tags is a section that reminders do not offer and Comments
    // is one that they do, so the two must end differently.
    KRDefaultKeys::sharedGroupDefaults().setObject(QStringList{SubEditorSectionTypeTags, SubEditorSectionTypeComments},
                                                  KRDefaultKeys::KRDEditorTaskFields);
    auto reminders = KRCalCalendar::KRBuiltInReminderCalendarUsingStore(store);
    auto t = task(QStringLiteral("Buy milk"));
    t->setCalendar(reminders);
    save();
    auto editor = open(t);
    ASSERT_TRUE(editor->isReminder());

    // Kept as a copy, so the same indexes can be asked about again after the calendar has changed.
    const QList<SubEditorSectionInfo> options = editor->options();
    for (int i = 0; i < options.size(); ++i) {
        const QString type = options[i].type;
        const bool offered = type == SubEditorSectionTypeIcon || type == SubEditorSectionTypeComments
            || type == SubEditorSectionTypeActionPriorityPercent;
        EXPECT_EQ(editor->enableSubEditorOptionAtIndex(i), offered) << type.toStdString();
        // A section that is not offered keeps its own tip and gets the reason added, as in "Tip.
        // Not available for Reminders"; an offered one shows its tip unchanged.
        if (!offered)
            EXPECT_EQ(editor->toolTipForSubEditorOptionAtIndex(i),
                      QStringLiteral("%1. %2").arg(options[i].toolTip, QStringLiteral("Not available for Reminders")));
        else
            EXPECT_EQ(editor->toolTipForSubEditorOptionAtIndex(i), options[i].toolTip);
    }
    QStringList shown;
    for (SubEditorViewController* pane : editor->shownSubEditors())
        shown << pane->objectName();
    // The remembered list is filtered and not ignored: Tags stays shut although it was remembered,
    // while Comments still opens.
    EXPECT_FALSE(shown.contains(QStringLiteral("TagChooserController"))) << shown.join(u',').toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("NotesEditorController"))) << shown.join(u',').toStdString();
    // Writes a picture only when the environment variable names a directory; no check depends on
    // it.
    if (const QByteArray dir = qgetenv("KR_SCREENSHOT_DIR"); !dir.isEmpty()) {
        editor->view()->resize(320, editor->view()->sizeHint().height());
        editor->view()->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("task-reminder-editor.png")));
    }

    // Another calendar lifts the limits.
    editor->setCalendarID(work->objectID().uriRepresentation().toString());
    // The answer follows the calendar chosen in the editor, since nothing has been saved to the
    // task in between.
    EXPECT_FALSE(editor->isReminder());
    for (int i = 0; i < options.size(); ++i)
        EXPECT_TRUE(editor->enableSubEditorOptionAtIndex(i));
}

TEST_F(TaskEditor, TheProjectMenuListsProjectsAndAChoiceMovesTheCalendar)
{
    auto project = store->insertNewObjectOfType<KRProject>();
    project->setValue(QStringLiteral("Garden"), QStringLiteral("title"));
    auto t = task(QStringLiteral("Dig"));
    save();
    auto editor = open(t);
    KRGroupMenuItemController* menu = editor->projectMenuItemController();
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(menu->includeNoneOption);
    EXPECT_EQ(menu->identifier, QStringLiteral("kProjectPopupKey"));
    QComboBox* popUp = editor->calendarPopUp();
    // Searches for part of the text, as an entry may hold more than the title. findText returns -1
    // when nothing matches, and the next check stops the test before that could be used as an
    // index.
    const int garden = popUp->findText(QStringLiteral("Garden"), Qt::MatchContains);
    ASSERT_GE(garden, 0);
    EXPECT_FALSE(popUp->accessibleName().isEmpty());

    // Choosing by keyboard goes through the menu controller to the editor.
    popUp->setFocus();
    // QComboBox emits activated only for a choice made by the user, so setting the index is not
    // enough and the signal is sent by hand on the next line.
    popUp->setCurrentIndex(garden);
    emit popUp->activated(garden);
    const auto chosen = CorvaneID::CorvaneIDFromString(editor->project());
    // The project property is a string, so it is turned back into an ID before it is compared with
    // the object.
    EXPECT_TRUE(chosen->isIDForObject(project));
    EXPECT_TRUE(editor->_changesHaveBeenMade());
}

TEST_F(TaskEditor, EveryControlHasAName)
{
    auto editor = open(task(QStringLiteral("Named"), day));
    // Opens every section first, because the search below can only judge controls that are in the
    // widget tree.
    for (const SubEditorSectionInfo& option : editor->options())
        editor->showSubEditor(option.type, false);
    QStringList unnamed;
    int checked = 0;
    for (QWidget* w : editor->view()->findChildren<QWidget*>()) {
        // Counts widgets that can take focus, but leaves out item views, scroll bars and text
        // edits, as well as the inner parts of combo and spin boxes, such as their line edits,
        // which belong to the outer control.
        const bool control = w->focusPolicy() != Qt::NoFocus && !w->inherits("QAbstractItemView")
            && !w->inherits("QScrollBar") && !w->inherits("QTextEdit") && w->parentWidget()
            && !w->parentWidget()->inherits("QComboBox") && !w->parentWidget()->inherits("QAbstractSpinBox");
        // The editor itself is never shown here, so isVisible() would be false throughout;
        // isVisibleTo asks whether the control would appear along with the editor.
        if (!control || !w->isVisibleTo(editor->view()))
            continue;
        ++checked;
        const auto* button = qobject_cast<QAbstractButton*>(w);
        // A button may be named by its text instead, but text of blanks alone does not count.
        if (w->accessibleName().isEmpty() && !(button && !button->text().trimmed().isEmpty()))
            unnamed << QStringLiteral("%1 in %2").arg(QString::fromLatin1(w->metaObject()->className()),
                                                      w->parentWidget()->objectName());
    }
    // Guards the check below, which would also pass if the filter let nothing through.
    EXPECT_GT(checked, 15) << "the time, context, priority, icon, tag and notes panes' controls";
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QStringLiteral("; ")).toStdString();
}

// The head's fields say what they take before anything is typed, as the event editor's do.
TEST_F(TaskEditor, TheHeadFieldsShowPlaceholdersWhileEmpty)
{
    auto editor = open(task(QStringLiteral("Unplaced"), day));
    // text() does not include the placeholder, so an empty string here means that the location
    // really is empty.
    EXPECT_EQ(editor->locationField()->text(), QString());
    EXPECT_EQ(editor->locationField()->placeholderText(), QStringLiteral("Location"));
    // The title holds "Unplaced" at this point, so this reads the placeholder that would appear
    // once the field is emptied.
    EXPECT_EQ(editor->titleField()->placeholderText(), QStringLiteral("Title"));
}
