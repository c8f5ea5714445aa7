/*
 * Makes an editor's panes on demand and keeps them in one slot per kind. A request first looks in
 * the slot, then for a registered maker, then falls back to a built-in one. The makers are shared
 * by all factories and guarded by a mutex, while the slots belong to one factory.
 */
#include "editors/core/SubEditorFactory.h"

#include "editors/core/TimeChooserController.h"

#include <mutex>

namespace {

struct KindRow {
    const char* interfaceName;
    int designedHeight; // of the stand-in pane until the kind is installed
    bool pinnedToTop;
};

// Indexed by the enum value, so the rows must stay in the order of SubEditorKind. A row missing at
// the end would still compile, with a null name and zero height.
constexpr KindRow kKinds[kSubEditorKindCount] = {
    {"TemplateTitleEditorController", 60, true},
    {"TemplateTimeChooserController", 120, true},
    {"TemplateTaskTimeChooser", 120, true},
    {"TimeChooserController", 150, true},
    {"TaskTimeChooser", 120, true},
    {"StatusController", 40, false},
    {"TagChooserController", 40, false},
    {"AttendeeChooserController", 80, false},
    {"NotesEditorController", 80, false},
    {"URLEditorController", 30, false},
    {"IconChooserController", 40, false},
    {"AttachmentChooserController", 60, false},
    {"PhotoChooserController", 60, false},
    {"ContextActionChooser", 60, false},
    {"PriorityPercentEditor", 60, false},
};

std::mutex g_makersMutex;
std::array<SubEditorFactory::PaneMaker, kSubEditorKindCount> g_makers;

SubEditorFactory::PaneMaker builtInMaker(SubEditorKind kind)
{
    if (kind == SubEditorKind::Time)
        return [](const QString& name) {
            auto* pane = new TimeChooserController;
            pane->setObjectName(name);
            return pane;
        };
    const int height = kKinds[int(kind)].designedHeight;
    return [height](const QString& name) {
        auto* pane = new SubEditorViewController(height);
        pane->setObjectName(name);
        return pane;
    };
}

} // namespace

// Affects later requests only; panes already in a slot stay. An empty maker brings back the
// built-in one.
void SubEditorFactory::registerPaneMaker(SubEditorKind kind, PaneMaker maker)
{
    std::lock_guard lock(g_makersMutex);
    g_makers[size_t(kind)] = std::move(maker);
}

void SubEditorFactory::resetPaneMakers()
{
    std::lock_guard lock(g_makersMutex);
    g_makers = {};
}

QString SubEditorFactory::interfaceNameForKind(SubEditorKind kind)
{
    return QString::fromLatin1(kKinds[int(kind)].interfaceName);
}

SubEditorFactory::SubEditorFactory(QObject* parent) : QObject(parent) {}

SubEditorViewController* SubEditorFactory::pane(SubEditorKind kind)
{
    // The slot is a QPointer, so a pane deleted elsewhere reads as null and is made anew.
    if (SubEditorViewController* existing = m_slots[size_t(kind)])
        return existing;
    PaneMaker maker;
    {
        // The maker is copied under the lock but called after it is released, so a maker that
        // itself registers one does not deadlock.
        std::lock_guard lock(g_makersMutex);
        maker = g_makers[size_t(kind)];
    }
    if (!maker)
        maker = builtInMaker(kind);
    SubEditorViewController* made = maker(interfaceNameForKind(kind));
    // A maker that returns null still yields a plain pane, 40 high like the status pane but under
    // the kind's own name.
    if (!made)
        made = builtInMaker(SubEditorKind::Status)(interfaceNameForKind(kind));
    setPane(kind, made);
    if (kKinds[int(kind)].pinnedToTop)
        m_slots[size_t(kind)]->setPinToPosition(SubEditorViewController::PinTop);
    return m_slots[size_t(kind)];
}

void SubEditorFactory::setPane(SubEditorKind kind, SubEditorViewController* controller)
{
    SubEditorViewController* old = m_slots[size_t(kind)];
    // Without this return, setting the same controller again would schedule the pane still in use
    // for deletion.
    if (old == controller)
        return;
    if (old)
        old->deleteLater();
    if (controller)
        controller->setParent(this);
    m_slots[size_t(kind)] = controller;
}
