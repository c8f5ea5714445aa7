#pragma once
// The one popover of a calendar view controller, holding an item editor or an item summary,
// never both, with one slot for a request made while it is open: the open popover is closed
// first (an editor through shouldClose, which saves) and the request runs once that close has
// completed; the latest request wins. The close of a popover that is no longer the current one is
// ignored, so it cannot tear down its successor's editor. Also the item-dictionary and setting
// helpers the calendar view controllers share.
//
// Thread rules: main thread.
#include "objectstore/Forward.h"
#include "objectstore/ObjectID.h"
#include "platform/time/TimeValue.h"
#include "store/CorvaneID.h"
#include "viewobjects/VQCalendarItem.h"
#include "views/calendar/ItemEditorHook.h"

#include <QHash>
#include <QPointer>
#include <QRect>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class KRPopover;
class QTNavigationController;
class QWidget;

class KRDItemPopoverSlot {
public:
    // Popover signals are delivered to `context` (the owning controller).
    explicit KRDItemPopoverSlot(QObject* context);
    ~KRDItemPopoverSlot();
    KRDItemPopoverSlot(const KRDItemPopoverSlot&) = delete;
    KRDItemPopoverSlot& operator=(const KRDItemPopoverSlot&) = delete;

    KRPopover* popover() const { return m_popover; }
    KRDItemEditor* editor() const { return m_editor.get(); }
    bool isEditorShowing() const { return m_editor != nullptr; }
    bool isSummaryShowing() const;
    bool isShowingAnything() const { return isEditorShowing() || isSummaryShowing(); }
    bool hasQueuedRequest() const { return bool(m_closedHandler); }
    // Told after every close, before a queued request runs.
    void setDidCloseObserver(std::function<void()> observer) { m_didCloseObserver = std::move(observer); }

    // Closes what is open and keeps the request for when the close has completed.
    void closeAndQueue(std::function<void()> request);
    // A summary popover at the rectangle's maximum-x edge.
    void showSummary(const CorvaneIDPtr& id, const QRect& rect, QWidget* view);
    // The same unless an editor is open (then nothing); a summary already up is closed first
    // and this one waits for its close.
    void showSummaryWhenFree(const CorvaneIDPtr& id, const QRect& rect, QWidget* view);
    // Loads the editor's view, lets `setup` fill it, then shows it; `onCancel` is what the editor
    // calls when it asks to be closed.
    void showEditor(std::unique_ptr<KRDItemEditor> editor, const std::function<void(KRDItemEditor&)>& setup, const QRect& rect,
                    QWidget* view, Qt::Edge edge, std::function<void()> onCancel);
    void dismissSummary();
    // Asks an open editor's popover to close (the save check runs).
    void closeEditorIfNeeded();
    // Pops the navigation stack when the editor was pushed on one, else closes without asking.
    void cancelEditor(QTNavigationController* navigation);

    // The popover's delegate.
    bool shouldClose();
    void didShow();
    void didClose();

private:
    KRPopover* makePopover(QWidget* view);

    QObject* m_context; // not owned
    QPointer<KRPopover> m_popover;
    std::unique_ptr<KRDItemEditor> m_editor;
    std::function<void()> m_closedHandler;
    std::function<void()> m_didCloseObserver;
};

namespace calendarviews {

// Popover edges of the item requests: minimum y (below the anchor on screen) and maximum x.
constexpr Qt::Edge kMinYEdge = Qt::BottomEdge;
constexpr Qt::Edge kMaxXEdge = Qt::RightEdge;

using DictionaryBuilder = std::function<std::optional<QVariantMap>(const objectstore::ObjectPtr&)>;
// Item dictionaries by CorvaneID text, with the view's own entries merged in; items without a
// dictionary (no context, an event without a calendar) are skipped. `keysByItem`, when given,
// receives each filed item's key, so callers filing the same items by day need not build it again.
using KeysByItem = QHash<const objectstore::ManagedObject*, QString>;

// The key texts of items named by their object ID alone, kept from one full load to the next: such
// a text depends on nothing but the ID, and building it (the ID's URI and a join) costs about a
// fifth of a task's dictionary. Other identifiers are built each time. Main thread.
class KeyTexts {
public:
    QString textFor(const CorvaneID& id);
    // A full load starts: the texts used since the last one are kept, older ones go.
    void beginLoad();

private:
    QHash<objectstore::ObjectID, QString> m_kept; // the previous load's
    QHash<objectstore::ObjectID, QString> m_used; // this load's, found or made
};

// `texts`, when given, serves the keys of items named by their object ID alone.
QHash<QString, QVariantMap> fileDictionaries(const objectstore::ObjectList& items, const DictionaryBuilder& build,
                                             const DictionaryBuilder& viewSpecific, KeysByItem* keysByItem = nullptr,
                                             KeyTexts* texts = nullptr);
// The same, keeping the dictionaries flat (the view's own entries inserted in key order).
using FlatDictionaryBuilder = std::function<std::optional<VQItemDictionary>(const objectstore::ObjectPtr&)>;
QHash<QString, VQItemDictionary> fileFlatDictionaries(const objectstore::ObjectList& items, const FlatDictionaryBuilder& build,
                                                      const DictionaryBuilder& viewSpecific, KeysByItem* keysByItem = nullptr,
                                                      KeyTexts* texts = nullptr);
// An integer setting; a value of another kind is logged and read as the fallback.
qint64 integerSetting(const QString& key, qint64 fallback);
// The day an item opens on: an event's start, a task's due date (only when tasks are shown),
// else its start unless KRTasksShowInCalendarStyle is 0; none otherwise.
std::optional<platform::TimeValue> dateForOpening(const objectstore::ObjectPtr& item, bool tasksShown);

// Opens a stored item when its day is in view, else remembers it in `pending` and jumps to that
// day; `retrying` is the open after such a jump, which gives up with a log line rather than jump
// again (a view whose range never takes the date in would jump without end).
void openItemOrJumpToIt(const CorvaneIDPtr& id, bool tasksShown, const std::function<bool(platform::TimeValue)>& inView,
                        bool retrying, CorvaneIDPtr& pending, const std::function<void(const CorvaneIDPtr&)>& open,
                        const std::function<void(platform::TimeValue)>& jump);

} // namespace calendarviews
