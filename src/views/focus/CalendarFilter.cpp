/*
 * Fills an outline of check boxes from the calendar store and turns its check marks into filters
 * of identifiers. The builders make plain branches and leaves; the controller keeps them in
 * m_branches, which holds the real check state, and rebuildOutline creates the boxes from it. A
 * click writes the box's state to its leaf, syncChecks carries leaf states back to the boxes, and
 * the callback for the current mode then lets the owner read the new filter. Calendar and tag mode
 * share the one set of leaves, so a filter can be restored only after its mode has loaded. Store
 * notices start a background build whose result replaces the leaves on the main thread if the
 * content differs.
 */
#include "views/focus/CalendarFilter.h"
#include "platform/StaticInit.h"
#include "views/focus/FilterMenus.h"
#include "views/focus/TaskRow.h"

#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/GoneRows.h"
#include "model/KRCalCalendar.h"
#include "model/KRModelSupport.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "platform/dispatch/Dispatch.h"
#include "store/KRCalCalendarStore.h"
#include "sync/core/SubscribedCalendars.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QPushButton>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The same key is read when leaves are built and observed for changes, so the bold mark and its
// updates follow one setting.
const QString& kDefaultCalendarKey = KRDefaultKeys::KRDefaultCalendarID_URL;
constexpr int kEntryFontSize = 12;

bool listContains(const QList<CorvaneIDPtr>& list, const CorvaneIDPtr& id)
{
    return std::any_of(list.begin(), list.end(), [&](const CorvaneIDPtr& x) { return corvaneIDsEqual(x, id); });
}

// The list must hold a value, since it is dereferenced unchecked; stateSavingInfo tests that
// first. Null identifiers are left out.
QStringList idStrings(const CalendarFilterList& list)
{
    QStringList out;
    for (const auto& id : *list)
        if (id)
            out << id->stringValue();
    return out;
}

CalendarFilterList idsFromVariant(const QVariant& value)
{
    // The type is tested because QVariant would turn a plain string into a list of one entry. A
    // stored empty list passes and stays an empty list, distinct from nullopt.
    if (!value.isValid() || (value.typeId() != QMetaType::QStringList && value.typeId() != QMetaType::QVariantList))
        return std::nullopt; // absent or of another kind
    QList<CorvaneIDPtr> ids;
    for (const QString& s : value.toStringList())
        ids << CorvaneID::CorvaneIDFromString(s);
    return ids;
}

// Copies what the outline and its menus need into plain values, so a leaf can travel from the
// store's queue to the main thread without the managed object.
CalendarLeaf leafForCalendar(const KRCalCalendar& calendar, const QString& defaultURI)
{
    CalendarLeaf leaf;
    leaf.corvaneID = CorvaneID::CorvaneIDFromObject(std::const_pointer_cast<objectstore::ManagedObject>(calendar.shared_from_this()));
    leaf.title = calendar.title();
    leaf.icon = calendar.icon();
    leaf.color = calendar.color();
    // With no default calendar set the URI is empty, and the first test keeps a calendar from
    // being marked by matching an empty string.
    leaf.isDefault = !defaultURI.isEmpty() && calendar.uriRepresentation().toString() == defaultURI;
    leaf.preventDefault = calendar.readOnly();
    // Deletion is barred only for a read-only KRCalCalendarEK. Another read-only calendar, such as
    // a subscription, cannot become the default but keeps preventDeletion false.
    if (dynamic_cast<const KRCalCalendarEK*>(&calendar))
        leaf.preventDeletion = calendar.readOnly();
    auto shared = std::const_pointer_cast<KRCalCalendar>(std::static_pointer_cast<const KRCalCalendar>(calendar.shared_from_this()));
    leaf.canBeRefreshed = synccore::isFeedSubscription(shared) || synccore::isWebServiceSubscription(shared);
    return leaf;
}

} // namespace

// ---- values ----

bool CalendarLeaf::allPropertiesMatch(const CalendarLeaf& o) const
{
    // The default mark and the permission flags are not compared, so a refresh that finds only
    // those changed leaves the outline alone. The default mark has its own path through
    // updateListToReflectNewDefaultCalendar.
    return corvaneIDsEqual(corvaneID, o.corvaneID) && title == o.title && icon == o.icon && color == o.color
        && objectType == o.objectType;
}

bool FilterBranch::allPropertiesMatch(const FilterBranch& o) const
{
    // The sizes are compared first because std::equal with three iterators would read past the end
    // of a shorter second list. Children are compared in order, so a mere reordering counts as a
    // change.
    return title == o.title && children.size() == o.children.size()
        && std::equal(children.begin(), children.end(), o.children.begin(),
                      [](const CalendarLeaf& a, const CalendarLeaf& b) { return a.allPropertiesMatch(b); });
}

namespace {
const QString kSystemGroupSuffix = QStringLiteral(" - ");

// The desktop's calendars come grouped as "<source> - ": the header names the source alone, and
// one without a name of its own (or only the generic one) reads as the system's, apart from
// the helper's own "CALENDARS".
QString branchTitle(const QString& group)
{
    // Untranslated, "Work" gives "WORK" and a blank group gives "CALENDARS". "Work - " loses its
    // three-character suffix and gives "WORK" too, while " - " and "Calendars - " both give
    // "SYSTEM CALENDARS".
    const QString generic = krmodel::localized(QStringLiteral("Calendars"));
    if (!group.endsWith(kSystemGroupSuffix))
        return group.trimmed().isEmpty() ? generic.toUpper() : group.toUpper();
    const QString source = group.chopped(kSystemGroupSuffix.size()).trimmed();
    if (source.isEmpty() || source.compare(generic, Qt::CaseInsensitive) == 0)
        return krmodel::localized(QStringLiteral("System Calendars")).toUpper();
    return source.toUpper();
}
} // namespace

FilterBranchList calendarBranchesFromStore(KRModelStore* store)
{
    // Read once per build, so all leaves of one build are compared with the same default.
    const QString defaultURI = KRDefaultKeys::sharedGroupDefaults().objectForKey(kDefaultCalendarKey).toString();
    FilterBranchList branches;
    for (const auto& [group, calendars] : KRCalCalendar::AllCalendarsGroupedBySyncAccountUsingStore(store)) {
        // The reference stays valid only until the next emplace_back, which may move the vector's
        // storage; it must not be kept beyond this pass of the loop.
        FilterBranch& branch = branches.emplace_back();
        branch.title = branchTitle(group);
        for (const auto& c : calendars) {
            auto calendar = std::dynamic_pointer_cast<KRCalCalendar>(c);
            if (!calendar)
                continue;
            // Another writer may have deleted what the leaf reads (a subscription's records).
            const auto leaf = krmodel::leftOutIfGone(QStringLiteral("Calendar filter"), *calendar,
                                                     [&] { return std::optional<CalendarLeaf>(leafForCalendar(*calendar, defaultURI)); });
            if (leaf)
                branch.children.push_back(*leaf);
        }
    }
    // Has to come before the sort, whose comparison calls front() on the children of both
    // branches. Groups whose calendars were all skipped vanish here.
    std::erase_if(branches, [](const FilterBranch& b) { return b.children.empty(); });
    // System-calendar groups last; the rest by their first calendar's title.
    std::stable_sort(branches.begin(), branches.end(), [](const FilterBranch& a, const FilterBranch& b) {
        // A missing identifier counts as not belonging to the system, so such a branch sorts with
        // the first part.
        const bool aSystem = a.children.front().corvaneID && a.children.front().corvaneID->isIDForEKObject();
        const bool bSystem = b.children.front().corvaneID && b.children.front().corvaneID->isIDForEKObject();
        if (aSystem != bSystem)
            return !aSystem;
        // A plain, case-sensitive comparison, unlike the locale-aware one for tags: "Zoo" comes
        // before "alpha". The branch's own title plays no part.
        return a.children.front().title < b.children.front().title;
    });
    return branches;
}

// Returns exactly one branch, even with no tags to show, so tag mode keeps its header where
// calendar mode would drop an empty group.
FilterBranchList tagBranchesFromStore(KRModelStore* store)
{
    FilterBranch branch;
    branch.title = krmodel::localized(QStringLiteral("TAGS"));
    const auto noTag = KRTag::NoTagUsingStore(store);
    std::vector<std::shared_ptr<KRTag>> tags;
    for (const auto& o : store->objectsForFetchRequest(objectstore::FetchRequest(QStringLiteral("KRTag"))))
        if (auto tag = std::dynamic_pointer_cast<KRTag>(o))
            tags.push_back(tag);
    // Titles are lowered first so that case does not affect the order; the stable sort leaves tags
    // with equal titles as fetched.
    std::stable_sort(tags.begin(), tags.end(),
                     [](const auto& a, const auto& b) { return QString::localeAwareCompare(a->title().toLower(), b->title().toLower()) < 0; });
    // Icon and permission flags keep their defaults: a tag leaf has no icon, is never the default
    // and starts checked.
    const auto addTag = [&](const KRTag& tag) {
        CalendarLeaf leaf;
        leaf.corvaneID = CorvaneID::CorvaneIDFromObject(std::const_pointer_cast<objectstore::ManagedObject>(tag.shared_from_this()));
        leaf.title = tag.title();
        leaf.color = tag.color();
        leaf.objectType = CalendarLeaf::Kind::Tag;
        branch.children.push_back(leaf);
    };
    // "No Tag" first and once: the fetch of all tags returns it too.
    if (noTag)
        addTag(*noTag);
    for (const auto& tag : tags)
        if (!noTag || !tag->isObjectIDEqualTo(noTag.get()))
            addTag(*tag);
    return {branch};
}

// ---- check box ----

CalendarFilterCheckbox::CalendarFilterCheckbox(const QString& title, QWidget* parent) : QCheckBox(parent), m_title(title)
{
    // The tooltip carries the whole title, which the label may show cut short.
    setToolTip(title);
    fitTitle();
}

QSize CalendarFilterCheckbox::minimumSizeHint() const
{
    // Narrow enough for the indicator and an ellipsis: the title gives way, not the sheet.
    QSize size = QCheckBox::minimumSizeHint();
    // An indicator of 16 pixels and an ellipsis of 10 would give 16 + 3 * 10 = 46, whatever the
    // title's length. The height stays the one Qt computed.
    size.setWidth(style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) + fontMetrics().horizontalAdvance(QChar(0x2026)) * 3);
    return size;
}

void CalendarFilterCheckbox::resizeEvent(QResizeEvent* event)
{
    QCheckBox::resizeEvent(event);
    fitTitle();
}

// The outline sets font and style sheet after constructing the box, and both alter the metrics the
// cut was measured with, so the title is fitted again.
void CalendarFilterCheckbox::changeEvent(QEvent* event)
{
    QCheckBox::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitTitle();
}

void CalendarFilterCheckbox::fitTitle()
{
    // Example: a width of 120 with a 16 pixel indicator and a spacing of 6 leaves 120 - 16 - 6 - 4
    // = 94 pixels for text.
    const int room = width() - style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this)
                     - style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, this) - 4;
    // Before the first layout the whole title; the doubled "&" is drawn as one.
    const QString shown = testAttribute(Qt::WA_Resized) && room > 0 ? fontMetrics().elidedText(m_title, Qt::ElideRight, room) : m_title;
    // Escaping comes after the cut, so the extra "&" is not measured as drawn text. "R&D" is
    // fitted as three characters and set as "R&&D".
    QString escaped = shown;
    escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
    // setText asks the layout for new geometry. Skipping it when nothing changed keeps a resize
    // from setting off another layout pass for the same text.
    if (text() != escaped)
        setText(escaped);
}

void CalendarFilterCheckbox::mouseReleaseEvent(QMouseEvent* event)
{
    // Stored before the base call because Qt emits clicked from inside it, and the controller's
    // handler reads clickModifiers() at that moment.
    m_modifiers = event->modifiers();
    QCheckBox::mouseReleaseEvent(event);
}

void CalendarFilterCheckbox::keyPressEvent(QKeyEvent* event)
{
    // For the Space key Qt emits clicked on release, so the modifiers held at the press are the
    // ones the handler will read.
    m_modifiers = event->modifiers();
    QCheckBox::keyPressEvent(event);
}

// ---- controller ----

KRDCalendarFilterController::KRDCalendarFilterController(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(krmodel::localized(QStringLiteral("Filter")));
    m_outline = new QTreeWidget(this);
    m_outline->setHeaderHidden(true);
    m_outline->setAccessibleName(krmodel::localized(QStringLiteral("Calendar Filter")));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_outline);
    m_menus = new KRDCalendarFilterMenus(*this);
    m_outline->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_outline, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) { showContextMenu(pos); });
    m_outline->setAcceptDrops(true);
    // Drag events of a scroll area arrive at its viewport, which is why the event filter is
    // installed there and not on the tree itself.
    m_outline->viewport()->setAcceptDrops(true);
    m_outline->viewport()->installEventFilter(this);

    // The bar of the modal interface, the last subview: hidden unless presented modally.
    m_modalBar = new QWidget(this);
    auto* barLayout = new QHBoxLayout(m_modalBar);
    barLayout->addStretch();
    auto* done = new QPushButton(krmodel::localized(QStringLiteral("Done")), m_modalBar);
    done->setAccessibleName(krmodel::localized(QStringLiteral("Done")));
    connect(done, &QPushButton::clicked, this, [this] {
        if (dismissPresented)
            dismissPresented();
    });
    barLayout->addWidget(done);
    layout->addWidget(m_modalBar);
    // Applies the initial state; the call dereferences m_modalBar and so must follow its creation.
    setShowsModalInterface(m_modal);

    // Only the default store's notices count.
    auto& center = platform::NotificationCenter::defaultCenter();
    const void* store = KRCalCalendarStore::defaultCalendarStore();
    m_storeObserver = platform::ObserverToken(
        center, center.addObserver(KRCalendarStoreChangedNotification, store, [this](const platform::Notification& n) { calendarDataChanged(n); }));
    m_refreshObserver = platform::ObserverToken(
        center, center.addObserver(DatabaseRefreshedNotification, store, [this](const platform::Notification&) { refreshDataFromDiskIfNecessary(); }));
    m_significantObserver = platform::ObserverToken(
        center, center.addObserver(KRDSignificantCalendarChangeNotification, store, [this](const platform::Notification&) { clearFilter(); }));
    beginObservingPreferenceChanges();
}

// A block already queued for a default-calendar change holds just a weak pointer to the flag. It
// finds the flag false or gone and returns before it uses this object.
KRDCalendarFilterController::~KRDCalendarFilterController()
{
    *m_alive = false;
    stopObservingPreferenceChanges();
}

std::optional<CalendarLeaf> KRDCalendarFilterController::leafForItem(const QTreeWidgetItem* item) const
{
    // Group headers carry no item widget, so they end in nullopt like empty space. The cast relies
    // on rebuildOutline placing no other widget type in the rows.
    const auto* box = item ? static_cast<CalendarFilterCheckbox*>(m_outline->itemWidget(const_cast<QTreeWidgetItem*>(item), 0)) : nullptr;
    if (!box || !box->corvaneID)
        return std::nullopt;
    // The result is a copy, so it stays usable after a refresh has replaced the leaves. If an
    // identifier occurs twice, the first leaf wins.
    std::optional<CalendarLeaf> found;
    enumerateLeaves([&](const CalendarLeaf& leaf) {
        if (!found && corvaneIDsEqual(leaf.corvaneID, box->corvaneID))
            found = leaf;
    });
    return found;
}

void KRDCalendarFilterController::showContextMenu(const QPoint& pos)
{
    // The clicked leaf is handed over before the menu is requested, and is nullopt on headers and
    // empty space. The position is in viewport coordinates, hence the mapping through the
    // viewport.
    m_menus->setClickedLeaf(leafForItem(m_outline->itemAt(pos)));
    m_menus->menuForMode()->popup(m_outline->viewport()->mapToGlobal(pos));
}

bool KRDCalendarFilterController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_outline->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // One cast serves both cases because QDragEnterEvent derives from QDragMoveEvent.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        // Only onto an entry row of a writable calendar: never between rows or on headers.
        const auto leaf = leafForItem(m_outline->itemAt(drag->position().toPoint()));
        const bool ok = m_menus->validateDrop(leaf) == Qt::MoveAction && !KRDCalendarFilterMenus::draggedItems(*drag->mimeData()).empty();
        if (ok) {
            drag->setDropAction(Qt::MoveAction);
            drag->accept();
        } else {
            drag->ignore();
        }
        // Returning true even for a refused drag keeps the tree's own drag handling from seeing
        // the event and deciding otherwise.
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // The row is looked up again at the drop position, as the drag may have passed over
        // several rows. The move is reported only if acceptDrop succeeds; otherwise the source
        // sees the drop ignored.
        const auto leaf = leafForItem(m_outline->itemAt(drop->position().toPoint()));
        if (leaf && m_menus->acceptDrop(*leaf, KRDCalendarFilterMenus::draggedItems(*drop->mimeData()))) {
            drop->setDropAction(Qt::MoveAction);
            drop->accept();
        } else {
            drop->ignore();
        }
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void KRDCalendarFilterController::setShowsModalInterface(bool modal)
{
    m_modal = modal;
    m_modalBar->setVisible(modal);
}

// Reacts only to object kinds that feed the current mode: a changed calendar does not refresh a
// tag outline, and with both modes off nothing is examined.
void KRDCalendarFilterController::calendarDataChanged(const platform::Notification& notification)
{
    QStringList kinds;
    if (m_showEvents)
        kinds = {QStringLiteral("KRCalCalendar"), QStringLiteral("KRCalCalendarEK"), QStringLiteral("KRTag")};
    else if (m_showTasks)
        kinds = {QStringLiteral("KRTag")};
    else
        return;
    if (!KRCalCalendarStore::ObjectTypesModifiedInNotification(notification, &kinds).isEmpty())
        refreshDataFromDiskIfNecessary();
}

void KRDCalendarFilterController::beginObservingPreferenceChanges()
{
    // A second call while the observation is active does nothing, so one change of the setting
    // leads to one update.
    if (m_defaultCalendarObservation.isActive())
        return;
    // Weak, so that the stored callback does not itself keep the flag alive after the controller
    // is gone.
    std::weak_ptr<bool> alive = m_alive;
    // The setting may change on any thread; the outline changes on the main thread only.
    m_defaultCalendarObservation = KRDefaultKeys::sharedGroupDefaults().observeKey(kDefaultCalendarKey, [this, alive](const QString&) {
        platform::dispatch::mainQueue().async([this, alive] {
            if (alive.expired() || !*alive.lock())
                return;
            // The default is asked for when the block runs, not taken from the notice. After
            // several quick changes the last block applies the current value.
            const auto calendar = KRCalCalendarStore::defaultCalendarStore()->defaultEventCalendar();
            updateListToReflectNewDefaultCalendar(calendar ? CorvaneID::CorvaneIDFromObject(calendar) : nullptr);
        });
    });
}

void KRDCalendarFilterController::stopObservingPreferenceChanges()
{
    m_defaultCalendarObservation.reset();
}

void KRDCalendarFilterController::updateListToReflectNewDefaultCalendar(const CorvaneIDPtr& id)
{
    // A null identifier matches no leaf, so having no default calendar clears the mark everywhere.
    enumerateLeaves([&](CalendarLeaf& leaf) { leaf.isDefault = id && leaf.corvaneID && leaf.corvaneID->isEqual(*id); });
    // The bold font is set only while boxes are created, hence the rebuild. Check marks survive
    // because the new boxes take them from the leaves.
    rebuildOutline();
}

// The block gets the stored leaf and may edit it in place. It must not replace m_branches or
// change its size, since the loops hold iterators into it.
void KRDCalendarFilterController::enumerateLeaves(const std::function<void(CalendarLeaf&)>& block)
{
    for (auto& b : m_branches)
        for (auto& leaf : b.children)
            block(leaf);
}

void KRDCalendarFilterController::enumerateLeaves(const std::function<void(const CalendarLeaf&)>& block) const
{
    for (const auto& b : m_branches)
        for (const auto& leaf : b.children)
            block(leaf);
}

void KRDCalendarFilterController::setShowEventFilter(bool on)
{
    if (on == m_showEvents)
        return;
    if (!on) {
        // Must precede clearing the flag: eventCalendarFilter answers nullopt as soon as
        // m_showEvents is false, and the choice would be lost.
        m_savedEventFilter = eventCalendarFilter();
        m_showEvents = false;
        setToolTip({});
        if (m_showTasks)
            reloadAllData();
        return;
    }
    m_showEvents = true;
    setToolTip(krmodel::localized(QStringLiteral("Show the Calendar Filter")));
    reloadAllData();
    // Runs after the reload, which supplies the leaves with everything checked. The saved filter
    // is then dropped so that it is applied once; with none saved, everything stays checked.
    if (m_savedEventFilter) {
        restoreEventFilter(m_savedEventFilter);
        m_savedEventFilter.reset();
    }
}

void KRDCalendarFilterController::setShowTaskFilter(bool on)
{
    if (on == m_showTasks)
        return;
    if (!on) {
        // Taken while the flag is still set, as for events. If calendar mode is showing, the
        // answer is nullopt, because the check marks then belong to calendars.
        m_savedTaskFilter = taskCalendarFilter();
        m_showTasks = false;
        if (m_showEvents)
            reloadAllData();
        return;
    }
    m_showTasks = true;
    // Calendar mode has precedence: while it is on, the outline keeps its calendars and only the
    // flag changes.
    if (!m_showEvents) {
        setToolTip(krmodel::localized(QStringLiteral("Show Task Filters")));
        reloadAllData();
    }
    if (m_savedTaskFilter) {
        restoreTaskFilter(m_savedTaskFilter);
        m_savedTaskFilter.reset();
    }
}

// With A and C checked out of A, B and C the result is {A, C}. An outline without entries has
// nothing unchecked and so gives nullopt, not an empty list.
CalendarFilterList KRDCalendarFilterController::currentFilter() const
{
    QList<CorvaneIDPtr> checked;
    bool someUnchecked = false;
    enumerateLeaves([&](const CalendarLeaf& leaf) {
        if (leaf.isSelected)
            checked << leaf.corvaneID;
        else
            someUnchecked = true;
    });
    if (!someUnchecked)
        return std::nullopt;
    return checked;
}

CalendarFilterList KRDCalendarFilterController::eventCalendarFilter() const
{
    return m_showEvents ? currentFilter() : std::nullopt;
}

CalendarFilterList KRDCalendarFilterController::taskCalendarFilter() const
{
    // The check marks stand for tags only when calendar mode is off.
    return (m_showTasks && !m_showEvents) ? currentFilter() : std::nullopt;
}

// With the filter {A}, leaves A, B and C end as A checked, B and C unchecked. If no listed entry
// exists any more, or the list is empty, everything is checked instead, so a restore never leaves
// a filled outline fully unchecked.
void KRDCalendarFilterController::restoreFilter(const CalendarFilterList& filter)
{
    if (!filter) {
        clearFilter();
        return;
    }
    bool any = false;
    enumerateLeaves([&](CalendarLeaf& leaf) {
        leaf.isSelected = listContains(*filter, leaf.corvaneID);
        any = any || leaf.isSelected;
    });
    if (!any)
        setAllCalendarsChecked(true);
    syncChecks();
}

// Both restores act on whatever leaves are loaded, so the matching mode has to be showing before
// the call.
void KRDCalendarFilterController::restoreEventFilter(const CalendarFilterList& filter) { restoreFilter(filter); }
void KRDCalendarFilterController::restoreTaskFilter(const CalendarFilterList& filter) { restoreFilter(filter); }

// Neither filter callback runs from here: the boxes are set in code, which does not emit clicked.
// An owner calling this directly has to reread the filter itself.
void KRDCalendarFilterController::setAllCalendarsChecked(bool checked)
{
    enumerateLeaves([&](CalendarLeaf& leaf) { leaf.isSelected = checked; });
    syncChecks();
}

void KRDCalendarFilterController::uncheckAllCalendarsExceptCalendarWithID(const CorvaneIDPtr& id)
{
    enumerateLeaves([&](CalendarLeaf& leaf) { leaf.isSelected = corvaneIDsEqual(leaf.corvaneID, id); });
    syncChecks();
}

void KRDCalendarFilterController::clearFilter() { setAllCalendarsChecked(true); }

// Holds the filters set aside when a mode was switched off, or read back and not yet applied; the
// filter of a mode in use is not included. A missing key means no filter, while an empty list is
// written as such.
QVariantMap KRDCalendarFilterController::stateSavingInfo() const
{
    QVariantMap info;
    if (m_savedEventFilter)
        info.insert(kSavedEventFilterKey, idStrings(m_savedEventFilter));
    if (m_savedTaskFilter)
        info.insert(kSavedTaskFilterKey, idStrings(m_savedTaskFilter));
    return info;
}

// Only stores the filters. They take effect when the mode is next switched on, so call this before
// setShowEventFilter or setShowTaskFilter. A missing key clears the filter held so far.
void KRDCalendarFilterController::restoreSavedStateInfo(const QVariantMap& info)
{
    m_savedEventFilter = idsFromVariant(info.value(kSavedEventFilterKey));
    m_savedTaskFilter = idsFromVariant(info.value(kSavedTaskFilterKey));
}

void KRDCalendarFilterController::reloadAllData()
{
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    if (m_showEvents)
        setBranches(calendarBranchesFromStore(store));
    else if (m_showTasks)
        setBranches(tagBranchesFromStore(store));
    else
        setBranches({});
}

void KRDCalendarFilterController::refreshDataFromDiskIfNecessary()
{
    if (!m_showEvents && !m_showTasks)
        return;
    // Mode and content are copied here on the main thread, because the block runs on the store's
    // queue and must not read the controller's members.
    const bool events = m_showEvents;
    FilterBranchList current = m_branches;
    std::weak_ptr<bool> alive = m_alive;
    QPointer<KRDCalendarFilterController> self(this);
    KRCalCalendarStore::defaultCalendarStore()->performBlock([=](KRCalCalendarStore* store) {
        FilterBranchList fresh = events ? calendarBranchesFromStore(store) : tagBranchesFromStore(store);
        // As in the branch comparison, the size test guards std::equal against a shorter second
        // list.
        const bool same = fresh.size() == current.size()
            && std::equal(fresh.begin(), fresh.end(), current.begin(),
                          [](const FilterBranch& a, const FilterBranch& b) { return a.allPropertiesMatch(b); });
        if (same)
            return; // check marks take no part: the outline stays as it is
        platform::dispatch::mainQueue().async([self, alive, fresh = std::move(fresh)]() mutable {
            if (alive.expired() || !self)
                return;
            // Read at delivery rather than when the build began, so clicks made meanwhile count.
            // It must precede setBranches, whose new leaves all start checked. If A of A and B was
            // checked and C is new, C ends unchecked; if all were checked, C is checked too.
            const CalendarFilterList filter = self->currentFilter();
            self->setBranches(std::move(fresh));
            self->restoreFilter(filter);
        });
    });
}

void KRDCalendarFilterController::setBranches(FilterBranchList branches)
{
    m_branches = std::move(branches);
    rebuildOutline();
}

void KRDCalendarFilterController::rebuildOutline()
{
    // Destroys the old rows and their boxes, so pointers obtained from checkboxFor must not be
    // kept across a rebuild.
    m_outline->clear();
    for (const auto& branch : m_branches) {
        auto* header = new QTreeWidgetItem(m_outline, QStringList{branch.title});
        // Enabled but not selectable: a header only names its group.
        header->setFlags(Qt::ItemIsEnabled);
        for (const auto& leaf : branch.children) {
            auto* row = new QTreeWidgetItem(header);
            row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            auto* box = new CalendarFilterCheckbox(leaf.titleIconString());
            box->corvaneID = leaf.corvaneID;
            box->setAccessibleName(leaf.titleIconString());
            QFont f = box->font();
            f.setPointSize(kEntryFontSize);
            f.setBold(leaf.isDefault);
            box->setFont(f);
            if (leaf.color.isValid())
                box->setStyleSheet(QStringLiteral("QCheckBox::indicator:checked { background: %1; }").arg(leaf.color.name()));
            box->setChecked(leaf.isSelected);
            // Connected to clicked rather than toggled, so that setChecked in syncChecks does not
            // call the handler again.
            connect(box, &QCheckBox::clicked, this, [this, box] { checkboxClicked(box); });
            // The tree takes ownership of the box, which was created without a parent.
            m_outline->setItemWidget(row, 0, box);
        }
    }
    // Rows created after the clear start collapsed, so the expansion is repeated on each rebuild.
    m_outline->expandAll();
    m_outline->clearSelection();
}

// Returns the first box with a matching identifier, or null if the outline has none.
CalendarFilterCheckbox* KRDCalendarFilterController::checkboxFor(const CorvaneIDPtr& id) const
{
    for (int i = 0; i < m_outline->topLevelItemCount(); ++i) {
        auto* header = m_outline->topLevelItem(i);
        for (int j = 0; j < header->childCount(); ++j)
            if (auto* box = static_cast<CalendarFilterCheckbox*>(m_outline->itemWidget(header->child(j), 0)); box && corvaneIDsEqual(box->corvaneID, id))
                return box;
    }
    return nullptr;
}

void KRDCalendarFilterController::syncChecks()
{
    enumerateLeaves([&](const CalendarLeaf& leaf) {
        if (auto* box = checkboxFor(leaf.corvaneID))
            box->setChecked(leaf.isSelected);
    });
}

// Leaves are updated before the callback, and the modifier cases come in between, so the owner
// reads the final filter. Alt-clicking a checked B among A, B and C first unchecks B, then selects
// B alone: B is checked again and A and C are off.
void KRDCalendarFilterController::checkboxClicked(CalendarFilterCheckbox* box)
{
    const bool on = box->isChecked();
    enumerateLeaves([&](CalendarLeaf& leaf) {
        if (corvaneIDsEqual(leaf.corvaneID, box->corvaneID))
            leaf.isSelected = on;
    });
    // Ctrl wins over Alt: all on or off with the box; Alt keeps only this one.
    const Qt::KeyboardModifiers mods = box->clickModifiers();
    if (mods & Qt::ControlModifier)
        setAllCalendarsChecked(on);
    else if (mods & Qt::AltModifier)
        uncheckAllCalendarsExceptCalendarWithID(box->corvaneID);
    // One callback at most is called, for the mode whose entries are shown; calendar mode wins
    // when both are on.
    if (m_showEvents) {
        if (eventFilterChanged)
            eventFilterChanged();
    } else if (m_showTasks && taskFilterChanged) {
        taskFilterChanged();
    }
}

// Both strings are keys in the saved state, so renaming one would make filters saved under the old
// key read as absent.
const QString KRDCalendarFilterController::kSavedEventFilterKey KR_CONSTANT_LEVEL(0) = QStringLiteral("_savedEventFilter");
const QString KRDCalendarFilterController::kSavedTaskFilterKey KR_CONSTANT_LEVEL(0) = QStringLiteral("_savedTaskFilter");
