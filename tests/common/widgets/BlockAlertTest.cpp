/*
 * Opens message boxes both as window-modal sheets that report through callbacks and as a blocking
 * modal call that returns its answer. The sheet calls return while the alert is still open, so
 * these tests click its buttons afterwards and then look at what the callbacks recorded. The
 * blocking call holds up the test, so there the click is queued before the call. Button numbers
 * count the choices in the order given, and a cancel button, if there is one, comes after them and
 * has a callback of its own.
 */
#include "common/widgets/BlockAlert.h"

#include "TestImages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QTimer>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

TEST(BlockAlert, ButtonsReportTheirIndexOrTheCancel)
{
    QWidget window;
    window.resize(400, 300);
    window.show();
    // Both callbacks capture these locals by reference, so they must outlive every alert opened
    // here.
    QList<int> dismissed;
    int cancelled = 0;
    QMessageBox* alert = Blocks::showSheetModalForWindow(
        &window, QStringLiteral("Delete the event?"), QStringLiteral("It repeats every week."),
        Blocks::AlertStyle::Warning, QStringLiteral("Cancel"), {QStringLiteral("This One"), QStringLiteral("All")},
        [&](int i) { dismissed << i; }, [&] { ++cancelled; });
    ASSERT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    const auto buttons = Blocks::alertButtons(alert);
    ASSERT_EQ(buttons.size(), 3);
    // The two choices come first and Cancel last, which is why an index into this list equals the
    // reported index for the choices.
    EXPECT_EQ(buttons[2]->text(), QStringLiteral("Cancel"));
    const QImage img = testimages::renderAndSave(alert, QStringLiteral("block_alert"));
    EXPECT_GT(img.width(), 100);
    bool shown = false;
    // The message is searched for among the labels inside the box, which shows it is really part
    // of what is displayed and not just stored.
    for (QLabel* l : alert->findChildren<QLabel*>())
        shown = shown || l->text() == QStringLiteral("Delete the event?");
    EXPECT_TRUE(shown);
    // buttons[1] is "All", the second choice, so the dismiss callback gets 1 and the cancel
    // callback stays silent.
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    EXPECT_EQ(dismissed, QList<int>{1});
    EXPECT_EQ(cancelled, 0);

    QMessageBox* second = Blocks::showSheetModalForWindow(&window, QStringLiteral("Again"), QString(),
                                                          Blocks::AlertStyle::Critical, QStringLiteral("Cancel"),
                                                          {QStringLiteral("OK")}, [&](int i) { dismissed << i; },
                                                          [&] { ++cancelled; });
    // The last button is Cancel: the count goes to 1, while the list still holds just the 1 from
    // the first alert, so cancelling reports no index.
    QTest::mouseClick(Blocks::alertButtons(second).last(), Qt::LeftButton);
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(dismissed, QList<int>{1});
}

TEST(BlockAlert, WithoutCancelTheLastButtonDismissesWithItsIndex)
{
    QWidget window;
    window.show();
    // Starting at -1 tells a callback that never ran from one that reported button 0.
    int got = -1;
    bool cancelled = false;
    QMessageBox* alert = Blocks::showSheetModalForWindow(&window, QStringLiteral("Sync failed"), QString(),
                                                         Blocks::AlertStyle::Informational, std::nullopt,
                                                         {QStringLiteral("Retry"), QStringLiteral("Later")},
                                                         [&](int i) { got = i; }, [&] { cancelled = true; });
    // With no cancel title there are just the two choices, so the last button is "Later" and
    // counts as an ordinary choice with index 1.
    QTest::mouseClick(Blocks::alertButtons(alert).last(), Qt::LeftButton);
    EXPECT_EQ(got, 1);
    EXPECT_FALSE(cancelled);
}

TEST(BlockAlert, TwoOpenAlertsEachReportToTheirOwnBlocks)
{
    // Each alert needs a window of its own: a window-modal box blocks its parent window, so alerts
    // on separate windows can be open and clicked at the same time.
    QWidget first, second;
    first.show();
    second.show();
    QStringList log;
    QMessageBox* a = Blocks::showSheetModalForWindow(&first, QStringLiteral("A"), QString(), Blocks::AlertStyle::Warning,
                                                     QStringLiteral("Cancel"), {QStringLiteral("OK")},
                                                     [&](int i) { log << QStringLiteral("A %1").arg(i); },
                                                     [&] { log << QStringLiteral("A cancel"); });
    QMessageBox* b = Blocks::showSheetModalForWindow(&second, QStringLiteral("B"), QString(),
                                                     Blocks::AlertStyle::Warning, QStringLiteral("Cancel"),
                                                     {QStringLiteral("OK")},
                                                     [&](int i) { log << QStringLiteral("B %1").arg(i); },
                                                     [&] { log << QStringLiteral("B cancel"); });
    // A is answered with its choice and B with its cancel button, so a mix-up of the callbacks
    // would show in the log as a wrong letter or a wrong kind of answer.
    QTest::mouseClick(Blocks::alertButtons(a).first(), Qt::LeftButton);
    QTest::mouseClick(Blocks::alertButtons(b).last(), Qt::LeftButton);
    EXPECT_EQ(log, (QStringList{"A 0", "B cancel"}));
}

TEST(BlockAlert, ModalAlertAnswersTheButtonAndTheSuppressionBox)
{
    // One run of the modal alert: the index of the button to press, and whether the suppression
    // box is ticked first.
    struct Case {
        int press;
        bool tick;
    };
    for (const Case c : {Case{0, false}, Case{1, true}, Case{0, true}}) {
        // Button and tick are packed into one number for the failure message: the three cases show
        // as 0, 11 and 1.
        SCOPED_TRACE(c.press * 10 + c.tick);
        // runModal does not return until the alert is answered, so the answer is queued first and
        // runs inside the alert's own event loop.
        QTimer::singleShot(0, [c] {
            auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(alert, nullptr);
            ASSERT_NE(alert->checkBox(), nullptr);
            EXPECT_EQ(alert->windowModality(), Qt::ApplicationModal);
            // The box must be ticked before the press, since the press ends the alert and its
            // state is read then.
            if (c.tick)
                alert->checkBox()->setChecked(true);
            Blocks::alertButtons(alert)[c.press]->click();
        });
        // It starts as the opposite of the expected value, so the test passes only if runModal
        // writes the flag in both directions, unticked as well as ticked.
        bool suppressed = !c.tick;
        const int answer = Blocks::runModal(QStringLiteral("Discard Changes"), QStringLiteral("Sure?"),
                                            Blocks::AlertStyle::Informational,
                                            {QStringLiteral("OK"), QStringLiteral("Cancel")},
                                            QStringLiteral("Do not ask again"), &suppressed);
        EXPECT_EQ(answer, c.press);
        EXPECT_EQ(suppressed, c.tick);
    }
}
