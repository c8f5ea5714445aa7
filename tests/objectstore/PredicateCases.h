#pragma once
// One table of predicate cases over a small fixed data set, shared by the in-memory evaluator's
// tests and the SQL compiler's tests: both must select the same items.
//
// Entities: Item (name, title, notes, priority: int64, flagged: bool, due / completed: dates as
// TimeValue doubles, project: to-one Project, tags: to-many Tag), Project (name, title, items:
// the inverse to-many), Tag (name, title). "name" identifies a sample; nil values are absent from the maps.
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <vector>

namespace objectstore::predicate_cases {

// An argument that stands for a sample object ("Project", "work"); resolve it to a real object.
struct SampleRef {
    QString entity;
    QString name;
    bool operator==(const SampleRef& o) const { return entity == o.entity && name == o.name; }
};

} // namespace objectstore::predicate_cases

Q_DECLARE_METATYPE(objectstore::predicate_cases::SampleRef)

namespace objectstore::predicate_cases {

inline QVariant ref(const char* entity, const char* name) { return QVariant::fromValue(SampleRef{entity, name}); }
// A list as one argument ({QVariantList{...}} alone would be copied, not nested).
inline QVariant list(const QVariantList& l) { return QVariant(l); }

inline const std::vector<QVariantMap>& sampleProjects()
{
    static const std::vector<QVariantMap> v = {
        {{"name", "work"}, {"title", "Work"}},
        {{"name", "home"}, {"title", "Home & Garden"}},
    };
    return v;
}

inline const std::vector<QVariantMap>& sampleTags()
{
    static const std::vector<QVariantMap> v = {
        {{"name", "urgent"}, {"title", "Urgent"}},
        {{"name", "home"}, {"title", "home"}},
    };
    return v;
}

// "project" holds a project's name, "tags" a list of tag names.
inline const std::vector<QVariantMap>& sampleItems()
{
    static const std::vector<QVariantMap> v = {
        {{"name", "a"}, {"title", "Buy milk"}, {"notes", "2% fat"}, {"priority", qint64(1)}, {"flagged", true},
         {"due", 1000.0}, {"project", "work"}, {"tags", QStringList{"urgent", "home"}}},
        {{"name", "b"}, {"title", QString::fromUtf8("Caf\u00e9 meeting")}, {"priority", qint64(5)}, {"flagged", false},
         {"due", 2000.0}, {"completed", 2500.0}, {"tags", QStringList{}}},
        {{"name", "c"}, {"title", "CAFE supplies"}, {"notes", QString::fromUtf8("ask Zo\u00eb")}, {"priority", qint64(9)},
         {"flagged", false}, {"project", "home"}, {"tags", QStringList{"home"}}},
        {{"name", "d"}, {"title", QString::fromUtf8("R\u00e9sum\u00e9")}, {"notes", ""}, {"priority", qint64(0)},
         {"flagged", true}, {"due", 3000.5}, {"project", "work"}, {"tags", QStringList{"urgent"}}},
        {{"name", "e"}, {"title", ""}, {"notes", "x"}, {"priority", qint64(-3)}, {"flagged", false},
         {"tags", QStringList{}}},
    };
    return v;
}

struct PredicateCase {
    QString format;
    QVariantList arguments;
    QStringList expected; // names of the matching items, in sample order
};

inline QVariantList resolveSampleArguments(const QVariantList& args, const std::function<QVariant(const SampleRef&)>& resolve)
{
    QVariantList out;
    for (const QVariant& a : args) {
        if (a.metaType() == QMetaType::fromType<SampleRef>())
            out << resolve(a.value<SampleRef>());
        else if (a.typeId() == QMetaType::QVariantList)
            out << QVariant(resolveSampleArguments(a.toList(), resolve));
        else
            out << a;
    }
    return out;
}

inline bool hasSampleRef(const QVariantList& args)
{
    for (const QVariant& a : args)
        if (a.metaType() == QMetaType::fromType<SampleRef>() || (a.typeId() == QMetaType::QVariantList && hasSampleRef(a.toList())))
            return true;
    return false;
}

inline const std::vector<PredicateCase>& predicateCases()
{
    const QStringList all = {"a", "b", "c", "d", "e"};
    static const std::vector<PredicateCase> v = {
        // equality, strings and options
        {"title == %@", {"Buy milk"}, {"a"}},
        {"title = 'Buy milk'", {}, {"a"}},
        {"title == \"buy milk\"", {}, {}},
        {"title ==[c] %@", {"cafe supplies"}, {"c"}},
        {"title ==[c] %@", {QString::fromUtf8("caf\u00e9 MEETING")}, {"b"}},
        {"title ==[cd] %@", {"cafe meeting"}, {"b"}},
        {"title ==[d] %@", {"Resume"}, {"d"}},
        {"title != ''", {}, {"a", "b", "c", "d"}},
        {"title BEGINSWITH 'Caf'", {}, {"b"}},
        {"title BEGINSWITH[cd] 'caf'", {}, {"b", "c"}},
        {"title ENDSWITH 'milk'", {}, {"a"}},
        {"title CONTAINS[c] 'E S'", {}, {"c"}},
        {"title LIKE 'B*k'", {}, {"a"}},
        {"title LIKE[c] 'r?sum?'", {}, {"d"}},
        {"title LIKE 'Buy'", {}, {}},
        {"title MATCHES '.*milk'", {}, {"a"}},
        {"title MATCHES 'milk'", {}, {}},
        {"title MATCHES[c] 'caf.*'", {}, {"b", "c"}},
        {"title MATCHES '('", {}, {}},
        {"title ==[c] %@ OR title BEGINSWITH[cd] %@", {"buy milk", "RES"}, {"a", "d"}},
        // nil
        {"notes == nil", {}, {"b"}},
        {"notes != nil", {}, {"a", "c", "d", "e"}},
        {"notes != 'x'", {}, {"a", "b", "c", "d"}},
        {"NOT (notes == 'x')", {}, {"a", "b", "c", "d"}},
        {"notes CONTAINS[cd] %@", {"zoe"}, {"c"}},
        {"NOT notes CONTAINS 'a'", {}, {"b", "d", "e"}},
        {"notes == NULL OR notes == ''", {}, {"b", "d"}},
        // numbers and booleans
        {"priority > 4", {}, {"b", "c"}},
        {"priority >= 5 AND priority <= 9", {}, {"b", "c"}},
        {"priority BETWEEN {0, 5}", {}, {"a", "b", "d"}},
        {"priority < 0 OR flagged == YES", {}, {"a", "d", "e"}},
        {"priority IN {1, 9}", {}, {"a", "c"}},
        {"priority IN %@", {list({0, 5})}, {"b", "d"}},
        {"priority IN %@", {5}, {"b"}},
        {"priority in (%@)", {9}, {"c"}},
        {"priority == %d", {9}, {"c"}},
        {"priority != %ld", {9}, {"a", "b", "d", "e"}},
        {"priority <> 5", {}, {"a", "c", "d", "e"}},
        {"priority == 1 && flagged == YES", {}, {"a"}},
        {"priority == 5 || priority == 0", {}, {"b", "d"}},
        {"priority\t==\t5", {}, {"b"}},
        {"not (priority > 0)", {}, {"d", "e"}},
        {"NOT (priority > 0) and flagged = NO", {}, {"e"}},
        {"flagged == TRUE", {}, {"a", "d"}},
        {"flagged = NO", {}, {"b", "c", "e"}},
        {"flagged == 1", {}, {"a", "d"}},
        {"%K == %@", {"priority", 0}, {"d"}},
        {"SELF.priority == 0", {}, {"d"}},
        {"priority == -3", {}, {"e"}},
        // dates
        {"due < %@", {2000.0}, {"a"}},
        {"due >= %f", {2000.0}, {"b", "d"}},
        {"due == nil", {}, {"c", "e"}},
        {"completed == nil AND due != nil", {}, {"a", "d"}},
        {"(due >= %@ AND due <= %@)", {1000.0, 2000.0}, {"a", "b"}},
        {"NOT (due < 1500)", {}, {"b", "c", "d", "e"}},
        // constants on both sides
        {"%@ >= %@ AND priority == 1", {5, 3}, {"a"}},
        {"%@ >= %@ AND priority == 1", {3, 5}, {}},
        {"TRUEPREDICATE", {}, all},
        {"FALSEPREDICATE", {}, {}},
        {"title == %@ OR TRUEPREDICATE", {"nothing"}, all},
        // to-one
        {"project == %@", {ref("Project", "work")}, {"a", "d"}},
        {"project != %@", {ref("Project", "work")}, {"b", "c", "e"}},
        {"project == nil", {}, {"b", "e"}},
        {"project.title == 'Work'", {}, {"a", "d"}},
        {"project.title BEGINSWITH[c] 'home'", {}, {"c"}},
        {"project != nil AND project != %@", {ref("Project", "work")}, {"c"}},
        {"project IN %@", {list({ref("Project", "work"), ref("Project", "home")})}, {"a", "c", "d"}},
        {"NOT (project IN %@)", {list({ref("Project", "work")})}, {"b", "c", "e"}},
        // a to-many behind a to-one (Project.items is the inverse of Item.project); counting
        // through a missing project counts nothing
        {"project.items.@count == 2", {}, {"a", "d"}},
        {"project.items.@count == 0", {}, {"b", "e"}},
        // to-many
        {"tags.@count == 0", {}, {"b", "e"}},
        {"tags.@count > 1", {}, {"a"}},
        {"ANY tags.title ==[c] 'urgent'", {}, {"a", "d"}},
        {"ANY tags IN %@", {list({ref("Tag", "urgent")})}, {"a", "d"}},
        {"ANY tags == %@", {ref("Tag", "home")}, {"a", "c"}},
        {"NONE tags.title == 'home'", {}, {"b", "d", "e"}},
        {"ALL tags.title == 'home'", {}, {"b", "c", "e"}},
        {"tags.title == 'Urgent'", {}, {"a", "d"}},
        {"ANY tags.title BEGINSWITH 'h' AND project.title == 'Work'", {}, {"a"}},
        {"priority > 0 AND (ANY tags.title == 'home' OR notes == nil)", {}, {"a", "b", "c"}},
    };
    return v;
}

} // namespace objectstore::predicate_cases
