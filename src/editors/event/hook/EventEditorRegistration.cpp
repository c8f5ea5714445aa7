/*
 * Hooks the event editor into the calendar views: registration installs a factory that makes a
 * wrapper for each event editor asked for. The wrapper owns its controller, forwards set-up to it
 * and passes the controller's cancel back to the host's callback.
 */
#include "editors/event/hook/EventEditorRegistration.h"

#include "editors/event/EventPanes.h"

#include "store/KRCalCalendarStore.h"

KRDEventItemEditor::KRDEventItemEditor() : m_editor(new KRDEventEditorController)
{
    m_editor->view();
    m_editor->setDelegate(this);
}

KRDEventItemEditor::~KRDEventItemEditor() { delete m_editor; }

void KRDEventItemEditor::setupEditorWithNewEvent(platform::TimeValue referenceTime, bool useExactTime)
{
    m_editor->setupEditorWithNewEventWithReferenceTime(referenceTime, useExactTime);
}

bool KRDEventItemEditor::setupEditorWithItem(const CorvaneIDPtr& id)
{
    // The fetch runs the block before it returns, so capturing this local by reference works. It
    // stays false when the item is unsupported.
    bool opened = false;
    if (!id)
        return false;
    KRCalCalendarStore::defaultCalendarStore()->fetchObjectWithIDAndPerformBlock(
        id, [&](const objectstore::ObjectPtr& object, KRCalCalendarStore*) {
            if (!KRDEventEditorController::EditorSupportsItem(object))
                return;
            m_editor->setupEditorWithEvent(std::dynamic_pointer_cast<KRCalEvent>(object));
            opened = true;
        });
    return opened;
}

void KRDEventItemEditor::cancelEditor(KRDCalendarItemEditorController*)
{
    // Qualified because this class's own method of the same name hides the base's callback.
    if (KRDItemEditor::cancelEditor)
        KRDItemEditor::cancelEditor();
}

void registerEventEditor()
{
    registerEventEditorPanes();
    KRDItemEditors::setFactory([](KRDItemEditorKind kind) -> std::unique_ptr<KRDItemEditor> {
        if (kind != KRDItemEditorKind::Event)
            return nullptr;
        return std::make_unique<KRDEventItemEditor>();
    });
}
