/*
 * Hands out item editors from a replaceable factory and supplies a title-only editor for when the
 * factory is empty or makes nothing. A setup call records the reference time, the original title
 * and, for an existing item, its identifier, loading the view on first use. On closing, the text
 * is compared with that title: unchanged, discarded or cancelled edits write nothing, others
 * insert or rename an item in the default store. Setup has to come before saving, since the
 * recorded identifier decides between the two.
 */
#include "views/calendar/ItemEditorHook.h"
#include "platform/StaticInit.h"

#include "common/date/DateFormatterCache.h"
#include "common/logging/KRLog.h"
#include "common/widgets/Popover.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalItem.h"
#include "model/KRCalTask.h"
#include "store/KRCalCalendarStore.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A function-local static is built on first use, so a factory registered during static
// initialisation of another file cannot reach it too early.
KRDItemEditorFactory& factorySlot()
{
    static KRDItemEditorFactory factory;
    return factory;
}

} // namespace

namespace KRDItemEditors {

void setFactory(KRDItemEditorFactory factory) { factorySlot() = std::move(factory); }

std::unique_ptr<KRDItemEditor> makeEditor(KRDItemEditorKind kind)
{
    if (const auto& factory = factorySlot())
        if (auto editor = factory(kind))
            return editor;
    return std::make_unique<KRDStandInItemEditor>(kind);
}

} // namespace KRDItemEditors

KRDStandInItemEditor::KRDStandInItemEditor(KRDItemEditorKind kind, QObject* parent) : QTViewController(parent), m_kind(kind) {}

KRDStandInItemEditor::~KRDStandInItemEditor() = default;

// m_title and m_when are null until this runs; the view owns both widgets, so they must not be
// deleted separately.
QWidget* KRDStandInItemEditor::loadView()
{
    auto* view = new QWidget;
    view->setAccessibleName(m_kind == KRDItemEditorKind::Event ? tr("Event editor") : tr("Task editor"));
    auto* layout = new QVBoxLayout(view);
    m_title = new QLineEdit(view);
    m_title->setAccessibleName(tr("Title"));
    m_title->setPlaceholderText(m_kind == KRDItemEditorKind::Event ? tr("New Event") : tr("New Task"));
    m_when = new QLabel(view);
    m_when->setAccessibleName(m_kind == KRDItemEditorKind::Event ? tr("Starts") : tr("Due"));
    layout->addWidget(m_title);
    layout->addWidget(m_when);
    // Return closes through the popover, which saves.
    QObject::connect(m_title, &QLineEdit::returnPressed, this, [this] {
        if (auto* popover = qobject_cast<KRPopover*>(m_title->window()))
            popover->performClose();
    });
    return view;
}

QLineEdit* KRDStandInItemEditor::titleField()
{
    view();
    return m_title;
}

// Compares the raw text, so "Lunch" turned into "Lunch " counts as a change; before the view is
// loaded there is none.
bool KRDStandInItemEditor::hasChanges() const { return m_title && m_title->text() != m_originalTitle; }

void KRDStandInItemEditor::setupEditorWithNewEvent(platform::TimeValue referenceTime, bool useExactTime)
{
    m_item.reset();
    m_referenceTime = referenceTime;
    m_endTime = platform::noDateTime;
    m_allDay = false;
    m_exactTime = useExactTime;
    m_originalTitle.clear();
    // Loads the view if needed, which also creates m_when for the line below.
    titleField()->clear();
    m_when->setText(KRDateFormatterCacheController::sharedController().formatterForType(6)->stringFromTime(referenceTime));
}

void KRDStandInItemEditor::setupEditorWithNewEventValues(const KRDNewEventValues& values)
{
    // Runs first because it resets the end and the all-day flag; after the assignments below it
    // would wipe them.
    setupEditorWithNewEvent(values.start, true);
    // An end before the start is no end: the default length applies.
    if (!platform::isNoDate(values.end) && values.end > values.start)
        m_endTime = values.end;
    m_allDay = values.allDay;
}

void KRDStandInItemEditor::setupEditorWithNewTask(platform::TimeValue referenceTime)
{
    // The exact-time flag has no effect here: only the event branch of saving reads it.
    setupEditorWithNewEvent(referenceTime, true);
}

bool KRDStandInItemEditor::setupEditorWithItem(const CorvaneIDPtr& id)
{
    objectstore::ObjectPtr item;
    // The block fills a local by reference that is read right after, so it must run before the
    // fetch returns. A null or unknown identifier gives false with the editor's state untouched.
    if (id)
        KRCalCalendarStore::defaultCalendarStore()->fetchObjectWithIDAndPerformBlock(
            id, [&](const objectstore::ObjectPtr& o, KRCalCalendarStore*) { item = o; });
    auto calendarItem = std::dynamic_pointer_cast<KRCalCalendarItemProtocol>(item);
    if (!calendarItem)
        return false;
    m_item = id;
    m_originalTitle = calendarItem->title();
    titleField()->setText(m_originalTitle);
    m_referenceTime = calendarItem->startTime();
    m_when->setText(KRDateFormatterCacheController::sharedController().formatterForType(6)->stringFromTime(m_referenceTime));
    return true;
}

bool KRDStandInItemEditor::userCanceledEditor() const
{
    auto* popover = m_title ? qobject_cast<KRPopover*>(m_title->window()) : nullptr;
    return popover && popover->closingByCancelKey();
}

bool KRDStandInItemEditor::confirmCancelChangesIfNecessary()
{
    if (hasChanges()) {
        QMessageBox question(QMessageBox::Warning, tr("Discard changes?"), kDiscardQuestion, QMessageBox::NoButton,
                             m_title->window());
        question.setWindowModality(Qt::WindowModal);
        QPushButton* discard = question.addButton(tr("Discard"), QMessageBox::DestructiveRole);
        QPushButton* keep = question.addButton(tr("Keep Editing"), QMessageBox::RejectRole);
        question.setDefaultButton(keep);
        question.exec();
        if (question.clickedButton() != discard)
            return false;
    }
    // Set even when there was nothing to ask about, so the save that follows in the close check
    // returns early without writing.
    m_discard = true;
    return true;
}

bool KRDStandInItemEditor::saveEditorChanges()
{
    if (m_discard || userCanceledEditor() || !hasChanges())
        return true;
    // Spaces alone trim to nothing: a new item is then not inserted, while an existing one gets
    // the empty title.
    const QString title = m_title->text().trimmed();
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    if (m_item) {
        // Stays false when the item is missing, is no calendar item or fails to save, so one
        // warning covers all three.
        bool found = false;
        store->fetchObjectWithIDAndPerformBlock(m_item, [&](const objectstore::ObjectPtr& o, KRCalCalendarStore* s) {
            if (auto item = std::dynamic_pointer_cast<KRCalCalendarItemProtocol>(o)) {
                item->setTitle(title);
                found = !s->saveChanges().isError();
            }
        });
        if (!found)
            KR_LOG_WARN(QStringLiteral("The edited item %1 is gone or could not be saved").arg(m_item->stringValue()));
    } else if (!title.isEmpty()) {
        if (m_kind == KRDItemEditorKind::Event) {
            if (auto event = KRCalEvent::eventWithDefaults(nullptr, m_referenceTime, m_exactTime, store)) {
                event->setTitle(title);
                event->setIsAllDay(m_allDay);
                if (!platform::isNoDate(m_endTime))
                    event->setEndDate(m_endTime);
            }
        } else if (auto task = KRCalTask::taskWithDefaultsUsingStore(store)) {
            task->setTitle(title);
            task->setDueTime(m_referenceTime);
        }
        if (const auto error = store->saveChanges(); error.isError())
            KR_LOG_ERROR(QStringLiteral("The new item could not be saved: %1").arg(error.message));
    }
    // The field's text becomes the new baseline: m_item stays null for a new item, so a second
    // call would insert it again if hasChanges still answered true.
    m_originalTitle = m_title->text();
    return true;
}

void KRDStandInItemEditor::allowFirstResponder()
{
    if (m_title && m_title->text().isEmpty())
        m_title->setFocus();
}

const QString KRDStandInItemEditor::kDiscardQuestion KR_CONSTANT_LEVEL(0) = QStringLiteral("Discard changes?");
