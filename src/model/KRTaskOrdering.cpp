// The task orderings: due date, priority and title, each keeping subtasks by their parents.
// Every chain ends in the object URI path, so two distinct tasks never compare equal and each
// function is a strict weak ordering.
#include "model/KRCalCalendarItemCommonMethods.h"
#include "model/KRCalTask.h"
#include "model/KRModelStore.h"
#include "model/KRItemSorting.h"

#include "objectstore/predicate/Predicate.h"
#include "objectstore/predicate/PredicateSql.h"

#include <algorithm>
#include <optional>

using namespace objectstore;

namespace {
// Only the addresses of these bytes matter. Each is a distinct object, so the contexts below
// differ from each other and from null even though the values are all 0.
const char kSkipSubtasks = 0, kComparePriority = 0, kCompareDueDate = 0, kParent = 0, kNonNil = 0;
} // namespace

const void* const KRTaskContextDescendingSkipSubtasks = &kSkipSubtasks;
const void* const KRTaskContextComparePriority = &kComparePriority;
const void* const KRTaskContextCompareDueDate = &kCompareDueDate;
const void* const KRTaskContextParent = &kParent;
const void* const KRTaskContextNonNil = &kNonNil;

namespace {

// Only the two descending contexts give -1. Null and the other contexts give 1, so a nested
// comparison run under one of those comes out ascending and its caller applies the direction.
int signOf(const void* context)
{
    return (context == KRSortContextDescending || context == KRTaskContextDescendingSkipSubtasks) ? -1 : 1;
}

// The hierarchy step runs only for the two contexts a sort starts with. The KRTaskContext ones
// skip it, which keeps a comparator called from KRCompareTasksByHierarchy from entering it again.
bool runsHierarchy(const void* context) { return context == nullptr || context == KRSortContextDescending; }

// The context for comparing parents: the same direction without the parent-and-subtask step.
const void* parentContext(const void* context)
{
    return signOf(context) < 0 ? KRTaskContextDescendingSkipSubtasks : KRTaskContextParent;
}

// Compares instead of subtracting, so distant qint64 values cannot overflow.
int cmp(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }
int cmp(qint64 a, qint64 b) { return a < b ? -1 : (a > b ? 1 : 0); }
int cmpText(const QString& a, const QString& b)
{
    // QString::compare promises only the sign of its result; this reduces it to -1, 0 or 1.
    const int r = a.compare(b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

QString foldedTitle(const QString& t) { return foldString(t, CaseInsensitive | DiacriticInsensitive); }

// Steps 1-6 of the priority comparison on extracted values; 0 when all equal.
struct PriorityKey {
    QString letter;
    // -1 means no number. Within one letter such a key sorts after the numbered ones when
    // ascending.
    qint64 number = -1;
    bool flagged = false;
    qint64 priority = 0;
    qint64 action = 0;
};

// The sign is already applied to the result, so callers return it as it is; multiplying again
// would undo the direction. Ascending, the letters give A1, A2, A, B1, then keys without a letter.
// Flag, priority and action decide only between keys whose letter and number are equal.
int comparePriorityKeys(const PriorityKey& a, const PriorityKey& b, int sign)
{
    if (a.letter.isEmpty() != b.letter.isEmpty())
        return a.letter.isEmpty() ? sign : -sign;
    if (!a.letter.isEmpty()) {
        if (a.letter != b.letter)
            return sign * cmpText(a.letter, b.letter);
        if (a.number != b.number) {
            if (a.number == -1)
                return sign;
            if (b.number == -1)
                return -sign;
            return sign * (a.number > b.number ? 1 : -1);
        }
    }
    // Flagged comes first when ascending.
    if (a.flagged != b.flagged)
        return a.flagged ? -sign : sign;
    // No priority sorts after every priority.
    const qint64 pa = a.priority == KRTaskPriority::None ? 1000 : a.priority;
    // 1000 stands in for no priority on both sides, so two tasks without one still tie. It works
    // as long as real priorities stay below 1000: against a priority of 2, cmp(1000, 2) gives 1
    // and the task without one goes last.
    const qint64 pb = b.priority == KRTaskPriority::None ? 1000 : b.priority;
    if (pa != pb)
        return sign * cmp(pa, pb);
    if (a.action != b.action)
        return sign * cmp(a.action, b.action);
    return 0;
}

// Without an FC priority the key keeps its empty letter and -1. This and the QVariantMap overload
// must fill the same fields, or the object and value forms would order the same tasks differently.
PriorityKey keyOf(const KRCalTask* t)
{
    PriorityKey k;
    if (auto p = t->fcPriority()) {
        k.letter = p->letter();
        k.number = p->numericComponent();
    }
    k.flagged = t->flagged();
    k.priority = t->priority();
    k.action = t->action();
    return k;
}

// A missing entry reads as an empty string, false or 0, so an incomplete map still gives a usable
// key.
PriorityKey keyOf(const QVariantMap& v)
{
    PriorityKey k;
    const QString written = v.value(QStringLiteral("FCPriority")).toString();
    if (!written.isEmpty()) {
        KRCalFCPriority p(written);
        k.letter = p.letter();
        k.number = p.numericComponent();
    }
    k.flagged = v.value(QStringLiteral("flaggedInteger")).toBool();
    k.priority = v.value(QStringLiteral("priorityInteger")).toLongLong();
    k.action = v.value(QStringLiteral("actionInteger")).toLongLong();
    return k;
}

// Siblings under one parent: checklist items by their sequence, ahead of plain subtasks (so the
// relation stays transitive when the two kinds share a parent); plain subtasks tie here.
int compareSiblings(qint64 typeA, qint64 seqA, qint64 typeB, qint64 seqB)
{
    // Type 1 marks a checklist item. No direction is applied here, so checklist items keep their
    // sequence in descending sorts too.
    const bool ca = typeA == 1, cb = typeB == 1;
    if (ca && cb)
        return cmp(seqA, seqB);
    // If mixed pairs tied here, the title could close a cycle: item 1 "Z" precedes item 2 "A" by
    // sequence, "A" precedes a plain subtask "M" by title, and "M" precedes "Z".
    if (ca != cb)
        return ca ? -1 : 1;
    return 0;
}

const KRCalTask* asTask(const ManagedObject* o) { return dynamic_cast<const KRCalTask*>(o); }

// A task and its ancestors, root first. A parent loop (which synced data could carry) is cut
// where it closes.
struct Lineage {
    // Raw pointers: the last entry is the task passed in, which the caller must keep alive; the
    // others are owned through held.
    std::vector<const KRCalTask*> chain;
    std::vector<std::shared_ptr<KRCalTask>> held; // keeps the ancestors alive
};

Lineage lineageOf(const KRCalTask* task)
{
    Lineage l;
    l.chain.push_back(task);
    for (auto p = task->parentTask(); p; p = p->parentTask()) {
        // Tested against the whole chain, since a loop need not lead back to the starting task.
        // With A under B and B under A, starting at A collects A and B, then stops on meeting A
        // again.
        if (std::any_of(l.chain.begin(), l.chain.end(), [&](const KRCalTask* seen) { return seen->isObjectIDEqualTo(p.get()); }))
            break;
        l.chain.push_back(p.get());
        l.held.push_back(p);
    }
    std::reverse(l.chain.begin(), l.chain.end());
    return l;
}

} // namespace

// Two tasks are compared through their nearest distinct ancestors below a common one (or their
// roots): an ancestor comes before its descendants, and each subtree sorts as its top task does,
// so the order holds for trees of any depth.
int KRCompareTasksByHierarchy(const ManagedObject* a, const ManagedObject* b, KRTaskComparator f, const void* context)
{
    const KRCalTask* x = asTask(a);
    const KRCalTask* y = asTask(b);
    if (!x || !y)
        return 0;
    // A shortcut: two roots would reach 0 below as well, but only after building both lineages.
    if (!x->parentTask() && !y->parentTask())
        return 0;
    const Lineage la = lineageOf(x);
    const Lineage lb = lineageOf(y);
    const auto& ca = la.chain;
    const auto& cb = lb.chain;
    size_t i = 0;
    // Afterwards i is the number of shared ancestors and the index where the chains part. For R,
    // A, B against R, C it is 1, so A is compared with C.
    while (i < ca.size() && i < cb.size() && ca[i]->isObjectIDEqualTo(cb[i]))
        ++i;
    // One chain is the start of the other, so the shorter one belongs to an ancestor and goes
    // first in either direction. Equal lengths mean the same task.
    if (i == ca.size() || i == cb.size())
        return ca.size() == cb.size() ? 0 : (i == ca.size() ? -1 : 1);
    const KRCalTask* u = ca[i];
    const KRCalTask* v = cb[i];
    const bool themselves = u == x && v == y;
    // With i above 0 the two share the parent at i - 1. At 0 they are roots of different trees,
    // and their sequences say nothing about each other.
    if (i > 0)
        if (const int r = compareSiblings(u->type(), u->sequence(), v->type(), v->sequence()))
            return r;
    // Two top-level tasks, or two plain subtasks of one parent: the comparison's own rules.
    if (themselves)
        return 0;
    // The branches are compared exactly as top-level tasks are in this direction (unsigned steps
    // included), so a subtask always sorts right behind its parent.
    return f(u, v, parentContext(context));
}

int KRCompareTasksByTitle(const ManagedObject* a, const ManagedObject* b, const void* context)
{
    const KRCalTask* x = asTask(a);
    const KRCalTask* y = asTask(b);
    // Objects that are not tasks go before tasks whatever the direction, and two of them tie.
    if (!x || !y)
        return x ? 1 : (y ? -1 : 0);
    // The hierarchy result is returned without the sign: the direction already reached the branch
    // comparison through the context, and a parent must precede its subtasks in descending order
    // too.
    if (runsHierarchy(context))
        if (const int r = KRCompareTasksByHierarchy(a, b, &KRCompareTasksByTitle, context))
            return r;
    const int sign = signOf(context);
    if (const int r = cmpText(foldedTitle(x->title()), foldedTitle(y->title())))
        return sign * r;
    // Titles that fold to the same text are told apart by path, so the result does not depend on
    // input order.
    return sign * cmpText(x->uriRepresentation().path(), y->uriRepresentation().path());
}

int KRCompareTasksByDueDate(const ManagedObject* a, const ManagedObject* b, const void* context)
{
    const KRCalTask* x = asTask(a);
    const KRCalTask* y = asTask(b);
    if (!x || !y)
        return x ? 1 : (y ? -1 : 0);
    if (runsHierarchy(context))
        if (const int r = KRCompareTasksByHierarchy(a, b, &KRCompareTasksByDueDate, context))
            return r;
    const int sign = signOf(context);
    // The sign is left out on purpose of the direction: open top-level tasks precede completed
    // ones in a descending due-date sort as well.
    if (x->isCompleted() != y->isCompleted())
        return x->isCompleted() ? 1 : -1;
    const double da = x->dueTime(), db = y->dueTime();
    if (da == db) {
        // The caller, KRCompareTasksByPriority, has already found the priority keys equal and goes
        // on to the title itself when it gets 0.
        if (context == KRTaskContextComparePriority)
            return 0;
        // The nested context counts as ascending, so the direction is applied once, here. Handing
        // down a descending context would reverse the result twice.
        return sign * KRCompareTasksByPriority(a, b, KRTaskContextCompareDueDate);
    }
    const bool na = platform::isNoDate(da), nb = platform::isNoDate(db);
    // A task without a due date goes last when ascending and first when descending.
    if (na != nb)
        return na ? sign : -sign;
    return sign * cmp(da, db);
}

int KRCompareTasksByPriority(const ManagedObject* a, const ManagedObject* b, const void* context)
{
    const KRCalTask* x = asTask(a);
    const KRCalTask* y = asTask(b);
    if (!x || !y)
        return x ? 1 : (y ? -1 : 0);
    if (runsHierarchy(context))
        if (const int r = KRCompareTasksByHierarchy(a, b, &KRCompareTasksByPriority, context))
            return r;
    const int sign = signOf(context);
    // Returned unchanged, because comparePriorityKeys has already applied the sign.
    if (const int r = comparePriorityKeys(keyOf(x), keyOf(y), sign))
        return r;
    int r;
    // Reached from the due-date comparison, where the dates have tied, so only the title is left
    // to decide.
    if (context == KRTaskContextCompareDueDate) {
        r = KRCompareTasksByTitle(a, b, KRTaskContextNonNil);
    } else {
        r = KRCompareTasksByDueDate(a, b, KRTaskContextComparePriority);
        if (r == 0)
            r = KRCompareTasksByTitle(a, b, KRTaskContextNonNil);
    }
    // Both branches above ran under contexts that count as ascending; this is the one place where
    // their result takes the direction.
    return sign * r;
}

namespace {

// A task's due-date sort keys, read once. Only top-level tasks use them: two top-level tasks
// skip the hierarchy step, so the comparison below is KRCompareTasksByDueDate's own chain.
struct DueDateSortKey {
    // Not owned. The vector being sorted keeps the object alive while the keys are in use.
    const ManagedObject* object = nullptr;
    // Also false for null pointers and objects that are not tasks; a pair with such a key takes
    // the full comparison.
    bool ownKeys = false; // a task without a parent
    bool completed = false;
    double due = 0;
    PriorityKey priority;
    QString folded;
    mutable std::optional<QString> uriPath; // the last tie-break, read when reached

    const QString& path() const
    {
        // Cached on first use, so paths are built only for tasks that tie on all earlier steps.
        // The cache is written without a lock, so a key must not be shared between threads.
        if (!uriPath)
            uriPath = object->uriRepresentation().path();
        return *uriPath;
    }
};

DueDateSortKey dueDateSortKey(const ManagedObject* o)
{
    DueDateSortKey k;
    k.object = o;
    const KRCalTask* t = asTask(o);
    if (!t || t->parentTask())
        return k;
    k.ownKeys = true;
    k.completed = t->isCompleted();
    k.due = t->dueTime();
    k.priority = keyOf(t);
    k.folded = foldedTitle(t->title());
    return k;
}

// Must follow the same steps as KRCompareTasksByDueDate with a null context. One sort mixes both
// routes, and a difference between them would leave the order inconsistent.
int compareDueDateSortKeys(const DueDateSortKey& x, const DueDateSortKey& y)
{
    if (!x.ownKeys || !y.ownKeys)
        return KRCompareTasksByDueDate(x.object, y.object, nullptr);
    if (x.completed != y.completed)
        return x.completed ? 1 : -1;
    if (x.due == y.due) {
        // On equal dates these are the steps the nested priority and title comparisons take, all
        // ascending: priority keys, folded title, path.
        if (const int r = comparePriorityKeys(x.priority, y.priority, 1))
            return r;
        if (const int r = cmpText(x.folded, y.folded))
            return r;
        return cmpText(x.path(), y.path());
    }
    const bool na = platform::isNoDate(x.due), nb = platform::isNoDate(y.due);
    if (na != nb)
        return na ? 1 : -1;
    return cmp(x.due, y.due);
}

} // namespace

void KRSortTasksByDueDate(std::vector<std::shared_ptr<ManagedObject>>& objects)
{
    std::vector<DueDateSortKey> keys;
    keys.reserve(objects.size());
    for (const auto& o : objects)
        keys.push_back(dueDateSortKey(o.get()));
    // Sorting positions leaves the keys, with their strings and cached paths, where they are.
    std::vector<size_t> order(objects.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Stability matters for entries that compare as 0, such as one task listed twice or two
    // objects that are not tasks: they keep their input order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return compareDueDateSortKeys(keys[a], keys[b]) < 0; });
    std::vector<std::shared_ptr<ManagedObject>> sorted;
    sorted.reserve(objects.size());
    // Each position occurs once in order, so each pointer is moved out exactly once.
    for (const size_t i : order)
        sorted.push_back(std::move(objects[i]));
    objects = std::move(sorted);
}

// ---- Value forms ----

namespace {
// A variant that holds no ObjectID gives a default-constructed one.
ObjectID idOf(const QVariant& v) { return v.value<ObjectID>(); }
bool hasParent(const QVariantMap& v) { return v.value(QStringLiteral("parentTask")).isValid() && !idOf(v.value(QStringLiteral("parentTask"))).isNull(); }
ObjectPtr fetchObject(const ObjectID& id)
{
    KRModelStore* store = KRModelStore::defaultCalendarStore();
    return store ? store->objectWithID(id) : nullptr;
}
// A value counts as absent when its key is missing, when the variant is null, or when it reads as
// a number that means no date.
bool hasValue(const QVariantMap& v, const QString& key)
{
    const QVariant x = v.value(key);
    return x.isValid() && !x.isNull() && !(x.canConvert<double>() && platform::isNoDate(x.toDouble()));
}
} // namespace

int KRCompareTaskValuesByHierarchy(const QVariantMap& a, const QVariantMap& b, KRTaskComparator f, const void* context)
{
    const ObjectID ida = idOf(a.value(QStringLiteral("objectID")));
    const ObjectID idb = idOf(b.value(QStringLiteral("objectID")));
    const bool ha = hasParent(a), hb = hasParent(b);
    const ObjectID pa = ha ? idOf(a.value(QStringLiteral("parentTask"))) : ObjectID();
    const ObjectID pb = hb ? idOf(b.value(QStringLiteral("parentTask"))) : ObjectID();
    // A direct parent and child are settled from the maps alone, without fetching, and the parent
    // goes first in either direction.
    if (ha && pa == idb)
        return 1;
    if (hb && pb == ida)
        return -1;
    if (!ha && !hb)
        return 0;
    if (ha && hb && pa == pb)
        return compareSiblings(a.value(QStringLiteral("typeInteger")).toLongLong(), a.value(QStringLiteral("sequence")).toLongLong(),
                               b.value(QStringLiteral("typeInteger")).toLongLong(), b.value(QStringLiteral("sequence")).toLongLong());
    // Deeper relations need the ancestors: the stored tasks take the object form's path.
    auto left = fetchObject(ida);
    auto right = fetchObject(idb);
    // Without both stored objects the ancestors are unknown; 0 lets the caller decide by the maps'
    // own values.
    if (!left || !right)
        return 0;
    return KRCompareTasksByHierarchy(left.get(), right.get(), f, context);
}

int KRCompareTaskValuesByTitle(const QVariantMap& a, const QVariantMap& b, const void* context)
{
    // The object form of the comparison is passed on, because deeper relations are settled on
    // fetched tasks, not on maps.
    if (runsHierarchy(context))
        if (const int r = KRCompareTaskValuesByHierarchy(a, b, &KRCompareTasksByTitle, context))
            return r;
    const int sign = signOf(context);
    if (const int r = cmpText(foldedTitle(a.value(QStringLiteral("title")).toString()), foldedTitle(b.value(QStringLiteral("title")).toString())))
        return sign * r;
    return sign * cmpText(idOf(a.value(QStringLiteral("objectID"))).uriRepresentation().path(),
                          idOf(b.value(QStringLiteral("objectID"))).uriRepresentation().path());
}

int KRCompareTaskValuesByDueDate(const QVariantMap& a, const QVariantMap& b, const void* context)
{
    if (runsHierarchy(context))
        if (const int r = KRCompareTaskValuesByHierarchy(a, b, &KRCompareTasksByDueDate, context))
            return r;
    const int sign = signOf(context);
    // A completion date stands for the object form's isCompleted(), and again the sign is not
    // applied.
    const bool ca = hasValue(a, QStringLiteral("completedDate")), cb = hasValue(b, QStringLiteral("completedDate"));
    if (ca != cb)
        return ca ? 1 : -1;
    const bool da = hasValue(a, QStringLiteral("endDateInternal")), db = hasValue(b, QStringLiteral("endDateInternal"));
    // Here da and db say whether a date exists, not what it is. Ascending, the task with a date
    // goes first.
    if (da != db)
        return da ? -sign : sign;
    // Both have a date or neither does. Equal dates and two missing ones go on to the same steps
    // below.
    if (da) {
        if (const int r = cmp(a.value(QStringLiteral("endDateInternal")).toDouble(), b.value(QStringLiteral("endDateInternal")).toDouble()))
            return sign * r;
    }
    if (context == KRTaskContextComparePriority)
        return 0;
    return sign * KRCompareTaskValuesByPriority(a, b, KRTaskContextCompareDueDate);
}

int KRCompareTaskValuesByPriority(const QVariantMap& a, const QVariantMap& b, const void* context)
{
    if (runsHierarchy(context))
        if (const int r = KRCompareTaskValuesByHierarchy(a, b, &KRCompareTasksByPriority, context))
            return r;
    const int sign = signOf(context);
    if (const int r = comparePriorityKeys(keyOf(a), keyOf(b), sign))
        return r;
    // The dates have already tied in the calling comparison, so the title decides next.
    if (context == KRTaskContextCompareDueDate)
        return sign * KRCompareTaskValuesByTitle(a, b, KRTaskContextNonNil);
    return sign * KRCompareTaskValuesByDueDate(a, b, KRTaskContextComparePriority);
}
