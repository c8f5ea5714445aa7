#pragma once
// The editor of one event: a plain event, an occurrence of a series, a detached exception or an
// event template, in an own calendar or a system calendar. It adds to the editor frame the
// calendar choice, the status and URL values, the series questions while editing, the change
// detection against the stored event and the save, and the moves of events between calendars.
//
// The save writes only the values that differ from the stored event, in a fixed order: the
// calendar (or the re-making on the other kind of calendar), the span question for a series, the
// fields, the pattern or its end, the series update, the working store's save, the delegate, and
// last the save of the second store (where the old series of a move was deleted).
//
// Main thread only. Store fetches with a block run the block before they return.
#include "editors/core/KRDCalendarItemEditorController.h"
#include "editors/fields/KRDCalendarSelector.h"

#include "model/KRCalEvent.h"
#include "objectstore/Error.h"
#include "store/CorvaneID.h"
#include "common/settings/KRDefaultKeys.h"

#include <QMenu>

#include <functional>

class EditorLocationEntry;

class KRCalCalendarStore;
class KRDEventEditorController;

// What the host hears of a save; both optional.
class KRDEventEditorUpdateDelegate {
public:
    virtual ~KRDEventEditorUpdateDelegate() = default;
    virtual void calendarItemEditorWillUpdateEvent(KRDEventEditorController* editor, const KRCalEvent::Ptr& event) = 0;
    // `changesOccurrences`: other occurrences than the edited one may have changed.
    virtual void calendarItemEditorDidUpdateToEvent(KRDEventEditorController* editor, const KRCalEvent::Ptr& event,
                                                    bool changesOccurrences, const objectstore::Error& error) = 0;
};

extern const QString KRDCalendarItemEditorDomain;
inline constexpr int KRDCalendarItemEditorSaveCancelled = -1;

class KRDEventEditorController : public KRDCalendarItemEditorController, public CalendarSelectorDelegate {
    Q_OBJECT
    Q_PROPERTY(QString URL MEMBER m_url NOTIFY URLChanged)
    Q_PROPERTY(bool isException MEMBER m_isException NOTIFY isExceptionChanged)
    Q_PROPERTY(bool _busyStatusWasExplicitlySet MEMBER m_busyStatusExplicitlySet NOTIFY busyStatusExplicitlySetChanged)
    // The event's attendees as loaded, shown and never written: maps of "corvaneID", "name",
    // "email" and "status" (0 needs action, 1 accepted, 2 declined, 3 tentative).
    Q_PROPERTY(QVariantList attendees MEMBER m_attendees NOTIFY attendeesChanged)
public:
    explicit KRDEventEditorController(bool templateEditor = false, QObject* parent = nullptr);
    ~KRDEventEditorController() override;

    // Tasks, birthdays and travel events are not edited here; read-only calendars are.
    static bool EditorSupportsItem(const objectstore::ObjectPtr& item);

    // ---- set-up: exactly one per editor ----
    void setupEditorWithEvent(const KRCalEvent::Ptr& event);
    void setupEditorWithNewEventWithReferenceTime(platform::TimeValue referenceTime, bool useExactTime);
    // A new event with the dates a view placed: the start, an end after it (else the default
    // length) and the all-day flag.
    void setupEditorWithNewEventValues(platform::TimeValue start, platform::TimeValue end, bool allDay);

    // ---- state ----
    CorvaneIDPtr calendarID() const { return m_calendarID; }
    // Raises the series question for a repeating event that is not an exception.
    void setCalendarID(const CorvaneIDPtr& id);
    QString calendarTitle() const { return m_calendarTitle; }
    int spanOfChanges() const { return m_spanOfChanges; }
    void setSpanOfChanges(int span) { m_spanOfChanges = span; }
    bool eventOriginallyHadRecurrence() const { return m_eventOriginallyHadRecurrence; }
    bool isException() const { return m_isException; }
    bool isRootEvent() const { return m_isRootEvent; }
    bool kvoMonitoringEnabled() const { return m_monitoring; }
    KRDCalendarSelector* calendarSelector() const { return m_selector; }
    QMenu* calendarMenu() const { return m_calendarMenu; }
    void setUpdateDelegate(KRDEventEditorUpdateDelegate* d) { m_updateDelegate = d; }

    // ---- what the frame asks ----
    SubEditorViewController* timeChooserController() override;
    QList<SubEditorSectionInfo> allSubEditors() override;
    QString expandedSubEditorPreferenceKey() override { return KRDefaultKeys::KRDEditorEventFields; }
    bool enableSubEditorOptionAtIndex(int index) override;
    QString toolTipForSubEditorOptionAtIndex(int index) override;
    bool _changesHaveBeenMade() override;
    bool saveEditorChanges() override;

    bool editorValuesAreDifferentThanEvent(const KRCalEvent& event) const;
    // The place search of the head's location field (made with the view).
    EditorLocationEntry* locationEntry() const { return m_locationEntry; }

    // ---- templates ----
    // Fills the template menu: every event template, by template title then title, case
    // ignored; one disabled "No Templates" when there is none. Runs when the button is pressed.
    void fillTemplatesMenu();
    void templateSelected(QAction* item);
    void applyTemplate(const KRCalEventTemplate& eventTemplate);
    void calendarSelectorDidSelectCalendarWithID(KRDCalendarSelector* selector, const CorvaneIDPtr& calendarID) override;

    // ---- moves between calendars ----
    // Moves the event with its whole series and saves; a series moved between kinds is confirmed.
    static void SetCalendarIDForEventID(const CorvaneIDPtr& calendarID, const CorvaneIDPtr& eventID);
    // Re-makes the event in a calendar of the other kind, deletes the old series; nothing saved.
    static KRCalEvent::Ptr TransitionBetweenKRAndEKForEvent(const KRCalEvent::Ptr& event, const CorvaneIDPtr& calendarID,
                                                            KRCalCalendarStore* tempStore, bool copyAllProperties);
    static KRCalEvent::Ptr getRootEvent(const KRCalEvent::Ptr& event);

signals:
    void URLChanged();
    void isExceptionChanged();
    void busyStatusExplicitlySetChanged();
    void calendarIDChanged();
    void attendeesChanged();

protected:
    QLineEdit* makeLocationField(QWidget* parent) override;

private:
    struct SaveState;
    // A new event of the editor's class at the time, adjusted before the editor takes it.
    void setupNewEvent(platform::TimeValue referenceTime, bool useExactTime, const std::function<void(KRCalEvent&)>& adjust);
    void tieEventPanes();
    void _setupKVOMonitoring();
    void _removeKVOMonitoring();
    void seriesValueChanged(const char* key);
    void rollBack(const char* key, const QVariant& oldValue);
    QVariant seriesValue(const char* key) const;
    void _updateCalendarList();
    void adoptCalendar(const objectstore::ObjectPtr& calendar);
    bool isSelectedCalendarSystem() const;
    bool saveExisting(const KRCalEvent::Ptr& event, KRCalCalendarStore* store);
    bool saveWith(SaveState& state);
    bool askSpan(SaveState& state);
    void writeFields(SaveState& state);
    bool writeRecurrence(SaveState& state);
    bool finishSave(SaveState& state);
    bool cancelSave(SaveState& state);
    void sendWillUpdate(const KRCalEvent::Ptr& event);
    void sendDidUpdate(const KRCalEvent::Ptr& event, bool changesOccurrences, const objectstore::Error& error);

    EditorLocationEntry* m_locationEntry = nullptr; // owned through the editor's children
    QString m_url;
    QVariantList m_attendees;
    bool m_isException = false;
    bool m_busyStatusExplicitlySet = false;
    bool m_isRootEvent = false;
    bool m_eventOriginallyHadRecurrence = false;
    int m_spanOfChanges = -1;
    CorvaneIDPtr m_calendarID;
    QString m_calendarTitle;
    platform::TimeValue m_referenceTime = platform::noDateTime;
    bool m_useExactTime = false;

    bool m_eventTiesMade = false;
    bool m_monitoring = false;
    bool m_rollingBack = false;
    bool m_rollBackPending = false;
    QHash<QByteArray, QVariant> m_seriesSnapshot; // last accepted value of each watched key
    QList<QMetaObject::Connection> m_monitorConnections;

    QMenu* m_calendarMenu = nullptr;
    KRDCalendarSelector* m_selector = nullptr;
    KRDEventEditorUpdateDelegate* m_updateDelegate = nullptr;
};
