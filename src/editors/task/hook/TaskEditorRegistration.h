#pragma once
// Puts the task editor behind the calendar views' editor hook, next to the event editor, and the
// task and template panes into the pane factory. Call registerTaskEditor() once at start-up, on
// the main thread, after registerEventEditor(): it replaces the hook's factory with one that
// makes both editors.
#include "editors/task/KRDTaskEditorController.h"
#include "views/calendar/ItemEditorHook.h"

// The task editor as the calendar views hold it.
class KRDTaskItemEditor final : public KRDItemEditor, public KRDEditorDelegate {
public:
    KRDTaskItemEditor();
    ~KRDTaskItemEditor() override;

    QTViewController* viewController() override { return m_editor; }
    void setupEditorWithNewEvent(platform::TimeValue, bool) override {}
    void setupEditorWithNewTask(platform::TimeValue referenceTime) override;
    bool setupEditorWithItem(const CorvaneIDPtr& id) override;
    bool discardChanges() const override { return m_editor->discardChanges(); }
    bool userCanceledEditor() const override { return m_editor->userCanceledEditor(); }
    bool confirmCancelChangesIfNecessary() override { return m_editor->confirmCancelChangesIfNecessary(); }
    bool saveEditorChanges() override { return m_editor->saveEditorChanges(); }
    void refuseFirstResponder() override { m_editor->refuseFirstResponder(); }
    void allowFirstResponder() override { m_editor->allowFirstResponder(); }
    void removeAllSubEditors() override { m_editor->editorDidClose(); }

    KRDTaskEditorController* editor() const { return m_editor; }

    void cancelEditor(KRDCalendarItemEditorController*) override;
    void showPopoverForNewItemOfType(int, QWidget*, const QRect&, Qt::Edge, double, bool) override {}

private:
    KRDTaskEditorController* m_editor;
};

void registerTaskEditor();
