// The smart-filter sheet: select-list order, one row kind per property, and saving, reopening
// and cancelling through the widgets.
#include "TasksFixture.h"

#include "views/tasks/SmartRuleSheet.h"

#include "model/KRProject.h"
#include "model/KRSmartGroup.h"

#include "support/Screenshots.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>

using namespace taskstest;

namespace {

// Fetches anew on each call, so a test can compare the stored groups before and after a click.
std::vector<std::shared_ptr<KRSmartGroup>> smartGroups(KRCalCalendarStore* store)
{
    return store->fetchObjects<KRSmartGroup>();
}

// The position in properties() doubles as the index in a row's property combo. It is -1 for an
// unknown field, and setting a combo to -1 would clear it, so chooseRule asserts on the result
// first.
int propertyIndex(const KRDRuleEditor& editor, const QString& field)
{
    for (size_t i = 0; i < editor.properties().size(); ++i)
        if (editor.properties()[i].fieldName == field)
            return int(i);
    return -1;
}

// Chooses a property and a comparison of a row by their texts, as a user would.
void chooseRule(KRDRuleEditor& editor, int row, const QString& field, const QString& comparison)
{
    const int index = propertyIndex(editor, field);
    ASSERT_GE(index, 0) << field.toStdString();
    // The property goes first because it decides which comparisons the row offers.
    editor.row(row).property->setCurrentIndex(index);
    editor.row(row).comparison->setCurrentText(comparison);
    // A combo that is not editable ignores a text it does not hold, so the text is read back to
    // catch a comparison that was never chosen.
    ASSERT_EQ(editor.row(row).comparison->currentText(), comparison);
}

// Sorts the titles so that no test depends on the order of matchingObjects(). The sort is
// case-sensitive with capitals first, so expected lists read "Taxes" before "high".
QStringList sortedTitles(const objectstore::ObjectList& objects)
{
    QStringList out;
    for (const auto& o : objects)
        out.append(o->valueForKey(QStringLiteral("title")).toString());
    out.sort();
    return out;
}

} // namespace

TEST(SmartRuleSheet, SelectListKeysByValueOrByKey)
{
    PredicateBuilderProperty p;
    p.type = PredicateBuilderProperty::SelectList;
    p.selectListValues = {{QStringLiteral("0"), QStringLiteral("None")}, {QStringLiteral("1"), QStringLiteral("Top")},
                          {QStringLiteral("5"), QStringLiteral("High")}};
    // By value the names decide: High, None, Top, which gives the keys 5, 0, 1. By key the same
    // list gives 0, 1, 5.
    p.sortSelectListByValue = true;
    EXPECT_EQ(sortedSelectListKeys(p), (QStringList{"5", "0", "1"}));
    p.sortSelectListByValue = false;
    EXPECT_EQ(sortedSelectListKeys(p), (QStringList{"0", "1", "5"}));

    // The task priorities: by their codes, not their names.
    for (const auto& property : KRCalTask::smartGroupProperties()) {
        if (property.fieldName == QLatin1String("priorityInteger")) {
            // Here the display names are the keys and the codes are the values, the reverse of the
            // list above, so sorting by value puts code 0 first and code 15 last.
            const QStringList keys = sortedSelectListKeys(property);
            ASSERT_EQ(keys.size(), 5);
            EXPECT_EQ(keys.first(), KRTaskPriorityDisplayName(0));
            EXPECT_EQ(keys.last(), KRTaskPriorityDisplayName(15));
        }
    }
}

TEST(SmartRuleSheet, EachPropertyKindHasItsRowKind)
{
    KRDRuleEditor editor(KRCalTask::smartGroupProperties());
    // One row serves for all properties. Switching it in the loop also checks that a row changes
    // its kind in place.
    editor.addRow();
    // Pairs each property type with the index of its page in the row's stacked widget. Reordering
    // those pages means changing this table too.
    const struct {
        int type;
        int page;
    } kinds[] = {{PredicateBuilderProperty::Date, 0}, {PredicateBuilderProperty::Text, 1}, {PredicateBuilderProperty::Number, 2},
                 {PredicateBuilderProperty::SelectList, 3}};
    // Collects the types met in the loop. Without the count at the end, a kind that no task
    // property uses any more would go untested and still pass.
    QSet<int> seen;
    for (size_t i = 0; i < editor.properties().size(); ++i) {
        const PredicateBuilderProperty& p = editor.properties()[i];
        SCOPED_TRACE(p.fieldName.toStdString());
        editor.row(0).property->setCurrentIndex(int(i));
        for (const auto& k : kinds)
            if (k.type == p.type)
                EXPECT_EQ(editor.row(0).values->currentIndex(), k.page);
        EXPECT_EQ(editor.row(0).comparison->count(), int(operatorsForProperty(p).size()));
        if (p.type == PredicateBuilderProperty::SelectList)
            EXPECT_EQ(editor.row(0).choice->count(), p.selectListValues.size());
        seen.insert(p.type);
    }
    EXPECT_EQ(seen.size(), 4) << "the task properties offer every kind";
}

TEST_F(TasksFixture, SheetSavesANewSmartFilterAndReopensIt)
{
    // One task for each outcome: "high" matches by priority, "Taxes" by title, and "other", with
    // priority 1, matches neither rule and must stay out of the result.
    auto high = task(QStringLiteral("high"));
    high->setPriority(5);
    auto taxes = task(QStringLiteral("Taxes"));
    auto other = task(QStringLiteral("other"));
    other->setPriority(1);
    save();

    QWidget host;
    host.show();
    std::shared_ptr<KRSmartGroup> finished;
    int calls = 0;
    // No group is passed, so the sheet makes a new one. The callback writes to locals of this test
    // and counts its calls, to show that one save reports once.
    auto* sheet = KRDEditSmartRuleFilterController::beginSheet(&host, store, nullptr, [&](std::shared_ptr<KRSmartGroup> g) {
        finished = std::move(g);
        ++calls;
    });
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // Turns null when the sheet is deleted. The raw pointer gives no such sign and must not be
    // used after the deferred deletes have run.
    QPointer<KRDEditSmartRuleFilterController> guard(sheet);

    QTest::keyClicks(sheet->titleField(), QStringLiteral("Urgent or taxes"));
    KRDRuleEditor& editor = *sheet->ruleEditor();
    ASSERT_EQ(editor.rowCount(), 1);
    chooseRule(editor, 0, QStringLiteral("priorityInteger"), QStringLiteral("is"));
    // The row shows the priority's name, while the predicate checked below stores its code, 5.
    editor.row(0).choice->setCurrentText(KRTaskPriorityDisplayName(5));
    QTest::mouseClick(editor.addButton(), Qt::LeftButton);
    ASSERT_EQ(editor.rowCount(), 2);
    chooseRule(editor, 1, QStringLiteral("title"), QStringLiteral("contains"));
    // Typed in capitals on purpose: the saved CONTAINS[cd] ignores case, so TAX still finds
    // "Taxes".
    QTest::keyClicks(editor.row(1).text, QStringLiteral("TAX"));
    // This becomes the OR of the saved predicate. With AND, "high" would drop out, since its title
    // has no TAX in it.
    editor.matchCombo()->setCurrentIndex(1);  // any
    QApplication::processEvents();
    kr::test::grabAndSave(sheet, QStringLiteral("smart-filter-sheet"));
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);

    EXPECT_EQ(calls, 1);
    // The result can still be read here because closing only schedules the deletion, which the
    // next line carries out.
    EXPECT_EQ(sheet->result(), KRDEditSmartRuleFilterController::kReturnCode);
    // Deferred deletes wait for an event loop, and the test runs none at this point, so they are
    // delivered by hand.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull()) << "the sheet goes once closed";
    ASSERT_NE(finished, nullptr);
    ASSERT_EQ(smartGroups(store).size(), 1u);
    auto group = smartGroups(store).front();
    EXPECT_EQ(group, finished);
    EXPECT_EQ(group->title(), QStringLiteral("Urgent or taxes"));
    EXPECT_FALSE(group->hasChanges()) << "saved";
    EXPECT_EQ(group->predicate()->format(), QStringLiteral("priorityInteger == 5 OR title CONTAINS[cd] \"TAX\""));
    EXPECT_EQ(sortedTitles(group->matchingObjects()), (QStringList{"Taxes", "high"}));

    // Reopened with the group: the rules come back and Save updates the same group.
    KRDEditSmartRuleFilterController again(store, group);
    EXPECT_EQ(again.titleField()->text(), QStringLiteral("Urgent or taxes"));
    ASSERT_EQ(again.ruleEditor()->rowCount(), 2);
    EXPECT_FALSE(again.ruleEditor()->matchAll());
    EXPECT_EQ(again.ruleEditor()->row(0).choice->currentText(), KRTaskPriorityDisplayName(5));
    EXPECT_EQ(again.ruleEditor()->row(1).text->text(), QStringLiteral("TAX"));
    // Only the priority rule is left after this, so "Taxes" no longer matches and the group finds
    // "high" alone.
    QTest::mouseClick(again.ruleEditor()->row(1).remove, Qt::LeftButton);
    // setText replaces the reopened title, where keyClicks would type into the existing one.
    again.titleField()->setText(QStringLiteral("Urgent"));
    QTest::mouseClick(again.saveButton(), Qt::LeftButton);
    ASSERT_EQ(smartGroups(store).size(), 1u);
    EXPECT_EQ(group->title(), QStringLiteral("Urgent"));
    EXPECT_EQ(sortedTitles(group->matchingObjects()), (QStringList{"high"}));
    (void)taxes;
}

TEST_F(TasksFixture, SheetRefusesBadInputAndCancelWritesNothing)
{
    // Lives on the stack, not through beginSheet, so its result and saved group can still be read
    // after Cancel has closed it.
    KRDEditSmartRuleFilterController sheet(store, nullptr);
    sheet.show();
    // No title: an error, the sheet stays, nothing is written.
    QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_FALSE(sheet.errorLabel()->isHidden());
    EXPECT_TRUE(smartGroups(store).empty());
    // No rule.
    sheet.titleField()->setText(QStringLiteral("Empty"));
    // The title is filled in by now, so the missing rule is the only reason left for Save to
    // refuse.
    QTest::mouseClick(sheet.ruleEditor()->row(0).remove, Qt::LeftButton);
    ASSERT_EQ(sheet.ruleEditor()->rowCount(), 0);
    QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_TRUE(smartGroups(store).empty());

    QTest::mouseClick(sheet.cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet.isVisible());
    // Cancel ends with the same code as a save. What tells them apart is savedGroup(), which is
    // null after a cancel.
    EXPECT_EQ(sheet.result(), KRDEditSmartRuleFilterController::kReturnCode);
    EXPECT_EQ(sheet.savedGroup(), nullptr);
    EXPECT_TRUE(smartGroups(store).empty());
}

// A rule on a stored object (a project) is saved as a reference and shown again on reopening.
TEST_F(TasksFixture, SheetRoundTripsAProjectRule)
{
    auto garden = store->insertNewObjectOfType<KRProject>();
    garden->setTitle(QStringLiteral("Garden"));
    auto weeding = task(QStringLiteral("Weeding"));
    weeding->setProject(garden);
    task(QStringLiteral("Elsewhere"));
    save();

    KRDEditSmartRuleFilterController sheet(store, nullptr);
    sheet.titleField()->setText(QStringLiteral("Garden work"));
    chooseRule(*sheet.ruleEditor(), 0, QStringLiteral("project"), QStringLiteral("is"));
    sheet.ruleEditor()->row(0).choice->setCurrentText(QStringLiteral("Garden"));
    // Makes sure the project was really on offer, as an unknown text would leave the former choice
    // in place.
    ASSERT_EQ(sheet.ruleEditor()->row(0).choice->currentText(), QStringLiteral("Garden"));
    QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
    ASSERT_NE(sheet.savedGroup(), nullptr);
    EXPECT_EQ(sortedTitles(sheet.savedGroup()->matchingObjects()), QStringList{"Weeding"});

    KRDEditSmartRuleFilterController again(store, sheet.savedGroup());
    // An enabled editor means that the stored predicate, with its reference to the project, could
    // be turned back into rows.
    EXPECT_TRUE(again.ruleEditor()->isEnabled());
    ASSERT_EQ(again.ruleEditor()->rowCount(), 1);
    EXPECT_EQ(again.ruleEditor()->row(0).choice->currentText(), QStringLiteral("Garden"));
}

// Rules the editor cannot show (from a synced filter, say) survive an edit of the title.
TEST_F(TasksFixture, SheetKeepsRulesItCannotShow)
{
    auto group = store->insertNewObjectOfType<KRSmartGroup>();
    group->setTitle(QStringLiteral("Synced"));
    // A negated part joined to a comparison, which the editor cannot turn into rows. The disabled
    // editor and the message below confirm that.
    const auto rules = objectstore::Predicate::fromFormat(QStringLiteral("percentComplete > 10 AND NOT (title == \"x\")"));
    group->setPredicate(rules);
    save();

    KRDEditSmartRuleFilterController sheet(store, group);
    EXPECT_FALSE(sheet.ruleEditor()->isEnabled());
    // The sheet is never shown in this test, so isVisible() would be false either way. isHidden()
    // tells whether the label itself was hidden.
    EXPECT_FALSE(sheet.errorLabel()->isHidden());
    sheet.titleField()->setText(QStringLiteral("Synced, renamed"));
    QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
    EXPECT_EQ(group->title(), QStringLiteral("Synced, renamed"));
    // Compares the predicate texts, not the pointers, so an equal copy would pass as well.
    EXPECT_EQ(group->predicate()->format(), rules->format());
}

TEST(SmartRuleSheet, EveryControlHasAnAccessibleName)
{
    // Neither a store nor a group is needed, since the test only looks at the widgets and never
    // saves.
    KRDEditSmartRuleFilterController sheet(nullptr, nullptr);
    sheet.ruleEditor()->addRow();
    for (QWidget* w : sheet.findChildren<QWidget*>()) {
        // Line edits inside a spin box or combo box are skipped because the outer control carries
        // the name. QDateEdit counts as a QAbstractSpinBox, so date fields are covered.
        const bool control = qobject_cast<QPushButton*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
                             (qobject_cast<QLineEdit*>(w) && !qobject_cast<QAbstractSpinBox*>(w->parentWidget()) &&
                              !qobject_cast<QComboBox*>(w->parentWidget()));
        if (control)
            EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
    }
}
