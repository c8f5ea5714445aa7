#pragma once
// Fetch requests: which entity, which rows (predicate), in which order, how many, and in which
// form the results come back. The predicate is compiled to parameterised SQL; the context's
// unsaved changes correct the rows unless includesPendingChanges is off.
#include "objectstore/predicate/Predicate.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <vector>

namespace objectstore {

enum class SortComparison {
    Default,                       // values' natural order (strings by code point)
    CaseInsensitive,               // folded case
    LocalizedCaseInsensitive,      // the current locale's collation, case ignored
    Localized,                     // the current locale's collation
};

struct SortDescriptor {
    QString keyPath; // attribute, or through to-one relationships ("calendar.title")
    bool ascending = true;
    SortComparison comparison = SortComparison::Default;

    SortDescriptor() = default;
    SortDescriptor(QString k, bool asc = true, SortComparison c = SortComparison::Default)
        : keyPath(std::move(k)), ascending(asc), comparison(c) {}
};

enum class FetchResultType {
    ManagedObjects = 0,
    ObjectIDs = 1,
    Dictionaries = 2,
    Count = 4,
};

// A column of a dictionary result: a key path (attribute, to-one ID, "calendar.title"), or a
// function over one ("count", "sum", "min", "max", "average") that makes the result one row
// (or one per group with propertiesToGroupBy).
struct PropertyToFetch {
    QString name;     // key in the result dictionary (default: the key path)
    QString keyPath;
    QString function; // empty: the plain value

    PropertyToFetch() = default;
    PropertyToFetch(QString path) : name(path), keyPath(std::move(path)) {}
    PropertyToFetch(QString n, QString path, QString fn) : name(std::move(n)), keyPath(std::move(path)), function(std::move(fn)) {}
};

class FetchRequest {
public:
    FetchRequest() = default;
    explicit FetchRequest(QString entityName) : m_entityName(std::move(entityName)) {}

    const QString& entityName() const { return m_entityName; }
    void setEntityName(const QString& name) { m_entityName = name; }

    const PredicatePtr& predicate() const { return m_predicate; }
    void setPredicate(PredicatePtr p) { m_predicate = std::move(p); }
    // Parses the format with its arguments; false (predicate unchanged) when it doesn't parse,
    // with the parser's message in `error`.
    bool setPredicateFormat(const QString& format, const QVariantList& arguments = {}, QString* error = nullptr);

    const std::vector<SortDescriptor>& sortDescriptors() const { return m_sort; }
    void setSortDescriptors(std::vector<SortDescriptor> s) { m_sort = std::move(s); }

    int fetchLimit() const { return m_limit; }   // 0 = none
    void setFetchLimit(int n) { m_limit = n; }
    int fetchOffset() const { return m_offset; }
    void setFetchOffset(int n) { m_offset = n; }
    bool includesSubentities() const { return m_subentities; }
    void setIncludesSubentities(bool b) { m_subentities = b; }
    bool includesPendingChanges() const { return m_pending; }
    void setIncludesPendingChanges(bool b) { m_pending = b; }
    FetchResultType resultType() const { return m_resultType; }
    void setResultType(FetchResultType t) { m_resultType = t; }

    // Dictionary results.
    const std::vector<PropertyToFetch>& propertiesToFetch() const { return m_properties; }
    void setPropertiesToFetch(std::vector<PropertyToFetch> p) { m_properties = std::move(p); }
    const QStringList& propertiesToGroupBy() const { return m_groupBy; }
    void setPropertiesToGroupBy(const QStringList& keys) { m_groupBy = keys; }
    bool returnsDistinctResults() const { return m_distinct; }
    void setReturnsDistinctResults(bool b) { m_distinct = b; }

    // Hints: they change speed, never results.
    int fetchBatchSize() const { return m_batchSize; }
    void setFetchBatchSize(int n) { m_batchSize = n; }
    const QStringList& relationshipKeyPathsForPrefetching() const { return m_prefetch; }
    void setRelationshipKeyPathsForPrefetching(const QStringList& k) { m_prefetch = k; }
    bool returnsObjectsAsFaults() const { return m_asFaults; }
    void setReturnsObjectsAsFaults(bool b) { m_asFaults = b; }

private:
    QString m_entityName;
    PredicatePtr m_predicate;
    std::vector<SortDescriptor> m_sort;
    int m_limit = 0;
    int m_offset = 0;
    bool m_subentities = true;
    bool m_pending = true;
    FetchResultType m_resultType = FetchResultType::ManagedObjects;
    std::vector<PropertyToFetch> m_properties;
    QStringList m_groupBy;
    bool m_distinct = false;
    int m_batchSize = 0;
    QStringList m_prefetch;
    bool m_asFaults = false;
};

} // namespace objectstore
