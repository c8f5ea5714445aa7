#pragma once
// The "Task" pane: the project (and calendar) new tasks go to, and the icon of the built-in task
// calendar. The project menu comes from a source (the group manager's project list in the host;
// by default every project of the default store under its calendar, after the Inbox). Showing the
// pane never writes; a pick writes the project's URI to "KRDefaultProjectTasks" and the calendar's
// URI, or "reminders://" for a system reminder list, to "KRDefaultTaskCalendarID_URL". Main thread.
#include "objectstore/ObjectID.h"
#include "common/settings/KRDefaultKeys.h"
#include "preferences/PreferencePanes.h"
#include "store/CorvaneID.h"

#include <QList>

#include <functional>

class KRIconButton;
class QComboBox;

inline const QString& KRDefaultProjectTasks = KRDefaultKeys::KRDefaultProjectTasks;
inline const QString& KRDefaultTaskCalendarID_URL = KRDefaultKeys::KRDefaultTaskCalendarID_URL;
extern const QString KRRemindersCalendarURL;

class TaskPreferencesViewController : public KRBasicPreferencePane {
    Q_OBJECT
public:
    struct ProjectMenuEntry {
        QString title;
        CorvaneIDPtr projectID;
        objectstore::ObjectID calendarID; // null: under no calendar
    };
    using ProjectMenuSource = std::function<QList<ProjectMenuEntry>()>;

    explicit TaskPreferencesViewController(ProjectMenuSource source = {}, QWidget* parent = nullptr);

    QComboBox* defaultProjectPopup() const { return m_popup; }
    const QList<ProjectMenuEntry>& menuEntries() const { return m_entries; }
    CorvaneIDPtr defaultProjectCorvaneID() const { return m_projectID; }
    objectstore::ObjectID defaultProjectCalendarID() const { return m_calendarID; }
    KRIconButton* iconButton() const { return m_iconButton; }

    // Reads the two settings into the fields.
    void getDefaultProjectAndSyncAccount();
    // Rebuilds the menu and selects the stored project, else the Inbox of the built-in task calendar.
    void viewWillAppear();
    void didSelectItem(const CorvaneIDPtr& projectID, const objectstore::ObjectID& calendarID);

    QString icon() const { return m_icon; }
    // Stores a different icon on the built-in task calendar and saves at once.
    void setIcon(const QString& icon);
    int iconFontSize() const { return m_icon.isEmpty() ? 12 : 16; }

    static QList<ProjectMenuEntry> projectsOfDefaultStore();

protected:
    void showEvent(QShowEvent* event) override;

private:
    int indexOf(const CorvaneIDPtr& projectID, const objectstore::ObjectID& calendarID) const;

    ProjectMenuSource m_source;
    QComboBox* m_popup;
    KRIconButton* m_iconButton;
    QList<ProjectMenuEntry> m_entries;
    CorvaneIDPtr m_projectID;
    objectstore::ObjectID m_calendarID;
    QString m_icon;
};
