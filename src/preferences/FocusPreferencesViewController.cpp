/*
 * Shows one of two stored section lists as rows of check boxes and writes a toggle straight back
 * to the settings. The segment control picks the settings key; loading then pairs the known
 * sections with the stored rows and rebuilds the table. A cell and the section list share one
 * FocusPrefsObject, so a toggle changes that object first and then writes its dictionary under the
 * current key. The key must therefore be set before the sections are loaded.
 */
#include "preferences/FocusPreferencesViewController.h"
#include "model/KRModelStore.h"
#include "platform/StaticInit.h"

#include "common/settings/KRDefaultKeys.h"
#include "model/KRSmartGroup.h"
#include "store/CorvaneID.h"
#include "store/DefaultStore.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTabBar>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
const QString kFocusCell = QStringLiteral("FocusCell");
const QString kFocusSmartCell = QStringLiteral("FocusSmartCell");

// The key is a reference, so building the table below copies no string from KRDefaultKeys. The
// string is read when a list is loaded, which keeps the table independent of the order in which
// static objects are initialised.
struct BuiltInSection {
    const char* title;
    const QString& key;
};
// The built-in sections in the pane's order; titles are plain text.
const BuiltInSection kBuiltInSections[] = {
    {"Weather", KRDefaultKeys::KRTodayShowWeather},
    {"Show Events", KRDefaultKeys::KRTodayShowEvents},
    {"Due Tasks", KRDefaultKeys::KRTodayShowDueTasks},
    {"Overdue Tasks", KRDefaultKeys::KRTodayShowOverdueTasks},
    {"Starred Tasks", KRDefaultKeys::KRTodayShowStarredTasks},
    {"In Progress Tasks", KRDefaultKeys::KRTodayShowInProgress},
    {"Tasks Starting", KRDefaultKeys::KRTodayShowTaskStarting},
    {"Next Actions", KRDefaultKeys::KRTodayShowNextActions},
    {"Tasks Completed", KRDefaultKeys::KRTodayShowCompletedTasks},
    {"Attendees", KRDefaultKeys::KRTodayShowMeetings},
};

// A row that is not a map, or has no ID entry, gives an empty string.
QString sectionKeyOf(const QVariant& row)
{
    return row.toMap().value(KRDefaultKeys::KRTodayViewSectionIDKey).toString();
}
} // namespace

bool FocusPrefsObject::on() const
{
    return m_info.value(KRDefaultKeys::KRTodayViewSectionEnabledKey).toBool();
}

void FocusPrefsObject::setOn(bool on)
{
    m_info.insert(KRDefaultKeys::KRTodayViewSectionEnabledKey, on);
}

QString FocusPrefsObject::key() const
{
    return m_info.value(KRDefaultKeys::KRTodayViewSectionIDKey).toString();
}

// Goes by the type stored with the row, so a row without a type is shown as a built-in section.
bool FocusPrefsObject::isSmartFilter() const
{
    return m_info.value(KRDefaultKeys::KRTodayViewSectionTypeKey).toString() == KRTodayViewSectionTypeSmartFilter;
}

FocusCell::FocusCell(const QString& identifier, QWidget* parent) : QWidget(parent)
{
    setObjectName(identifier);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    checkbox = new QCheckBox(this);
    textLabel = new QLabel(this);
    textLabel->setBuddy(checkbox);
    layout->addWidget(checkbox);
    layout->addWidget(textLabel, 1);
    // detailLabel stays null for the plain identifier, which is why reloadTable() tests it before
    // setting its text.
    if (identifier == kFocusSmartCell) {
        detailLabel = new QLabel(this);
        detailLabel->setEnabled(false);
        layout->addWidget(detailLabel);
    }
}

// An empty source is replaced by smartGroupsOfDefaultStore(), so m_source can be called without a
// test.
FocusPreferencesViewController::FocusPreferencesViewController(SmartGroupSource source, QWidget* parent)
    : QWidget(parent), m_source(source ? std::move(source) : SmartGroupSource(&smartGroupsOfDefaultStore)),
      m_segments(new QTabBar(this)), m_table(new QTableWidget(this))
{
    setObjectName(QStringLiteral("FocusPreferencesViewController"));
    setAccessibleName(tr("Focus preferences"));
    m_segments->addTab(tr("Today View"));
    m_segments->addTab(tr("Status Item"));
    m_segments->setAccessibleName(tr("Focus list to edit"));
    m_table->setColumnCount(1);
    m_table->horizontalHeader()->setVisible(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->setVisible(false);
    // Rows are never selected: only their check boxes act.
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setAccessibleName(tr("Focus sections"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_segments, 0, Qt::AlignHCenter);
    layout->addWidget(m_table, 1);
    // Connected after the tabs exist: adding the first tab makes it current and emits
    // currentChanged, which would load the sections before the table is set up.
    connect(m_segments, &QTabBar::currentChanged, this, [this](int i) { takeValueFromSegmentControl(i); });

    m_syncKey = KRDefaultKeys::KRTodayViewSections;
    loadSectionsBasedOnSyncKey();
}

QIcon FocusPreferencesViewController::toolbarItemImage() const
{
    return QIcon::fromTheme(QStringLiteral("view-calendar-tasks"));
}

QList<FocusPreferencesViewController::SmartGroupRow> FocusPreferencesViewController::smartGroupsOfDefaultStore()
{
    QList<SmartGroupRow> rows;
    KRModelStore* store = calstore::defaultModelStore();
    if (!store)
        return rows;
    for (const auto& object : store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(QStringLiteral("KRSmartGroup")))) {
        auto group = std::dynamic_pointer_cast<KRSmartGroup>(object);
        // The ID text ties a stored row to its group, so an object without an ID is left out.
        CorvaneIDPtr id = CorvaneID::CorvaneIDFromObject(object);
        if (group && id)
            rows.push_back({group->title(), id->stringValue()});
    }
    return rows;
}

void FocusPreferencesViewController::takeValueFromSegmentControl(int segment)
{
    m_syncKey = segment == 0 ? KRDefaultKeys::KRTodayViewSections : KRDefaultKeys::KRTodaySidebarViewSections;
    // When the tab bar makes the call, the index already matches. After a direct call the tab
    // follows with its signals blocked; otherwise currentChanged would run this method again and
    // load the sections twice.
    if (m_segments->currentIndex() != segment) {
        const QSignalBlocker quiet(m_segments);
        m_segments->setCurrentIndex(segment);
    }
    loadSectionsBasedOnSyncKey();
}

// A stored row whose key belongs to no known section gets no row here, yet it stays in the
// setting, because syncSection() replaces a single row and leaves the others.
void FocusPreferencesViewController::loadSectionsBasedOnSyncKey()
{
    m_sections.clear();
    const QVariantList stored = KRDefaultKeys::sharedGroupDefaults().arrayForKey(m_syncKey);
    for (const auto& section : kBuiltInSections)
        addSection(QString::fromLatin1(section.title), section.key, false, stored);
    for (const SmartGroupRow& group : m_source())
        addSection(group.title, group.key, true, stored);
    reloadTable();
}

// isSmartFolder matters just for a key without a stored row; a stored row keeps its own type. The
// title comes from the caller in both cases.
void FocusPreferencesViewController::addSection(const QString& title, const QString& key, bool isSmartFolder, const QVariantList& stored)
{
    // The first stored row of the key decides, whatever its type and state.
    for (const QVariant& row : stored) {
        if (sectionKeyOf(row) == key) {
            m_sections.push_back(std::make_shared<FocusPrefsObject>(row.toMap(), title));
            return;
        }
    }
    const QVariantMap fresh{
        {KRDefaultKeys::KRTodayViewSectionEnabledKey, false},
        {KRDefaultKeys::KRTodayViewSectionIDKey, key},
        {KRDefaultKeys::KRTodayViewSectionTypeKey, isSmartFolder ? KRTodayViewSectionTypeSmartFilter : KRDefaultKeys::KRTodayViewSectionTypeStandard},
    };
    m_sections.push_back(std::make_shared<FocusPrefsObject>(fresh, title));
}

void FocusPreferencesViewController::reloadTable()
{
    m_table->clearContents();
    m_table->setRowCount(int(m_sections.size()));
    for (int row = 0; row < m_sections.size(); ++row) {
        const auto& object = m_sections[row];
        auto* cell = new FocusCell(object->isSmartFilter() ? kFocusSmartCell : kFocusCell);
        cell->representedObject = object;
        cell->textLabel->setText(object->title());
        cell->checkbox->setAccessibleName(object->title());
        if (cell->detailLabel)
            cell->detailLabel->setText(QStringLiteral("Smart Filter"));
        // The state is set before toggled is connected. In the other order, filling the table
        // would call takeValueFromButton() for rows that are on, and so reorder the setting merely
        // by showing the pane.
        cell->checkbox->setChecked(object->on());
        connect(cell->checkbox, &QCheckBox::toggled, this, [this, cell](bool on) { takeValueFromButton(cell, on); });
        m_table->setCellWidget(row, 0, cell);
    }
}

// Null when the row does not exist.
FocusCell* FocusPreferencesViewController::cellAtRow(int row) const
{
    return qobject_cast<FocusCell*>(m_table->cellWidget(row, 0));
}

void FocusPreferencesViewController::takeValueFromButton(FocusCell* cell, bool on)
{
    if (!cell || !cell->representedObject)
        return;
    // The dictionary must hold the new state before syncSection() copies it into the setting.
    cell->representedObject->setOn(on);
    syncSection(*cell->representedObject);
}

// Reads the setting afresh instead of writing m_sections, so stored rows the pane does not show
// survive. With stored keys A, B, C, toggling A removes index 0 and appends it, giving B, C, A; a
// key D not stored yet gives A, B, C, D. Switching off keeps the row, with its enabled entry
// false.
void FocusPreferencesViewController::syncSection(const FocusPrefsObject& row)
{
    auto& settings = KRDefaultKeys::sharedGroupDefaults();
    QVariantList sections = settings.arrayForKey(m_syncKey);
    for (qsizetype i = 0; i < sections.size(); ++i) {
        if (sectionKeyOf(sections[i]) == row.key()) {
            sections.removeAt(i);
            break;
        }
    }
    sections.push_back(row.infoDictionary());
    settings.setObject(sections, m_syncKey);
}

// This text is stored as the type of smart rows, so changing it would make isSmartFilter() false
// for rows already in the settings.
const QString KRTodayViewSectionTypeSmartFilter KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTodayViewSectionTypeSmartFilter");
