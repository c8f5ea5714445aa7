// The popover's life-cycle signals, its close question and which presses and keys close it.
#include "common/widgets/Popover.h"

#include "support/Wait.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Signals and close questions go into the one events list, so a test can compare their order
// relative to each other and not just their counts.
struct PopoverFixture : ::testing::Test {
    QWidget window;
    QPushButton* anchor = new QPushButton(QStringLiteral("Anchor"), &window);
    QPushButton* elsewhere = new QPushButton(QStringLiteral("Elsewhere"), &window);
    QTViewController content;
    QLineEdit* field = new QLineEdit;
    KRPopover* popover = new KRPopover(&window);
    QStringList events;
    int asked = 0;
    bool allow = true;

    void SetUp() override
    {
        window.resize(400, 300);
        anchor->setGeometry(10, 10, 80, 24);
        elsewhere->setGeometry(200, 200, 80, 24);
        window.show();
        content.setView(field);
        popover->setContentViewController(&content);
        popover->setBehavior(KRPopover::Behavior::Semitransient);
        // The callback's result decides whether the close goes ahead. closingByCancelKey() is read
        // during the call, so the flag has to be set before the question is asked.
        popover->setShouldClose([this] {
            ++asked;
            events << (popover->closingByCancelKey() ? QStringLiteral("ask-cancel") : QStringLiteral("ask"));
            return allow;
        });
        // One handler per signal appends that signal's name. The name is copied into the lambda as
        // a QString because a structured binding cannot be captured directly before C++20.
        for (auto [signal, name] : {std::pair{&KRPopover::willShow, "willShow"}, std::pair{&KRPopover::didShow, "didShow"},
                                    std::pair{&KRPopover::willClose, "willClose"}, std::pair{&KRPopover::didClose, "didClose"}})
            QObject::connect(popover, signal, popover, [this, name = QString::fromLatin1(name)] { events << name; });
    }
    // Detaches the field while everything is still alive. Members are destroyed in reverse order,
    // so content goes before the window, which is the parent of the popover.
    void TearDown() override { content.setView(nullptr); }
    void open() { popover->showRelativeToRect(anchor->rect(), anchor, Qt::BottomEdge); }
};

} // namespace

TEST_F(PopoverFixture, SignalsInOrderAndTheQuestionOnlyForUnforcedCloses)
{
    open();
    EXPECT_TRUE(popover->isShown());
    allow = false;
    // A refused close leaves only "ask" in the list; the second, allowed one adds "ask",
    // "willClose" and "didClose".
    popover->performClose();
    EXPECT_TRUE(popover->isShown());
    allow = true;
    popover->performClose();
    EXPECT_FALSE(popover->isShown());
    EXPECT_EQ(events, (QStringList{"willShow", "didShow", "ask", "ask", "willClose", "didClose"}));

    events.clear();
    open();
    allow = false;
    // closeNow() skips the question, so the popover closes although allow is false, and no "ask"
    // is recorded.
    popover->closeNow();
    EXPECT_FALSE(popover->isShown());
    EXPECT_EQ(events, (QStringList{"willShow", "didShow", "willClose", "didClose"}));
}

TEST_F(PopoverFixture, CancelKeysAskAsACancel)
{
    for (auto [key, mods] : {std::pair{Qt::Key_Escape, Qt::KeyboardModifiers()}, std::pair{Qt::Key_Period, Qt::KeyboardModifiers(Qt::ControlModifier)}}) {
        events.clear();
        open();
        QTest::keyClick(popover, key, mods);
        EXPECT_FALSE(popover->isShown()) << key;
        // Index 2 follows willShow and didShow. value() gives an empty string when the list is too
        // short, so a missing question fails the comparison without an out-of-range access.
        EXPECT_EQ(events.value(2), QStringLiteral("ask-cancel")) << key;
        // The cancel flag holds only for the duration of the close and must not leak into the next
        // one.
        EXPECT_FALSE(popover->closingByCancelKey());
    }
    // Other keys leave it open.
    open();
    QTest::keyClick(popover, Qt::Key_A);
    EXPECT_TRUE(popover->isShown());
}

TEST_F(PopoverFixture, PressesOutsideCloseByBehaviour)
{
    // The third row separates asking from closing: the question is put once, the answer is no, and
    // the popover stays. With ApplicationDefined an outside press does not even ask.
    const struct {
        KRPopover::Behavior behavior;
        bool allow;
        bool closes;
    } cases[] = {
        {KRPopover::Behavior::Semitransient, true, true},
        {KRPopover::Behavior::Transient, true, true},
        {KRPopover::Behavior::Semitransient, false, false},
        {KRPopover::Behavior::ApplicationDefined, true, false},
    };
    for (const auto& c : cases) {
        popover->setBehavior(c.behavior);
        allow = c.allow;
        asked = 0;
        open();
        // A press inside never asks.
        QTest::mouseClick(field, Qt::LeftButton);
        EXPECT_EQ(asked, 0);
        QTest::mouseClick(elsewhere, Qt::LeftButton);
        EXPECT_EQ(popover->isShown(), !c.closes) << int(c.behavior) << c.allow;
        // One question per press, however far the press travels.
        EXPECT_EQ(asked, c.behavior == KRPopover::Behavior::ApplicationDefined ? 0 : 1);
        allow = true;
        // Closes the popover where the case left it open, so that the next case starts from a
        // closed one.
        popover->closeNow();
    }
}

TEST_F(PopoverFixture, AModalQuestionOfTheContentKeepsItOpen)
{
    open();
    bool stillShown = false;
    // exec() below blocks, so the presses are queued beforehand and run inside the message box's
    // own event loop.
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        QTest::mouseClick(modal, Qt::LeftButton, {}, QPoint(2, 2));
        QTest::mouseClick(elsewhere, Qt::LeftButton);
        // Sampled while the box is still up, because done() then ends exec() and the state during
        // the question could no longer be seen.
        stillShown = popover->isShown();
        static_cast<QMessageBox*>(modal)->done(0);
    });
    QMessageBox question(QMessageBox::Question, QStringLiteral("Question"), QStringLiteral("Keep it?"), QMessageBox::Ok, popover);
    question.setWindowModality(Qt::WindowModal);
    question.exec();
    EXPECT_TRUE(stillShown);
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(popover->isShown());
}

// A frame that would leave the screen is moved in, and one larger than the screen is cut to it.
TEST(Popover, KeptOnScreen)
{
    // The size is cut first where needed, then the position moves. A frame at y 600 with height
    // 400 ends at 1000, which is 200 past the screen, so y becomes 400. A height of 1000 is cut to
    // 800 and y goes from -100 to 0, while x stays, since 900 + 360 = 1260 still fits in 1280.
    const QRect screen(0, 0, 1280, 800);
    const struct {
        const char* what;
        QRect frame, kept;
    } cases[] = {
        {"inside stays", {100, 100, 300, 400}, {100, 100, 300, 400}},
        {"below the bottom moves up", {100, 600, 300, 400}, {100, 400, 300, 400}},
        {"left of the screen moves right", {-50, 100, 300, 400}, {0, 100, 300, 400}},
        {"taller than the screen fits it", {900, -100, 360, 1000}, {900, 0, 360, 800}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KRPopover::keptOnScreen(c.frame, screen), c.kept) << c.what;
}
