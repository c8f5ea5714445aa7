#pragma once
// The default store emptied of tasks, templates, contexts and tags, two own calendars, the task
// and template panes installed, alerts answered in place of a user, and helpers that make tasks
// and templates and open an editor on them as a host does.
#include "editors/fields/FieldsFixture.h"
#include "editors/task/KRDTaskEditorController.h"
#include "editors/task/TaskPanes.h"
#include "editors/task/TaskTimeChooser.h"
#include "editors/task/hook/TaskEditorRegistration.h"

#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "common/widgets/SubDatePicker.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalTask.h"
#include "model/KRContext.h"
#include "model/KRProject.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace tasktest {

using fieldstest::AlertAnswers;

inline std::optional<platform::TimeValue> timeOf(const QVariant& v) { return timeValueFromVariant(v); }

class TaskEditorFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerTaskEditor();
        store = KRCalCalendarStore::defaultCalendarStore();
        ASSERT_NE(store, nullptr);
        for (const QString& type : {QStringLiteral("KRCalTask"), QStringLiteral("KRContext"), QStringLiteral("KRTag")})
            store->deleteObjects(store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(type, true)));
        // The emptied store may have dropped the cached Inbox's row with the tasks.
        KRProject::_resetInbox();
        home = calendarNamed(QStringLiteral("Home"));
        work = calendarNamed(QStringLiteral("Work"));
        save();
        // New tasks go to Home, a calendar of this store.
        store->setDefaultTaskCalendar(home);
        KRProject::InboxUsingCalendarStore(store);
        save();
        KRDefaultKeys::sharedGroupDefaults().setObject(QStringList(), KRDefaultKeys::KRDEditorTaskFields);
        // A key other than Escape was the last input, so no save reads as a cancel.
        QTest::keyClick(&scratch, Qt::Key_A);
        // 09:00 of some day in the display zone.
        day = startOfDayForTime(defaultTimeZone(), platform::TimeValue(820000000)) + 9 * 3600;
    }
    void save() { ASSERT_FALSE(store->saveChanges().isError()); }

    KRCalCalendar::Ptr calendarNamed(const QString& title)
    {
        for (auto& object : store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalCalendar"))))
            if (auto c = std::dynamic_pointer_cast<KRCalCalendar>(object); c && c->title() == title)
                return c;
        auto c = store->insertNewObjectOfType<KRCalCalendar>();
        c->setTitle(title);
        return c;
    }

    std::shared_ptr<KRCalTask> task(const QString& title, std::optional<platform::TimeValue> due = std::nullopt,
                                    const QString& className = QStringLiteral("KRCalTask"))
    {
        auto t = KRCalTask::taskWithDefaultsUsingStore(store, className);
        t->setTitle(title);
        t->setCalendar(home);
        t->setStartTime(platform::noDateTime);
        t->setDueDateIncludesTime(true);
        t->setDueTime(due.value_or(platform::noDateTime));
        t->setObjects({}, QStringLiteral("alarms"));
        return t;
    }

    std::shared_ptr<KRCalTaskTemplate> taskTemplate(const QString& templateTitle, const QString& title)
    {
        auto t = std::dynamic_pointer_cast<KRCalTaskTemplate>(task(title, std::nullopt, QStringLiteral("KRCalTaskTemplate")));
        t->setValue(templateTitle, QStringLiteral("templateTitle"));
        return t;
    }

    std::unique_ptr<KRDTaskEditorController> open(const std::shared_ptr<KRCalTask>& t)
    {
        auto editor = std::make_unique<KRDTaskEditorController>();
        editor->setupEditorWithTask(t);
        return editor;
    }

    std::shared_ptr<KRCalTask> reload(const std::shared_ptr<KRCalTask>& t)
    {
        return std::dynamic_pointer_cast<KRCalTask>(store->fetchObjectWithID(CorvaneID::CorvaneIDFromObject(t)));
    }

    size_t countOf(const QString& type)
    {
        return store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(type, true)).size();
    }

    TaskTimeChooser* timePane(KRDTaskEditorController& editor)
    {
        return qobject_cast<TaskTimeChooser*>(editor.timeChooserController());
    }

    KRCalCalendarStore* store = nullptr;
    KRCalCalendar::Ptr home, work;
    platform::TimeValue day = 0;
    QLineEdit scratch;
};

} // namespace tasktest
