/*
 * Keeps a location's title, address, coordinates and object ID in step with a title field and a
 * read-only address field. The field's autocomplete request goes through searchLocation() to a
 * delayed runQuery(), which needs a known position as its centre. Without one, initLocation() asks
 * the source, and setCurrentLocation() starts the search again once a fresh position is there. A
 * picked place is resolved and then stored through the same setters that a loaded location uses.
 * Timer, queued and place-search callbacks hold a guarded pointer, because the entry can be gone
 * when they run.
 */
#include "editors/fields/EditorLocationEntry.h"
#include "platform/StaticInit.h"

#include "editors/fields/EditorAlerts.h"
#include "editors/fields/EditorLocationSource.h"

#include "common/logging/KRLog.h"
#include "common/timers/Timers.h"
#include "contacts/ABStandin.h"
#include "platform/strings/LocalizedStrings.h"
#include "platform/time/Clock.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>

#include <cmath>

namespace {

// Information lines of the editor, written only while any logging area is on.
void logInfo(const QString& text)
{
    if (KRLogging::areas() != 0)
        KR_LOG_INFO(QStringLiteral("EditorBaseController: ") + text);
}

// Owns one running timer and stops it on destruction. Resetting or replacing the handle is
// therefore enough to call off a waiting search.
class TimerCall final : public EditorLocationEntry::PendingCall {
public:
    TimerCall(double seconds, std::function<void()> block) : m_timer(HalvardBlockTimer::blockTimerWithTimeout(seconds, std::move(block))) {}
    ~TimerCall() override { cancel(); }
    void cancel() override { m_timer->invalidate(); }

private:
    std::shared_ptr<HalvardBlockTimer> m_timer;
};

} // namespace

EditorLocationEntry::EditorLocationEntry(KRDTextFieldWithAutocomplete* locationField, QLineEdit* addressField, PlaceSearchClient* places,
                                         EditorLocationSource* source, QObject* parent)
    : QObject(parent), m_locationField(locationField), m_addressField(addressField), m_places(places), m_source(source)
{
    m_scheduler = [](double seconds, std::function<void()> block) -> std::unique_ptr<PendingCall> {
        return std::make_unique<TimerCall>(seconds, std::move(block));
    };
    m_presentError = EditorAlerts::showError;
    if (m_locationField) {
        m_locationField->setAutocompleteDelegate(this);
        m_locationField->setAccessibleName(platform::strings::localizedString(QStringLiteral("Location")));
        // textEdited fires for the user's typing but not for setText(), so a title written by
        // setLocationTitle() does not come back through this slot.
        connect(m_locationField, &QLineEdit::textEdited, this, &EditorLocationEntry::locationTitleTextFieldValueChanged);
    }
    if (m_addressField) {
        m_addressField->setAccessibleName(platform::strings::localizedString(QStringLiteral("Address")));
        m_addressField->setReadOnly(true);
        m_addressField->hide();
    }
    if (m_source) {
        // These callbacks hold a bare this, so the destructor has to clear them before the entry
        // goes; the source may outlive it.
        m_source->didUpdateLocations = [this] { locationUpdated(); };
        m_source->didChangeAuthorization = [this](int status) { authorizationChanged(status); };
    }
    refreshPlaceholder();
}

EditorLocationEntry::~EditorLocationEntry()
{
    *m_alive = false;
    cleanupLiveLocationSearch();
    if (m_source) {
        m_source->didUpdateLocations = nullptr;
        m_source->didChangeAuthorization = nullptr;
    }
    // Another entry may have taken over the field since, and its delegate must stay in place.
    if (m_locationField && m_locationField->autocompleteDelegate() == this)
        m_locationField->setAutocompleteDelegate(nullptr);
}

// ---- Values ----

void EditorLocationEntry::setLocation(const std::shared_ptr<KRLocation>& location)
{
    // A null location empties everything, the object ID included, so nothing of the previous place
    // stays behind.
    if (!location) {
        setLocationTitle({});
        setLocationDescription({});
        setLocationCoordinates({});
        m_objectID = {};
        return;
    }
    // A location may carry its whole address inside the title. It is split only when there is no
    // separate description, so a stored description is never replaced by a parsed one.
    if (location->locationDescription().isEmpty() && location->canParseAddress()) {
        setLocationTitle(location->parsedTitleFromLocationTitle());
        setLocationDescription(location->parsedAddressFromLocationTitle());
    } else {
        setLocationTitle(location->title());
        setLocationDescription(location->locationDescription());
    }
    setLocationCoordinates(location->locationCoordinates());
    m_objectID = location->objectID();
}

void EditorLocationEntry::setLocationTitle(const QString& title)
{
    if (title != m_title) {
        m_title = title;
        if (m_locationField)
            m_locationField->setText(title.isEmpty() ? QString() : title);
        emit locationTitleChanged(m_title);
    }
    if (title.isEmpty())
        refreshPlaceholder();
}

void EditorLocationEntry::setLocationDescription(const QString& description)
{
    if (description != m_description) {
        m_description = description;
        emit locationDescriptionChanged(m_description);
    }
    if (m_addressField)
        m_addressField->setText(m_description);
    // The placeholder depends on the description as well as the title. When setLocation() sets the
    // title first, this second refresh sees both new values.
    refreshPlaceholder();
    refreshAddressFieldLayout();
}

void EditorLocationEntry::setLocationCoordinates(const KRCoordinate& c)
{
    if (c == m_coordinates)
        return;
    m_coordinates = c;
    emit locationCoordinatesChanged();
}

void EditorLocationEntry::locationTitleTextFieldValueChanged(const QString& text)
{
    // The field already shows it: store it without writing it back.
    if (text != m_title) {
        m_title = text;
        emit locationTitleChanged(m_title);
    }
    if (text.isEmpty())
        refreshPlaceholder();
}

void EditorLocationEntry::refreshPlaceholder()
{
    if (!m_locationField)
        return;
    // An empty title with an address asks for "Location Title"; with both empty the field reads
    // "Location". The placeholder shows only in an empty field, so the title setters refresh it
    // just for empty titles.
    const bool onlyAddress = m_title.isEmpty() && !m_description.isEmpty();
    m_locationField->setPlaceholderText(platform::strings::localizedString(onlyAddress ? QStringLiteral("Location Title") : QStringLiteral("Location")));
}

// Acts only when the description changes between empty and filled. Replacing one address by
// another leaves the layout alone and emits nothing.
void EditorLocationEntry::refreshAddressFieldLayout()
{
    if (m_description.isEmpty() && m_addressShown) {
        m_addressShown = false;
        if (m_addressField)
            m_addressField->hide();
        m_popUpTop = kCalendarPopUpTopWithoutAddress;
        emit calendarPopUpTopConstantChanged(m_popUpTop);
    } else if (!m_description.isEmpty() && !m_addressShown) {
        m_addressShown = true;
        int distance = 0;
        if (m_addressField) {
            m_addressField->show();
            if (m_locationField)
                distance = m_addressField->y() - m_locationField->y();
        }
        // The pop-up moves down by the gap between the two fields plus 5: with the title field at
        // y 10 and the address field at y 40, the constant becomes 35. Without an address field
        // the distance stays 0 and the result is 5.
        m_popUpTop = int(std::trunc(double(distance) + 5));
        emit calendarPopUpTopConstantChanged(m_popUpTop);
    }
}

// ---- Search ----

void EditorLocationEntry::beginAutoCompleteForTextField(KRDTextFieldWithAutocomplete* field)
{
    Q_UNUSED(field)
    searchLocation();
}

void EditorLocationEntry::searchLocation()
{
    const QString text = m_locationField ? m_locationField->text() : m_title;
    // Text that is too short still goes to initLocation(), so a position can already be on its way
    // when the text is long enough to search.
    if (text.size() < kMinimumSearchLength || !m_recentLocation) {
        initLocation();
        return;
    }
    // Every key restarts the timer: one search a second after the last key.
    m_pendingSearch.reset();
    QPointer<EditorLocationEntry> self(this);
    // The text is copied now, so the query uses what the field held when the timer was started.
    m_pendingSearch = m_scheduler(kSearchDelaySeconds, [self, text] {
        if (self)
            self->runQuery(text);
    });
}

void EditorLocationEntry::runQuery(const QString& text)
{
    if (!m_places || !m_recentLocation)
        return;
    const KRCoordinate centre{m_recentLocation->latitude, m_recentLocation->longitude};
    std::weak_ptr<bool> alive = m_alive;
    QPointer<EditorLocationEntry> self(this);
    m_places->queryPlaces(text, kSearchRadiusMetres, kPlaceTypeEstablishment, centre,
                          [self, alive](const std::vector<KRPlace>& places, const QString& error) {
                              // The answer can come long after the request, when the entry or its
                              // field no longer exists.
                              if (alive.expired() || !self || !self->m_locationField)
                                  return; // the editor has gone
                              if (!error.isEmpty())
                                  logInfo(QStringLiteral("Place search failed: %1").arg(error));
                              KRDTextFieldWithAutocomplete* field = self->m_locationField;
                              // Only while the field is its window's focus.
                              QWidget* focus = field->window()->focusWidget();
                              // An answer that arrives after the user has moved on must not open
                              // suggestions. A focused child widget of the field still counts as
                              // the field.
                              if (focus != field && !field->isAncestorOf(focus))
                                  return;
                              QVariantList items;
                              QStringList titles;
                              // Both lists are filled in the same order, so a title and its place
                              // share an index.
                              for (const KRPlace& place : places) {
                                  items << QVariant::fromValue(place);
                                  titles << place.displayName;
                              }
                              field->completeWithItems(items, titles);
                          });
}

// ---- Position ----

void EditorLocationEntry::initLocation()
{
    // A position once kept is not asked for again here. This also ends the queued searchLocation()
    // call when the text is still too short.
    if (m_recentLocation)
        return;
    if (!m_source || !m_source->isLocationAllowed()) {
        logInfo(QStringLiteral("Location is disabled"));
        return;
    }
    // A fresh known position queues the search by itself. Live updates start only when there is
    // none or it is too old, and the flag keeps further keys from starting them twice.
    if (setCurrentLocation())
        return;
    if (!m_liveSearch) {
        m_liveSearch = true;
        m_source->startUpdatingLocation();
        logInfo(QStringLiteral("Location is starting up"));
    }
}

bool EditorLocationEntry::setCurrentLocation()
{
    if (!m_source)
        return false;
    const auto last = m_source->lastKnownLocation();
    // Kept before its age is checked: an old position returns false below, yet can serve as the
    // search centre for later keys while live updates run.
    if (last)
        m_recentLocation = last;
    if (!last)
        return false;
    const double age = platform::Clock::now() - last->timestamp;
    if (age < kMaximumLocationAgeSeconds) {
        // No coordinates in the log: they say where the user is.
        logInfo(QStringLiteral("Set Editor Location (%1 s old)").arg(qint64(age)));
        QPointer<EditorLocationEntry> self(this);
        // Queued so that the caller finishes first; locationUpdated() has then stopped the source
        // and cleared its flag before the search runs.
        QMetaObject::invokeMethod(this, [self] {
            if (self)
                self->searchLocation();
        }, Qt::QueuedConnection);
        return true;
    }
    logInfo(QStringLiteral("Could not use recent location (%1 s old)").arg(qint64(age)));
    return false;
}

void EditorLocationEntry::locationUpdated()
{
    // A position that is still too old leaves the updates running until a fresh one comes.
    if (setCurrentLocation()) {
        m_source->stopUpdatingLocation();
        m_liveSearch = false;
        logInfo(QStringLiteral("Stopped Updating Location"));
    }
}

void EditorLocationEntry::authorizationChanged(int status)
{
    if (status != platform::location::StatusAuthorized || !m_source)
        return;
    m_source->startUpdatingLocation();
    logInfo(QStringLiteral("Location is starting up"));
}

void EditorLocationEntry::cleanupLiveLocationSearch()
{
    // Done before the early return, because a search can be waiting while no live updates run.
    m_pendingSearch.reset();
    if (!m_liveSearch || !m_source)
        return;
    m_source->stopUpdatingLocation();
    m_liveSearch = false;
    logInfo(QStringLiteral("Stopped Updating Location"));
}

// ---- Pick ----

void EditorLocationEntry::textFieldSelectedObject(KRDTextFieldWithAutocomplete* field, const QVariant& item)
{
    Q_UNUSED(field)
    if (!item.canConvert<KRPlace>() || item.typeId() != qMetaTypeId<KRPlace>()) {
        // The type must match exactly, since canConvert() alone would also accept a value that
        // merely has a registered conversion.
        KR_LOG_ERROR(QStringLiteral("EditorBaseController: the picked suggestion is no place"));
        return;
    }
    if (!m_places)
        return;
    const KRPlace place = item.value<KRPlace>();
    QPointer<EditorLocationEntry> self(this);
    m_places->resolvePlace(place, [self, place](const KRPlaceSearchPlacemark& placemark, const QString& name, const QString& error) {
        if (!self)
            return;
        if (!error.isEmpty()) {
            KR_LOG_ERROR(QStringLiteral("EditorBaseController: could not resolve the place: %1").arg(error));
            // The user still gets the name they picked as the title, although no address could be
            // found for it.
            self->setLocationTitle(place.displayName);
            if (self->m_presentError)
                self->m_presentError(error);
            return;
        }
        QString address = ABStandin::addressBookStringFromDictionary(placemark.addressDictionary);
        // The address field has one line, so "1 High Street\nSpringfield" becomes "1 High Street,
        // Springfield".
        address.replace(QLatin1Char('\n'), QStringLiteral(", "));
        self->setLocationTitle(name);
        self->setLocationDescription(address);
        self->setLocationCoordinates(placemark.coordinate);
    });
}

const QString EditorLocationEntry::kPlaceTypeEstablishment KR_CONSTANT_LEVEL(0) = QStringLiteral("establishment");
