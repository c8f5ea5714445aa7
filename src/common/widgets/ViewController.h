#pragma once
// The base view controller: an object that owns one view (made on first use), carries a title,
// knows its parent controller and its navigation stack, and hears five life-cycle calls.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

class QTNavigationController;
class QTPushAnimator;

// What stands in for a layer transition: its kind, the side it comes from and its length.
struct QTTransition {
    enum class Type { Fade, MoveIn, Push, Reveal };
    enum class Subtype { FromRight, FromLeft, FromTop, FromBottom };
    Type type = Type::Push;
    Subtype subtype = Subtype::FromRight;
    double duration = 0; // seconds; 0 means the default of 0.25 s
};

class QTViewController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
public:
    explicit QTViewController(QObject* parent = nullptr);
    ~QTViewController() override;

    // The controller's view, loaded on first use (loadView, then viewDidLoad).
    QWidget* view();
    bool isViewLoaded() const { return !m_view.isNull(); }
    void setView(QWidget* view);

    QString title() const { return m_title; }
    void setTitle(const QString& title);

    QTNavigationController* navigationController() const;
    // Used by the navigation stack only.
    void setNavigationController(QTNavigationController* controller);

    std::shared_ptr<QTTransition> rewindTransition() const { return m_rewindTransition; }
    void setRewindTransition(std::shared_ptr<QTTransition> transition) { m_rewindTransition = std::move(transition); }

    // Child controllers; a child is also a QObject child of its parent.
    QTViewController* parentViewController() const { return m_parentViewController; }
    QList<QTViewController*> childViewControllers() const;
    virtual void addChildViewController(QTViewController* child);
    virtual void insertChildViewController(QTViewController* child, int index);
    void removeChildViewControllerAtIndex(int index);
    void removeFromParentViewController();

    // Slides `controller`'s view in over this one's (outside of any stack).
    void presentViewController(QTViewController* controller, std::shared_ptr<QTPushAnimator> animator);
    void dismissViewController(QTViewController* controller);
    QTViewController* presentingViewController() const { return m_presentingViewController; }

    // Life-cycle operations, empty here.
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool animated) { Q_UNUSED(animated) }
    virtual void viewDidAppear(bool animated) { Q_UNUSED(animated) }
    virtual void viewWillDisappear(bool animated) { Q_UNUSED(animated) }
    virtual void viewDidDisappear(bool animated) { Q_UNUSED(animated) }

signals:
    void titleChanged(const QString& title);

protected:
    // Makes the view; the default is an empty widget.
    virtual QWidget* loadView();

private:
    QPointer<QWidget> m_view;
    QString m_title;
    QPointer<QTNavigationController> m_navigationController;
    std::shared_ptr<QTTransition> m_rewindTransition;
    QPointer<QTViewController> m_parentViewController;
    QList<QPointer<QTViewController>> m_children;
    QPointer<QTViewController> m_presentingViewController;
    std::shared_ptr<QTPushAnimator> m_presentationAnimator;
};

// Widget opacity, through an opacity effect made on first use.
namespace KRWidgetAlpha {
double alpha(const QWidget* widget);
void setAlpha(QWidget* widget, double alpha);
} // namespace KRWidgetAlpha
