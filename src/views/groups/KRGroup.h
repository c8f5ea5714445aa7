#pragma once
// The nodes of the task and note group trees: fixed groups ("Overdue", "Completed" ...), smart
// groups, projects, contexts and tags (KRGroup), and titled nodes that only hold children
// (KRGroupHeader, one per section of a folder's children). Group lists pass between the manager,
// the group menus and their callers as sections (KRGroupSection).
//
// A group carries how it is shown, the request of its items (fixed, or made by a block each time
// so that date-based groups follow the clock), the request of its count, its default grouping and
// sort modes and what dropping a task on it does. Counts are cached until resetCount or a new
// filter predicate.
//
// Thread rules: main thread only; request blocks and counts use the default store.
#include "objectstore/ObjectID.h"
#include "objectstore/predicate/Predicate.h"
#include "store/CorvaneID.h"
#include "store/KRFetchRequest.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class KRCalTask;
class KRSmartGroup;

// Tags of the fixed groups; every other group keeps kGroupTagNone.
namespace KRGroupTag {
constexpr qint64 kNone = -1;
constexpr qint64 kInbox = -50;
constexpr qint64 kProjects = -100;
constexpr qint64 kContexts = -200;
constexpr qint64 kAllActive = -300; // "All Active" (tasks), "All Notes" (notes); never hidden
constexpr qint64 kTodaysNotes = -350;
constexpr qint64 kCompleted = -400;
constexpr qint64 kCompletedToday = -401;
constexpr qint64 kSmartGroup = -500;
constexpr qint64 kStarred = -550;
constexpr qint64 kTagged = -600;
constexpr qint64 kNextActions = -700;
constexpr qint64 kOverdue = -800;
constexpr qint64 kInProgress = -900;
constexpr qint64 kDueTodayTomorrow = -1000;
constexpr qint64 kUndated = -1100;
constexpr qint64 kTasksWithComments = -1200;
constexpr qint64 kNoteReminders = -1300;
} // namespace KRGroupTag

// Kind of node (populateOption); only fixed and smart groups keep options.
enum class KRGroupKind : qint64 { FixedOrSmart = 0, Project = 1, Context = 2, Tag = 3 };

// The list operation of the manager that gives a folder group its children.
enum class KRGroupList {
    None,
    ProjectGroups,
    AllProjectGroups,
    ContextGroups,
    TagGroupsForTasks,
    ProjectGroupsForNotes,
    AllProjectGroupsForNotes,
    TagGroupsForNotes,
};

class KRGroupNode;
using KRGroupNodePtr = std::shared_ptr<KRGroupNode>;

class KRGroupNode {
public:
    virtual ~KRGroupNode() = default;
    virtual bool hasChildren() const = 0;
    bool isLeaf() const { return !hasChildren(); }
    virtual size_t hash() const = 0;
    virtual bool isEqual(const KRGroupNode& other) const = 0;
};

class KRGroup;
using KRGroupPtr = std::shared_ptr<KRGroup>;

// One section of a group list: the groups ordered by sequenceInt, a title ("" when untitled), and
// for stacks of notebooks "stack" and "collapsed".
struct KRGroupSection {
    std::vector<KRGroupPtr> items;
    QString title;
    bool stack = false;
    bool collapsed = false;
};
using KRGroupSections = std::vector<KRGroupSection>;

class KRGroup : public KRGroupNode, public std::enable_shared_from_this<KRGroup> {
public:
    using RequestBlock = std::function<KRFetchRequestPtr(const objectstore::PredicatePtr& filter)>;
    using DropAction = std::function<void(KRCalTask& task)>;

    static KRGroupPtr create() { return std::make_shared<KRGroup>(); }
    KRGroup();
    ~KRGroup() override;

    // customTitle when set, else name.
    QString customTitle() const { return m_customTitle.isEmpty() ? name : m_customTitle; }
    void setCustomTitle(const QString& t) { m_customTitle = t; }
    // Project, context, tag and smart groups show their own titles; fixed groups a translation.
    QString localizedTitle() const;

    // The fixed request, else the block's (made anew each call), else none.
    KRFetchRequestPtr fetchRequest() const;
    KRFetchRequestPtr fetchRequestForCount() const;
    void setFetchRequest(KRFetchRequestPtr r) { m_fetchRequest = std::move(r); }
    void setFetchRequestForCount(KRFetchRequestPtr r) { m_fetchRequestForCount = std::move(r); }
    void setFetchRequestBlock(RequestBlock b) { m_fetchRequestBlock = std::move(b); }
    void setFetchRequestForCountBlock(RequestBlock b) { m_fetchRequestForCountBlock = std::move(b); }

    // Objects the count request matches; -1 without any request.
    qint64 count();
    // Objects the items request matches together with the filter; 0 without a filter, -1 when
    // none match (counted again next time) or without a request.
    qint64 filteredCount();
    void resetCount();
    const objectstore::PredicatePtr& filterPredicate() const { return m_filterPredicate; }
    // A different predicate object clears the cached counts.
    void setFilterPredicate(const objectstore::PredicatePtr& p);

    bool hasChildren() const override { return groupListSelector != KRGroupList::None; }
    // None without a list operation; else made on first use by the shared manager.
    std::vector<KRGroupNodePtr> children();
    void reloadChildren();
    void setChildren(std::vector<KRGroupNodePtr> children) { m_children = std::move(children); m_childrenMade = true; }

    size_t hash() const override;
    bool isEqual(const KRGroupNode& other) const override;
    QString description() const { return QStringLiteral("KRTaskGroup: %1").arg(name); }

    // ---- plain fields ----
    QString name;
    qint64 tag = KRGroupTag::kNone;
    qint64 parentTag = KRGroupTag::kNone;
    objectstore::ObjectID groupID;
    qint64 defaultGroupMode = 0;
    qint64 defaultSortMode = 9;
    KRGroupKind populateOption = KRGroupKind::FixedOrSmart;
    qint64 projectType = 0;
    KRGroupList groupListSelector = KRGroupList::None;
    KRGroupList groupListSelectorEditingMode = KRGroupList::None;
    qint64 sequenceInt = 0;
    bool imageCanHighlight = true;
    bool completedItem = false;
    bool preservesParentChildHierarchy = true;
    std::shared_ptr<KRSmartGroup> relatedSmartGroup;
    bool displayCompletedTaskRow = false;
    bool hidden = false;
    bool allowCustomGrouping = true;
    bool showCompletedTaskOption = false;
    bool allowEKDrop = false;
    QString detailTitle;
    QString stackTitle;
    QColor backgroundTagColor;
    QColor backgroundColor;
    QColor textTagColor;
    QString imageName; // the resource the image came from; "" when set directly
    QImage image;
    objectstore::ObjectID projectCalendarID;
    CorvaneIDPtr groupCorvaneID;
    QString groupClass; // class name of the objects the group stands for; "" for none
    DropAction dropAction;

    // The image of a bundled name; null when no image has that name.
    static QImage imageNamed(const QString& name);
    void setImageNamed(const QString& name)
    {
        imageName = name;
        image = imageNamed(name);
    }

private:
    QString m_customTitle;
    KRFetchRequestPtr m_fetchRequest;
    KRFetchRequestPtr m_fetchRequestForCount;
    RequestBlock m_fetchRequestBlock;
    RequestBlock m_fetchRequestForCountBlock;
    objectstore::PredicatePtr m_filterPredicate;
    qint64 m_count = -1;
    qint64 m_filteredCount = -1;
    std::vector<KRGroupNodePtr> m_children;
    bool m_childrenMade = false;
};

// A titled node holding the groups of one section.
class KRGroupHeader : public KRGroupNode {
public:
    QString name;
    std::optional<std::vector<KRGroupPtr>> children;

    bool hasChildren() const override { return children.has_value(); }
    size_t hash() const override { return qHash(name); }
    bool isEqual(const KRGroupNode& other) const override;
};
