#pragma once
// The default store over this program's own file, emptied of items (the Inbox and "No Tag" kept),
// projects, contexts, tags, templates and smart groups before each test, with a "Home" calendar,
// item makers and settings put back after.
#include "views/focus/FocusFixture.h"

#include "model/KRContext.h"
#include "model/KRProject.h"
#include "model/KRTag.h"
#include "platform/time/Clock.h"
#include "views/groups/KRGroup.h"

namespace groupstest {

using focustest::local;
using focustest::settings;

inline QStringList names(const std::vector<KRGroupPtr>& groups)
{
    QStringList out;
    for (const auto& g : groups)
        out << g->name;
    return out;
}

// The focus fixture with more kinds emptied and a fixed noon.
class GroupsFixture : public focustest::FocusFixture {
protected:
    void SetUp() override
    {
        store = KRCalCalendarStore::defaultCalendarStore();
        ASSERT_NE(store, nullptr);
        for (const QString& type : {QStringLiteral("KRCalTask"), QStringLiteral("KRCalEvent"), QStringLiteral("KRSmartGroup"),
                                    QStringLiteral("KRContext"), QStringLiteral("KRTag"), QStringLiteral("KRCalEventTemplate"),
                                    QStringLiteral("KRCalTaskTemplate")}) {
            objectstore::ObjectList doomed;
            for (const auto& o : store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(type, true)))
                if (o->entityName() != QLatin1String("KRInternalProject") && o->entityName() != QLatin1String("KRInternalTag"))
                    doomed.push_back(o);
            store->deleteObjects(doomed);
        }
        save();
        calendar = store->insertNewObjectOfType<KRCalCalendar>();
        calendar->setTitle(QStringLiteral("Home"));
        save();
        store->setDefaultEventCalendar(calendar);
        // Noon of a fixed day: nothing crosses midnight while a test runs.
        platform::Clock::set(local(2026, 12, 14, 12));
    }
    std::shared_ptr<KRProject> project(const QString& title, qint64 sequence = 0)
    {
        auto p = store->insertNewObjectOfType<KRProject>();
        p->setTitle(title);
        p->setSequence(sequence);
        return p;
    }
    qint64 countOf(const KRFetchRequestPtr& request) const { return request ? store->countOfObjectsForFetchRequest(request) : -1; }
    template <class T> std::vector<std::shared_ptr<T>> all(const QString& type) const
    {
        std::vector<std::shared_ptr<T>> out;
        for (const auto& o : store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(type, true)))
            if (auto t = std::dynamic_pointer_cast<T>(o))
                out.push_back(t);
        return out;
    }
};

} // namespace groupstest

inline void PrintTo(const QStringList& s, std::ostream* os) { *os << '[' << s.join(QStringLiteral(", ")).toStdString() << ']'; }
