/*
 * Builds one day's tree of sections and rows for the day list. The root makes its sections on the
 * main thread and hands the wanted ones to a single block on the store's queue, which turns the
 * fetched objects into row nodes. Each result returns to the main queue, where the section takes
 * its rows, marks itself complete and calls its handlers. The root adds non-empty sections as they
 * finish, and once no awaited section is open it sorts them and answers its caller. Weak
 * references in the callbacks let a tree be dropped while its fetches are still running.
 */
#include "views/focus/FocusItem.h"
#include "platform/StaticInit.h"

#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"
#include "model/KRSmartGroup.h"
#include "model/KRItemSorting.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/time/Clock.h"
#include "store/KRCalTemporaryCalendarStore.h"
#include "services/weather/TLWeatherController.h"

#include <algorithm>
#include <unordered_set>

using namespace focussections;
using Keys = KRDefaultKeys;

// ---- KRDFocusItem ----

namespace {

// Appends a child the list does not hold yet.
void adoptChild(KRDFocusItem& parent, KRDFocusItemList& children, const KRDFocusItemPtr& item)
{
    // The back link is weak, so parent and child don't keep each other alive. It stays empty if
    // the parent itself is not held by a shared_ptr.
    item->parentItem = parent.weak_from_this();
    // Only an item without a preset position gets one, taken before the append: the third child
    // gets 2. The value stays with the item through later sorts and moves.
    if (item->preferedIndex == KRDFocusItem::kNotFound)
        item->preferedIndex = children.size();
    children.push_back(item);
}

} // namespace

void KRDFocusItem::addItem(const KRDFocusItemPtr& item)
{
    // Walks the list for each call, which suits a handful of sections; replaceItemsWithItems is
    // the way to put in long row lists.
    if (!item || std::find(m_items.begin(), m_items.end(), item) != m_items.end())
        return;
    adoptChild(*this, m_items, item);
}

void KRDFocusItem::removeItem(const KRDFocusItemPtr& item)
{
    // The back link decides whether the item belongs here, so an item that now has another parent,
    // or none, is left alone.
    if (!item || item->parentItem.lock().get() != this)
        return;
    item->parentItem.reset();
    std::erase(m_items, item);
}

void KRDFocusItem::replaceItemsWithItems(const KRDFocusItemList& items)
{
    // Old links are cleared before the new items are adopted. In the reverse order, an item
    // present in both lists would end up without a parent.
    for (const auto& old : m_items)
        old->parentItem.reset();
    // The incoming list must not be m_items itself, since this empties it before it is read;
    // items() returns a copy and can be passed.
    m_items.clear();
    m_items.reserve(items.size());
    // A section holds thousands of rows: drop repeats by a set, not by a walk per row.
    std::unordered_set<const KRDFocusItem*> seen;
    seen.reserve(items.size());
    // Nulls and repeats are dropped and the first occurrence keeps its place: {A, null, B, A}
    // becomes A, B.
    for (const auto& item : items) {
        if (item && seen.insert(item.get()).second)
            adoptChild(*this, m_items, item);
    }
}

quint64 KRDFocusItem::indexOfItem(const KRDFocusItemPtr& item) const
{
    const auto it = std::find(m_items.begin(), m_items.end(), item);
    // kNotFound stands both for "not in this list" and, in preferedIndex, for "no position set". A
    // null item gives it too.
    return (!item || it == m_items.end()) ? kNotFound : quint64(it - m_items.begin());
}

void KRDFocusItem::sortItemsUsingComparator(const std::function<bool(const KRDFocusItemPtr&, const KRDFocusItemPtr&)>& less)
{
    // The sort is stable, so items that compare equal keep the order they were added in. Stored
    // preferedIndex values are not rewritten.
    std::stable_sort(m_items.begin(), m_items.end(), less);
}

void KRDFocusItem::removeFromParent()
{
    // The locked parent and the temporary from shared_from_this keep both nodes alive during the
    // removal, even if the parent's list held the last reference to this one.
    if (auto parent = parentItem.lock())
        parent->removeItem(shared_from_this());
}

void KRDFocusItem::fetchSubItemsWithCompletion(const CompletionHandler& handler)
{
    // A plain node has nothing to fetch: it answers before returning, with the same list as before
    // and now.
    if (handler)
        handler(m_items, m_items, true);
}

QString KRDFocusItem::description() const
{
    // The title goes in through the two-argument arg, which substitutes in a single pass, so a
    // title that contains "%1" is printed unchanged.
    return QStringLiteral("%1: Title: %2").arg(QStringLiteral("0x%1").arg(quintptr(this), 0, 16), title);
}

// ---- KRDFetchRequestFocusItem ----

KRFetchRequestPtr KRDFetchRequestFocusItem::generateFilteredFetchRequest(KRCalCalendarStore* store,
                                                                         const std::optional<QList<CorvaneIDPtr>>& filter) const
{
    if (!fetchRequest)
        return nullptr;
    // The filter goes into a copy, so the section's own request keeps its original predicate and
    // can't collect filters from repeated calls.
    auto copy = std::make_shared<KRFetchRequest>(*fetchRequest);
    // Task sections are never narrowed by the calendar filter.
    if (fetchRequestResultType == ResultEvents && filter && store) {
        auto calendars = store->predicateForCalendarFilter(*filter);
        // A request without a predicate takes the calendar predicate alone, since there is nothing
        // to AND it with.
        copy->setPredicate(copy->predicate() ? objectstore::Predicate::andPredicate({copy->predicate(), calendars}) : calendars);
    }
    return copy;
}

void KRDFetchRequestFocusItem::fetchSubItemsWithCompletion(const CompletionHandler& handler)
{
    // Runs as a batch of one, so single and grouped fetches share the same state handling. The
    // section must be owned by a shared_ptr.
    fetchTogether({{std::static_pointer_cast<KRDFetchRequestFocusItem>(shared_from_this()), handler}});
}

void KRDFetchRequestFocusItem::fetchTogether(const std::vector<std::pair<std::shared_ptr<KRDFetchRequestFocusItem>, CompletionHandler>>& requests)
{
    // Read on the main thread; the block never touches main-thread objects.
    auto& settings = Keys::sharedGroupDefaults();
    const bool showCompletedSubtasks = settings.boolForKey(Keys::KRTasksCalendarShowCompletedTasks);
    const qint64 pastStyle = settings.integerForKey(Keys::KRPastDueStyle);
    std::vector<std::pair<std::shared_ptr<KRDFetchRequestFocusItem>, FetchSettings>> toFetch;
    // A section is in one of three states here: completed, which answers at once from its rows;
    // fetching, which only queues the handler; or new, which joins the batch. Listing a section
    // twice is therefore harmless: the second entry finds isFetching set and just adds its
    // handler.
    for (const auto& [section, handler] : requests) {
        if (section->fetchCompleted) {
            if (handler)
                handler(section->m_items, section->m_items, true);
            continue;
        }
        if (handler)
            section->completionHandlers.push_back(handler);
        if (section->isFetching)
            continue; // the running fetch answers every waiting handler
        // Set here on the main thread, not in the block, so that a second request arriving before
        // the block starts doesn't queue another fetch.
        section->isFetching = true;
        toFetch.emplace_back(section, FetchSettings{section->filterController ? section->filterController() : std::nullopt,
                                                    showCompletedSubtasks, pastStyle});
    }
    if (toFetch.empty())
        return;
    // One block, one context: sections reading the same items read them once, and the queue is
    // entered once. Each section answers as soon as its rows are built.
    KRCalCalendarStore::defaultCalendarStore()->performBlock([toFetch = std::move(toFetch)](KRCalCalendarStore* store) {
        for (const auto& [self, fetchSettings] : toFetch) {
            // The block itself holds the sections strongly, but the calls to the main queue hold
            // them weakly: a section nobody else keeps by then is gone and its result is dropped.
            std::weak_ptr<KRDFetchRequestFocusItem> weak = self;
            // Checked per section just before its queries, so cancelling during a long batch still
            // spares the sections not yet reached. Such a section counts as completed without
            // rows, and its waiting handlers are discarded without being called.
            if (self->isCancelled) {
                platform::dispatch::mainQueue().async([weak] {
                    if (auto s = weak.lock()) {
                        s->fetchCompleted = true;
                        s->isFetching = false;
                        s->completionHandlers.clear();
                    }
                });
                continue;
            }
            auto children = self->buildChildren(store, fetchSettings);
            platform::dispatch::mainQueue().async([weak, children = std::move(children)]() mutable {
                if (auto s = weak.lock())
                    s->finishOnMain(std::move(children));
            });
        }
    });
}

KRDFocusItemList KRDFetchRequestFocusItem::buildChildren(KRCalCalendarStore* store, const FetchSettings& settings)
{
    // Runs on the store's queue and must use the store passed in, which belongs to that block. It
    // returns the new nodes and leaves m_items alone, because that list is main-thread state.
    store->setName(QStringLiteral("KRDFocusItem Run Queries (%1)").arg(title));
    store->setTracksChangesForSync(false);
    KRDFocusItemList children;
    auto request = generateFilteredFetchRequest(store, settings.filter);
    if (!request)
        return children; // a smart group without a request stays empty

    // The rows read each item's records and tags (colours): one query per list for all items.
    request->setRelationshipKeyPathsForPrefetching({QStringLiteral("syncInfo"), QStringLiteral("tags")});
    objectstore::ObjectList objects;
    if (fetchRequestResultType == ResultTasks) {
        objects = store->objectsForFetchRequest(request);
        // Sorted before the typed list is made, so both the rows and coreDataObjectsHandler see
        // the tasks in due date order.
        KRSortTasksByDueDate(objects);
        std::vector<std::shared_ptr<KRCalTask>> tasks;
        for (const auto& o : objects)
            if (auto t = std::dynamic_pointer_cast<KRCalTask>(o))
                tasks.push_back(std::move(t));
        // Rows come without tasks whose parent is listed: those show under their parent only.
        const std::function<KRDFocusItemPtr(const TaskRowPtr&)> itemFor = [&](const TaskRowPtr& row) {
            auto item = std::make_shared<KRDTaskFocusItem>();
            item->row = row;
            row->userData = item;
            for (const auto& sub : row->subtasks)
                item->addItem(itemFor(sub));
            return KRDFocusItemPtr(item);
        };
        for (const auto& row : TaskRow::taskRowsWithTasks(tasks)) {
            // Has to come before itemFor, which makes a node for every subtask it finds; stripping
            // afterwards would leave nodes for the removed ones.
            if (!settings.showCompletedSubtasks)
                row->stripCompletedSubtasks();
            children.push_back(itemFor(row));
        }
    } else if (fetchRequestResultType == ResultEvents) {
        request->tempStore = KRCalTemporaryCalendarStore::TemporaryStore();
        objects = store->eventsAndOccurrencesForFetchRequest(request);
        // KRCompareEvents is a three-way compare, so "< 0" turns it into the less-than that the
        // sort needs. Events that compare equal keep their fetched order.
        std::stable_sort(objects.begin(), objects.end(),
                         [](const auto& a, const auto& b) { return KRCompareEvents(a.get(), b.get()) < 0; });
        std::vector<std::shared_ptr<KRCalEvent>> events;
        for (const auto& o : objects)
            if (auto e = std::dynamic_pointer_cast<KRCalEvent>(o))
                events.push_back(std::move(e));
        for (const auto& row : EventRow::eventRowsWithEvents(events)) {
            auto item = std::make_shared<KRDEventFocusItem>();
            item->referenceDate = referenceDate;
            row->referenceTime = referenceDate;
            row->pastAppointmentStyle = settings.pastStyle;
            item->row = row;
            children.push_back(item);
        }
    }
    // Runs here on the background queue, while the objects can still be read with their store. A
    // cancel during the fetch skips the handler, but the rows are still returned and finishOnMain
    // still runs.
    if (!isCancelled && coreDataObjectsHandler)
        coreDataObjectsHandler(objects);
    return children;
}

void KRDFetchRequestFocusItem::finishOnMain(KRDFocusItemList children)
{
    // Copied first, because the handlers get the old rows beside the new ones.
    const KRDFocusItemList before = m_items;
    replaceItemsWithItems(children);
    // Both flags must change before the handlers run: the root's handler looks at fetchCompleted
    // to decide whether the day is done, and would otherwise go on waiting for this very section.
    fetchCompleted = true;
    isFetching = false;
    // The handlers are moved out before they are called, so one that touches completionHandlers
    // can't disturb the loop, and what they capture is released when this returns.
    const auto handlers = std::exchange(completionHandlers, {});
    for (const auto& h : handlers)
        h(before, m_items, false);
}

// ---- KRDFocusRootItem ----

KRDFocusRootItem::KRDFocusRootItem(platform::TimeValue day, const QString& prefsKey)
    : date(day), sectionPreferencesKey(prefsKey)
{
    // A base class member can't be set in the initializer list. The today check, the sections and
    // the weather item all take the day from here.
    referenceDate = day;
}

KRDFocusRootItem::~KRDFocusRootItem()
{
    // A queued block keeps its sections alive after the root is gone; the cancel flag makes it
    // skip those it has not reached.
    cancel();
}

void KRDFocusRootItem::cancel()
{
    if (isCancelled || isCompleted)
        return;
    // From here on the root gives its caller no answer: completeIfNothingAwaited returns early, as
    // do later fetch calls.
    isCancelled = true;
    for (const auto& item : allItems)
        item->cancel();
}

// Counts the enabled rows of the stored settings. Neither overrideGroupSettings nor the today-only
// rule enters into it, so the number can differ from the sections shown.
int KRDFocusRootItem::numberOfWantedGroups() const
{
    int n = 0;
    for (const auto& row : Keys::sharedGroupDefaults().arrayForKey(sectionPreferencesKey))
        if (row.toMap().value(Keys::KRTodayViewSectionEnabledKey).toBool())
            ++n;
    return n;
}

bool KRDFocusRootItem::wantsGroupKey(const QString& key) const
{
    // An override replaces the stored settings entirely: a key it lacks is unwanted even if the
    // settings enable it.
    if (overrideGroupSettings)
        return overrideGroupSettings->contains(key);
    // Rows of another kind or with unknown keys are skipped.
    for (const auto& row : Keys::sharedGroupDefaults().arrayForKey(sectionPreferencesKey)) {
        const QVariantMap map = row.toMap();
        // The first row with the key decides. A key without a row is unwanted.
        if (map.value(Keys::KRTodayViewSectionIDKey).toString() == key)
            return map.value(Keys::KRTodayViewSectionEnabledKey).toBool();
    }
    return false;
}

bool KRDFocusRootItem::wantsGroup(const KRDFocusItem& item) const
{
    if (item.onlyValidToday && !NSDateExtensions::isToday(referenceDate))
        return false;
    return wantsGroupKey(item.key);
}

bool KRDFocusRootItem::awaitsSection(const KRDFocusItem& item) const
{
    // The attendees come from the events fetch, so it counts while attendees are wanted.
    return wantsGroup(item) || (item.key == Keys::KRTodayShowEvents && wantsGroupKey(Keys::KRTodayShowMeetings));
}

void KRDFocusRootItem::fetchSubItemsWithCompletion(const CompletionHandler& handler)
{
    // The first call builds the tree; later ones answer at once with the sections present at that
    // moment, which during a fetch may be just some of them.
    if (!m_built) {
        m_built = true;
        buildSections(handler);
        return;
    }
    if (handler && !isCancelled)
        handler(m_items, m_items, true);
}

void KRDFocusRootItem::addWeatherIfAvailable()
{
    if (!wantsGroupKey(Keys::KRTodayShowWeather))
        return;
    auto& weather = TLWeatherController::sharedWeather();
    if (!weather.usable() || !weather.latestReport())
        return;
    // A negative day count becomes a huge unsigned number, so one comparison rejects both ends:
    // with 5 forecast entries, 0 to 4 pass, while 5 and -1 don't.
    const auto days = quint64(daysBetweenTimes(defaultTimeZone(), referenceDate, platform::Clock::now()));
    if (days >= weather.latestReport()->forecast.size())
        return;
    auto item = std::make_shared<KRDWeatherFocusItem>();
    item->key = Keys::KRTodayShowWeather;
    item->referenceDate = referenceDate;
    addItem(item);
}

void KRDFocusRootItem::buildSections(const CompletionHandler& handler)
{
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    const auto& zone = defaultTimeZone();
    const platform::TimeValue start = startOfDayForTime(zone, date), end = endOfDayForTime(zone, date);
    const bool today = NSDateExtensions::isToday(date);
    const bool tomorrow = NSDateExtensions::isSameDayAs(date, NSDateExtensions::tomorrow(platform::Clock::now()));

    // Comes first, while the root is empty: the weather item has no preset position, so adoptChild
    // gives it 0, which equals kWeatherIndex.
    addWeatherIfAvailable();

    // Filled from the events fetch instead of a request of its own, and put into the root only
    // once there are attendees.
    auto meetings = focusItemWithTitle(QStringLiteral("Meeting Attendees"));
    meetings->key = Keys::KRTodayShowMeetings;
    meetings->preferedIndex = kMeetingsIndex;

    // The result type defaults to tasks, so the sections made without naming one, smart filters
    // included, are not narrowed by the calendar filter.
    const auto section = [&](const QString& title, const QString& key, KRFetchRequestPtr request, quint64 index,
                             quint64 type = KRDFetchRequestFocusItem::ResultTasks) {
        auto s = focusItemWithTitle<KRDFetchRequestFocusItem>(title);
        s->key = key;
        s->fetchRequest = std::move(request);
        s->fetchRequestResultType = type;
        s->preferedIndex = index;
        s->filterController = filterController;
        s->referenceDate = referenceDate;
        return s;
    };

    // Events first: the serial queue then answers them first too.
    auto events = section(QStringLiteral("Events"), Keys::KRTodayShowEvents, store->eventFetchRequestWithStartDate(start, end),
                          kNotFound, KRDFetchRequestFocusItem::ResultEvents);
    // The handler is stored in a section that the root owns. A strong reference would form a
    // cycle, and the root's destructor, which cancels the fetches, would not run.
    std::weak_ptr<KRDFocusRootItem> weakRoot = std::static_pointer_cast<KRDFocusRootItem>(shared_from_this());
    std::weak_ptr<KRDFocusItem> weakMeetings = meetings;
    events->coreDataObjectsHandler = [weakRoot, weakMeetings](const objectstore::ObjectList& objects) {
        KRDFocusItemList attendees;
        for (const auto& o : objects) {
            auto event = std::dynamic_pointer_cast<KRCalEvent>(o);
            if (!event || !event->hasAttendee())
                continue;
            // Names and addresses are copied into plain rows here, on the store's queue. There is
            // one row per attendee and event, so someone invited to two events is listed twice.
            for (const auto& a : event->attendees()) {
                auto item = std::make_shared<KRDAttendeeFocusItem>();
                item->row = std::make_shared<AttendeeRow>(AttendeeRow{CorvaneID::CorvaneIDFromObject(a),
                                                                      a->commonName().isEmpty() ? a->email() : a->commonName(),
                                                                      a->email()});
                attendees.push_back(item);
            }
        }
        // Queued before the events section's own finishOnMain, so the attendees are in place when
        // that section reports. The other way round, the root could answer without them.
        platform::dispatch::mainQueue().async([weakRoot, weakMeetings, attendees] {
            auto root = weakRoot.lock();
            auto list = weakMeetings.lock();
            if (!root || !list)
                return;
            list->replaceItemsWithItems(attendees);
            if (!attendees.empty() && root->wantsGroupKey(KRDefaultKeys::KRTodayShowMeetings))
                root->addItem(list);
        });
    };
    addFetchSection(events, handler);

    const QString dueTitle = today ? QStringLiteral("Due today") : tomorrow ? QStringLiteral("Due Tomorrow") : QStringLiteral("Tasks");
    addFetchSection(section(dueTitle, Keys::KRTodayShowDueTasks, store->taskFetchRequestWithTasksDueBetween(start, end, false, nullptr), kDueIndex), handler);
    // The limit is the start of the current day, not of the shown one.
    auto overdue = section(QStringLiteral("Overdue"), Keys::KRTodayShowOverdueTasks,
                           store->taskFetchRequestWithTasksDueBefore(startOfDayForTime(zone, platform::Clock::now()), false, nullptr), kOverdueIndex);
    // Must be set before addFetchSection, which uses it to decide whether to fetch at all.
    overdue->onlyValidToday = true;
    addFetchSection(overdue, handler);
    addFetchSection(section(QStringLiteral("Tasks Starred"), Keys::KRTodayShowStarredTasks, store->taskFetchRequestWithStarredIncludingCompleted(false), kStarredIndex), handler);
    addFetchSection(section(QStringLiteral("Tasks In Progress"), Keys::KRTodayShowInProgress,
                            store->taskFetchRequestWithTasksInProgressBetween(NSDateExtensions::beginningOfDay(date), NSDateExtensions::endOfDay(date), false, nullptr),
                            kInProgressIndex), handler);
    const QString startingTitle = today ? QStringLiteral("Tasks Starting Today") : tomorrow ? QStringLiteral("Tasks Starting Tomorrow") : QStringLiteral("Tasks Starting");
    addFetchSection(section(startingTitle, Keys::KRTodayShowTaskStarting, store->taskFetchRequestWithTasksStartingBetween(start, end, nullptr), kStartingIndex), handler);
    addFetchSection(section(QStringLiteral("Next Actions"), Keys::KRTodayShowNextActions, store->taskFetchRequestWithAction(kNextActionCode, false), kNextActionsIndex), handler);
    addFetchSection(section(QStringLiteral("Tasks Completed"), Keys::KRTodayShowCompletedTasks, store->taskFetchRequestWithTasksCompletedBetween(start, end, nullptr), kCompletedIndex), handler);
    // This keeps the list alive once buildSections returns, since the events handler holds it
    // weakly. Not being a fetch section, it is skipped when the root checks what is still open.
    allItems.push_back(meetings);

    // Smart filters, in the store's order.
    quint64 position = 0;
    for (const auto& o : store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(QStringLiteral("KRSmartGroup")))) {
        auto group = std::dynamic_pointer_cast<KRSmartGroup>(o);
        if (!group)
            continue;
        const auto request = group->fetchRequest();
        const auto id = CorvaneID::CorvaneIDFromObject(o);
        KRFetchRequestPtr storeRequest;
        if (request) {
            // Copies the general part of the group's request into the store's request type. A
            // group without a request leaves this null, and its section then completes empty.
            storeRequest = std::make_shared<KRFetchRequest>();
            static_cast<objectstore::FetchRequest&>(*storeRequest) = *request;
        }
        // The key is the group's identifier, so that is what settings rows must name to enable it.
        // Positions run 9, 10, 11 and so on, and a group that isn't shown just leaves a gap.
        auto s = section(group->title(), id ? id->stringValue() : QString(), storeRequest, kFirstSmartFilterIndex + position++);
        s->icon = kSmartFilterIcon;
        s->onlyValidToday = true;
        addFetchSection(s, handler);
    }

    // Emptying the member releases the root's hold on the caller's handler, which each entry
    // captures.
    KRDFetchRequestFocusItem::fetchTogether(std::exchange(m_pendingFetches, {}));

    // Nothing wanted is fetched (no list, only weather or unfetched kinds, or only today-only
    // sections on another day): answer anyway, once, after the queued work.
    platform::dispatch::mainQueue().async([weakRoot, handler] {
        if (auto root = weakRoot.lock())
            root->completeIfNothingAwaited(handler);
    });
}

void KRDFocusRootItem::addFetchSection(const std::shared_ptr<KRDFetchRequestFocusItem>& section, const CompletionHandler& handler)
{
    // Recorded even when it isn't fetched, so allItems covers every section made and cancel
    // reaches them all.
    allItems.push_back(section);
    // A section this tree never shows costs nothing: it is not fetched.
    if (!awaitsSection(*section))
        return;
    std::weak_ptr<KRDFocusRootItem> weakRoot = std::static_pointer_cast<KRDFocusRootItem>(shared_from_this());
    std::weak_ptr<KRDFocusItem> weakSection = section;
    m_pendingFetches.emplace_back(section, [weakRoot, weakSection, handler](const KRDFocusItemList&, const KRDFocusItemList&, bool) {
        auto root = weakRoot.lock();
        auto s = weakSection.lock();
        if (root && s)
            root->sectionDidComplete(s, handler);
    });
}

void KRDFocusRootItem::sectionDidComplete(const KRDFocusItemPtr& section, const CompletionHandler& handler)
{
    // With attendees wanted but events switched off, the events section is awaited without being
    // wanted: it is not added, yet its completion still has to trigger the check below.
    if (wantsGroup(*section)) {
        if (section->count() > 0)
            addItem(section); // empty sections are never shown
    } else if (!awaitsSection(*section)) {
        return;
    }
    completeIfNothingAwaited(handler);
}

void KRDFocusRootItem::completeIfNothingAwaited(const CompletionHandler& handler)
{
    // Several paths lead here, the queued call from buildSections and each finished section; this
    // guard keeps the answer to one.
    if (isCompleted || isCancelled)
        return;
    for (const auto& item : allItems) {
        auto fetch = std::dynamic_pointer_cast<KRDFetchRequestFocusItem>(item);
        if (fetch && awaitsSection(*fetch) && !fetch->fetchCompleted)
            return;
    }
    // Sections were added in the order they finished. Only the relative order of preferedIndex
    // matters, so gaps are fine, and ties keep the order of adding.
    sortItemsUsingComparator([](const KRDFocusItemPtr& a, const KRDFocusItemPtr& b) { return a->preferedIndex < b->preferedIndex; });
    // Set before the handler runs, so a handler that cancels or drops the root finds it finished
    // and no section gets cancelled.
    isCompleted = true;
    if (handler)
        handler({}, m_items, false);
}

namespace focussections {
// A const at namespace scope is normally private to its source file; the extern declaration in the
// header is what lets other files link to this one.
const QString kSmartFilterIcon KR_CONSTANT_LEVEL(0) = QStringLiteral("smartFilterHeader");
} // namespace focussections
