// The "Add to Corvane" window, offscreen, answered by a scripted user.
#include "ItemsFixture.h"

#include "store/CorvaneID.h"

#include <QComboBox>
#include <QPushButton>
#include <QStandardItemModel>

namespace {

// Runs the picker with the script and returns what its completion received (and how often).
std::pair<std::shared_ptr<KRCalCalendar>, int> runPicker(const std::function<void(KRPickCalendarForCalendarItem*)>& script)
{
    // `got` is null both after a cancel and when the completion never ran; `calls` tells the two
    // apart.
    std::shared_ptr<KRCalCalendar> got;
    int calls = 0;
    KRPickCalendarForCalendarItem picker([&](const std::shared_ptr<KRCalCalendar>& c) {
        got = c;
        ++calls;
    });
    picker.setShowReadOnly(false);
    // Must come before runModal, which returns only when the session ends. The script itself has
    // to end it, by a button or by closing the window.
    scriptPicker(script);
    picker.runModal();
    return {got, calls};
}

void choose(KRPickCalendarForCalendarItem* p, const QString& title)
{
    QComboBox* box = p->calendarPopup();
    const int i = box->findText(title);
    // findText gives -1 for an unknown title. The assertion then leaves only this function, and
    // the calling script goes on to its button click.
    ASSERT_GE(i, 0) << title.toStdString();
    box->setCurrentIndex(i);
    // Setting the index from code doesn't send `activated`, which Qt keeps for choices by the
    // user, so it is sent by hand.
    emit box->activated(i);
}

} // namespace

using Picker = ItemsFixture;

TEST_F(Picker, ImportWithoutChoosingHandsOverTheDefaultEventCalendar)
{
    calendarNamed(QStringLiteral("Work"));
    const auto def = store->defaultEventCalendar();
    ASSERT_TRUE(def);
    QString title;
    const auto [got, calls] = runPicker([&title, def](KRPickCalendarForCalendarItem* p) {
        // Read inside the script because the picker no longer exists once runPicker has returned.
        title = p->windowTitle();
        EXPECT_EQ(p->calendarPopup()->currentText(), def->title());
        p->importButton()->click();
    });
    EXPECT_EQ(title, QStringLiteral("Add to Corvane"));
    EXPECT_EQ(got, def);
    EXPECT_EQ(calls, 1);
}

TEST_F(Picker, TheLastChoiceWinsAndCancelHandsOverNothing)
{
    auto work = calendarNamed(QStringLiteral("Work"));
    calendarNamed(QStringLiteral("Family"));
    auto [got, calls] = runPicker([](KRPickCalendarForCalendarItem* p) {
        choose(p, QStringLiteral("Family"));
        choose(p, QStringLiteral("Work"));
        p->importButton()->click();
    });
    EXPECT_EQ(got, work);

    // The bindings above are not const, so std::tie can assign the new run's results to them.
    // `got` still holds Work from the first run, so the null expected next can only come from this
    // one.
    std::tie(got, calls) = runPicker([](KRPickCalendarForCalendarItem* p) {
        choose(p, QStringLiteral("Work"));
        p->cancelButton()->click();
    });
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(calls, 1);

    // Closing the window counts as Cancel, and the session ends.
    std::tie(got, calls) = runPicker([](KRPickCalendarForCalendarItem* p) {
        choose(p, QStringLiteral("Work"));
        p->close();
    });
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(calls, 1);
}

TEST_F(Picker, ReadOnlyCalendarsAreListedButCannotBeChosen)
{
    // Created before the picker opens, so that it is in the list the script searches.
    auto locked = calendarNamed(QStringLiteral("Holidays feed"), true);
    const auto def = store->defaultEventCalendar();
    const auto [got, calls] = runPicker([](KRPickCalendarForCalendarItem* p) {
        QComboBox* box = p->calendarPopup();
        const int i = box->findText(QStringLiteral("Holidays feed"));
        ASSERT_GE(i, 0);
        auto* model = qobject_cast<QStandardItemModel*>(box->model());
        ASSERT_TRUE(model);
        EXPECT_FALSE(model->item(i)->isEnabled());
        // Even when forced, the choice is not taken.
        p->calendarSelectorDidSelectCalendarWithID(box->itemData(i).toString());
        p->importButton()->click();
    });
    EXPECT_NE(got, locked);
    // The refused choice leaves the earlier selection alone, so Import hands over the default as
    // if nothing had been chosen.
    EXPECT_EQ(got, def);
}

TEST_F(Picker, AnIdentifierTheStoreCannotResolveIsNotChosen)
{
    const auto def = store->defaultEventCalendar();
    const auto [got, calls] = runPicker([](KRPickCalendarForCalendarItem* p) {
        // The text has the form of an object identifier but belongs to no calendar here. The
        // selection must stay on the default instead of becoming null.
        p->calendarSelectorDidSelectCalendarWithID(QStringLiteral("x-coredata://nowhere/KRCalCalendar/p999999"));
        p->importButton()->click();
    });
    EXPECT_EQ(got, def);
}
