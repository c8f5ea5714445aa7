#pragma once
// The work-hours sheet: start and end of work per weekday, edited on working copies of the two
// settings (string keys "0" Sunday ... "6" Saturday, values dates whose local time of day counts,
// seconds zero). "Done" writes both settings and ends with 1; "Cancel" writes nothing and ends
// with 0. Main thread.
#include "platform/time/TimeValue.h"

#include <QDialog>
#include <QVariantMap>

class QDateTimeEdit;
class QTabBar;

class WorkHoursPreferencesController : public QDialog {
    Q_OBJECT
public:
    explicit WorkHoursPreferencesController(QWidget* parent = nullptr);

    QTabBar* dayNameSegment() const { return m_days; }
    QDateTimeEdit* startDatePicker() const { return m_start; }
    QDateTimeEdit* endDatePicker() const { return m_end; }
    const QVariantMap& startWorkHours() const { return m_startHours; }
    const QVariantMap& endWorkHours() const { return m_endHours; }

    QString keyForDayOfWeek() const;
    void changeDay(int segment);
    void changeStartHour(const QDateTime& picked);
    void changeEndHour(const QDateTime& picked);
    void doneEditing();
    void cancelEditing();
    // Rounded down to a whole minute.
    static platform::TimeValue dateWithZeroSeconds(platform::TimeValue t);

private:
    void setDateValuesForSelectedDay();

    QTabBar* m_days;
    QDateTimeEdit* m_start;
    QDateTimeEdit* m_end;
    QVariantMap m_startHours;
    QVariantMap m_endHours;
};
