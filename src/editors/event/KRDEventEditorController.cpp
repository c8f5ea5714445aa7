/*
 * Fills an event or event-template editor from a stored event, asks how far a change to a series
 * should reach, and writes the differences back. Values travel as named properties shared with the
 * panes; setupEditorWithEvent loads them, and comparisons with the event later decide what is
 * written. A save runs in a fixed order on one SaveState: calendar, span question, plain fields,
 * recurrence, then the stores. System calendar events are handled in temporary stores, own events
 * in the default store, so a move between the two re-makes the event and deletes the old series.
 */
#include "editors/event/KRDEventEditorController.h"
#include "objectstore/ManagedObjectContext.h"
#include "platform/StaticInit.h"

#include "editors/core/TemplateMenu.h"
#include "editors/event/EditorItemBuilding.h"
#include "editors/event/EditorPlaceSearch.h"
#include "editors/fields/EditorAlerts.h"
#include "editors/fields/KRDCalSpanRequest.h"

#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "platform/eventstore/EventStore.h"
#include "common/logging/KRLog.h"
#include "common/widgets/SubDatePicker.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRCalTask.h"
#include "model/NotesContainer.h"
#include "store/KRCalTemporaryCalendarStore.h"
#include "systemcalendar/EventKitController.h"
#include "systemcalendar/SystemEvents.h"

#include <QComboBox>
#include <QToolButton>
#include <QTimer>
#include <QWidget>

using platform::TimeValue;
namespace build = EditorItemBuilding;

namespace {

// Values of the accountType property. On save, the system value makes a new event, though not a
// new template, start in a scratch store.
constexpr int kAccountOwn = 0;
constexpr int kAccountSystem = 1;
constexpr qulonglong kAllAvailabilities = 15;

// The editor's series-sensitive values: a change of one of them asks at once.
const char* const kSeriesKeys[] = {"calendarID",         "recurrenceType",           "recurrenceInterval",   "recurrenceDaysOfTheWeek",
                                   "recurrenceDaysOfTheMonth", "recurrenceMonthsOfTheYear", "nthWeekDaysOfTheMonth"};

// Editor texts come from line edits, where no text and an empty text are one.
bool sameText(const QString& a, const QString& b) { return a.isEmpty() ? b.isEmpty() : a == b; }
// Two invalid colours count as equal whatever components they hold; a valid and an invalid one
// differ.
bool sameColor(const QColor& a, const QColor& b) { return a.isValid() == b.isValid() && (!a.isValid() || a == b); }

// Callers compare the result with an event time wrapped in an optional, so a missing editor time
// counts as different from every event time.
std::optional<TimeValue> editorTime(const KRDCalendarItemEditorController& editor, const char* key)
{
    return timeValueFromVariant(editor.property(key));
}

// Judged by the object type inside the ID, without fetching the calendar. A null ID counts as not
// system.
bool isSystemCalendarID(const CorvaneIDPtr& id) { return id && id->objectType() == QLatin1String("KRCalCalendarEK"); }

bool isTemporary(KRCalCalendarStore* store) { return dynamic_cast<KRCalTemporaryCalendarStore*>(store) != nullptr; }

// Automatic invalidation is switched off here, so whoever takes a store must call
// invalidateStoreReference when done with it. The result can be null and callers check for that.
std::shared_ptr<KRCalTemporaryCalendarStore> scratchStore()
{
    auto store = KRCalTemporaryCalendarStore::TemporaryStore();
    if (store)
        store->setAutomaticallyInvalidateStore(false);
    return store;
}

} // namespace

// One save: where it writes, what it writes to and what it did so far.
struct KRDEventEditorController::SaveState {
    // Not owned. After a move to the other kind this is the store of the re-made event.
    KRCalCalendarStore* working = nullptr;
    // Set only by a move between kinds: the store in which the deletion of the old series is still
    // pending.
    KRCalCalendarStore* second = nullptr;
    std::vector<std::shared_ptr<KRCalTemporaryCalendarStore>> ownedStores; // invalidated at the end
    // The object the fields go to. It becomes the re-made event after a move, and the series root
    // when writeFields changes the length of all occurrences.
    KRCalEvent::Ptr event;
    // What the delegate is given. It can differ from event, because updateEvent may return another
    // object.
    KRCalEvent::Ptr reported;
    bool targetIsSystem = false;
    // Taken before the calendar step and not refreshed after a move, so it keeps describing the
    // event as it was.
    bool eventIsSystem = false;
    // Set when event itself was altered; without it finishSave skips updateEvent.
    bool changed = false;
    // Set when only the series root was altered, so that finishSave still saves the store although
    // changed is false.
    bool seriesWritten = false;
    bool otherOccurrencesAffected = false;
    TimeValue originalStart = platform::noDateTime;
};

// The template flag is set first because the choice of time pane and the class of new events
// depend on it.
KRDEventEditorController::KRDEventEditorController(bool templateEditor, QObject* parent)
    : KRDCalendarItemEditorController(parent), m_calendarMenu(new QMenu)
{
    setIsTemplateItem(templateEditor);
    view();
    // The menu is filled as the button goes down, before the frame pops it up.
    if (QToolButton* button = templateButton())
        connect(button, &QToolButton::pressed, this, &KRDEventEditorController::fillTemplatesMenu);
    // A new event turns free when made all-day, unless the user chose a busy status.
    connect(this, &KRDCalendarItemEditorController::isAllDayChanged, this, [this] {
        // Loading an event does not trigger this: setupEditorWithEvent clears the new-item flag
        // before it sets isAllDay, so a stored busy status is not overwritten.
        if (isNewItem() && !m_busyStatusExplicitlySet)
            setProperty("busyStatus", qint64(property("isAllDay").toBool() ? KRCalEvent::BusyStatusFree : KRCalEvent::BusyStatusBusy));
    });
}

KRDEventEditorController::~KRDEventEditorController()
{
    // The selector was built on the menu, so it is deleted before the menu.
    _removeKVOMonitoring();
    delete m_selector;
    delete m_calendarMenu;
}

// Refuses travel events and anything in a travel or birthday calendar. An event without a calendar
// passes the calendar checks and is judged by isTravelEvent alone.
bool KRDEventEditorController::EditorSupportsItem(const objectstore::ObjectPtr& item)
{
    auto event = std::dynamic_pointer_cast<KRCalEvent>(item);
    if (!event)
        return false;
    const auto calendar = event->calendar();
    if (calendar && (calendar->isTravelCalendar() || calendar->type() == KRCalCalendarTypeBirthday))
        return false;
    // The system's birthday calendar is known to the bridge only, and only while it runs.
    auto system = std::dynamic_pointer_cast<KRCalCalendarEK>(calendar);
    if (system && KRDefaultKeys::sharedGroupDefaults().boolForKey(KRDefaultKeys::KREventKitSupportOn)) {
        // A calendar that the event store does not find is not a reason to refuse the event.
        const auto found = systemcalendar::EventKitController::defaultController().eventKitStore().calendarWithIdentifier(
            system->externalIdentifier());
        if (found && found->sourceType == platform::eventstore::SourceTypeBirthdays)
            return false;
    }
    return !event->isTravelEvent();
}

// ---- set-up ----

void KRDEventEditorController::tieEventPanes()
{
    // setupEditorWithEvent calls this at every load, but the ties belong to the editor and must be
    // made only once.
    if (m_eventTiesMade)
        return;
    m_eventTiesMade = true;
    SubEditorFactory* factory = subEditorFactory();
    if (!factory)
        return;
    if (SubEditorViewController* status = factory->statusChooser()) {
        for (const char* key : {"calendarAvailabilityMask", "busyStatus", "sensitivity"})
            new EditorTie(this, key, status, key, this);
        new EditorTie(this, "_busyStatusWasExplicitlySet", status, "busyStatusExplicitlySet", this);
    }
    if (SubEditorViewController* url = factory->URLEditor())
        new EditorTie(this, "URL", url, "URL", this);
    // writeRecurrence leaves the pattern of an exception alone, so the time pane's recurrence
    // editing is governed by the same flag.
    if (SubEditorViewController* time = timeChooserController())
        new EditorTie(this, "isException", time, "disableRecurrenceEditing", this);
    if (SubEditorViewController* attendees = factory->attendeeChooser())
        new EditorTie(this, "attendees", attendees, "attendees", this);
}

// Copies the event into the editor's properties, then adopts its calendar, and only then resets
// the span and starts monitoring. A null event still gets the view and the ties, but no value is
// touched.
void KRDEventEditorController::setupEditorWithEvent(const KRCalEvent::Ptr& event)
{
    view();
    tieEventPanes();
    if (!event)
        return;
    const auto id = CorvaneID::CorvaneIDFromObject(event);
    setObjectID(id ? id->stringValue() : QString());
    setIsNewItem(false);

    // Head and plain values.
    setProperty("itemTitle", event->title());
    setProperty("icon", event->icon());
    setProperty("itemColor", event->itemColor());
    setProperty("isAllDay", event->isAllDay());
    // The date of the occurrence is shown, not the start of the series. Change detection and
    // writeFields compare against the same occurrenceDate, so the three must stay alike.
    setProperty("startDate", variantFromTimeValue(event->occurrenceDate()));
    setProperty("endDate", variantFromTimeValue(event->endDate()));
    setProperty("busyStatus", qint64(event->busyStatus()));
    setProperty("sensitivity", uint(event->sensitivity()));
    setProperty("URL", event->url());
    const auto notesInfo = event->notesInfo();
    readNotesWithNotesInfo(notesInfo && notesInfo->isHTML(), event->notes());
    setProperty("tags", build::tagEntries(event->tags()));
    setProperty("alarms", build::alarmEntries(event->alarms()));
    QVariantList attendees;
    for (const auto& attendee : event->attendees()) {
        // The address stands in for a missing email, and the result stands in for a missing name.
        // An attendee with neither email nor name shows the address in both places.
        const QString email = attendee->email().isEmpty() ? attendee->address() : attendee->email();
        attendees << QVariantMap{{QStringLiteral("corvaneID"), CorvaneID::CorvaneIDFromObject(attendee)->stringValue()},
                                 {QStringLiteral("name"), attendee->commonName().isEmpty() ? email : attendee->commonName()},
                                 {QStringLiteral("email"), email},
                                 {QStringLiteral("status"), attendee->status()}};
    }
    setProperty("attendees", attendees);
    if (!attendees.isEmpty())
        reloadSubEditorOptions(); // the section is offered only where there is something to show
    if (auto* templ = dynamic_cast<KRCalEventTemplate*>(event.get())) {
        setProperty("templateName", templ->templateTitle());
        setProperty("showTemplateInMenu", templ->showInMenu());
    }

    // Location: one shown as the editor reads it; of several, the first.
    const auto locations = event->locations();
    if (!locations.empty()) {
        const auto& location = locations.front();
        QString title = location->title(), address = location->locationDescription();
        // Title and address are split out of one text only for a single location with no
        // description of its own. With two or more locations the first is shown as stored.
        if (address.isEmpty() && locations.size() == 1 && location->canParseAddress()) {
            title = location->parsedTitleFromLocationTitle();
            address = location->parsedAddressFromLocationTitle();
        }
        setLocationTitle(title);
        setLocationDescription(address);
        const KRCoordinate c = location->locationCoordinates();
        setProperty("locationCoordinates", QPointF(c.latitude, c.longitude));
        setProperty("locationObjectID", build::locationObjectIDString(*location));
    }

    // Series.
    const bool repeats = event->hasRecurrence();
    // Remembered from load time, because the user may switch recurrence on or off before the save,
    // and the save must know what the event was before.
    m_eventOriginallyHadRecurrence = repeats;
    m_isException = event->isDetached();
    m_isRootEvent = event->isRootEvent();
    setProperty("hasRecurrence", repeats);
    setProperty("recurrenceReferenceTime", event->rootStartDate());
    if (const auto rule = event->safeRecurrenceRule())
        build::setupRecurrenceFields(*this, *rule);
    emit isExceptionChanged();

    adoptCalendar(event->calendar());
    _addSectionsRequiredForCurrentInfo();
    if (!m_attendees.isEmpty())
        showSubEditor(SubEditorSectionTypeAttendees, false);
    // An answer given for an earlier event must not decide the span for this one.
    m_spanOfChanges = KRDCalSpanRequest::kSpanUndecided;
    setDiscardChanges(false);
    // Comes after the fields are filled, so that the snapshot taken there holds the event's own
    // values. An exception is edited by itself and needs no series questions.
    if (repeats && !m_isException)
        _setupKVOMonitoring();
}

void KRDEventEditorController::setupEditorWithNewEventWithReferenceTime(TimeValue referenceTime, bool useExactTime)
{
    setupNewEvent(referenceTime, useExactTime, {});
}

// The end is used only when it is a real time after the start. With start and end both 10:00, the
// event keeps the end that its defaults gave it.
void KRDEventEditorController::setupEditorWithNewEventValues(TimeValue start, TimeValue end, bool allDay)
{
    setupNewEvent(start, true, [&](KRCalEvent& event) {
        event.setIsAllDay(allDay);
        if (!platform::isNoDate(end) && end > start)
            event.setEndDate(end);
    });
}

// Builds a default event in a scratch store, reads it into the editor and throws it away, so
// nothing reaches the default store before the save. The reference time and exactness are kept
// because _changesHaveBeenMade builds a default event from them again.
void KRDEventEditorController::setupNewEvent(TimeValue referenceTime, bool useExactTime, const std::function<void(KRCalEvent&)>& adjust)
{
    auto store = scratchStore();
    if (store) {
        const QString className = isTemplateItem() ? QStringLiteral("KRCalEventTemplate") : QStringLiteral("KRCalEvent");
        auto event = KRCalEvent::eventWithDefaultsOfClass(className, nullptr, referenceTime, useExactTime, store.get());
        // Before the set-up: the editor's unchanged state is the event as the view placed it.
        if (event && adjust)
            adjust(*event);
        setupEditorWithEvent(event);
        // The event served only as a source of values. Rolling back before the store is released
        // leaves no insertion behind.
        store->rollbackChanges();
        store->invalidateStoreReference();
    }
    m_referenceTime = referenceTime;
    m_useExactTime = useExactTime;
    // setupEditorWithEvent has just marked the item as existing and stored the ID of the discarded
    // event; both are undone here, so this must follow it.
    setIsNewItem(true);
    setObjectID({});
}

// Assigns m_calendarID directly instead of through setCalendarID. No calendarIDChanged is sent, so
// loading an event or applying a template does not raise the question about moving a series.
void KRDEventEditorController::adoptCalendar(const objectstore::ObjectPtr& object)
{
    auto calendar = std::dynamic_pointer_cast<KRCalCalendar>(object);
    m_calendarID = calendar ? CorvaneID::CorvaneIDFromObject(calendar) : nullptr;
    m_calendarTitle = calendar ? calendar->title() : QString();
    setProperty("calendarColor", calendar ? calendar->color() : QColor());
    setProperty("accountType", qint64(isSystemCalendarID(m_calendarID) ? kAccountSystem : kAccountOwn));
    setProperty("calendarAvailabilityMask", kAllAvailabilities);
    // The adopted calendar becomes the value that later changes are compared with and rolled back
    // to.
    m_seriesSnapshot.insert("calendarID", seriesValue("calendarID"));
    _updateCalendarList();
}

void KRDEventEditorController::_updateCalendarList()
{
    // The selector is made at the first call, when the calendar is known, and afterwards only
    // re-pointed and refreshed.
    if (!m_selector) {
        m_selector = new KRDCalendarSelector(m_calendarMenu, m_calendarID);
        m_selector->setDelegate(this);
    } else {
        m_selector->selectCalendarWithCorvaneID(m_calendarID);
        m_selector->updateCalendarMenu();
    }
    // The combo box holds just the selected calendar as its single entry; the choices themselves
    // are in the menu. With nothing selected it stays empty.
    if (QComboBox* popUp = calendarPopUp()) {
        popUp->clear();
        if (QAction* item = m_selector->selectedMenuItem())
            popUp->addItem(item->icon(), item->text());
    }
}

bool KRDEventEditorController::isSelectedCalendarSystem() const { return isSystemCalendarID(m_calendarID); }

void KRDEventEditorController::calendarSelectorDidSelectCalendarWithID(KRDCalendarSelector*, const CorvaneIDPtr& calendarID)
{
    setCalendarID(calendarID);
    // Which sections may be added depends on the kind of calendar.
    if (fieldPicker())
        fieldPicker()->refreshInfoOnExistingOptions();
}

// The signal goes out before the dependent values are set, and seriesValueChanged may refuse the
// change while handling it. The refusal arrives later as a second call from rollBack, which runs
// the same steps with the old ID.
void KRDEventEditorController::setCalendarID(const CorvaneIDPtr& id)
{
    const CorvaneIDPtr old = m_calendarID;
    m_calendarID = id;
    emit calendarIDChanged();
    // Checked after the signal, so listeners hear of a call even when the ID is the one already
    // held.
    if (m_calendarID == old)
        return;
    setProperty("accountType", qint64(isSystemCalendarID(m_calendarID) ? kAccountSystem : kAccountOwn));
    setProperty("calendarAvailabilityMask", kAllAvailabilities);
    // A refused change has put the old calendar back: show it again.
    _updateCalendarList();
}

// ---- sections ----

SubEditorViewController* KRDEventEditorController::timeChooserController()
{
    return isTemplateItem() ? subEditorFactory()->templateEventTimeChooser() : subEditorFactory()->timeChooser();
}

// Attendees are offered only when there are some, at index 2: icon, tags, attendees, comments,
// URL. A type for which no section information exists is left out.
QList<SubEditorSectionInfo> KRDEventEditorController::allSubEditors()
{
    QList<SubEditorSectionInfo> infos;
    QStringList types{SubEditorSectionTypeIcon, SubEditorSectionTypeTags, SubEditorSectionTypeComments, SubEditorSectionTypeURL};
    if (!m_attendees.isEmpty())
        types.insert(2, SubEditorSectionTypeAttendees);
    for (const QString& type : types)
        if (auto info = SubEditorSectionInfo::SubEditorInfoForType(type))
            infos << *info;
    return infos;
}

namespace {
// Tags and attendees are the sections of allSubEditors that a system event cannot take.
bool availableForSystemEvents(const QString& type)
{
    return type == SubEditorSectionTypeIcon || type == SubEditorSectionTypeComments || type == SubEditorSectionTypeURL;
}
} // namespace

bool KRDEventEditorController::enableSubEditorOptionAtIndex(int index)
{
    // For a system calendar the fixed list decides alone; the base class is not asked.
    if (isSelectedCalendarSystem())
        return availableForSystemEvents(identifierForSubEditorOptionAtIndex(index));
    return KRDCalendarItemEditorController::enableSubEditorOptionAtIndex(index);
}

QString KRDEventEditorController::toolTipForSubEditorOptionAtIndex(int index)
{
    const QString base = KRDCalendarItemEditorController::toolTipForSubEditorOptionAtIndex(index);
    if (isSelectedCalendarSystem() && !availableForSystemEvents(identifierForSubEditorOptionAtIndex(index)))
        return QStringLiteral("%1. %2").arg(base, tr("Not available for EK Events"));
    return base;
}

// ---- series questions while editing ----

QVariant KRDEventEditorController::seriesValue(const char* key) const
{
    // The calendar is compared by the string form of its ID, which rollBack can turn back into an
    // ID. The other keys are plain properties.
    if (qstrcmp(key, "calendarID") == 0)
        return m_calendarID ? m_calendarID->stringValue() : QString();
    return property(key);
}

// Takes a snapshot of all series values and then connects their change signals. A call while
// monitoring is on changes nothing, not even the snapshot.
void KRDEventEditorController::_setupKVOMonitoring()
{
    if (m_monitoring)
        return;
    using Base = KRDCalendarItemEditorController;
    const std::pair<const char*, void (Base::*)()> watched[] = {
        {"recurrenceType", &Base::recurrenceTypeChanged},
        {"recurrenceInterval", &Base::recurrenceIntervalChanged},
        {"recurrenceDaysOfTheWeek", &Base::recurrenceDaysOfTheWeekChanged},
        {"recurrenceDaysOfTheMonth", &Base::recurrenceDaysOfTheMonthChanged},
        {"recurrenceMonthsOfTheYear", &Base::recurrenceMonthsOfTheYearChanged},
        {"nthWeekDaysOfTheMonth", &Base::nthWeekDaysOfTheMonthChanged},
    };
    for (const char* key : kSeriesKeys)
        m_seriesSnapshot.insert(key, seriesValue(key));
    // The init-capture copies the pointer out of the structured binding. It points to a string
    // literal, so it stays valid as long as the connection does.
    for (const auto& [key, signal] : watched)
        m_monitorConnections << connect(this, signal, this, [this, key = key] { seriesValueChanged(key); });
    // This signal belongs to this class and not to the base, so it does not fit the table above.
    m_monitorConnections << connect(this, &KRDEventEditorController::calendarIDChanged, this, [this] { seriesValueChanged("calendarID"); });
    m_monitoring = true;
}

void KRDEventEditorController::_removeKVOMonitoring()
{
    for (const auto& c : std::as_const(m_monitorConnections))
        disconnect(c);
    m_monitorConnections.clear();
    // Cleared so that monitoring can be set up again, with a fresh snapshot.
    m_monitoring = false;
}

// Compares the new value with the snapshot and either accepts it, asks about it or rolls it back.
// An accepted change fixes m_spanOfChanges, so further changes to the series pass without a
// question and the save does not ask again.
void KRDEventEditorController::seriesValueChanged(const char* key)
{
    const QVariant oldValue = m_seriesSnapshot.value(key);
    const QVariant newValue = seriesValue(key);
    // A signal can come without a real change, and that must not raise a question.
    if (EditorValues::sameValue(oldValue, newValue))
        return;
    // No question is due while a roll-back is running, for an event that did not repeat, for an
    // exception, or once the span is decided. The new value simply becomes the snapshot.
    if (m_rollingBack || !m_eventOriginallyHadRecurrence || m_isException || m_spanOfChanges != KRDCalSpanRequest::kSpanUndecided) {
        m_seriesSnapshot.insert(key, newValue);
        return;
    }
    const bool calendar = qstrcmp(key, "calendarID") == 0;
    // One action can change several recurrence fields. If the user refuses at the type, a change
    // of the weekdays that follows before the timer fires is rolled back silently instead of
    // asking twice. A calendar change is still asked about.
    if (!calendar && m_rollBackPending) {
        rollBack(key, oldValue);
        return;
    }
    const bool ok = calendar ? KRDCalSpanRequest::confirmChangeCalendarInEditor() : KRDCalSpanRequest::confirmChangeRecurrenceRule();
    if (!ok) {
        rollBack(key, oldValue);
        return;
    }
    // A whole series changes calendar; a new pattern applies from this occurrence on.
    m_spanOfChanges = calendar ? KRDCalSpanRequest::kSpanAllOccurrences : KRDCalSpanRequest::kSpanFutureOccurrences;
    m_seriesSnapshot.insert(key, newValue);
}

// Puts the old value back from a zero timer. Until that runs, m_rollBackPending tells
// seriesValueChanged to undo further recurrence changes without asking.
void KRDEventEditorController::rollBack(const char* key, const QVariant& oldValue)
{
    m_rollBackPending = true;
    // The byte array copies the key, so the deferred call does not depend on the caller's pointer.
    const QByteArray name(key);
    // After the change being announced has finished.
    QTimer::singleShot(0, this, [this, name, oldValue] {
        // Setting the old value sends the change signal again; this flag makes seriesValueChanged
        // accept it without a question.
        m_rollingBack = true;
        // The calendar goes through its setter so that the account type and the calendar list
        // follow it back.
        if (name == "calendarID")
            setCalendarID(CorvaneID::CorvaneIDFromString(oldValue.toString()));
        else
            setProperty(name.constData(), oldValue);
        KR_LOG_INFO(QStringLiteral("Setting: %1 to %2").arg(QString::fromLatin1(name), oldValue.toString()));
        m_seriesSnapshot.insert(name, oldValue);
        m_rollingBack = false;
        m_rollBackPending = false;
    });
}

// ---- change detection ----

bool KRDEventEditorController::editorValuesAreDifferentThanEvent(const KRCalEvent& event) const
{
    // An editor without a chosen calendar counts as different, whatever the event holds.
    const auto calendar = event.calendar();
    if (!m_calendarID || !m_calendarID->isIDForObject(calendar))
        return true;
    if (!sameText(event.title(), property("itemTitle").toString()) || !sameText(event.icon(), property("icon").toString())
        || !sameColor(event.itemColor(), property("itemColor").value<QColor>()) || event.isAllDay() != property("isAllDay").toBool())
        return true;
    // Both sides are optionals, so an editor without a date is reported as different.
    if (editorTime(*this, "startDate") != std::optional(event.occurrenceDate()) || editorTime(*this, "endDate") != std::optional(event.endDate()))
        return true;
    if (event.busyStatus() != property("busyStatus").toLongLong() || event.sensitivity() != qint64(property("sensitivity").toUInt()))
        return true;
    const auto notesInfo = event.notesInfo();
    // Switching between rich and plain text is a change even when the text is the same. An event
    // without notes information counts as plain.
    if ((notesInfo && notesInfo->isHTML()) != property("notesAreRichText").toBool())
        return true;
    if (!sameText(event.notes(), rawNotesString().value_or(QString())) || !sameText(event.url(), m_url))
        return true;
    const auto rule = event.safeRecurrenceRule();
    return !build::tagsAreSame(*this, event.tags()) || !build::locationIsSame(*this, event.locations())
        || !build::alarmsAreSame(*this, event.alarms()) || !build::recurrencePatternIsSame(*this, rule.get());
}

// A new item is compared with a default event freshly made from the kept reference time, an
// existing one with its stored state. askSpan uses the answer to avoid a question when nothing was
// altered.
bool KRDEventEditorController::_changesHaveBeenMade()
{
    // Stays true when no event can be made or fetched, so a doubtful case counts as changed.
    bool different = true;
    if (isNewItem()) {
        auto store = scratchStore();
        if (!store)
            return true;
        const QString className = isTemplateItem() ? QStringLiteral("KRCalEventTemplate") : QStringLiteral("KRCalEvent");
        if (auto event = KRCalEvent::eventWithDefaultsOfClass(className, nullptr, m_referenceTime, m_useExactTime, store.get()))
            different = editorValuesAreDifferentThanEvent(*event);
        store->rollbackChanges();
        store->invalidateStoreReference();
        return different;
    }
    KRCalCalendarStore::defaultCalendarStore()->fetchObjectWithIDAndPerformBlock(
        CorvaneID::CorvaneIDFromString(objectID()), [&](const objectstore::ObjectPtr& object, KRCalCalendarStore*) {
            if (auto event = std::dynamic_pointer_cast<KRCalEvent>(object))
                different = editorValuesAreDifferentThanEvent(*event);
        });
    return different;
}

// ---- templates ----

void KRDEventEditorController::fillTemplatesMenu()
{
    // Runs at each press of the button, so templates added or renamed since the last time are
    // shown correctly.
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    std::vector<TemplateMenuEntry> entries;
    for (const auto& object : store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalEventTemplate"))))
        if (auto t = std::dynamic_pointer_cast<KRCalEventTemplate>(object)) {
            const auto id = CorvaneID::CorvaneIDFromObject(t);
            entries.push_back({t->templateTitle(), t->title(), t->effectiveTitle(), id ? id->stringValue() : QString()});
        }
    fillTemplateMenu(templateMenu(), std::move(entries), [this](QAction* item) { templateSelected(item); });
}

// The menu item carries only an ID, and the template is fetched anew. If it no longer exists,
// nothing happens.
void KRDEventEditorController::templateSelected(QAction* item)
{
    const auto object = KRCalCalendarStore::defaultCalendarStore()->fetchObjectWithID(CorvaneID::CorvaneIDFromString(item->data().toString()));
    if (auto t = std::dynamic_pointer_cast<KRCalEventTemplate>(object))
        applyTemplate(*t);
}

// Replaces most editor values with the template's, but joins title and tags with what is there,
// keeps the chosen day, and leaves the location alone when the template has none.
void KRDEventEditorController::applyTemplate(const KRCalEventTemplate& t)
{
    // Title: the template's first, then what the user typed.
    const QString typed = property("itemTitle").toString();
    // With "Lunch" in the template and "at noon" typed, the title becomes "Lunch at noon". If
    // either is empty, the other is used alone, without a stray space.
    setProperty("itemTitle", typed.isEmpty() ? t.title() : t.title().isEmpty() ? typed : QStringLiteral("%1 %2").arg(t.title(), typed));
    setProperty("titleColor", t.itemColor());
    const auto locations = t.locations();
    if (!locations.empty()) {
        setLocationTitle(locations.front()->title());
        setLocationDescription(locations.front()->locationDescription());
        const KRCoordinate c = locations.front()->locationCoordinates();
        setProperty("locationCoordinates", QPointF(c.latitude, c.longitude));
    }
    const auto notesInfo = t.notesInfo();
    readNotesWithNotesInfo(notesInfo && notesInfo->isHTML(), t.notes());
    setProperty("isAllDay", t.isAllDay());

    // The editor's day with the template's time of day and length.
    const icu::TimeZone& zone = defaultTimeZone();
    // Without a start in the editor, the template's own start supplies the day.
    const TimeValue s = editorTime(*this, "startDate").value_or(t.startDate());
    TimeValue start, end;
    if (t.isAllDay()) {
        // An all-day template lasts whole days less a second: count from the full length.
        const int extraDays = int((t.duration() + 1) / 86400) - 1;
        // A two-day template lasts 172799 seconds: (172799 + 1) / 86400 - 1 gives 1 extra day, so
        // a Monday in the editor runs from the start of Monday to the end of Tuesday.
        start = startOfDayForTime(zone, s);
        // A duration below one day would give -1 extra days; qMax raises it to 0, so the event
        // still covers its day. Days are added in the time zone, since a day need not have 86400
        // seconds.
        end = endOfDayForTime(zone, timeByAddingDaysInTimeZone(start, qMax(0, extraDays), zone));
    } else {
        // With Tuesday in the editor and a template at 14:30 lasting 5400 seconds, the event runs
        // on Tuesday from 14:30 to 16:00.
        start = timeCombiningDateAndTimeOfDay(zone, s, t.startDate());
        end = start + t.duration();
        // Seconds are cut off after the end has been worked out, and from each time separately:
        // 14:30:20 becomes 14:30:00.
        start -= std::fmod(start, 60.0);
        end -= std::fmod(end, 60.0);
    }
    setProperty("startDate", variantFromTimeValue(start));
    setProperty("endDate", variantFromTimeValue(end));

    setProperty("icon", t.icon());
    setProperty("itemColor", t.itemColor());
    setProperty("sensitivity", uint(t.sensitivity()));
    // Must come after isAllDay is set: for a new event, that change can pick a busy status by
    // itself, and the template's status has to win.
    setProperty("busyStatus", qint64(t.busyStatus()));
    // The member is assigned directly, so the signal that tells the tied URL pane has to be sent
    // by hand.
    m_url = t.url();
    emit URLChanged();
    setProperty("hasRecurrence", t.hasRecurrence());
    m_eventOriginallyHadRecurrence = t.hasRecurrence();
    setProperty("recurrenceReferenceTime", t.startDate());
    m_spanOfChanges = KRDCalSpanRequest::kSpanUndecided;
    m_isException = t.isDetached();
    m_isRootEvent = t.isRootEvent();

    // The template's tags join the chosen ones, each once.
    QVariantList tags = property("tags").toList();
    // Entries are compared whole, so a tag counts as already chosen only when its complete entry
    // matches.
    for (const QVariant& entry : build::tagEntries(t.tags()))
        if (!tags.contains(entry))
            tags << entry;
    setProperty("tags", tags);
    // Without a rule there is no series to be detached from, so the exception flag is dropped even
    // if the template carried it.
    if (const auto rule = t.safeRecurrenceRule())
        build::setupRecurrenceFields(*this, *rule);
    else
        m_isException = false;
    emit isExceptionChanged();
    setProperty("alarms", build::alarmEntries(t.alarms()));

    objectstore::ObjectPtr calendar;
    // saveWith stores a system calendar in a template as this ID string. The template's own
    // calendar is the fallback when the string is empty or its calendar cannot be fetched.
    if (!t.externalIdentifier().isEmpty())
        calendar = KRCalCalendarStore::defaultCalendarStore()->fetchObjectWithID(CorvaneID::CorvaneIDFromString(t.externalIdentifier()));
    adoptCalendar(calendar ? calendar : t.calendar());
    _addSectionsRequiredForCurrentInfo();
    if (fieldPicker())
        fieldPicker()->refreshInfoOnExistingOptions();
    if (property("hasRecurrence").toBool() && !m_isException)
        _setupKVOMonitoring();
}

// ---- the save ----

void KRDEventEditorController::sendWillUpdate(const KRCalEvent::Ptr& event)
{
    if (m_updateDelegate)
        m_updateDelegate->calendarItemEditorWillUpdateEvent(this, event);
}

void KRDEventEditorController::sendDidUpdate(const KRCalEvent::Ptr& event, bool changesOccurrences, const objectstore::Error& error)
{
    if (m_updateDelegate)
        m_updateDelegate->calendarItemEditorDidUpdateToEvent(this, event, changesOccurrences, error);
}

// Entry point of the save. False keeps the editor open: on an invalid date range, a cancelled
// question or a new event that could not be made. Discarded or cancelled edits return true without
// writing anything.
bool KRDEventEditorController::saveEditorChanges()
{
    if (discardChanges() || userCanceledEditor())
        return true;
    // A save can stop to ask the user, so a second call may arrive while the first is still
    // running.
    if (isSaving())
        return false;
    if (!isDateRangeValid()) {
        EditorBeep::beep();
        return false;
    }
    setIsSaving(true);
    // Ends editing in the focused field so its text reaches the editor.
    if (QWidget* focus = view()->window()->focusWidget())
        focus->clearFocus();
    // The save changes watched fields itself, for instance when the pattern follows a new date,
    // and those changes must not raise questions.
    _removeKVOMonitoring();

    KRCalCalendarStore* defaultStore = KRCalCalendarStore::defaultCalendarStore();
    if (isNewItem()) {
        SaveState state;
        state.working = defaultStore;
        // A template goes to the default store even when it is meant for a system calendar,
        // because it keeps only that calendar's ID.
        if (property("accountType").toLongLong() == kAccountSystem && !isTemplateItem()) {
            auto temp = scratchStore();
            if (temp) {
                state.ownedStores.push_back(temp);
                state.working = temp.get();
            }
        }
        // Fetched through the working store, so that the new event and its calendar come from the
        // same one.
        const auto calendar = std::dynamic_pointer_cast<KRCalCalendar>(state.working->fetchObjectWithID(m_calendarID));
        const QString className = isTemplateItem() ? QStringLiteral("KRCalEventTemplate") : QStringLiteral("KRCalEvent");
        state.event = KRCalEvent::eventWithDefaultsOfClass(className, calendar, editorTime(*this, "startDate").value_or(m_referenceTime),
                                                           true, state.working);
        if (!state.event) {
            // Closing here would drop what the user typed without a word.
            setIsSaving(false);
            EditorAlerts::showError(tr("The new event could not be made."));
            for (const auto& store : state.ownedStores)
                store->invalidateStoreReference();
            return false;
        }
        state.reported = state.event;
        return saveWith(state);
    }

    const CorvaneIDPtr id = CorvaneID::CorvaneIDFromString(objectID());
    if (id && id->objectType() == QLatin1String("KRCalEventEK")) {
        // A system event lives in a temporary store of its own for the length of the save.
        bool result = true;
        defaultStore->fetchObjectWithIDAndPerformBlock(id, [&](const objectstore::ObjectPtr& object, KRCalCalendarStore* store) {
            if (auto event = std::dynamic_pointer_cast<KRCalEvent>(object))
                result = saveExisting(event, store);
        });
        return result;
    }
    const auto event = std::dynamic_pointer_cast<KRCalEvent>(defaultStore->fetchEventWithID(id));
    return event ? saveExisting(event, defaultStore) : true;
}

bool KRDEventEditorController::saveExisting(const KRCalEvent::Ptr& event, KRCalCalendarStore* store)
{
    SaveState state;
    state.working = store;
    state.event = event;
    state.reported = event;
    // The delegate hears of the update before any field is touched. For a new item finishSave
    // sends this instead.
    sendWillUpdate(event);
    return saveWith(state);
}

// The calendar comes first because a move between kinds replaces state.event, and every later
// write has to reach the new object. The span is asked next, before any plain field is written.
bool KRDEventEditorController::saveWith(SaveState& state)
{
    state.targetIsSystem = isSystemCalendarID(m_calendarID);
    state.eventIsSystem = KRCalCalendarStore::isEKObject(state.event);

    // Calendar first: within its kind, or re-made on the other kind.
    if (auto* templ = dynamic_cast<KRCalEventTemplate*>(state.event.get())) {
        // A template holds a system calendar as an ID string and an own calendar as an object.
        // Choosing an own one clears the string, because applyTemplate looks at the string first.
        if (state.targetIsSystem) {
            templ->setExternalIdentifier(m_calendarID->stringValue());
        } else {
            templ->setCalendar(std::dynamic_pointer_cast<KRCalCalendar>(state.working->fetchObjectWithID(m_calendarID)));
            templ->setExternalIdentifier(QString());
        }
    } else if (m_calendarID && !m_calendarID->isIDForObject(state.event->calendar())) {
        if (state.eventIsSystem == state.targetIsSystem) {
            state.event->setCalendar(std::dynamic_pointer_cast<KRCalCalendar>(state.working->fetchObjectWithID(m_calendarID)));
            if (m_isException || state.targetIsSystem) {
                // A series changes calendar as a whole.
                if (auto root = getRootEvent(state.event)) {
                    root->setCalendar(state.event->calendar());
                    state.working->updateEvent(root, KRDCalSpanRequest::kSpanAllOccurrences);
                }
                // The root was updated apart from the event, so the store needs saving even if no
                // field differs.
                state.seriesWritten = true;
            } else {
                // A calendar cannot differ for one occurrence, so a missing or single-occurrence
                // span is widened to the whole series, and askSpan then has nothing left to ask. A
                // span of future occurrences is kept.
                if (m_spanOfChanges == KRDCalSpanRequest::kSpanUndecided || m_spanOfChanges == KRDCalSpanRequest::kSpanThisOccurrence)
                    m_spanOfChanges = KRDCalSpanRequest::kSpanAllOccurrences;
                state.changed = true;
            }
        } else {
            KRCalCalendarStore* transitionStore = state.working;
            // From own to system, the new event needs a temporary store. From system to own, the
            // working store already is the one that holds the old event.
            if (state.working == KRCalCalendarStore::defaultCalendarStore()) {
                if (auto temp = scratchStore()) {
                    state.ownedStores.push_back(temp);
                    transitionStore = temp.get();
                }
            }
            // Read before the transition, which deletes the old series.
            const bool repeated = state.event->hasRecurrence();
            // Properties are not copied, since writeFields puts the editor's values into the new
            // event anyway.
            const auto made = TransitionBetweenKRAndEKForEvent(state.event, m_calendarID, transitionStore, false);
            if (!made) {
                // Nothing was re-made: nothing of the old series may go either.
                return cancelSave(state);
            }
            // The new event stands for the whole series. If the user opened the third occurrence
            // of a weekly series, keeping its dates in the editor would make the series begin two
            // weeks late, so the root's dates replace them.
            if (repeated) {
                setProperty("startDate", variantFromTimeValue(made->startDate()));
                setProperty("endDate", variantFromTimeValue(made->endDate()));
            }
            // The old working store now holds only the pending deletion; finishSave saves it after
            // the copy, and cancelSave rolls it back.
            state.second = state.working;
            state.working = KRCalCalendarStore::storeReferenceForContext(made->managedObjectContext());
            if (!state.working)
                state.working = state.targetIsSystem ? transitionStore : KRCalCalendarStore::defaultCalendarStore();
            state.event = made;
            state.reported = made;
            state.changed = true;
        }
    }

    if (!askSpan(state))
        return cancelSave(state);
    writeFields(state);
    // The new end of the series is already with the root and the affected flag is set, so the
    // evaluation below is skipped.
    if (!writeRecurrence(state))
        return finishSave(state);

    // Others are affected when the root was written, when a new item repeats, when recurrence was
    // gained or lost, or when the span is anything but this occurrence.
    state.otherOccurrencesAffected = state.seriesWritten || (isNewItem() && property("hasRecurrence").toBool())
        || m_eventOriginallyHadRecurrence != state.event->hasRecurrence()
        || (state.event->hasRecurrence() && m_spanOfChanges != KRDCalSpanRequest::kSpanThisOccurrence);
    return finishSave(state);
}

// Returns false only when the user leaves the question without an answer. Events that did not
// repeat, exceptions, a span already decided and an unchanged editor pass without a question.
bool KRDEventEditorController::askSpan(SaveState& state)
{
    if (!m_eventOriginallyHadRecurrence || m_isException || m_spanOfChanges != KRDCalSpanRequest::kSpanUndecided
        || !_changesHaveBeenMade())
        return true;
    // The choices depend on the kind of the selected calendar and, for own events, on whether the
    // first or a later occurrence is open.
    KRDCalSpanRequest::SpanOptions options = isSelectedCalendarSystem() ? KRDCalSpanRequest::SpanOptionsForEKEvents()
        : m_isRootEvent                                                 ? KRDCalSpanRequest::SpanOptionsForRootKREvents()
                                                                        : KRDCalSpanRequest::SpanOptionsForKREventOcurrences();
    // A moved occurrence can no longer speak for the whole series.
    if (editorTime(*this, "startDate") != std::optional(state.event->occurrenceDate()) && getRootEvent(state.event) != state.event)
        options.remove(KRDCalSpanRequest::kSpanAllOccurrences);
    KRDCalSpanRequest request;
    request.setSpanOptions(options);
    const int span = request.getSpan();
    if (span == KRDCalSpanRequest::kSpanUndecided) {
        view()->setFocus();
        return false;
    }
    m_spanOfChanges = span;
    return true;
}

// Writes only the values that differ and marks state.changed for each, so saving an untouched
// event leaves the flag alone and finishSave can skip the update.
void KRDEventEditorController::writeFields(SaveState& state)
{
    KRCalEvent::Ptr event = state.event;
    auto mark = [&] { state.changed = true; };

    if (event->isAllDay() != property("isAllDay").toBool()) {
        event->setIsAllDay(property("isAllDay").toBool());
        mark();
    }
    const TimeValue start = editorTime(*this, "startDate").value_or(platform::noDateTime);
    const TimeValue end = editorTime(*this, "endDate").value_or(platform::noDateTime);
    // Kept before the date is overwritten; the recurrence step below needs the old day to shift
    // the pattern.
    state.originalStart = event->occurrenceDate();
    if (event->occurrenceDate() != start) {
        event->setOccurrenceDate(start);
        mark();
    }
    if (event->endDate() != end) {
        if (m_eventOriginallyHadRecurrence && !m_isException && m_spanOfChanges == KRDCalSpanRequest::kSpanAllOccurrences) {
            // For all occurrences the root keeps its own day and takes over the length: an editor
            // range of 10:00 to 11:30 sets the root's end 90 minutes after the root's start. From
            // here on the remaining fields are written to the root as well.
            if (auto root = getRootEvent(event)) {
                root->setEndDate(root->startDate() + (end - start));
                event = root;
            }
        } else {
            event->setEndDate(end);
        }
        mark();
    }
    // The pattern follows the item to its new day, judged by its start.
    if (state.originalStart != start
        && (m_spanOfChanges == KRDCalSpanRequest::kSpanFutureOccurrences || m_spanOfChanges == KRDCalSpanRequest::kSpanAllOccurrences)
        && event->hasRecurrence() && property("hasRecurrence").toBool()
        && build::recurrencePatternIsSame(*this, event->safeRecurrenceRule().get()))
        build::updateRecurrenceToMatchNewDate(*this, start, state.originalStart);

    if (auto* templ = dynamic_cast<KRCalEventTemplate*>(event.get())) {
        if (templ->templateTitle() != property("templateName").toString()) {
            templ->setTemplateTitle(property("templateName").toString());
            mark();
        }
        if (templ->showInMenu() != property("showTemplateInMenu").toBool()) {
            templ->setShowInMenu(property("showTemplateInMenu").toBool());
            mark();
        }
    }
    const QString title = property("itemTitle").toString();
    if (!sameText(event->title(), title)) {
        event->setTitle(title);
        mark();
    }
    // Checked after the editor's title is written, so clearing the title stores the default one
    // and not an empty text.
    if (event->title().isEmpty()) {
        event->setTitle(KRCalEvent::DefaultTitle());
        mark();
    }
    if (!build::locationIsSame(*this, event->locations())) {
        build::applyLocation(*this, *event, event->locations(), state.working,
                             [&](const std::vector<std::shared_ptr<KRLocation>>& l) { event->setLocations(l); });
        mark();
    }
    if (!sameText(event->icon(), property("icon").toString())) {
        event->setIcon(property("icon").toString());
        mark();
    }
    if (!sameColor(event->itemColor(), property("itemColor").value<QColor>())) {
        event->setItemColor(property("itemColor").value<QColor>());
        mark();
    }
    const QString raw = rawNotesString().value_or(QString());
    const auto notesInfo = event->notesInfo();
    if ((notesInfo && notesInfo->isHTML()) != property("notesAreRichText").toBool() || !sameText(event->notes(), raw)) {
        event->setNotes(raw);
        // Asked for again after the notes are set, because the earlier pointer may have been null.
        if (auto info = event->notesInfo())
            info->setIsHTML(property("notesAreRichText").toBool());
        mark();
    }
    if (!sameText(event->url(), m_url)) {
        event->setUrl(m_url);
        mark();
    }
    if (!build::tagsAreSame(*this, event->tags())) {
        event->setTags(build::tagSet(*this, state.working));
        mark();
    }
    if (!build::alarmsAreSame(*this, event->alarms())) {
        event->setAlarms(build::generateAlarms(*this, state.working));
        mark();
    }
    if (event->busyStatus() != property("busyStatus").toLongLong()) {
        event->setBusyStatus(int(property("busyStatus").toLongLong()));
        mark();
    }
    if (event->sensitivity() != qint64(property("sensitivity").toUInt())) {
        event->setSensitivity(qint64(property("sensitivity").toUInt()));
        mark();
    }
    // Hands the root on if the length was changed there, so the recurrence step and the store
    // update work on the same object.
    state.event = event;
}

// False when the end of the series was handed to the store and the rest is done.
bool KRDEventEditorController::writeRecurrence(SaveState& state)
{
    const KRCalEvent::Ptr& event = state.event;
    const auto rule = event->safeRecurrenceRule();
    // A changed pattern replaces the whole rule, including its end, so the comparison of ends
    // below is needed only when the pattern is the same.
    if (!m_isException && !build::recurrencePatternIsSame(*this, rule.get())) {
        auto newRule = build::generateRecurrenceRule(*this, state.working);
        if (newRule && event->calendar())
            newRule->setCreationTimeZone(event->calendar()->effectiveTimeZone());
        // The new rule may be null, and it is passed on as it is.
        event->setRecurrenceRule(newRule, true);
        // An event that starts to repeat is saved as a whole series. In an existing series a
        // pattern cannot apply to one occurrence, so an undecided or single span grows to future
        // occurrences.
        if (!m_eventOriginallyHadRecurrence)
            m_spanOfChanges = KRDCalSpanRequest::kSpanAllOccurrences;
        else if (m_spanOfChanges == KRDCalSpanRequest::kSpanUndecided || m_spanOfChanges == KRDCalSpanRequest::kSpanThisOccurrence)
            m_spanOfChanges = KRDCalSpanRequest::kSpanFutureOccurrences;
        state.changed = true;
        return true;
    }
    if (!rule)
        return true;
    // Anything other than a recurrence end in the property counts as a series without end.
    const QVariant endValue = property("recurrenceEnd");
    const KRRecurrenceEndOpt editorEnd = endValue.metaType() == QMetaType::fromType<KRCalRecurrenceEnd>()
        ? KRRecurrenceEndOpt(endValue.value<KRCalRecurrenceEnd>())
        : std::nullopt;
    const KRRecurrenceEndOpt storedEnd = rule->recurrenceEnd();
    // Nothing to do when both ends are missing, or both are present and equal.
    if (editorEnd.has_value() == storedEnd.has_value() && (!editorEnd || editorEnd->isEqualToRecurrenceEnd(*storedEnd)))
        return true;
    // With this span the end is set on the event's own rule and takes the normal way through
    // finishSave.
    if (m_spanOfChanges == KRDCalSpanRequest::kSpanFutureOccurrences) {
        rule->setRecurrenceEnd(editorEnd);
        state.changed = true;
        return true;
    }
    // Otherwise the end belongs to the series as a whole, so it is written to the root's rule,
    // even if a later occurrence is open.
    if (auto root = getRootEvent(event)) {
        if (auto rootRule = root->safeRecurrenceRule())
            rootRule->setRecurrenceEnd(editorEnd);
        // A system series is updated at once. For an own series it is enough that finishSave saves
        // the store, which it does for changed anyway; seriesWritten covers the case where nothing
        // else was altered.
        if (state.targetIsSystem) {
            if (auto updated = state.working->updateEvent(root, KRDCalSpanRequest::kSpanAllOccurrences))
                state.reported = updated;
        } else if (!state.changed) {
            state.seriesWritten = true;
        }
    }
    state.otherOccurrencesAffected = true;
    return false;
}

// Every path tells the delegate and then releases the scratch stores. The editor stays open only
// when a moved event was copied but its old series could not be removed.
bool KRDEventEditorController::finishSave(SaveState& state)
{
    if (isNewItem())
        sendWillUpdate(state.event);
    objectstore::Error error;
    // With no change to the event, the delegate is still told, and the store is saved only if the
    // root was written.
    if (!state.changed) {
        if (state.seriesWritten)
            error = state.working->saveChanges();
        sendDidUpdate(state.reported, state.otherOccurrencesAffected, error);
        for (const auto& store : state.ownedStores)
            store->invalidateStoreReference();
        return true;
    }
    // updateEvent applies the span to a series that stayed within its kind, and to any existing
    // system event that stays one. New events that never repeated and events re-made on the other
    // kind have no old occurrences to sort out and are just saved.
    if ((state.eventIsSystem == state.targetIsSystem && m_eventOriginallyHadRecurrence)
        || (state.targetIsSystem && state.eventIsSystem && !isNewItem())) {
        // For a system event without a series an undecided span is normal, hence no warning. In
        // either case the narrowest span is chosen, so other occurrences are not changed unasked.
        if (m_spanOfChanges == KRDCalSpanRequest::kSpanUndecided) {
            if (!state.eventIsSystem)
                KR_LOG_WARN(QStringLiteral("%1 called for a repeating event and we still haven't asked about the span of the change yet.")
                                .arg(QStringLiteral("saveEditorChanges")));
            m_spanOfChanges = KRDCalSpanRequest::kSpanThisOccurrence;
        }
        if (auto updated = state.working->updateEvent(state.event, m_spanOfChanges))
            state.reported = updated;
    }
    error = state.working->saveChanges();
    bool keepOpen = false;
    // The deletion of the old series is saved only after the copy was saved without error; a
    // failed copy must not cost the user the original.
    if (state.second && !error.isError()) {
        // The old series is deleted in the second store: its failure leaves two copies, so say so.
        if (const auto secondError = state.second->saveChanges(); secondError.isError()) {
            error = secondError;
            keepOpen = true;
            EditorAlerts::showError(tr("The event was copied, but the old one could not be removed: %1").arg(secondError.message));
        }
    }
    // Comes before the scratch stores are released, because the reported event may live in one of
    // them.
    sendDidUpdate(state.reported, state.otherOccurrencesAffected, error);
    for (const auto& store : state.ownedStores)
        store->invalidateStoreReference();
    return !keepOpen;
}

// Undoes a save before anything was written for good, and returns false so the editor stays open.
// Clearing the saving flag lets the user try again.
bool KRDEventEditorController::cancelSave(SaveState& state)
{
    setIsSaving(false);
    state.working->rollbackChanges();
    // The deletion of an old series moved to the other kind is pending there.
    if (state.second && state.second != state.working)
        state.second->rollbackChanges();
    // The code and domain let the delegate tell a cancelled save from a failed one.
    objectstore::Error error(KRDCalendarItemEditorSaveCancelled, QStringLiteral("Save Cancelled"), KRDCalendarItemEditorDomain);
    error.userInfo = {{QStringLiteral("Save Cancelled"), QStringLiteral("Save Cancelled")}};
    sendDidUpdate(state.reported, false, error);
    for (const auto& store : state.ownedStores)
        store->invalidateStoreReference();
    return false;
}

// ---- moves between calendars ----

KRCalEvent::Ptr KRDEventEditorController::getRootEvent(const KRCalEvent::Ptr& event)
{
    // The result is null only for a null event: when no root is found, the event itself is
    // returned, so callers can treat a single event like a series.
    if (!event)
        return nullptr;
    if (auto* ek = dynamic_cast<KRCalEventEK*>(event.get())) {
        KRCalCalendarStore* store = KRCalCalendarStore::storeReferenceForContext(event->managedObjectContext());
        if (!isTemporary(store))
            KR_LOG_ERROR(QStringLiteral("Well this is embarassing - I somehow managed to get a KRCalEventEK into CAL_STORE.  This shouldn't happen."));
        // The root of a system event has to be looked up through the event's own temporary store;
        // an own event knows its root item.
        auto root = systemcalendar::rootEKEventUsingTempStore(*ek, store);
        if (root)
            root->cacheRelatedData();
        return root ? KRCalEvent::Ptr(root) : event;
    }
    auto root = event->rootItem();
    return root ? root : event;
}

// Makes an empty event of the other kind, or a full copy if asked, and deletes the whole old
// series. Nothing is saved here: the caller must save or roll back both stores. tempStore receives
// the new event when the target is a system calendar and holds the old one otherwise.
KRCalEvent::Ptr KRDEventEditorController::TransitionBetweenKRAndEKForEvent(const KRCalEvent::Ptr& event, const CorvaneIDPtr& calendarID,
                                                                           KRCalCalendarStore* tempStore, bool copyAllProperties)
{
    if (!event || !tempStore)
        return nullptr;
    KRCalCalendarStore* defaultStore = KRCalCalendarStore::defaultCalendarStore();
    const bool targetIsSystem = isSystemCalendarID(calendarID);
    const auto root = getRootEvent(event);
    // Read before the series is deleted below.
    const bool rootRepeated = root && root->hasRecurrence();
    KRCalEvent::Ptr made;
    if (targetIsSystem) {
        // The insertion comes before the deletion, so a failure returns null with the old series
        // untouched.
        made = tempStore->insertNewObjectOfType<KRCalEventEK>();
        if (!made)
            return nullptr;
        made->setCalendar(std::dynamic_pointer_cast<KRCalCalendar>(tempStore->fetchObjectWithID(calendarID)));
        if (root) {
            // The data must be taken from the root before the root is deleted.
            if (copyAllProperties)
                made->copyEventDataFromEvent(*root, true);
            defaultStore->deleteEvent(root, KRDCalSpanRequest::kSpanAllOccurrences);
        }
    } else {
        made = defaultStore->insertNewObjectOfType<KRCalEvent>();
        if (!made)
            return nullptr;
        made->setCalendar(std::dynamic_pointer_cast<KRCalCalendar>(defaultStore->fetchObjectWithID(calendarID)));
        if (root) {
            if (copyAllProperties)
                made->copyEventDataFromEvent(*root, true);
            if (auto* temp = dynamic_cast<KRCalTemporaryCalendarStore*>(tempStore))
                temp->deleteEvent(root, KRDCalSpanRequest::kSpanAllOccurrences);
            else
                tempStore->deleteEvent(root, KRDCalSpanRequest::kSpanAllOccurrences);
        }
    }
    // A series keeps the root's dates even when nothing else is copied. For a single event without
    // copying, the dates are left to the caller.
    if (rootRepeated) {
        // Fractions of a second are dropped: 3600.5 becomes 3600.
        const double duration = std::trunc(root->duration());
        made->setStartDate(root->startDate());
        made->setOccurrenceDate(root->occurrenceDate());
        made->setDuration(duration);
    }
    return made;
}

// Changes the calendar of an event without an open editor, always for the whole series. Within one
// kind the root gets the new calendar; between kinds the event is re-made and the old series
// deleted.
void KRDEventEditorController::SetCalendarIDForEventID(const CorvaneIDPtr& calendarID, const CorvaneIDPtr& eventID)
{
    const bool targetIsSystem = isSystemCalendarID(calendarID);
    KRCalCalendarStore::defaultCalendarStore()->fetchObjectWithIDAndPerformBlock(
        eventID, [&](const objectstore::ObjectPtr& object, KRCalCalendarStore* store) {
            auto event = std::dynamic_pointer_cast<KRCalEvent>(object);
            if (!event)
                return;
            if (KRCalCalendarStore::isEKObject(event) == targetIsSystem) {
                if (auto calendar = std::dynamic_pointer_cast<KRCalCalendar>(store->fetchObjectWithID(calendarID))) {
                    auto root = getRootEvent(event);
                    root->setCalendar(calendar);
                    store->updateEvent(root, KRDCalSpanRequest::kSpanAllOccurrences);
                } else {
                    KR_LOG_ERROR(QStringLiteral("%1 Can't Find Calendar for CalendarID: %2")
                                     .arg(QStringLiteral("SetCalendarIDForEventID"), calendarID ? calendarID->stringValue() : QString()));
                }
                store->saveChanges();
                return;
            }
            // Only a repeating event is asked about, and a refusal leaves both stores as they
            // were.
            if (event->hasRecurrence() && !KRDCalSpanRequest::confirmChangeCalendar())
                return;
            // Declared outside the branch so the scratch store outlives the raw pointer taken from
            // it.
            std::shared_ptr<KRCalTemporaryCalendarStore> temp;
            KRCalCalendarStore* transitionStore = store;
            if (store == KRCalCalendarStore::defaultCalendarStore() && (temp = scratchStore()))
                transitionStore = temp.get();
            // All properties are copied here, unlike in saveWith, because no editor fields follow
            // to fill the new event.
            if (auto made = TransitionBetweenKRAndEKForEvent(event, calendarID, transitionStore, true)) {
                // The store of the new event is saved before the one in which the old series is
                // waiting to be deleted.
                if (KRCalCalendarStore* madeStore = KRCalCalendarStore::storeReferenceForContext(made->managedObjectContext()))
                    madeStore->saveChanges();
                store->saveChanges();
            }
            if (temp)
                temp->invalidateStoreReference();
        });
}

QLineEdit* KRDEventEditorController::makeLocationField(QWidget* parent)
{
    // The parent widget owns the field under Qt's rules; only the entry returned by attach is kept
    // here.
    auto* field = new KRDTextFieldWithAutocomplete(parent);
    m_locationEntry = EditorPlaceSearch::attach(*this, field);
    return field;
}

// Domain of the error that cancelSave reports to the delegate.
const QString KRDCalendarItemEditorDomain KR_CONSTANT_LEVEL(0) = QStringLiteral("KRDCalendarItemEditorDomain");
