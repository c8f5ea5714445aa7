#pragma once
// The one place an item editor gets its panes: each kind is made on first request and the same
// controller comes back every later time, so an editor has at most one pane of each kind and two
// editors never share one. The panes belong to the factory, which belongs to its editor.
//
// Pane kinds built elsewhere (status, notes, URL, tags, icon, attendees, attachments, photos,
// project and context, priority, the template panes) are installed with registerPaneMaker at
// start-up; until then a kind gets a plain pane of its designed height, which ties nothing.
// Main thread.
#include "editors/core/SubEditorViewController.h"

#include <QObject>
#include <QPointer>

#include <array>
#include <functional>

enum class SubEditorKind {
    TemplateOptions,
    TemplateEventTime,
    TemplateTaskTime,
    Time,
    TaskTime,
    Status,
    Tag,
    Attendee,
    Notes,
    URL,
    Icon,
    Attachment,
    Photo,
    ContextAction,
    PriorityPercent,
};
constexpr int kSubEditorKindCount = int(SubEditorKind::PriorityPercent) + 1;

class SubEditorFactory : public QObject {
    Q_OBJECT
public:
    // Makes a pane of a kind from the name of its interface.
    using PaneMaker = std::function<SubEditorViewController*(const QString& interfaceName)>;
    static void registerPaneMaker(SubEditorKind kind, PaneMaker maker);
    // Back to the built-in makers (tests).
    static void resetPaneMakers();
    static QString interfaceNameForKind(SubEditorKind kind);

    explicit SubEditorFactory(QObject* parent = nullptr);

    // Made on first request; the time and template-title panes are pinned to the top.
    SubEditorViewController* pane(SubEditorKind kind);
    bool hasPane(SubEditorKind kind) const { return m_slots[size_t(kind)] != nullptr; }
    // Replaces the kind's controller; nullptr empties the slot so the next request makes a new one.
    void setPane(SubEditorKind kind, SubEditorViewController* controller);

    SubEditorViewController* templateOptionsChooser() { return pane(SubEditorKind::TemplateOptions); }
    SubEditorViewController* templateEventTimeChooser() { return pane(SubEditorKind::TemplateEventTime); }
    SubEditorViewController* templateTaskTimeChooser() { return pane(SubEditorKind::TemplateTaskTime); }
    SubEditorViewController* timeChooser() { return pane(SubEditorKind::Time); }
    SubEditorViewController* taskTimeChooser() { return pane(SubEditorKind::TaskTime); }
    SubEditorViewController* statusChooser() { return pane(SubEditorKind::Status); }
    SubEditorViewController* tagChooser() { return pane(SubEditorKind::Tag); }
    SubEditorViewController* attendeeChooser() { return pane(SubEditorKind::Attendee); }
    SubEditorViewController* notesEditor() { return pane(SubEditorKind::Notes); }
    SubEditorViewController* URLEditor() { return pane(SubEditorKind::URL); }
    SubEditorViewController* iconChooser() { return pane(SubEditorKind::Icon); }
    SubEditorViewController* attachmentChooser() { return pane(SubEditorKind::Attachment); }
    SubEditorViewController* photoChooser() { return pane(SubEditorKind::Photo); }
    SubEditorViewController* contextActionChooser() { return pane(SubEditorKind::ContextAction); }
    SubEditorViewController* priorityPercentChooser() { return pane(SubEditorKind::PriorityPercent); }
    void setTagChooser(SubEditorViewController* c) { setPane(SubEditorKind::Tag, c); }

private:
    std::array<QPointer<SubEditorViewController>, kSubEditorKindCount> m_slots;
};
