#pragma once
// The tree behind the day list: one root per shown day, its sections (weather, events, meeting
// attendees, task lists, smart filters) and their rows.
//
// Thread rules: nodes are built, changed and read on the main thread. Each fetch section runs one
// block on the store's serial background queue with that block's store; rows and the new leaf
// nodes are built there and only they cross back to the main queue. Settings and the calendar
// filter are read on the main thread when a fetch starts. isCancelled is atomic: set on the main
// thread, read in the block.
#include "store/KRFetchRequest.h"
#include "views/focus/EventRow.h"
#include "views/focus/TaskRow.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

class KRCalCalendarStore;

// One attendee of one of the day's events.
struct AttendeeRow {
    CorvaneIDPtr corvaneID;
    QString name;
    QString email;
};
using AttendeeRowPtr = std::shared_ptr<AttendeeRow>;

class KRDFocusItem;
using KRDFocusItemPtr = std::shared_ptr<KRDFocusItem>;
using KRDFocusItemList = std::vector<KRDFocusItemPtr>;

// The calendars the event sections are narrowed to: nullopt when the filter is off.
using EventCalendarFilterSource = std::function<std::optional<QList<CorvaneIDPtr>>()>;

class KRDFocusItem : public std::enable_shared_from_this<KRDFocusItem> {
public:
    static constexpr quint64 kNotFound = quint64(std::numeric_limits<qint64>::max());
    // Children before the change, children now, and whether the call came at once.
    using CompletionHandler = std::function<void(const KRDFocusItemList& before, const KRDFocusItemList& now, bool immediate)>;

    virtual ~KRDFocusItem() = default;
    template <class T = KRDFocusItem> static std::shared_ptr<T> focusItemWithTitle(const QString& title)
    {
        auto item = std::make_shared<T>();
        item->title = title;
        return item;
    }

    KRDFocusItemList items() const { return m_items; }
    size_t count() const { return m_items.size(); }
    void addItem(const KRDFocusItemPtr& item);
    void removeItem(const KRDFocusItemPtr& item);
    void replaceItemsWithItems(const KRDFocusItemList& items);
    quint64 indexOfItem(const KRDFocusItemPtr& item) const;
    void sortItemsUsingComparator(const std::function<bool(const KRDFocusItemPtr&, const KRDFocusItemPtr&)>& less);
    void removeFromParent();
    virtual void fetchSubItemsWithCompletion(const CompletionHandler& handler);
    virtual void cancel() {}
    QString description() const;

    QString title;
    QString icon;
    QString key;
    std::weak_ptr<KRDFocusItem> parentItem;
    EventCalendarFilterSource filterController;
    platform::TimeValue referenceDate = platform::noDateTime;
    bool onlyValidToday = false;
    quint64 preferedIndex = kNotFound;

protected:
    KRDFocusItemList m_items;
};

class KRDTaskFocusItem final : public KRDFocusItem {
public:
    TaskRowPtr taskRow() const { return row; }
    TaskRowPtr row;
};
class KRDEventFocusItem final : public KRDFocusItem {
public:
    EventRowPtr eventRow() const { return row; }
    EventRowPtr row;
};
class KRDAttendeeFocusItem final : public KRDFocusItem {
public:
    AttendeeRowPtr attendeeRow() const { return row; }
    AttendeeRowPtr row;
};
class KRDWeatherFocusItem final : public KRDFocusItem {
public:
    platform::TimeValue weatherData() const { return referenceDate; }
};

// A section filled by one store fetch; it fetches at most once.
class KRDFetchRequestFocusItem : public KRDFocusItem {
public:
    enum ResultType : quint64 { ResultEvents = 0, ResultTasks = 1 };
    // Run on the background queue with the sorted store objects (events sections).
    using ObjectsHandler = std::function<void(const objectstore::ObjectList& objects)>;

    // A copy of the request; event sections get the calendar filter ANDed in, built with `store`.
    KRFetchRequestPtr generateFilteredFetchRequest(KRCalCalendarStore* store,
                                                   const std::optional<QList<CorvaneIDPtr>>& filter) const;
    void fetchSubItemsWithCompletion(const CompletionHandler& handler) override;
    // fetchSubItemsWithCompletion for several sections, in order, in one block on the store's queue.
    static void fetchTogether(const std::vector<std::pair<std::shared_ptr<KRDFetchRequestFocusItem>, CompletionHandler>>& requests);
    void cancel() override { isCancelled = true; }

    KRFetchRequestPtr fetchRequest;
    quint64 fetchRequestResultType = ResultEvents;
    ObjectsHandler coreDataObjectsHandler;
    std::vector<CompletionHandler> completionHandlers;
    bool isFetching = false;
    bool fetchCompleted = false;
    std::atomic<bool> isCancelled{false};

private:
    struct FetchSettings {
        std::optional<QList<CorvaneIDPtr>> filter;
        bool showCompletedSubtasks = false;
        qint64 pastStyle = EventRow::PastStyleFaded;
    };
    KRDFocusItemList buildChildren(KRCalCalendarStore* store, const FetchSettings& settings);
    void finishOnMain(KRDFocusItemList children);
};

// The root for one day. Answers its caller exactly once, when no wanted section is still
// fetching, with the shown sections ordered by preferedIndex. Every section is made (allItems);
// only those it may show are fetched, together in one block of the store's queue.
class KRDFocusRootItem final : public KRDFocusItem {
public:
    KRDFocusRootItem(platform::TimeValue date, const QString& prefsKey);
    ~KRDFocusRootItem() override;

    void fetchSubItemsWithCompletion(const CompletionHandler& handler) override;
    void cancel() override;
    int numberOfWantedGroups() const;
    bool wantsGroupKey(const QString& key) const;
    bool wantsGroup(const KRDFocusItem& item) const;

    platform::TimeValue date;
    QString sectionPreferencesKey;
    std::optional<QStringList> overrideGroupSettings;
    KRDFocusItemList allItems;
    bool isCancelled = false;
    bool isCompleted = false;

private:
    void buildSections(const CompletionHandler& handler);
    void addWeatherIfAvailable();
    void addFetchSection(const std::shared_ptr<KRDFetchRequestFocusItem>& section, const CompletionHandler& handler);
    void sectionDidComplete(const KRDFocusItemPtr& section, const CompletionHandler& handler);
    void completeIfNothingAwaited(const CompletionHandler& handler);
    bool awaitsSection(const KRDFocusItem& item) const;
    bool m_built = false;
    // The wanted sections of the tree being built, fetched together once all are made.
    std::vector<std::pair<std::shared_ptr<KRDFetchRequestFocusItem>, CompletionHandler>> m_pendingFetches;
};

// Section keys and their display positions.
namespace focussections {
inline constexpr quint64 kWeatherIndex = 0, kDueIndex = 1, kOverdueIndex = 2, kStarredIndex = 3,
                         kInProgressIndex = 4, kStartingIndex = 5, kNextActionsIndex = 6, kCompletedIndex = 7,
                         kMeetingsIndex = 8, kFirstSmartFilterIndex = 9;
inline constexpr qint64 kNextActionCode = 1;
extern const QString kSmartFilterIcon;
} // namespace focussections
