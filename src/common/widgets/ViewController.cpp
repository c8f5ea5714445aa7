/*
 * Builds a controller's widget on demand, keeps a tree of child controllers, and leaves the
 * presenting and dismissing of other controllers to an animator. Parent and child each point to
 * the other, and inserting or removing a child updates both sides. A presentation is recorded on
 * the presented controller, so its presenter can later dismiss it with the same animator.
 */
#include "common/widgets/ViewController.h"

#include "common/widgets/NavigationController.h"

#include <QGraphicsOpacityEffect>

QTViewController::QTViewController(QObject* parent) : QObject(parent) {}

QTViewController::~QTViewController()
{
    // The view belongs to its controller wherever it is shown.
    delete m_view.data();
}

QTNavigationController* QTViewController::navigationController() const { return m_navigationController; }

void QTViewController::setNavigationController(QTNavigationController* controller)
{
    m_navigationController = controller;
}

QWidget* QTViewController::view()
{
    if (!m_view) {
        // Assigned before viewDidLoad, so an override can call view() without loading a second
        // time.
        m_view = loadView();
        viewDidLoad();
    }
    return m_view;
}

// A view set before the first call of view() keeps loadView and viewDidLoad from running.
void QTViewController::setView(QWidget* view) { m_view = view; }

QWidget* QTViewController::loadView() { return new QWidget; }

void QTViewController::setTitle(const QString& title)
{
    // An empty and a null QString compare equal, so nullness is compared too: going from no title
    // to "" still emits the signal.
    if (title == m_title && title.isNull() == m_title.isNull())
        return;
    m_title = title;
    emit titleChanged(title);
}

QList<QTViewController*> QTViewController::childViewControllers() const
{
    QList<QTViewController*> out;
    for (const auto& c : m_children)
        if (c)
            out.append(c);
    return out;
}

void QTViewController::addChildViewController(QTViewController* child)
{
    insertChildViewController(child, int(childViewControllers().size()));
}

void QTViewController::insertChildViewController(QTViewController* child, int index)
{
    if (!child || child == this)
        return;
    // Detaching first means the index counts the children without this one: moving A to index 2 in
    // A, B, C gives B, C, A. It also prevents duplicates, and the clamp below absorbs an append
    // position computed before the removal.
    child->removeFromParentViewController();
    m_children.removeAll(nullptr);
    index = std::clamp(index, 0, int(m_children.size()));
    m_children.insert(index, child);
    child->m_parentViewController = this;
    child->setParent(this);
}

void QTViewController::removeChildViewControllerAtIndex(int index)
{
    m_children.removeAll(nullptr);
    if (index < 0 || index >= m_children.size())
        return;
    QTViewController* child = m_children.takeAt(index);
    // Only the controller link is cut. The QObject parent set on insertion stays, so the child is
    // still destroyed with that parent unless it is reparented.
    child->m_parentViewController = nullptr;
}

void QTViewController::removeFromParentViewController()
{
    if (!m_parentViewController)
        return;
    m_parentViewController->m_children.removeAll(this);
    m_parentViewController = nullptr;
}

void QTViewController::presentViewController(QTViewController* controller, std::shared_ptr<QTPushAnimator> animator)
{
    if (!controller || !animator)
        return;
    controller->m_presentingViewController = this;
    controller->m_presentationAnimator = animator;
    animator->animatePresentationOfViewController(controller, this);
}

void QTViewController::dismissViewController(QTViewController* controller)
{
    // Only the presenter can dismiss, and a repeated call does nothing because the link is cleared
    // below.
    if (!controller || controller->m_presentingViewController != this)
        return;
    // Moved into a local, which keeps the animator alive during the call after the controller has
    // let go of it.
    std::shared_ptr<QTPushAnimator> animator = std::move(controller->m_presentationAnimator);
    controller->m_presentingViewController = nullptr;
    if (animator)
        animator->animateDismissalOfViewController(controller, this);
}

namespace KRWidgetAlpha {

double alpha(const QWidget* widget)
{
    if (!widget)
        return 0;
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect()))
        return effect->opacity();
    return 1.0;
}

void setAlpha(QWidget* widget, double alpha)
{
    if (!widget)
        return;
    // A widget has one graphics effect, and setting another deletes the old one. An opacity effect
    // is reused; an effect of another kind is replaced.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(alpha);
}

} // namespace KRWidgetAlpha
