/*
 * Lists the event or task templates in a table and hosts one template editor at a time in a
 * popover. window() builds the widgets on first use. The list is rebuilt whole from the store on a
 * segment change, a store notice or a removal, and its rows carry the template's identifier, from
 * which editing and removing work. Opening goes through makePopover() and showEditor(). Closing
 * asks popoverShouldClose(), which may save, and popoverDidClose() then clears the editor and
 * popover pointers and runs a waiting open request.
 */
#include "editors/task/KRDManageTemplates.h"
#include "platform/StaticInit.h"

#include "editors/event/KRDEventEditorController.h"
#include "editors/fields/EditorAlerts.h"
#include "editors/task/KRDTaskEditorController.h"

#include "common/logging/KRLog.h"
#include "common/widgets/Popover.h"
#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"
#include "platform/strings/LocalizedStrings.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTableView>
#include <QVBoxLayout>

using platform::strings::localizedString;

namespace {

const QString kEventTemplateKind = QStringLiteral("KRCalEventTemplate");
const QString kTaskTemplateKind = QStringLiteral("KRCalTaskTemplate");
constexpr int kTemplateIDRole = Qt::UserRole + 1;

// Falls back from the template title to the item title to the localized "Untitled": ("", "Call")
// gives "Call" and ("", "") the placeholder.
QString rowTitle(const QString& templateTitle, const QString& title)
{
    if (!templateTitle.isEmpty())
        return templateTitle;
    return title.isEmpty() ? localizedString(QStringLiteral("Untitled")) : title;
}

} // namespace

KRDManageTemplates::KRDManageTemplates(QObject* parent) : QObject(parent) {}

// The popover is closed while editor and window still exist, because closing can call back into
// popoverDidClose(). The pointers are QPointers, so whatever is already gone reads as null, and
// deleting null does nothing.
KRDManageTemplates::~KRDManageTemplates()
{
    if (m_popover)
        m_popover->closeNow();
    delete m_editor.data();
    delete m_popover.data();
    delete m_window.data();
}

QWidget* KRDManageTemplates::window()
{
    // Built once; later calls return the same widget. m_window is set before windowDidLoad() leads
    // back here through loadTemplates(), so the build does not start a second time.
    if (m_window)
        return m_window;
    m_window = new QWidget;
    m_window->setWindowTitle(localizedString(QStringLiteral("Templates")));
    m_window->setAccessibleName(localizedString(QStringLiteral("Templates")));
    auto* layout = new QVBoxLayout(m_window);
    // The tabs go in by the order of kEventSegment (0) and kTaskSegment (1), since the tab index
    // is used as the segment. QTabBar emits currentChanged for its first tab, so the connection to
    // changeTypes() is made further down, once table and model exist.
    m_segment = new QTabBar(m_window);
    m_segment->addTab(localizedString(QStringLiteral("Events")));
    m_segment->addTab(localizedString(QStringLiteral("Tasks")));
    m_segment->setAccessibleName(localizedString(QStringLiteral("Template Kind")));
    m_table = new QTableView(m_window);
    m_table->setAccessibleName(localizedString(QStringLiteral("Templates")));
    m_model = new QStandardItemModel(this);
    m_table->setModel(m_model);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto* buttons = new QHBoxLayout;
    m_addButton = new QPushButton(QStringLiteral("+"), m_window);
    m_addButton->setAccessibleName(localizedString(QStringLiteral("Add Template")));
    m_removeButton = new QPushButton(QStringLiteral("\u2212"), m_window);
    m_removeButton->setAccessibleName(localizedString(QStringLiteral("Remove Template")));
    buttons->addWidget(m_addButton);
    buttons->addWidget(m_removeButton);
    buttons->addStretch(1);
    layout->addWidget(m_segment);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);

    connect(m_segment, &QTabBar::currentChanged, this, [this] { changeTypes(); });
    connect(m_addButton, &QPushButton::clicked, this, [this] { addNewTemplate(); });
    connect(m_removeButton, &QPushButton::clicked, this, [this] { removeTemplate(); });
    connect(m_table, &QTableView::doubleClicked, this, [this](const QModelIndex& index) { doubleClick(index.row()); });
    connect(m_table, &QTableView::clicked, this, [this] { singleClick(); });
    // Delete removes the selected templates, as the remove button does.
    m_table->installEventFilter(this);
    // Return on a row edits it, as a double click does.
    connect(m_table, &QTableView::activated, this, [this](const QModelIndex& index) { doubleClick(index.row()); });
    windowDidLoad();
    return m_window;
}

// Takes Delete and Backspace from the table and returns true so that the table does not handle the
// key as well. The cast to QKeyEvent holds because the event type is tested first.
bool KRDManageTemplates::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_table && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
            removeTemplate();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// m_observing keeps a second call from registering another observer, which would reload the list
// twice per notice. The token is a member because the callback captures this.
void KRDManageTemplates::windowDidLoad()
{
    loadTemplates();
    if (!m_observing) {
        m_observing = true;
        auto& center = platform::NotificationCenter::defaultCenter();
        m_observer = platform::ObserverToken(
            center, center.addObserver(KRCalendarStoreChangedNotification, KRCalCalendarStore::defaultCalendarStore(),
                                       [this](const platform::Notification& n) { calendarDataUpdated(n); }));
    }
    m_table->setFocus(Qt::OtherFocusReason);
}

void KRDManageTemplates::calendarDataUpdated(const platform::Notification& note)
{
    // Both kinds are tested whichever segment is shown, so a changed event template also reloads
    // the task list; a notice about neither is ignored.
    const QStringList kinds{kEventTemplateKind, kTaskTemplateKind};
    if (!KRCalCalendarStore::ObjectTypesModifiedInNotification(note, &kinds).isEmpty())
        loadTemplates();
}

int KRDManageTemplates::selectedSegment() const { return m_segment ? m_segment->currentIndex() : kEventSegment; }

void KRDManageTemplates::setSelectedSegment(int segment)
{
    window();
    // The list reloads through currentChanged, which QTabBar emits only when the index really
    // changes; setting the current segment again reloads nothing.
    m_segment->setCurrentIndex(segment);
}

void KRDManageTemplates::changeTypes() { loadTemplates(); }

// Reads the templates of the chosen kind, drops subtasks, sorts by shown title and refills the
// model from scratch. Refilling also drops the selection, so a caller that still needs the
// selected rows must read their identifiers first.
void KRDManageTemplates::loadTemplates()
{
    window();
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    const bool tasks = selectedSegment() != kEventSegment;
    QList<QVariantMap> rows;
    for (const auto& object : store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(tasks ? kTaskTemplateKind : kEventTemplateKind))) {
        QString templateTitle, title;
        if (auto t = std::dynamic_pointer_cast<KRCalTaskTemplate>(object)) {
            // A subtask of a template is edited with its parent.
            if (t->parentTask())
                continue;
            templateTitle = t->templateTitle();
            title = t->title();
        } else if (auto e = std::dynamic_pointer_cast<KRCalEventTemplate>(object)) {
            templateTitle = e->templateTitle();
            title = e->title();
        } else {
            continue;
        }
        const auto id = CorvaneID::CorvaneIDFromObject(object);
        rows.append({{kTitleKey, rowTitle(templateTitle, title)}, {kCorvaneIDKey, id ? id->stringValue() : QString()}});
    }
    // Titles are compared in lower case by locale rules, and the stable sort keeps fetch order for
    // equal ones: "b", "A", "a" becomes "A", "a", "b".
    std::stable_sort(rows.begin(), rows.end(), [](const QVariantMap& a, const QVariantMap& b) {
        return QString::localeAwareCompare(a.value(kTitleKey).toString().toLower(), b.value(kTitleKey).toString().toLower()) < 0;
    });
    m_model->clear();
    for (const QVariantMap& row : rows) {
        auto* item = new QStandardItem(row.value(kTitleKey).toString());
        item->setData(row.value(kCorvaneIDKey), kTemplateIDRole);
        m_model->appendRow(item);
    }
}

QList<QVariantMap> KRDManageTemplates::rows() const
{
    QList<QVariantMap> out;
    if (!m_model)
        return out;
    for (int r = 0; r < m_model->rowCount(); ++r) {
        const QStandardItem* item = m_model->item(r);
        out.append({{kTitleKey, item->text()}, {kCorvaneIDKey, item->data(kTemplateIDRole)}});
    }
    return out;
}

void KRDManageTemplates::selectRows(const QList<int>& rows)
{
    window();
    m_table->clearSelection();
    for (int r : rows)
        m_table->selectionModel()->select(m_model->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// ---- removing ----

void KRDManageTemplates::removeTemplate()
{
    _closeEditorsIfNeeded();
    // The identifiers are copied out before the first deletion: a save can bring a change notice,
    // loadTemplates() then clears the model, and the selected indexes would no longer be valid.
    QStringList ids;
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
        ids << index.data(kTemplateIDRole).toString();
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    QStringList failed;
    for (const QString& id : ids) {
        store->fetchObjectWithIDAndPerformBlock(CorvaneID::CorvaneIDFromString(id), [&](const objectstore::ObjectPtr& object, KRCalCalendarStore*) {
            if (!object || object->isDeleted())
                return;
            store->deleteObject(object);
            if (const objectstore::Error error = store->saveChanges(); error.isError()) {
                // The template stays; the others still go.
                KR_LOG_ERROR(QStringLiteral("Removing a template failed: %1").arg(error.message));
                // Without the rollback the failed deletion would stay pending and be tried again
                // with the next template's save. With A, B and C selected and B failing, A and C
                // go, B stays and the message holds B's error.
                store->rollbackChanges();
                failed << error.message;
            }
        });
    }
    loadTemplates();
    if (!failed.isEmpty())
        EditorAlerts::showError(localizedString(QStringLiteral("Some templates could not be removed: %1")).arg(failed.join(QStringLiteral("; "))));
}

// ---- editors ----

void KRDManageTemplates::doubleClick(int row)
{
    if (!m_model || row < 0 || row >= m_model->rowCount())
        return;
    const QString id = m_model->item(row)->data(kTemplateIDRole).toString();
    if (id.isEmpty())
        return;
    showPopoverForCorvaneID(id, m_table, m_table->visualRect(m_model->index(row, 0)), Qt::TopEdge);
}

void KRDManageTemplates::addNewTemplate()
{
    window();
    showPopoverForNewItemOfType(selectedSegment() == kEventSegment ? kEventSegment : kTaskSegment, m_addButton, QRect(),
                                Qt::TopEdge, platform::Clock::now(), false);
}

KRPopover* KRDManageTemplates::makePopover()
{
    // The popover asks popoverShouldClose() before closing and reports back through didShow and
    // didClose; without didClose neither m_editor nor a waiting request would be dealt with.
    auto* popover = new KRPopover(m_window);
    popover->setBehavior(KRPopover::Behavior::Semitransient);
    popover->setShouldClose([this] { return popoverShouldClose(); });
    connect(popover, &KRPopover::didShow, this, [this] { popoverDidShow(); });
    connect(popover, &KRPopover::didClose, this, [this] { popoverDidClose(); });
    m_popover = popover;
    return popover;
}

void KRDManageTemplates::showEditor(KRDCalendarItemEditorController* editor, QWidget* view, const QRect& rect, Qt::Edge edge)
{
    // m_editor is set before the popover shows, because popoverDidShow() looks there for the
    // editor that may now take the focus. makePopover() must have run, as m_popover is used
    // without a test.
    m_editor = editor;
    editor->setDelegate(this);
    m_popover->setContentViewController(editor);
    m_popover->setContentSize(editor->view()->sizeHint());
    m_popover->showRelativeToRect(rect, view, edge);
}

void KRDManageTemplates::showPopoverForCorvaneID(const QString& corvaneID, QWidget* view, const QRect& rect, Qt::Edge preferredEdge)
{
    // With an editor open, the request is stored and replayed by popoverDidClose(). A later
    // request replaces one still waiting, so only the last opens. The QPointer covers this object
    // being deleted before the replay.
    if (m_editor) {
        // Queued first: the close may finish before it returns.
        QPointer<KRDManageTemplates> self(this);
        m_editorClosedHandler = [self, corvaneID, view, rect, preferredEdge] {
            if (self)
                self->showPopoverForCorvaneID(corvaneID, view, rect, preferredEdge);
        };
        _closeEditorsIfNeeded();
        return;
    }
    makePopover();
    KRCalCalendarStore::defaultCalendarStore()->fetchObjectWithIDAndPerformBlock(
        CorvaneID::CorvaneIDFromString(corvaneID), [&](const objectstore::ObjectPtr& object, KRCalCalendarStore*) {
            // Both editors are made in template mode and refuse keyboard focus until
            // popoverDidShow() allows it. Events open at the right edge whatever edge was asked
            // for; tasks use the one passed in.
            if (auto event = std::dynamic_pointer_cast<KRCalEvent>(object)) {
                if (!KRDEventEditorController::EditorSupportsItem(event)) {
                    delete m_popover.data();
                    return;
                }
                auto* editor = new KRDEventEditorController(true);
                editor->refuseFirstResponder();
                editor->setupEditorWithEvent(event);
                showEditor(editor, view, rect, Qt::RightEdge);
            } else if (auto task = std::dynamic_pointer_cast<KRCalTask>(object)) {
                auto* editor = new KRDTaskEditorController(true);
                editor->refuseFirstResponder();
                editor->setupEditorWithTask(task);
                showEditor(editor, view, rect, preferredEdge);
            }
        });
}

void KRDManageTemplates::showPopoverForNewItemOfType(int type, QWidget* view, const QRect& rect, Qt::Edge preferredEdge,
                                                     double editorReferenceTime, bool useExactTime)
{
    // Same hand-over as for an existing template. The arguments are copied into the handler, so
    // the reference time is that of the request and not of the later opening.
    if (m_editor) {
        QPointer<KRDManageTemplates> self(this);
        m_editorClosedHandler = [=] {
            if (self)
                self->showPopoverForNewItemOfType(type, view, rect, preferredEdge, editorReferenceTime, useExactTime);
        };
        _closeEditorsIfNeeded();
        return;
    }
    makePopover();
    if (type == kEventSegment) {
        auto* editor = new KRDEventEditorController(true);
        editor->setupEditorWithNewEventWithReferenceTime(editorReferenceTime, useExactTime);
        showEditor(editor, view, rect, preferredEdge);
    } else if (type == kTaskSegment) {
        // A new task template takes no due date from the reference time.
        auto* editor = new KRDTaskEditorController(true);
        editor->setupEditorWithNewTaskWithReferenceTime(editorReferenceTime);
        showEditor(editor, view, rect, preferredEdge);
    }
}

void KRDManageTemplates::cancelEditor(KRDCalendarItemEditorController*)
{
    if (m_popover && m_popover->isShown())
        m_popover->closeNow();
}

// No editor or discarded changes let the popover close at once. A cancelled editor asks about its
// changes if needed. Otherwise closing saves, and a failed save returns false and keeps the
// popover open.
bool KRDManageTemplates::popoverShouldClose()
{
    if (!m_editor || m_editor->discardChanges())
        return true;
    if (m_editor->userCanceledEditor())
        return m_editor->confirmCancelChangesIfNecessary();
    return m_editor->saveEditorChanges();
}

void KRDManageTemplates::popoverDidShow()
{
    if (m_editor)
        m_editor->allowFirstResponder();
}

void KRDManageTemplates::popoverDidClose()
{
    // The popover lets go of the editor's view before the editor goes.
    if (m_popover)
        m_popover->deleteLater();
    // deleteLater() leaves the popover alive until the event loop runs, so the QPointer would not
    // be null yet and is cleared by hand. Deleting directly would destroy the popover inside its
    // own didClose signal.
    m_popover = nullptr;
    if (m_editor) {
        m_editor->editorDidClose();
        m_editor->deleteLater();
    }
    m_editor = nullptr;
    // Runs last, when m_editor is null; otherwise the replayed request would find an editor and
    // queue itself again. exchange() empties the member before the call, so a handler stored
    // during the replay is kept.
    if (auto handler = std::exchange(m_editorClosedHandler, {}))
        handler();
}

void KRDManageTemplates::_closeEditorsIfNeeded()
{
    if (m_popover && m_popover->isShown())
        m_popover->performClose();
}

const QString KRDManageTemplates::kTitleKey KR_CONSTANT_LEVEL(0) = QStringLiteral("title");
const QString KRDManageTemplates::kCorvaneIDKey KR_CONSTANT_LEVEL(0) = QStringLiteral("corvaneID");
