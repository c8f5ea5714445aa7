/*
 * Keeps a stack of view controllers and shows the top one's view inside a container. Push and pop
 * both go through replaceViewController, which swaps the views at once or builds an animation
 * group whose completion takes the old view out and sends the final appear and disappear calls. A
 * ChangeScope around each push or pop holds such completions back until the stack and titles are
 * up to date. Controllers that leave the stack wait in m_popped and are deleted when no transition
 * is running. The push animator and segue at the end handle presentation, apart from the stack.
 */
#include "common/widgets/NavigationController.h"

#include "common/widgets/Animation.h"

#include <QAbstractButton>
#include <QEasingCurve>
#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QTabBar>
#include <QtDebug>

#include <cmath>

namespace {

// A missing transition or a duration of zero or less falls back to the default; 0.25 seconds gives
// 250.
int durationMs(const std::shared_ptr<QTTransition>& t)
{
    const double seconds = t && t->duration > 0 ? t->duration : KRAnimations::kDefaultDuration;
    return int(std::lround(seconds * 1000.0));
}

// The arguments are the two control points of a cubic curve from (0, 0) to (1, 1). QEasingCurve
// needs the end point stated, and a spline that does not end at (1, 1) is not a valid easing.
QEasingCurve mediaTiming(double x1, double y1, double x2, double y2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

// The animation has no parent of its own; a group it is added to takes ownership.
QPropertyAnimation* slide(QWidget* w, const QRect& from, const QRect& to, int ms)
{
    auto* a = new QPropertyAnimation(w, "geometry");
    a->setStartValue(from);
    a->setEndValue(to);
    a->setDuration(ms);
    return a;
}

// The alpha is set to the value it already has, so the look does not change; what matters is the
// graphics effect the widget then carries, whose opacity property the fades animate.
QGraphicsOpacityEffect* opacityEffect(QWidget* w)
{
    KRWidgetAlpha::setAlpha(w, KRWidgetAlpha::alpha(w));
    return qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
}

// Where a view enters from, or leaves to, for a transition coming from `subtype`.
QRect offset(const QRect& r, QTTransition::Subtype subtype, bool entering)
{
    // The sign makes both views travel the same way. For FromRight with a width of 300 and x at 0,
    // the entering view starts at 300 and the leaving one ends at -300, so both move left.
    const int sign = entering ? 1 : -1;
    switch (subtype) {
    case QTTransition::Subtype::FromRight:
        return r.translated(sign * r.width(), 0);
    case QTTransition::Subtype::FromLeft:
        return r.translated(-sign * r.width(), 0);
    case QTTransition::Subtype::FromTop:
        return r.translated(0, -sign * r.height());
    case QTTransition::Subtype::FromBottom:
        return r.translated(0, sign * r.height());
    }
    return r;
}

} // namespace

QTNavigationController::ChangeScope::ChangeScope(QTNavigationController* n) : nav(n) { ++nav->m_changeDepth; }

// Scopes nest, and just the outermost one runs the held completions. They are moved out of the
// member first, because a completion may start another push or pop that adds to that list while
// this loop is running.
QTNavigationController::ChangeScope::~ChangeScope()
{
    if (--nav->m_changeDepth > 0)
        return;
    auto pending = std::move(nav->m_deferredCompletions);
    nav->m_deferredCompletions.clear();
    for (auto& f : pending)
        f();
}

QTNavigationController::QTNavigationController(QObject* parent) : QTViewController(parent)
{
    m_resizeChildren = true;
}

// Clears the controllers' links back to this object while it is still whole; those parented here
// are then deleted by QObject as its children.
QTNavigationController::~QTNavigationController() { removeAllViewControllers(); }

QWidget* QTNavigationController::loadView()
{
    auto* w = new QWidget;
    w->installEventFilter(this);
    return w;
}

// isViewLoaded() is tested first so that an event does not cause the view to be created. During a
// transition the animations drive the geometry, so the resize is not passed on to the top view.
bool QTNavigationController::eventFilter(QObject* watched, QEvent* event)
{
    if (isViewLoaded() && watched == view() && event->type() == QEvent::Resize && m_resizeChildren &&
        !isTransitioning()) {
        if (QTViewController* top = currentViewController(); top && top->isViewLoaded())
            top->view()->setGeometry(contentRectForChildren());
    }
    return QTViewController::eventFilter(watched, event);
}

// m_rootSetUp names the root already shown, so a root set up earlier by setRootViewController is
// not put on the stack a second time.
void QTNavigationController::awakeFromNib()
{
    m_resizeChildren = true;
    if (m_rootViewController && m_rootSetUp != m_rootViewController)
        setupRootViewController();
}

QList<QTViewController*> QTNavigationController::viewControllers() const
{
    QList<QTViewController*> out;
    for (const auto& c : m_viewControllers)
        if (c)
            out.append(c);
    return out;
}

void QTNavigationController::setRootViewController(QTViewController* controller)
{
    if (controller == m_rootViewController)
        return;
    m_rootViewController = controller;
    if (controller)
        setupRootViewController();
}

void QTNavigationController::setNavigationBar(QWidget* bar) { m_navigationBar = bar; }

void QTNavigationController::keepBarOnTop()
{
    // A bar inside the stack's view stays above the children, also while one slides in.
    if (m_navigationBar && isViewLoaded() && m_navigationBar->parentWidget() == view())
        m_navigationBar->raise();
}

// The button may be a push button or a tab bar used as segments; tabBarClicked also fires for the
// tab that is already current, which a change signal would not. The button starts hidden, and
// replaceViewController shows it once something other than the root is on top.
void QTNavigationController::setBackButton(QWidget* button)
{
    if (m_backButton)
        disconnect(m_backButton, nullptr, this, nullptr);
    m_backButton = button;
    if (!button)
        return;
    if (auto* b = qobject_cast<QAbstractButton*>(button))
        connect(b, &QAbstractButton::clicked, this, [this] { backButtonAction(); });
    else if (auto* bar = qobject_cast<QTabBar*>(button))
        connect(bar, &QTabBar::tabBarClicked, this, [this] { backButtonAction(); });
    KRWidgetAlpha::setAlpha(button, 0);
    button->hide();
}

// Created on first use and then shared: push and pop write their direction into this same object,
// and changes a caller makes to it apply to later animated changes.
std::shared_ptr<QTTransition> QTNavigationController::transition()
{
    if (!m_transition)
        m_transition = std::make_shared<QTTransition>();
    return m_transition;
}

QTViewController* QTNavigationController::currentViewController() const
{
    const auto list = viewControllers();
    return list.isEmpty() ? nullptr : list.last();
}

QTViewController* QTNavigationController::previousViewController() const
{
    const auto list = viewControllers();
    if (list.size() < 2)
        return nullptr;
    return list[list.size() - 2];
}

// setTop moves the top edge and leaves the bottom where it is: a 400 by 300 view with a bar 40
// high gives an area at y 40, 260 high. The bar's height counts even while the bar is hidden.
QRect QTNavigationController::contentRectForChildren()
{
    // The bar runs along the top edge; the children take the area below it.
    QRect r = view()->rect();
    if (m_navigationBar)
        r.setTop(r.top() + m_navigationBar->rect().height());
    return r;
}

// Marks the root as set up before anything else, then follows the unanimated order: will appear,
// view in place, stack updated, did appear. setParent() hides a widget, so show() has to follow
// it, and the bar is raised last because a newly added child lies on top.
void QTNavigationController::setupRootViewController()
{
    QTViewController* root = m_rootViewController;
    if (!root)
        return;
    m_rootSetUp = root;
    root->viewWillAppear(false);
    QWidget* rootView = root->view();
    if (m_resizeChildren)
        rootView->setGeometry(contentRectForChildren());
    rootView->setParent(view());
    rootView->show();
    keepBarOnTop();
    updateWindowTitleWithViewController(root);
    addViewController(root);
    root->viewDidAppear(false);
}

void QTNavigationController::addViewController(QTViewController* controller)
{
    if (!controller)
        return;
    m_viewControllers.removeAll(nullptr);
    m_viewControllers.append(controller);
    controller->setNavigationController(this);
    // The stack holds its controllers; one nobody else owns is released when it leaves.
    if (!controller->parent())
        controller->setParent(this);
    // A controller pushed again before its release must leave the waiting list, since it is back
    // in use.
    m_popped.removeAll(controller);
    // A title change anywhere in the stack refreshes the window from the current controller, so a
    // covered controller cannot put its own title there.
    connect(controller, &QTViewController::titleChanged, this,
            [this] { updateWindowTitleWithViewController(currentViewController()); });
}

void QTNavigationController::removeViewController(QTViewController* controller)
{
    if (!controller)
        return;
    m_viewControllers.removeAll(controller);
    m_viewControllers.removeAll(nullptr);
    controller->setNavigationController(nullptr);
    disconnect(controller, &QTViewController::titleChanged, this, nullptr);
    // Controllers parented here wait for release; one with another parent belongs to that parent
    // and is just let go.
    if (controller->parent() == this)
        m_popped.append(controller);
}

// Loops over a copy because the removal edits the list. The qualified call runs this class's own
// version without virtual dispatch, which suits its use in the destructor.
void QTNavigationController::removeAllViewControllers()
{
    const auto copy = viewControllers();
    for (QTViewController* c : copy)
        QTNavigationController::removeViewController(c);
}

// By the time of release a controller may have been destroyed, given another parent or pushed
// again, so all three are checked. The waiting list is emptied first, and deleteLater() lets calls
// still running inside a controller finish.
void QTNavigationController::releasePoppedControllers()
{
    const auto popped = m_popped;
    m_popped.clear();
    for (const auto& c : popped)
        if (c && c->parent() == this && !m_viewControllers.contains(c))
            c->deleteLater();
}

// A null title leaves the window title as it is, while an empty but non-null one clears it.
void QTNavigationController::updateWindowTitleWithViewController(QTViewController* controller)
{
    if (!controller || controller->title().isNull())
        return;
    view()->window()->setWindowTitle(controller->title());
}

// For the push type the direction is forced to come from the right, the mirror of what pop sets;
// other types keep the subtype the caller chose. The scope opens first so that it covers the whole
// change.
void QTNavigationController::pushViewController(QTViewController* controller, bool animated)
{
    ChangeScope scope(this);
    if (animated) {
        auto t = transition();
        if (t->type == QTTransition::Type::Push)
            t->subtype = QTTransition::Subtype::FromRight;
        m_subviewsTransition = t;
    }
    reallyPushViewController(controller, animated);
    updateBackButtonTitle();
}

// The block runs after the transition is chosen and before the views are swapped, inside the
// scope, so completions that fall due meanwhile wait until this push is finished.
void QTNavigationController::pushViewController(QTViewController* controller, std::shared_ptr<QTTransition> t,
                                                const std::function<void()>& block)
{
    ChangeScope scope(this);
    m_subviewsTransition = t ? std::move(t) : transition();
    if (block)
        block();
    reallyPushViewController(controller, true);
    updateBackButtonTitle();
}

void QTNavigationController::reallyPushViewController(QTViewController* controller, bool animated)
{
    if (!controller)
        return;
    // Must come before addViewController: currentViewController() still has to return the
    // controller being covered, not the new one.
    replaceViewController(currentViewController(), controller, animated, 1);
    updateWindowTitleWithViewController(controller);
    addViewController(controller);
}

// Both controllers are read before the stack changes, because removing the top would shift what
// the two lookups return. The title and back button then follow the controller that has come to
// the top.
bool QTNavigationController::popViewControllerAnimated(bool animated)
{
    if (viewControllers().size() < 2) {
        qWarning().noquote() << "Cannot pop view controller:"
                             << "QTNavigationController must have at least 1 child view controller";
        return false;
    }
    ChangeScope scope(this);
    if (animated) {
        auto t = transition();
        if (t->type == QTTransition::Type::Push)
            t->subtype = QTTransition::Subtype::FromLeft;
        m_subviewsTransition = t;
    } else {
        m_subviewsTransition = nullptr;
    }
    QTViewController* top = currentViewController();
    QTViewController* previous = previousViewController();
    replaceViewController(top, previous, animated, -1);
    updateWindowTitleWithViewController(previous);
    removeViewController(top);
    updateBackButtonTitle();
    // Without a running transition no completion will come to release the popped controller, so it
    // happens here. Otherwise the controller is kept until its view has finished leaving.
    if (!isTransitioning())
        releasePoppedControllers();
    return true;
}

void QTNavigationController::backButtonAction()
{
    if (viewControllers().size() > 1)
        popViewControllerAnimated(true);
}

void QTNavigationController::replaceViewController(QTViewController* oldController, QTViewController* newController,
                                                   bool animated, int direction)
{
    if (!newController)
        return;
    QWidget* container = view();
    QWidget* newView = newController->view();
    if (m_resizeChildren)
        newView->setGeometry(contentRectForChildren());
    // On the way back, the controller being left may bring its own transition, which overrides the
    // one chosen by the pop.
    if (direction == -1 && oldController && oldController->rewindTransition())
        m_subviewsTransition = oldController->rewindTransition();
    // Stays null when both controllers are the same, so the view just put in place is not hidden
    // again below.
    QWidget* oldView = oldController && oldController != newController ? oldController->view() : nullptr;
    const bool newIsRoot = newController == m_rootViewController;

    if (!animated) {
        if (oldController)
            oldController->viewWillDisappear(false);
        newController->viewWillAppear(false);
        setBackButtonShown(!newIsRoot, false);
        newView->setParent(container);
        newView->show();
        keepBarOnTop();
        if (oldView) {
            oldView->hide();
            // Taking the view out of the container keeps it from being deleted along with the
            // container. It stays hidden, since a widget without a parent would otherwise be a
            // window.
            oldView->setParent(nullptr);
        }
        newController->viewDidAppear(false);
        if (oldController)
            oldController->viewDidDisappear(false);
        return;
    }

    if (oldController)
        oldController->viewWillDisappear(true);
    newController->viewWillAppear(true);

    // The animation outlives this call, and the controllers or views may be deleted before it
    // ends, so the completion holds guarded pointers and tests each one.
    QPointer<QTViewController> oldPtr(oldController), newPtr(newController);
    QPointer<QWidget> oldViewPtr(oldView), newViewPtr(newView);
    const std::shared_ptr<QTTransition> t = m_subviewsTransition;
    auto* group = new QParallelAnimationGroup;
    const int ms = t ? durationMs(t) : 0;

    // The back button fades with the change.
    if (m_backButton) {
        if (!newIsRoot)
            m_backButton->show();
        // No start value is set, so the fade begins at the current opacity and an interrupted fade
        // carries on from where it was. The button is shown before fading in and hidden in the
        // completion after fading out.
        auto* fade = new QPropertyAnimation(opacityEffect(m_backButton), "opacity");
        fade->setEndValue(newIsRoot ? 0.0 : 1.0);
        fade->setDuration(std::max(ms, 1));
        group->addAnimation(fade);
    }

    // The old view is replaced by the new one, through the transition when there is one.
    const QRect r = m_resizeChildren ? contentRectForChildren() : newView->geometry();
    newView->setParent(container);
    newView->show();
    newView->raise();
    keepBarOnTop();
    if (t && oldView) {
        // Push moves both views, move-in slides the new view over a still one, and reveal raises
        // the old view and slides it off the new one. With no old view this is skipped and the new
        // view simply appears.
        switch (t->type) {
        case QTTransition::Type::Push:
            group->addAnimation(slide(newView, offset(r, t->subtype, true), r, ms));
            group->addAnimation(slide(oldView, oldView->geometry(), offset(oldView->geometry(), t->subtype, false), ms));
            break;
        case QTTransition::Type::MoveIn:
            group->addAnimation(slide(newView, offset(r, t->subtype, true), r, ms));
            break;
        case QTTransition::Type::Reveal:
            oldView->raise();
            group->addAnimation(slide(oldView, oldView->geometry(), offset(oldView->geometry(), t->subtype, false), ms));
            break;
        case QTTransition::Type::Fade: {
            // Set to 0 beforehand because the fade has no start value and takes the current
            // opacity.
            KRWidgetAlpha::setAlpha(newView, 0);
            auto* in = new QPropertyAnimation(opacityEffect(newView), "opacity");
            in->setEndValue(1.0);
            in->setDuration(ms);
            group->addAnimation(in);
            break;
        }
        }
    }

    // Counted before the start, because the animation may finish inside run().
    ++m_runningTransitions;
    auto completion = [this, oldPtr, newPtr, oldViewPtr, newViewPtr, newIsRoot, r] {
        if (oldViewPtr) {
            oldViewPtr->hide();
            oldViewPtr->setParent(nullptr);
        }
        if (newViewPtr) {
            // Removes the effect left by a fade, so the view is drawn normally again, and the next
            // line fixes its final geometry.
            newViewPtr->setGraphicsEffect(nullptr);
            newViewPtr->setGeometry(r);
        }
        if (newIsRoot && m_backButton)
            m_backButton->hide();
        if (newPtr)
            newPtr->viewDidAppear(true);
        if (oldPtr)
            oldPtr->viewDidDisappear(true);
        // Lowered after the appear and disappear calls, so a pop made from one of them does not
        // release controllers while this completion is still at work.
        --m_runningTransitions;
        if (!isTransitioning())
            releasePoppedControllers();
    };
    // If the animation ends while a push or pop is still in progress, the completion is queued for
    // the ChangeScope; running it at once would report the new view as shown before its controller
    // is on the stack.
    KRAnimations::run(group, [this, completion] {
        if (m_changeDepth > 0)
            m_deferredCompletions.push_back(completion);
        else
            completion();
    });
}

void QTNavigationController::setBackButtonShown(bool shown, bool)
{
    if (!m_backButton)
        return;
    KRWidgetAlpha::setAlpha(m_backButton, shown ? 1.0 : 0.0);
    m_backButton->setVisible(shown);
}

// The label names the controller a click would return to. An empty title keeps the old label, and
// a button or segment without text is left alone.
void QTNavigationController::updateBackButtonTitle()
{
    QTViewController* previous = previousViewController();
    const QString title = previous ? previous->title() : QString();
    if (title.isEmpty() || !m_backButton)
        return;
    if (auto* button = qobject_cast<QAbstractButton*>(m_backButton)) {
        // A back button that shows only an image keeps no title.
        if (button->text().isEmpty())
            return;
        button->setText(title);
    } else if (auto* segments = qobject_cast<QTabBar*>(m_backButton)) {
        if (segments->count() == 0 || segments->tabText(0).isEmpty())
            return;
        const double width = widthForString(title, segments);
        if (segments->count() == 1)
            segments->setFixedWidth(int(std::ceil(width)));
        segments->setTabText(0, title);
    }
}

// Text width plus margin, capped at the maximum; without a string or control the fixed width for
// an untitled segment is used.
double QTNavigationController::widthForString(const QString& string, QWidget* control) const
{
    if (string.isNull() || !control)
        return kSegmentWidthWithoutTitle;
    const double w = QFontMetricsF(control->font()).horizontalAdvance(string) + kSegmentMargin;
    return std::min(w, kSegmentMaximumWidth);
}

// ---- QTPushAnimator ----

void QTPushAnimator::animatePresentationOfViewController(QTViewController* presented, QTViewController* from)
{
    if (!presented || !from)
        return;
    QWidget* f = from->view();
    QWidget* p = presented->view();
    // The presented view becomes a child of the other view, so positions are relative to that
    // view: at a width of 400 it starts at (400, 0) and slides to (0, 0).
    const QRect frame = f->rect();
    p->setParent(f);
    p->setGeometry(frame.translated(frame.width(), 0));
    p->show();
    p->raise();
    auto* a = slide(p, p->geometry(), frame, int(std::lround(kDuration * 1000)));
    a->setEasingCurve(mediaTiming(0, 0, 0.58, 1)); // ease-out
    KRAnimations::run(a, nullptr);
}

// The presentation in reverse: the view slides from where it is to one width right, then is hidden
// and detached. The guarded pointer covers a view deleted before the slide ends.
void QTPushAnimator::animateDismissalOfViewController(QTViewController* presented, QTViewController* from)
{
    if (!presented || !from)
        return;
    QWidget* f = from->view();
    QPointer<QWidget> p = presented->view();
    const QRect frame = f->rect();
    auto* a = slide(p, p->geometry(), frame.translated(frame.width(), 0), int(std::lround(kDuration * 1000)));
    a->setEasingCurve(mediaTiming(0.42, 0, 1, 1)); // ease-in
    KRAnimations::run(a, [p] {
        if (p) {
            p->hide();
            p->setParent(nullptr);
        }
    });
}

// Does nothing unless both controllers are present. A new animator is made for each presentation,
// and the shared pointer keeps it alive for as long as it is held.
void QTPushSegue::perform()
{
    if (m_source && m_destination)
        m_source->presentViewController(m_destination, std::make_shared<QTPushAnimator>());
}
