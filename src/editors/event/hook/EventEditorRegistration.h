#pragma once
// Puts the event editor behind the calendar views' editor hook and its panes into the pane
// factory. Call registerEventEditor() once at start-up, on the main thread.
#include "editors/event/KRDEventEditorController.h"
#include "views/calendar/ItemEditorHook.h"

// The event editor as the calendar views hold it.
class KRDEventItemEditor final : public KRDItemEditor, public KRDEditorDelegate {
public:
    KRDEventItemEditor();
    ~KRDEventItemEditor() override;

    QTViewController* viewController() override { return m_editor; }
    void setupEditorWithNewEvent(platform::TimeValue referenceTime, bool useExactTime) override;
    void setupEditorWithNewTask(platform::TimeValue) override {}
    void setupEditorWithNewEventValues(const KRDNewEventValues& values) override
    {
        m_editor->setupEditorWithNewEventValues(values.start, values.end, values.allDay);
    }
    bool setupEditorWithItem(const CorvaneIDPtr& id) override;
    bool discardChanges() const override { return m_editor->discardChanges(); }
    bool userCanceledEditor() const override { return m_editor->userCanceledEditor(); }
    bool confirmCancelChangesIfNecessary() override { return m_editor->confirmCancelChangesIfNecessary(); }
    bool saveEditorChanges() override { return m_editor->saveEditorChanges(); }
    void refuseFirstResponder() override { m_editor->refuseFirstResponder(); }
    void allowFirstResponder() override { m_editor->allowFirstResponder(); }
    void removeAllSubEditors() override { m_editor->editorDidClose(); }

    KRDEventEditorController* editor() const { return m_editor; }

    void cancelEditor(KRDCalendarItemEditorController*) override;
    void showPopoverForNewItemOfType(int, QWidget*, const QRect&, Qt::Edge, double, bool) override {}

private:
    KRDEventEditorController* m_editor;
};

// Events open in the event editor; tasks keep the views' own editor until a task editor exists.
void registerEventEditor();
