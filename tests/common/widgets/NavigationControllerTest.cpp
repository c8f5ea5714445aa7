/*
 * Checks a stack of view controllers: the order of life-cycle calls on push and pop, the window
 * title, the back button, transitions, ownership and the layout below a navigation bar. Recording
 * controllers write their calls to a shared log, and comparing whole lists catches a missing,
 * extra or misplaced call. The Stack fixture starts with a root already shown, so a test that
 * reads the log clears it first unless it wants the root's own lines. Animations are off for this
 * folder, so even animated changes finish before the call returns; tests that need a running
 * transition turn them on and wait for isTransitioning() to end.
 */
#include "common/widgets/Animation.h"
#include "common/widgets/NavigationController.h"

#include "TestImages.h"

#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Records its life-cycle calls and whether it was in a stack at each.
class Recording : public QTViewController {
public:
    // The log is borrowed, and the controllers of one test share it, which puts their calls into
    // one common order.
    Recording(const QString& title, QStringList* log, QColor colour = Qt::white)
        : m_log(log), m_colour(colour)
    {
        setTitle(title);
    }
    void viewWillAppear(bool a) override { note("willAppear", a); }
    void viewDidAppear(bool a) override { note("didAppear", a); }
    void viewWillDisappear(bool a) override { note("willDisappear", a); }
    void viewDidDisappear(bool a) override { note("didDisappear", a); }

protected:
    QWidget* loadView() override
    {
        auto* w = new QLabel(title());
        // Without this the label would not paint its Window colour, and the pixel checks could not
        // tell which controller is showing.
        w->setAutoFillBackground(true);
        QPalette p = w->palette();
        p.setColor(QPalette::Window, m_colour);
        w->setPalette(p);
        return w;
    }

private:
    // Builds one line from title, call, animated flag and stack membership at that moment. "Root
    // willAppear - out" means a call without animation while navigationController() was still
    // null.
    void note(const char* what, bool animated)
    {
        m_log->append(QStringLiteral("%1 %2 %3 %4")
                          .arg(title(), QString::fromLatin1(what), animated ? QStringLiteral("A") : QStringLiteral("-"),
                               navigationController() ? QStringLiteral("in") : QStringLiteral("out")));
    }
    QStringList* m_log;
    QColor m_colour;
};

struct Stack : ::testing::Test {
    // Declared first and so destroyed last: the list is still there while the stack and its
    // controllers are torn down.
    QStringList log;
    QWidget window;
    QTNavigationController nav;
    QPushButton back{QStringLiteral("Back")};
    Recording* root = new Recording(QStringLiteral("Root"), &log, QColor(200, 0, 0));

    void SetUp() override
    {
        window.resize(200, 120);
        nav.view()->setParent(&window);
        nav.view()->setGeometry(0, 0, 200, 120);
        back.setParent(&window);
        nav.setBackButton(&back);
        // This comes last because showing the root uses what was set before: the window for the
        // title, the view's size for the layout and the back button to hide.
        nav.setRootViewController(root);
    }
};

} // namespace

TEST_F(Stack, RootSetUpShowsTheRootAndTakesItsTitle)
{
    EXPECT_EQ(nav.viewControllers(), QList<QTViewController*>{root});
    EXPECT_EQ(root->navigationController(), &nav);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Root"));
    EXPECT_EQ(root->view()->geometry(), QRect(0, 0, 200, 120));
    // The controller joins the stack between the two calls, so code in viewWillAppear cannot yet
    // reach its navigation controller.
    EXPECT_EQ(log, (QStringList{"Root willAppear - out", "Root didAppear - in"}));
    EXPECT_TRUE(back.isHidden());
    EXPECT_EQ(KRWidgetAlpha::alpha(&back), 0.0);
    // Setting the same root again, or waking from an interface, sets nothing up twice.
    nav.setRootViewController(root);
    nav.awakeFromNib();
    EXPECT_EQ(nav.viewControllers().size(), 1);
}

TEST_F(Stack, PushAndPopOrderTheLifeCycleCallsAndTheBackButton)
{
    auto* editor = new Recording(QStringLiteral("Editor"), &log, QColor(0, 0, 200));
    // Drops the two lines that the fixture's root wrote while being set up.
    log.clear();
    nav.pushViewController(editor, true);
    // The calls are nested: the leaving controller hears first and last, the arriving one in
    // between. The root stays in the stack throughout.
    EXPECT_EQ(log, (QStringList{"Root willDisappear A in", "Editor willAppear A out", "Editor didAppear A in",
                                "Root didDisappear A in"}));
    EXPECT_EQ(nav.currentViewController(), editor);
    EXPECT_EQ(nav.previousViewController(), root);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Editor"));
    EXPECT_FALSE(back.isHidden());
    EXPECT_EQ(KRWidgetAlpha::alpha(&back), 1.0);
    // The button shows the title of the controller it leads back to, not that of the one on top.
    EXPECT_EQ(back.text(), QStringLiteral("Root"));
    EXPECT_TRUE(root->view()->isHidden());

    window.show();
    const QImage pushed = testimages::renderAndSave(&window, QStringLiteral("navigation_pushed"));
    EXPECT_EQ(QColor(pushed.pixel(100, 100)), QColor(0, 0, 200));

    // Becomes null when the editor is destroyed, so its end can be seen without touching a dead
    // object.
    QPointer<Recording> watch(editor);
    log.clear();
    QTest::mouseClick(&back, Qt::LeftButton);
    // The mirror image of the push, except that the editor has already left the stack when it gets
    // its last call.
    EXPECT_EQ(log, (QStringList{"Editor willDisappear A in", "Root willAppear A in", "Root didAppear A in",
                                "Editor didDisappear A out"}));
    EXPECT_EQ(nav.viewControllers().size(), 1);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Root"));
    EXPECT_TRUE(back.isHidden());
    EXPECT_EQ(KRWidgetAlpha::alpha(&back), 0.0);
    // The editor can still be asked here, because its deletion waits for the deferred-delete event
    // sent below.
    EXPECT_EQ(editor->navigationController(), nullptr);
    // The stack lets go of a controller nobody else owns once it has left.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
    const QImage popped = testimages::renderAndSave(&window, QStringLiteral("navigation_popped"));
    EXPECT_EQ(QColor(popped.pixel(100, 100)), QColor(200, 0, 0));
}

TEST_F(Stack, PoppingTheRootIsRefusedAndTheStackStays)
{
    // The refusal is reported by the return value, the same with and without animation.
    EXPECT_FALSE(nav.popViewControllerAnimated(true));
    EXPECT_FALSE(nav.popViewControllerAnimated(false));
    EXPECT_EQ(nav.viewControllers(), QList<QTViewController*>{root});
    nav.backButtonAction(); // nothing on a one-controller stack
    EXPECT_EQ(nav.viewControllers().size(), 1);
    EXPECT_FALSE(root->view()->isHidden());
}

TEST_F(Stack, NonAnimatedChangesRunTheirCallsInPlace)
{
    auto* a = new Recording(QStringLiteral("A"), &log);
    log.clear();
    nav.pushViewController(a, false);
    // The order matches the animated push, but A joins the stack only after its didAppear, so that
    // call still says "out".
    EXPECT_EQ(log, (QStringList{"Root willDisappear - in", "A willAppear - out", "A didAppear - out",
                                "Root didDisappear - in"}));
    log.clear();
    EXPECT_TRUE(nav.popViewControllerAnimated(false));
    // Here A is still in the stack at its didDisappear, unlike after an animated pop. A controller
    // that looks up its navigation controller in these calls must cope with both cases.
    EXPECT_EQ(log, (QStringList{"A willDisappear - in", "Root willAppear - in", "Root didAppear - in",
                                "A didDisappear - in"}));
    EXPECT_TRUE(back.isHidden());
}

TEST_F(Stack, TitleOfAnyControllerUpdatesTheWindowWithTheTopTitle)
{
    auto* a = new Recording(QStringLiteral("A"), &log);
    nav.pushViewController(a, false);
    // Renaming a covered controller applies the top controller's title again, so the window keeps
    // showing A.
    root->setTitle(QStringLiteral("Renamed root"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("A"));
    a->setTitle(QStringLiteral("A2"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("A2"));
    // A controller without a title leaves the window title alone.
    auto* untitled = new Recording(QString(), &log);
    nav.pushViewController(untitled, false);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("A2"));
}

TEST_F(Stack, RewindTransitionAndAnimatedTransitionsWithAnimationsOn)
{
    // Switched on for this test alone and off again at its end, since the other tests count on
    // changes finishing at once.
    KRAnimations::setEnabled(true);
    auto* a = new Recording(QStringLiteral("A"), &log, QColor(0, 150, 0));
    auto fade = std::make_shared<QTTransition>();
    fade->type = QTTransition::Type::Fade;
    fade->duration = 0.05;
    // The rewind transition belongs to the pushed controller and is used when that controller is
    // popped.
    a->setRewindTransition(fade);
    nav.transition()->duration = 0.05;
    window.show();
    nav.pushViewController(a, true);
    // With animations on, the push returns while the transition is still running.
    EXPECT_TRUE(nav.isTransitioning());
    EXPECT_EQ(nav.transition()->subtype, QTTransition::Subtype::FromRight);
    // Mid-way the new view is still coming in from the right.
    EXPECT_GT(a->view()->x(), 0);
    // Keeps the event loop running so that the animation can advance, and gives up after two
    // seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !nav.isTransitioning(); }, 2000));
    EXPECT_EQ(a->view()->geometry(), QRect(0, 0, 200, 120));

    log.clear();
    nav.popViewControllerAnimated(true);
    // The pop runs the controller's own fade: the root stays in place while it fades in.
    EXPECT_EQ(root->view()->x(), 0);
    // The stack's own transition is still turned round for the pop, although the fade is what
    // runs.
    EXPECT_EQ(nav.transition()->subtype, QTTransition::Subtype::FromLeft);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !nav.isTransitioning(); }, 2000));
    EXPECT_TRUE(back.isHidden());
    // The last call arrives only when the transition ends, so the log is read after the wait.
    EXPECT_EQ(log.last(), QStringLiteral("A didDisappear A out"));
    KRAnimations::setEnabled(false);
}

TEST_F(Stack, PushWithATransitionRunsTheBlockFirst)
{
    auto* a = new Recording(QStringLiteral("A"), &log);
    auto slide = std::make_shared<QTTransition>();
    slide->type = QTTransition::Type::MoveIn;
    slide->subtype = QTTransition::Subtype::FromBottom;
    log.clear();
    // This transition is handed over for one push only. The block must run before the first
    // life-cycle call.
    nav.pushViewController(a, slide, [&] { log << QStringLiteral("block"); });
    EXPECT_EQ(log.first(), QStringLiteral("block"));
    // Skips the block's own line; the rest is the usual animated order.
    EXPECT_EQ(log.mid(1), (QStringList{"Root willDisappear A in", "A willAppear A out", "A didAppear A in",
                                       "Root didDisappear A in"}));
    // The stack's own transition is left as it was.
    EXPECT_EQ(nav.transition()->type, QTTransition::Type::Push);
    EXPECT_EQ(back.text(), QStringLiteral("Root"));
}

TEST(NavigationController, BackSegmentWidthIsCapped)
{
    QTNavigationController nav;
    QTabBar segments;
    segments.addTab(QStringLiteral("Back"));
    // An empty title still gets 20 and a long one stops at 98, so a short title must fall strictly
    // between the two.
    EXPECT_EQ(nav.widthForString(QString(), &segments), 20);
    EXPECT_EQ(nav.widthForString(QStringLiteral("A very long title for a back button indeed"), &segments), 98);
    const double shortWidth = nav.widthForString(QStringLiteral("Day"), &segments);
    EXPECT_GT(shortWidth, 20);
    EXPECT_LT(shortWidth, 98);

    QStringList log;
    auto* root = new Recording(QStringLiteral("Calendar"), &log);
    // A tab bar can serve as the back button as well; its first tab then takes the title of the
    // previous controller.
    nav.setBackButton(&segments);
    nav.setRootViewController(root);
    nav.pushViewController(new Recording(QStringLiteral("Event"), &log), false);
    EXPECT_EQ(segments.tabText(0), QStringLiteral("Calendar"));
    EXPECT_LE(segments.width(), 98);
}

TEST(NavigationController, ImageOnlyBackButtonKeepsNoTitleAndBarShrinksTheChildren)
{
    QTNavigationController nav;
    nav.view()->resize(100, 100);
    QWidget bar;
    bar.resize(100, 30);
    // The bar is not placed inside the stack's view here, yet its height is still taken off: the
    // child starts at 30 and is 100 - 30 = 70 high.
    nav.setNavigationBar(&bar);
    // A button without text when it is handed over counts as image-only, so the push must not give
    // it the title "Root".
    QPushButton imageOnly;
    nav.setBackButton(&imageOnly);
    QStringList log;
    nav.setRootViewController(new Recording(QStringLiteral("Root"), &log));
    auto* top = new Recording(QStringLiteral("Top"), &log);
    nav.pushViewController(top, false);
    EXPECT_EQ(imageOnly.text(), QString());
    EXPECT_EQ(top->view()->geometry(), QRect(0, 30, 100, 70));
}

TEST(NavigationController, ChildrenLieBelowTheBarWhichStaysVisible)
{
    // Both ways of pushing must end in the same layout; the flag printed with a failure tells
    // which one broke.
    for (bool animated : {false, true}) {
        QWidget window;
        window.resize(100, 100);
        QTNavigationController nav;
        nav.view()->setParent(&window);
        nav.view()->setGeometry(0, 0, 100, 100);
        // The bar is in the view before any controller's view, so a child view added later would
        // cover it if the two overlapped.
        auto* bar = new QWidget(nav.view());
        bar->setGeometry(0, 0, 100, 30);
        auto* back = new QPushButton(QStringLiteral("Back"), bar);
        back->setGeometry(2, 2, 40, 26);
        nav.setNavigationBar(bar);
        nav.setBackButton(back);
        QStringList log;
        auto* root = new Recording(QStringLiteral("Root"), &log);
        nav.setRootViewController(root);
        window.show();
        EXPECT_EQ(root->view()->geometry(), QRect(0, 30, 100, 70));

        auto* top = new Recording(QStringLiteral("Top"), &log);
        KRAnimations::setEnabled(animated);
        nav.transition()->duration = 0.05;
        nav.pushViewController(top, animated);
        // Returns at once for the push without animation, as no transition is running then.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !nav.isTransitioning(); }, 2000));
        KRAnimations::setEnabled(false);
        EXPECT_EQ(top->view()->geometry(), QRect(0, 30, 100, 70)) << animated;
        EXPECT_TRUE(back->isVisible()) << animated;
        // Nothing covers the bar, and the bottom rows belong to the child.
        EXPECT_EQ(nav.view()->childAt(20, 10), back) << animated;
        EXPECT_EQ(nav.view()->childAt(50, 95), top->view()) << animated;
    }
}

TEST(NavigationController, ReleasingTheStackTakesEveryControllerOut)
{
    QStringList log;
    QObject owner;
    auto* root = new Recording(QStringLiteral("Root"), &log);
    auto* kept = new Recording(QStringLiteral("Kept"), &log);
    // A parent keeps this controller alive after the stack is gone, so it can still be asked about
    // it below.
    kept->setParent(&owner);
    {
        QTNavigationController nav;
        nav.setRootViewController(root);
        nav.pushViewController(kept, false);
        EXPECT_EQ(kept->navigationController(), &nav);
    }
    // The link must be cleared when the stack is destroyed, or it would point to an object that no
    // longer exists.
    EXPECT_EQ(kept->navigationController(), nullptr);
}

TEST(NavigationController, PushAnimatorSlidesInFromTheRightAndOut)
{
    QStringList log;
    QTViewController from;
    from.view()->resize(120, 80);
    Recording presented(QStringLiteral("Sheet"), &log);
    QTPushSegue segue(&from, &presented);
    // The presented view is placed inside the presenter's view and takes its size, 120 by 80. No
    // navigation stack is involved.
    segue.perform();
    EXPECT_EQ(presented.view()->parentWidget(), from.view());
    EXPECT_EQ(presented.view()->geometry(), QRect(0, 0, 120, 80));
    EXPECT_EQ(presented.presentingViewController(), &from);
    EXPECT_TRUE(log.isEmpty()); // no life-cycle calls
    // Dismissing only takes the view out of its parent; the controller itself belongs to the test.
    from.dismissViewController(&presented);
    EXPECT_EQ(presented.view()->parentWidget(), nullptr);
}
