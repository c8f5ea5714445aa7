/*
 * Runs the popover of a calendar view controller and holds helpers that file item dictionaries by
 * key, read integer settings and open an item or jump to its day. A close passes through
 * shouldClose, where an editor may save or refuse; didClose follows on a later turn of the event
 * loop, frees the editor, tells the observer and starts the waiting request. Showing something
 * replaces the current popover pointer without closing the old popover, so callers close first and
 * queue what comes next.
 */
#include "views/calendar/ItemPopoverSlot.h"

#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "common/widgets/NavigationController.h"
#include "common/widgets/Popover.h"
#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"
#include "objectstore/ManagedObjectContext.h"
#include "store/KRCalCalendarStore.h"
#include "viewobjects/VQCalendarItem.h"
#include "views/focus/SummaryViewController.h"

#include <QWidget>

using objectstore::ObjectPtr;
using platform::TimeValue;

KRDItemPopoverSlot::KRDItemPopoverSlot(QObject* context) : m_context(context) {}

// The close check captures this slot and is not tied to m_context, so it is cleared by hand before
// the popover goes; no save runs here. The content is taken out first because m_editor, which owns
// an editor's controller, is destroyed only after this body.
KRDItemPopoverSlot::~KRDItemPopoverSlot()
{
    if (m_popover) {
        QObject::disconnect(m_popover, nullptr, m_context, nullptr);
        m_popover->setShouldClose({});
        m_popover->setContentViewController(nullptr);
        delete m_popover.data();
    }
}

bool KRDItemPopoverSlot::isSummaryShowing() const
{
    return m_popover && qobject_cast<KRDisplaySummaryViewController*>(m_popover->contentViewController()) != nullptr;
}

KRPopover* KRDItemPopoverSlot::makePopover(QWidget* view)
{
    auto* popover = new KRPopover(view ? view->window() : nullptr);
    popover->setBehavior(KRPopover::Behavior::Semitransient);
    popover->setShouldClose([this] { return shouldClose(); });
    QObject::connect(popover, &KRPopover::didShow, m_context, [this] { didShow(); });
    // Queued: a request made right after asking for the close is in the slot before the close
    // completes, as it would be after a close animation.
    QObject::connect(
        popover, &KRPopover::didClose, m_context,
        [this, closed = QPointer<KRPopover>(popover)] {
            // A dismissed summary is no longer current; its close still runs the waiting request.
            if (!m_popover || closed == m_popover)
                didClose();
            // Reached for a replaced popover too, whose close skips didClose and only frees the
            // popover itself. The QPointer covers one already deleted while the call was queued.
            if (closed)
                closed->deleteLater();
        },
        Qt::QueuedConnection);
    m_popover = popover;
    return popover;
}

// At most one of the two closes acts, as the popover holds an editor or a summary. If the editor
// refuses to close, the request stays and runs after a later close; with nothing open it likewise
// waits for the next popover's close.
void KRDItemPopoverSlot::closeAndQueue(std::function<void()> request)
{
    closeEditorIfNeeded();
    dismissSummary();
    m_closedHandler = std::move(request);
}

void KRDItemPopoverSlot::showSummary(const CorvaneIDPtr& id, const QRect& rect, QWidget* view)
{
    KRPopover* popover = makePopover(view);
    auto* summary = KRDisplaySummaryViewController::displaySummaryViewController(id, popover);
    popover->setContentViewController(summary);
    // Called by hand before the preferred size is read; the willClose connection below makes the
    // matching viewWillDisappear call.
    summary->viewWillAppear(false);
    popover->setContentSize(summary->preferredContentSize());
    // The popover may already be on screen, so it is resized as well: a 300 by 200 summary gives a
    // 302 by 202 window.
    QObject::connect(summary, &KRDisplaySummaryViewController::preferredContentSizeChanged, popover, [popover](QSize size) {
        popover->setContentSize(size);
        popover->resize(size + QSize(2, 2));
    });
    QObject::connect(popover, &KRPopover::willClose, summary, [summary] { summary->viewWillDisappear(false); });
    popover->showRelativeToRect(rect, view, calendarviews::kMaxXEdge);
    if (summary->textView())
        summary->textView()->setFocus();
}

void KRDItemPopoverSlot::showSummaryWhenFree(const CorvaneIDPtr& id, const QRect& rect, QWidget* view)
{
    if (isEditorShowing())
        return;
    if (isSummaryShowing()) {
        // The slot lives as long as its controller, and so does this request.
        closeAndQueue([this, id, rect, anchor = QPointer<QWidget>(view)] { showSummaryWhenFree(id, rect, anchor); });
        return;
    }
    showSummary(id, rect, view);
}

// Needs a non-null editor and no other one open, since assigning m_editor destroys the old one at
// once. The setup runs before the size is measured so that the filled fields count; a hint of 200
// by 100 becomes 280 by 100.
void KRDItemPopoverSlot::showEditor(std::unique_ptr<KRDItemEditor> editor, const std::function<void(KRDItemEditor&)>& setup,
                                    const QRect& rect, QWidget* view, Qt::Edge edge, std::function<void()> onCancel)
{
    KRPopover* popover = makePopover(view);
    m_editor = std::move(editor);
    m_editor->cancelEditor = std::move(onCancel);
    QTViewController* content = m_editor->viewController();
    content->view();
    popover->setContentViewController(content);
    setup(*m_editor);
    popover->setContentSize(content->view()->sizeHint().expandedTo(QSize(280, 80)));
    popover->showRelativeToRect(rect, view, edge);
}

void KRDItemPopoverSlot::dismissSummary()
{
    if (!isSummaryShowing())
        return;
    QPointer<KRPopover> popover = m_popover;
    // Cleared before the close so that the summary stops counting as showing at once; the queued
    // handler accepts a null current popover and still runs didClose.
    m_popover = nullptr;
    popover->performClose();
}

void KRDItemPopoverSlot::closeEditorIfNeeded()
{
    if (isEditorShowing() && m_popover)
        m_popover->performClose();
}

void KRDItemPopoverSlot::cancelEditor(QTNavigationController* navigation)
{
    // With two controllers on the stack the top one is popped and the popover stays; a lone root
    // cannot be popped, so the popover closes.
    if (navigation && navigation->viewControllers().size() > 1) {
        navigation->popViewControllerAnimated(true);
        return;
    }
    if (m_popover)
        m_popover->closeNow();
}

// Without an editor, or once it is discarding, the close goes ahead unsaved. After a cancel key
// the user may refuse; if not, saveEditorChanges is still called and relies on the editor to skip
// the write.
bool KRDItemPopoverSlot::shouldClose()
{
    if (!m_editor || m_editor->discardChanges())
        return true;
    if (m_editor->userCanceledEditor() && !m_editor->confirmCancelChangesIfNecessary())
        return false;
    return m_editor->saveEditorChanges();
}

void KRDItemPopoverSlot::didShow()
{
    if (m_editor)
        m_editor->allowFirstResponder();
}

void KRDItemPopoverSlot::didClose()
{
    if (m_editor) {
        m_editor->cancelEditor = nullptr;
        m_editor->removeAllSubEditors();
    }
    if (m_popover) {
        // The popover lets go of the controller before m_editor.reset() destroys it.
        m_popover->setContentViewController(nullptr);
        m_popover = nullptr;
    }
    m_editor.reset();
    if (m_didCloseObserver)
        m_didCloseObserver();
    // Moved out before the call, because the request may queue another one, which would otherwise
    // replace the function while it runs.
    if (auto handler = std::exchange(m_closedHandler, nullptr))
        handler();
}

namespace calendarviews {

QString KeyTexts::textFor(const CorvaneID& id)
{
    const objectstore::ObjectID& objectID = id.managedObjectID();
    // An identifier with further parts has a text that the object ID alone does not determine, so
    // caching it under that ID could return the wrong key.
    const bool byObjectIDAlone = !objectID.isNull() && id.safeIdentifier().isNull() && id.projectCalendarID().isNull();
    if (!byObjectIDAlone)
        return id.stringValue();
    if (const auto used = m_used.constFind(objectID); used != m_used.cend())
        return *used;
    const auto kept = m_kept.constFind(objectID);
    const QString text = kept != m_kept.cend() ? *kept : id.stringValue();
    m_used.insert(objectID, text);
    return text;
}

// A text survives only if the last load asked for it. If load 1 uses A and load 2 only B, the
// start of load 3 keeps B, and A is built anew when next needed.
void KeyTexts::beginLoad()
{
    // A load whose fetches never delivered used nothing: the texts before it stay.
    if (m_used.isEmpty())
        return;
    m_kept = std::exchange(m_used, {});
    // A load mostly shows what the last one did: room for as many texts, so filling grows nothing.
    m_used.reserve(m_kept.size());
}

namespace {

// The entry under `key`, or null.
const QVariant* entryOf(const QVariantMap& d, const QString& key)
{
    const auto it = d.constFind(key);
    return it == d.cend() ? nullptr : &*it;
}
const QVariant* entryOf(const VQItemDictionary& d, const QString& key) { return d.find(key); }

// Dictionary: QVariantMap or VQItemDictionary (both read and insert by key).
template <class Dictionary, class Builder>
QHash<QString, Dictionary> fileDictionariesOf(const objectstore::ObjectList& items, const Builder& build, const DictionaryBuilder& viewSpecific,
                                              KeysByItem* keysByItem, KeyTexts* texts)
{
    // Two passes over the items, building and then filing: each pass's code (the builders' reads of
    // the model, the filing's key texts and hashes) stays in the instruction cache for the whole
    // pass instead of the two taking turns on every item.
    std::vector<std::pair<const ObjectPtr*, Dictionary>> built;
    built.reserve(items.size());
    for (const ObjectPtr& item : items)
        if (item && item->managedObjectContext())
            if (std::optional<Dictionary> dictionary = build(item))
                built.emplace_back(&item, std::move(*dictionary));
    QHash<QString, Dictionary> out;
    out.reserve(qsizetype(built.size()));
    for (auto& [itemRef, builtDictionary] : built) {
        const ObjectPtr& item = *itemRef;
        Dictionary* dictionary = &builtDictionary;
        // Read in place: no copy of the entry or of the identifier it holds.
        const QVariant* idValue = entryOf(*dictionary, vqkeys::corvaneID);
        // The type is checked before the cast because constData() is untyped. The pointer reaches
        // into the dictionary, so the key is made before the inserts below can change that entry.
        const CorvaneID* id = idValue && idValue->metaType() == QMetaType::fromType<CorvaneIDPtr>()
                                  ? static_cast<const CorvaneIDPtr*>(idValue->constData())->get()
                                  : nullptr;
        // An entry that is no CorvaneIDPtr is read as text, so "abc" files under "abc"; a missing
        // entry gives an empty key and the item is skipped.
        QString key = !id ? (idValue ? idValue->toString() : QString()) : texts ? texts->textFor(*id) : id->stringValue();
        if (key.isEmpty())
            continue;
        if (const auto extra = viewSpecific(item))
            for (auto it = extra->cbegin(); it != extra->cend(); ++it)
                dictionary->insert(it.key(), it.value());
        // Must precede the move of key below. Two items with the same key both get an entry here,
        // while the later dictionary replaces the earlier one in the result.
        if (keysByItem)
            keysByItem->insert(item.get(), key);
        // emplace moves the dictionary in; insert takes it by const reference and copies every entry.
        out.emplace(std::move(key), std::move(*dictionary));
    }
    return out;
}

} // namespace

QHash<QString, QVariantMap> fileDictionaries(const objectstore::ObjectList& items, const DictionaryBuilder& build,
                                             const DictionaryBuilder& viewSpecific, KeysByItem* keysByItem, KeyTexts* texts)
{
    return fileDictionariesOf<QVariantMap>(items, build, viewSpecific, keysByItem, texts);
}

QHash<QString, VQItemDictionary> fileFlatDictionaries(const objectstore::ObjectList& items, const FlatDictionaryBuilder& build,
                                                      const DictionaryBuilder& viewSpecific, KeysByItem* keysByItem, KeyTexts* texts)
{
    return fileDictionariesOf<VQItemDictionary>(items, build, viewSpecific, keysByItem, texts);
}

qint64 integerSetting(const QString& key, qint64 fallback)
{
    const QVariant value = KRDefaultKeys::sharedGroupDefaults().objectForKey(key);
    if (!value.isValid() || value.isNull())
        return fallback;
    bool ok = false;
    // Text that parses is accepted: "12" reads as 12, while "abc" is logged and gives the
    // fallback.
    const qint64 n = value.toLongLong(&ok);
    if (!ok || value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QVariantMap) {
        KR_LOG_WARN(QStringLiteral("The setting %1 is not a number (%2); using %3").arg(key, QString::fromLatin1(value.typeName())).arg(fallback));
        return fallback;
    }
    return n;
}

std::optional<TimeValue> dateForOpening(const ObjectPtr& item, bool tasksShown)
{
    if (auto event = std::dynamic_pointer_cast<KRCalEvent>(item))
        return platform::isNoDate(event->occurrenceDate()) ? std::nullopt : std::optional<TimeValue>(event->occurrenceDate());
    auto task = std::dynamic_pointer_cast<KRCalTask>(item);
    if (!task || !tasksShown)
        return std::nullopt;
    if (!platform::isNoDate(task->dueTime()))
        return task->dueTime();
    // A due date has already won by here. With only a start date, style 1 returns it, while 0 or a
    // missing setting returns none.
    if (integerSetting(KRDefaultKeys::KRTasksShowInCalendarStyle, 0) != 0 && !platform::isNoDate(task->startTime()))
        return task->startTime();
    return std::nullopt;
}

// For an item on day 20 and a view of days 1 to 7, the first call stores the identifier and jumps
// to 20. The caller then calls again with retrying set, which opens the item or gives up. Clearing
// pending is left to the caller.
void openItemOrJumpToIt(const CorvaneIDPtr& id, bool tasksShown, const std::function<bool(platform::TimeValue)>& inView,
                        bool retrying, CorvaneIDPtr& pending, const std::function<void(const CorvaneIDPtr&)>& open,
                        const std::function<void(platform::TimeValue)>& jump)
{
    if (!id)
        return;
    std::optional<platform::TimeValue> date;
    KRCalCalendarStore::defaultCalendarStore()->fetchObjectWithIDAndPerformBlock(
        id, [&](const objectstore::ObjectPtr& item, KRCalCalendarStore*) { date = item ? dateForOpening(item, tasksShown) : std::nullopt; });
    if (!date)
        return;
    if (inView(*date)) {
        open(id);
        return;
    }
    if (retrying) {
        KR_LOG_WARN(QStringLiteral("Not opening %1: its date is still outside the view after the jump").arg(id->stringValue()));
        return;
    }
    // Stored before the jump, so a jump that loads at once already finds it.
    pending = id;
    jump(*date);
}

} // namespace calendarviews
