#pragma once
// The base of every pane an item editor stacks below its head, and the value naming one optional
// section. The section stack relies on a pane for: a height it can animate (the height constant,
// which the pane's view keeps exactly), where a permanent pane is pinned, two activation hooks
// and a focus flag. Main thread.
#include "common/widgets/ViewController.h"

#include "editors/core/EditorTypes.h"

#include <QString>

#include <functional>
#include <optional>

class QAbstractAnimation;

class SubEditorViewController : public QTViewController {
    Q_OBJECT
    Q_PROPERTY(double heightConstant READ heightConstant WRITE setHeightConstant)
public:
    enum PinPosition : quint64 { PinFree = 0, PinTop = 1, PinBottom = 2 };

    // `interfaceHeight` is the pane's height as designed; 0 for a pane without a view of its own.
    explicit SubEditorViewController(int interfaceHeight = 0, QObject* parent = nullptr);

    bool becomeFirstResponderWhenBecomingActive() const { return m_becomeFirstResponder; }
    void setBecomeFirstResponderWhenBecomingActive(bool b) { m_becomeFirstResponder = b; }
    float subEditorHeight() const { return m_subEditorHeight; }
    float collapsedHeight() const { return m_collapsedHeight; }
    void setCollapsedHeight(float h) { m_collapsedHeight = h; }
    quint64 pinToPosition() const { return m_pin; }
    void setPinToPosition(quint64 pin) { m_pin = pin; }
    qint64 accountType() const { return m_accountType; }
    void setAccountType(qint64 type) { m_accountType = type; }
    double defaultHeight() const { return m_defaultHeight; }
    double duration() const { return m_duration; }
    void setDuration(double d) { m_duration = d; }

    // The height constraint's constant: the view's fixed height.
    double heightConstant() const { return m_heightConstant; }
    void setHeightConstant(double h);
    // Moves the constant to `to` in `seconds` (through KRAnimations) and then runs `completion`.
    // Answers the running animation; none when it finished at once.
    QAbstractAnimation* animateHeightConstant(double to, double seconds, std::function<void()> completion);

    // Called once the view is made: records the designed height and the constant.
    virtual void awakeFromNib();
    // Just before the stack inserts the pane.
    virtual void viewWillBecomeActive() {}
    // Once the pane is in the stack (after its opening animation).
    virtual void viewBecameActive() {}

protected:
    QWidget* loadView() override;
    void viewDidLoad() override { awakeFromNib(); }
    // Fills the pane's view; the base leaves it empty.
    virtual void buildInterface(QWidget* view) { Q_UNUSED(view) }
    int interfaceHeight() const { return m_interfaceHeight; }

private:
    int m_interfaceHeight;
    bool m_becomeFirstResponder = false;
    float m_subEditorHeight = 0;
    float m_collapsedHeight = 0;
    quint64 m_pin = PinFree;
    qint64 m_accountType = 0;
    double m_defaultHeight = 0;
    double m_heightConstant = 0;
    double m_duration = 0;
};

class SubEditorSectionInfo {
public:
    // The info of a section type, compared by text; nothing (and a warning) for an unknown type.
    static std::optional<SubEditorSectionInfo> SubEditorInfoForType(const QString& type);

    QString type;
    QString iconName;
    QString toolTip;
    bool enabled = true;

    // Equal by type text alone.
    bool operator==(const SubEditorSectionInfo& other) const { return type == other.type; }
};

inline size_t qHash(const SubEditorSectionInfo& info, size_t seed = 0) { return qHash(info.type, seed); }
