#pragma once
// What the calendar views need of an item editor shown in their popover, and the factory that
// makes one. The item editors register their factory at start-up; until one is registered the
// views use KRDStandInItemEditor, a title field that saves a new or renamed item.
//
// Thread rules: main thread.
#include "common/widgets/ViewController.h"
#include "platform/time/TimeValue.h"
#include "store/CorvaneID.h"

#include <functional>
#include <memory>

class QLineEdit;
class QLabel;

enum class KRDItemEditorKind { Event, Task };

// A new event as a view placed it (pulled out on empty space, double-clicked, placed in the
// all-day area): its start, and its end and all-day flag when the view decided them.
struct KRDNewEventValues {
    platform::TimeValue start = platform::noDateTime;
    platform::TimeValue end = platform::noDateTime; // none: the editor's default length
    bool allDay = false;
};

class KRDItemEditor {
public:
    virtual ~KRDItemEditor() = default;

    // The controller whose view the popover shows.
    virtual QTViewController* viewController() = 0;

    // A new item for the reference time (never the no-date value here).
    virtual void setupEditorWithNewEvent(platform::TimeValue referenceTime, bool useExactTime) = 0;
    virtual void setupEditorWithNewTask(platform::TimeValue referenceTime) = 0;
    // A new event with the values a view placed. An editor that takes only a start gets it exactly.
    virtual void setupEditorWithNewEventValues(const KRDNewEventValues& values) { setupEditorWithNewEvent(values.start, true); }
    // An existing item; false when the identifier names nothing the editor can open.
    virtual bool setupEditorWithItem(const CorvaneIDPtr& id) = 0;

    // True once the editor is to close without saving.
    virtual bool discardChanges() const = 0;
    // True while the close under way was started by a cancel key.
    virtual bool userCanceledEditor() const = 0;
    // Asks whether to drop unsaved changes; false keeps the editor open.
    virtual bool confirmCancelChangesIfNecessary() = 0;
    // Saves; true when the editor may close (saved, discarded or cancelled).
    virtual bool saveEditorChanges() = 0;

    virtual void refuseFirstResponder() {}
    virtual void allowFirstResponder() {}
    // Clean-up after the popover closed.
    virtual void removeAllSubEditors() {}

    // Set by the host: the editor asks to be closed without the close question.
    std::function<void()> cancelEditor;
};

using KRDItemEditorFactory = std::function<std::unique_ptr<KRDItemEditor>(KRDItemEditorKind kind)>;

namespace KRDItemEditors {
// Empty: back to the stand-in.
void setFactory(KRDItemEditorFactory factory);
std::unique_ptr<KRDItemEditor> makeEditor(KRDItemEditorKind kind);
} // namespace KRDItemEditors

// The least editor: a title field. Saving inserts a new item (an event at the reference time
// lasting KRDefaultNewEventDuration in the default event calendar, or until the end and all-day
// as a view placed it; or a task due then) or renames
// the existing one, in the default store, saved once; an empty title on a new item saves nothing.
// Cancelling with changes asks a window-modal question on the popover's window.
class KRDStandInItemEditor final : public QTViewController, public KRDItemEditor {
    Q_OBJECT
public:
    explicit KRDStandInItemEditor(KRDItemEditorKind kind, QObject* parent = nullptr);
    ~KRDStandInItemEditor() override;

    QTViewController* viewController() override { return this; }
    void setupEditorWithNewEvent(platform::TimeValue referenceTime, bool useExactTime) override;
    void setupEditorWithNewTask(platform::TimeValue referenceTime) override;
    void setupEditorWithNewEventValues(const KRDNewEventValues& values) override;
    bool setupEditorWithItem(const CorvaneIDPtr& id) override;
    bool discardChanges() const override { return m_discard; }
    bool userCanceledEditor() const override;
    bool confirmCancelChangesIfNecessary() override;
    bool saveEditorChanges() override;
    void allowFirstResponder() override;

    QLineEdit* titleField();
    bool hasChanges() const;
    platform::TimeValue referenceTime() const { return m_referenceTime; }
    // The new event's end and all-day flag when a view gave them.
    platform::TimeValue endTime() const { return m_endTime; }
    bool isAllDay() const { return m_allDay; }
    bool isNewItem() const { return !m_item; }

    static const QString kDiscardQuestion;

protected:
    QWidget* loadView() override;

private:
    KRDItemEditorKind m_kind;
    CorvaneIDPtr m_item;
    QString m_originalTitle;
    platform::TimeValue m_referenceTime = platform::noDateTime;
    platform::TimeValue m_endTime = platform::noDateTime;
    bool m_allDay = false;
    bool m_exactTime = false;
    bool m_discard = false;
    QLineEdit* m_title = nullptr;
    QLabel* m_when = nullptr;
};
