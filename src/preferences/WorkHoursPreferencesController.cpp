/*
 * Edits a start and an end time for each weekday through one pair of pickers, working on two maps
 * that the constructor loads from the settings. Choosing a day fills the pickers from the maps
 * with their signals blocked, and a change in a picker goes into the matching map under the key of
 * the current tab. The settings are written when the dialog is accepted, so cancelling only has to
 * close it.
 */
#include "preferences/WorkHoursPreferencesController.h"

#include "common/settings/KRDefaultKeys.h"
#include "platform/time/Clock.h"

#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <QVBoxLayout>

#include <cmath>

namespace {
constexpr int kDaysInWeek = 7;

// Takes the detour through TimeValue so that the pickers' dates follow the same rounding rule as
// dateWithZeroSeconds.
QDateTime zeroSeconds(const QDateTime& dt)
{
    return platform::toQDateTime(WorkHoursPreferencesController::dateWithZeroSeconds(platform::fromQDateTime(dt)));
}

// A stored value that is a date; anything else reads as none.
QDateTime storedDate(const QVariantMap& hours, const QString& key)
{
    const QVariant v = hours.value(key);
    return v.typeId() == QMetaType::QDateTime ? v.toDateTime() : QDateTime();
}
} // namespace

WorkHoursPreferencesController::WorkHoursPreferencesController(QWidget* parent)
    : QDialog(parent), m_days(new QTabBar(this)), m_start(new QDateTimeEdit(this)), m_end(new QDateTimeEdit(this))
{
    setObjectName(QStringLiteral("WorkHoursPreferences"));
    setWindowTitle(tr("Work Hours"));
    setAccessibleName(tr("Work hours"));
    auto& settings = KRDefaultKeys::sharedGroupDefaults();
    m_startHours = settings.dictionaryForKey(KRDefaultKeys::KRWorkHoursStartTimeDictionary);
    m_endHours = settings.dictionaryForKey(KRDefaultKeys::KRWorkHoursEndTimeDictionary);

    // Segment 0 is Sunday, as the stored keys count.
    const QLocale locale;
    // Qt counts weekdays from 1 for Monday to 7 for Sunday, so index 0 asks for day 7 and indexes
    // 1 to 6 are passed on as they are.
    for (int i = 0; i < kDaysInWeek; ++i)
        m_days->addTab(locale.dayName(i == 0 ? 7 : i, QLocale::ShortFormat));
    m_days->setAccessibleName(tr("Weekday"));
    for (QDateTimeEdit* picker : {m_start, m_end})
        picker->setDisplayFormat(QStringLiteral("HH:mm"));
    m_start->setAccessibleName(tr("Start of work"));
    m_end->setAccessibleName(tr("End of work"));

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(tr("Done"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    auto* form = new QFormLayout;
    form->addRow(tr("Start:"), m_start);
    form->addRow(tr("End:"), m_end);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_days);
    layout->addLayout(form);
    layout->addWidget(buttons);

    // Connected after the tabs are added, because adding the first tab already changes the current
    // index. The first fill is the explicit call at the end.
    connect(m_days, &QTabBar::currentChanged, this, &WorkHoursPreferencesController::changeDay);
    connect(m_start, &QDateTimeEdit::dateTimeChanged, this, &WorkHoursPreferencesController::changeStartHour);
    connect(m_end, &QDateTimeEdit::dateTimeChanged, this, &WorkHoursPreferencesController::changeEndHour);
    connect(buttons, &QDialogButtonBox::accepted, this, &WorkHoursPreferencesController::doneEditing);
    connect(buttons, &QDialogButtonBox::rejected, this, &WorkHoursPreferencesController::cancelEditing);
    setDateValuesForSelectedDay();
}

platform::TimeValue WorkHoursPreferencesController::dateWithZeroSeconds(platform::TimeValue t)
{
    // Uses floor, not truncation, so negative times also go down: 125.5 gives 120 and -30 gives
    // -60.
    return std::floor(t / 60.0) * 60.0;
}

QString WorkHoursPreferencesController::keyForDayOfWeek() const
{
    return QString::number(m_days->currentIndex());
}

void WorkHoursPreferencesController::changeDay(int segment)
{
    // When the tab bar's own signal leads here the index already matches. A direct call moves the
    // tab first, blocked so that currentChanged does not enter this method a second time.
    if (m_days->currentIndex() != segment) {
        const QSignalBlocker quiet(m_days);
        m_days->setCurrentIndex(segment);
    }
    setDateValuesForSelectedDay();
}

void WorkHoursPreferencesController::setDateValuesForSelectedDay()
{
    const QDateTime startOfToday(platform::toQDateTime(platform::Clock::now()).toLocalTime().date(), QTime(0, 0));
    const QString key = keyForDayOfWeek();
    const std::pair<QDateTimeEdit*, const QVariantMap*> pickers[] = {{m_start, &m_startHours}, {m_end, &m_endHours}};
    for (const auto& [picker, hours] : pickers) {
        const QDateTime stored = storedDate(*hours, key);
        // Without the blocker, merely looking at a day would store the displayed time, giving a
        // day with no entry one at midnight.
        const QSignalBlocker quiet(picker);
        picker->setDateTime(stored.isValid() ? zeroSeconds(stored).toLocalTime() : startOfToday);
    }
}

void WorkHoursPreferencesController::changeStartHour(const QDateTime& picked)
{
    m_startHours.insert(keyForDayOfWeek(), zeroSeconds(picked));
}

void WorkHoursPreferencesController::changeEndHour(const QDateTime& picked)
{
    m_endHours.insert(keyForDayOfWeek(), zeroSeconds(picked));
}

void WorkHoursPreferencesController::doneEditing()
{
    auto& settings = KRDefaultKeys::sharedGroupDefaults();
    // Both maps are written whole, so days that were not edited go back as they were loaded.
    KRSettingsBatch batch(settings);
    settings.setObject(m_startHours, KRDefaultKeys::KRWorkHoursStartTimeDictionary);
    settings.setObject(m_endHours, KRDefaultKeys::KRWorkHoursEndTimeDictionary);
    done(1);
}

void WorkHoursPreferencesController::cancelEditing()
{
    done(0);
}
