#pragma once
// The logic a task (or a task view object) keeps for mirroring a system reminder: the priority
// scales, the reminder's date components as task dates, and the side cache of values reminders
// cannot hold.
#include <QVariant>
#include <QString>

#include <functional>
#include <optional>

class KRCalTask;

// Date components of a reminder: a field is absent when undefined.
struct KRReminderDateComponents {
    std::optional<int> year, month, day, hour, minute;
    // The components' own date (seconds) when they carry a calendar.
    std::optional<double> ownDate;
};

class KRCalTaskBusinessLogic {
public:
    static qint64 KRCalPriorityForEKPriority(qint64 reminderPriority);
    // NO when the hour or minute is undefined or both are 0.
    static bool componentsHaveTime(const KRReminderDateComponents& c);

    void setRepresentedTask(KRCalTask* task) { m_task = task; }
    KRCalTask* representedTask() const { return m_task; }
    // Serves a view-side copy instead of a stored task: the function gives the copy's external
    // identifier (it must not hold the copy strongly). The date setters need a stored task.
    void setRepresentedCopy(std::function<QString()> externalIdentifier) { m_copyIdentifier = std::move(externalIdentifier); }

    void setStartDateInfo(const std::optional<KRReminderDateComponents>& start);
    void setDueDateInfo(const std::optional<KRReminderDateComponents>& due);
    // reminderItemIdentifier: the reminder's item identifier, an older key of the same entry.
    QVariant extraDictionaryValueForKey(const QString& key, const QString& reminderItemIdentifier) const;
    void setExtraDictionaryValue(const QVariant& value, const QString& key);

private:
    QString externalIdentifier() const;
    KRCalTask* m_task = nullptr; // not owned: the task owns this object
    std::function<QString()> m_copyIdentifier;
};
