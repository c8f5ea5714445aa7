/*
 * Adapts the task editor controller to the calendar views' editor hook. Each adapter owns one
 * controller and is its delegate, so a cancel in the controller comes back here and goes on to the
 * views' callback.
 */
#include "editors/task/hook/TaskEditorRegistration.h"

#include "editors/event/EventPanes.h"
#include "editors/event/hook/EventEditorRegistration.h"
#include "editors/task/TaskPanes.h"

#include "store/KRCalCalendarStore.h"

KRDTaskItemEditor::KRDTaskItemEditor() : m_editor(new KRDTaskEditorController) { m_editor->setDelegate(this); }

KRDTaskItemEditor::~KRDTaskItemEditor() { delete m_editor; }

void KRDTaskItemEditor::setupEditorWithNewTask(platform::TimeValue referenceTime)
{
    m_editor->setupEditorWithNewTaskWithReferenceTime(referenceTime);
}

bool KRDTaskItemEditor::setupEditorWithItem(const CorvaneIDPtr& id)
{
    bool opened = false;
    if (!id)
        return false;
    // The block writes to a local by reference and the result is read right after this call, so
    // the block has to run before the call returns.
    KRCalCalendarStore::defaultCalendarStore()->fetchObjectWithIDAndPerformBlock(
        id, [&](const objectstore::ObjectPtr& object, KRCalCalendarStore*) {
            auto task = std::dynamic_pointer_cast<KRCalTask>(object);
            if (!task || task->isDeleted())
                return;
            m_editor->setupEditorWithTask(task);
            opened = true;
        });
    return opened;
}

void KRDTaskItemEditor::cancelEditor(KRDCalendarItemEditorController*)
{
    // The qualified name reaches the base class's callback, which this method's own name hides; it
    // may be unset.
    if (KRDItemEditor::cancelEditor)
        KRDItemEditor::cancelEditor();
}

void registerTaskEditor()
{
    registerEventEditorPanes();
    registerTaskEditorPanes();
    KRDItemEditors::setFactory([](KRDItemEditorKind kind) -> std::unique_ptr<KRDItemEditor> {
        if (kind == KRDItemEditorKind::Task)
            return std::make_unique<KRDTaskItemEditor>();
        return std::make_unique<KRDEventItemEditor>();
    });
}
