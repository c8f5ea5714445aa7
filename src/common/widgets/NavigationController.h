#pragma once
// A stack of view controllers shown one at a time, moved between with a push or pop transition,
// a back button and the window title of the top controller; and a sliding presentation of one
// controller over another outside of any stack.
#include "common/widgets/ViewController.h"

#include <functional>

class QAbstractButton;

class QTNavigationController : public QTViewController {
    Q_OBJECT
public:
    static constexpr double kSegmentMargin = 20;
    static constexpr double kSegmentMaximumWidth = 98;
    static constexpr double kSegmentWidthWithoutTitle = 20;

    explicit QTNavigationController(QObject* parent = nullptr);
    // A stack with a root set through setRootViewController needs no other call. Subclasses that
    // override removeViewController call removeAllViewControllers() in their own destructor.
    ~QTNavigationController() override;

    // For stacks assembled from their parts after creation: runs the root set-up when a root is
    // set and has not been set up yet.
    void awakeFromNib();

    // The stack, bottom (root) first.
    QList<QTViewController*> viewControllers() const;
    QTViewController* rootViewController() const { return m_rootViewController; }
    void setRootViewController(QTViewController* controller);

    // A bar along the top of the stack's view; the children get the area below it.
    QWidget* navigationBar() const { return m_navigationBar; }
    void setNavigationBar(QWidget* bar);
    // A button (it takes a title) or a tab bar standing for a segmented control (it takes a label
    // for segment 0).
    QWidget* backButton() const { return m_backButton; }
    void setBackButton(QWidget* button);

    std::shared_ptr<QTTransition> transition();
    void setTransition(std::shared_ptr<QTTransition> transition) { m_transition = std::move(transition); }
    bool resizeChildren() const { return m_resizeChildren; }
    void setResizeChildren(bool resize) { m_resizeChildren = resize; }

    void pushViewController(QTViewController* controller, bool animated);
    // Always animated; a null transition means the stack's own; `block` runs first, inside the
    // same transition.
    void pushViewController(QTViewController* controller, std::shared_ptr<QTTransition> transition,
                            const std::function<void()>& block);
    // Removes the top controller. The root is never popped: asked to, the stack logs the refusal,
    // stays as it is and answers false.
    bool popViewControllerAnimated(bool animated);

    QTViewController* currentViewController() const;
    QTViewController* previousViewController() const;

    // The back button's action: pops animated when the stack holds more than one controller.
    void backButtonAction();

    // Steps that subclasses may override.
    virtual void addViewController(QTViewController* controller);
    virtual void removeViewController(QTViewController* controller);
    virtual void updateWindowTitleWithViewController(QTViewController* controller);
    virtual void setupRootViewController();
    virtual void reallyPushViewController(QTViewController* controller, bool animated);
    virtual void replaceViewController(QTViewController* oldController, QTViewController* newController, bool animated,
                                      int direction);
    virtual void updateBackButtonTitle();
    virtual double widthForString(const QString& string, QWidget* control) const;
    virtual QRect contentRectForChildren();

    void removeAllViewControllers();
    // Whether a transition is still running.
    bool isTransitioning() const { return m_runningTransitions > 0; }

protected:
    QWidget* loadView() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setBackButtonShown(bool shown, bool animated);
    void keepBarOnTop();
    void releasePoppedControllers();
    void animateReplacement(QWidget* oldView, QWidget* newView, const std::shared_ptr<QTTransition>& transition,
                            int direction, std::function<void()> completion);

    QList<QPointer<QTViewController>> m_viewControllers;
    QPointer<QTViewController> m_rootViewController;
    QPointer<QTViewController> m_rootSetUp;
    QPointer<QWidget> m_navigationBar;
    QPointer<QWidget> m_backButton;
    std::shared_ptr<QTTransition> m_transition;
    // The transition for the next replacement; none switches animation off.
    std::shared_ptr<QTTransition> m_subviewsTransition;
    bool m_resizeChildren = true;
    int m_runningTransitions = 0;
    QList<QPointer<QTViewController>> m_popped;
    // Completions of transitions that end while a push or pop is still running wait for its end,
    // as a transaction's completion does.
    int m_changeDepth = 0;
    std::vector<std::function<void()>> m_deferredCompletions;
    struct ChangeScope {
        explicit ChangeScope(QTNavigationController* nav);
        ~ChangeScope();
        QTNavigationController* nav;
    };
};


// Slides a presented controller's view in from the right over the presenting one's, and out again.
class QTPushAnimator {
public:
    static constexpr double kDuration = 0.3f; // single precision, as the original constant
    void animatePresentationOfViewController(QTViewController* presented, QTViewController* from);
    void animateDismissalOfViewController(QTViewController* presented, QTViewController* from);
};

// Presents its destination from its source with a new push animator.
class QTPushSegue {
public:
    QTPushSegue(QTViewController* source, QTViewController* destination)
        : m_source(source), m_destination(destination)
    {
    }
    QTViewController* sourceController() const { return m_source; }
    QTViewController* destinationController() const { return m_destination; }
    void perform();

private:
    QPointer<QTViewController> m_source;
    QPointer<QTViewController> m_destination;
};
