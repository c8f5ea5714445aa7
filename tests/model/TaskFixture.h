/*
 * Adds to EventFixture the helpers that task tests share: they insert tasks, recurrence rules and
 * projects, reread a task through a second store and fetch open tasks by title. The insert helpers
 * do not call save() themselves, so a test saves before it rereads. Teardown puts back settings,
 * display clock and time source before it runs the base teardown.
 */
#pragma once
// Tasks on a real store file in a fixed display zone (New York), with a task calendar.
#include "EventFixture.h"

#include "model/KRCalRecurrenceRule.h"
#include "model/KRCalTask.h"
#include "model/KRProject.h"
#include "platform/time/Clock.h"

class TaskFixture : public EventFixture {
protected:
    void TearDown() override
    {
        // Settings, like the two clocks below, are not members of the fixture, so a value left
        // behind could reach the next test.
        for (const char* key : {"KRTaskMode2", "KRTaskDefaultImportance", "KRTaskDefaultDates", "KRTaskDefaultStartDate2", "KRDefaultProjectTasks",
                                "KRDefaultTagsTasks", "KRTaskDefaultProjectType"})
            krmodel::setSettingValue(QString::fromLatin1(key), QVariant());
        KRCalTask::setDisplayClock({});
        platform::Clock::useSystemTime();
        EventFixture::TearDown();
    }

    std::shared_ptr<KRCalTask> newTask(const QString& title, platform::TimeValue due = platform::noDateTime, bool dueHasTime = false)
    {
        auto task = insert<KRCalTask>();
        task->setTitle(title);
        task->setCalendar(m_calendar);
        task->setDueDateIncludesTime(dueHasTime);
        task->setEndTime(due);
        return task;
    }

    std::shared_ptr<KRCalRecurrenceRule> newRule(int frequency, int interval = 1, int count = 0)
    {
        auto rule = insert<KRCalRecurrenceRule>();
        // A count of 0 or less gives a rule without end: newRule(1, 2, 5) repeats every second
        // week for five occurrences, newRule(1, 2) goes on.
        const KRRecurrenceEndOpt end = count > 0 ? KRRecurrenceEndOpt(KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(count)) : std::nullopt;
        switch (frequency) {
        case 0: rule->setDailyRecurrenceWithInterval(interval, end); break;
        case 1: rule->setWeeklyRecurrenceWithInterval(interval, end); break;
        case 2: rule->setMonthlyRecurrenceWithInterval(interval, end); break;
        default: rule->setYearlyRecurrenceWithInterval(interval, end); break;
        }
        return rule;
    }

    std::shared_ptr<KRProject> newProject(const QString& title, qint64 type = 0)
    {
        auto project = insert<KRProject>();
        project->setTitle(title);
        project->setType(type);
        return project;
    }

    std::shared_ptr<KRCalTask> rereadTask(const KRCalTask& task)
    {
        // Held in a member so that the store outlives this call; the next reread replaces it, so
        // finish with one reread task first.
        m_reader = freshStore();
        return refetch<KRCalTask>(task, m_reader.get());
    }

    // Open tasks whose title matches, in the main store.
    std::vector<std::shared_ptr<KRCalTask>> openTasksTitled(const QString& title)
    {
        return m_store->fetchObjects<KRCalTask>(QStringLiteral("title == %@ AND completedDate == nil"), {title});
    }
};
