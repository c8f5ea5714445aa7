#pragma once
// The location part of an item editor's head: the location field (with place suggestions near the
// current position) and the address field under it, shown only when there is an address.
//
// - Typing: after every key the search timer restarts; 1 s after the last key, with more than two
//   characters and a known position, one query runs (8000 m around the position, the text as it
//   was when the timer started). Shorter text or no position starts the position look-up instead.
// - Position: a last known fix under 300 s old is taken; an older one still serves as the centre
//   while live updates look for a fresh one; with location off nothing is asked.
// - A pick resolves the place: the address's lines joined by ", " become the description, the name
//   the title and the position the coordinates. A failed resolution keeps the place's name as the
//   title and shows the error.
// The log lines never hold coordinates.
//
// Hosting: the editor core makes one entry per editor with its two fields and binds its own
// locationTitle, locationDescription, locationCoordinates and locationObjectID to the properties here.
//
// Thread rules: main thread. Answers of the place client that come after the entry is gone are
// dropped (the completions hold it weakly).
#include "editors/fields/KRDTextFieldWithAutocomplete.h"
#include "editors/fields/PlaceSearchClient.h"

#include "model/KRLocation.h"
#include "objectstore/ObjectID.h"
#include "platform/location/LocationManager.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class EditorLocationSource;
class QLineEdit;

class EditorLocationEntry : public QObject, public KRDTextFieldWithAutocompleteProtocol {
    Q_OBJECT
public:
    static constexpr double kSearchDelaySeconds = 1.0;
    static constexpr double kSearchRadiusMetres = 8000;
    static constexpr double kMaximumLocationAgeSeconds = 300;
    static constexpr int kMinimumSearchLength = 3;
    static constexpr int kCalendarPopUpTopWithoutAddress = 10;
    static const QString kPlaceTypeEstablishment;

    // A delayed call that can be cancelled; dropping the handle cancels it too.
    class PendingCall {
    public:
        virtual ~PendingCall() = default;
        virtual void cancel() = 0;
    };
    using Scheduler = std::function<std::unique_ptr<PendingCall>(double seconds, std::function<void()> block)>;
    // How a pick's resolution error reaches the user; the default shows an application-modal alert.
    using ErrorPresenter = std::function<void(const QString& message)>;

    // Uses (does not own) the fields, the client and the source; any of the last two may be null.
    EditorLocationEntry(KRDTextFieldWithAutocomplete* locationField, QLineEdit* addressField, PlaceSearchClient* places,
                        EditorLocationSource* source, QObject* parent = nullptr);
    ~EditorLocationEntry() override;

    // The search timer; the default is a one-shot timer on the main queue.
    void setScheduler(Scheduler scheduler) { m_scheduler = std::move(scheduler); }
    void setErrorPresenter(ErrorPresenter presenter) { m_presentError = std::move(presenter); }

    void setLocation(const std::shared_ptr<KRLocation>& location);
    QString locationTitle() const { return m_title; }
    void setLocationTitle(const QString& title);
    QString locationDescription() const { return m_description; }
    void setLocationDescription(const QString& description);
    KRCoordinate locationCoordinates() const { return m_coordinates; }
    void setLocationCoordinates(const KRCoordinate& c);
    objectstore::ObjectID locationObjectID() const { return m_objectID; }
    void setLocationObjectID(const objectstore::ObjectID& id) { m_objectID = id; }

    // Where the calendar pop-up sits below the location fields (10 without an address).
    int calendarPopUpTopConstant() const { return m_popUpTop; }
    bool isAddressFieldShown() const { return m_addressShown; }
    std::optional<platform::location::LocationFix> recentLocation() const { return m_recentLocation; }
    bool isLiveLocationSearchRunning() const { return m_liveSearch; }

    void searchLocation();
    void initLocation();
    bool setCurrentLocation();
    // When the editor's view has gone or the editor ends.
    void cleanupLiveLocationSearch();

    void beginAutoCompleteForTextField(KRDTextFieldWithAutocomplete* field) override;
    void textFieldSelectedObject(KRDTextFieldWithAutocomplete* field, const QVariant& item) override;

signals:
    void locationTitleChanged(const QString& title);
    void locationDescriptionChanged(const QString& description);
    void locationCoordinatesChanged();
    void calendarPopUpTopConstantChanged(int constant);

private:
    void locationTitleTextFieldValueChanged(const QString& text);
    void refreshPlaceholder();
    void refreshAddressFieldLayout();
    void runQuery(const QString& text);
    void locationUpdated();
    void authorizationChanged(int status);

    QPointer<KRDTextFieldWithAutocomplete> m_locationField;
    QPointer<QLineEdit> m_addressField;
    PlaceSearchClient* m_places;     // not owned
    EditorLocationSource* m_source;  // not owned
    Scheduler m_scheduler;
    ErrorPresenter m_presentError;
    std::unique_ptr<PendingCall> m_pendingSearch;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    QString m_title;
    QString m_description;
    KRCoordinate m_coordinates;
    objectstore::ObjectID m_objectID;
    std::optional<platform::location::LocationFix> m_recentLocation;
    bool m_liveSearch = false;
    bool m_addressShown = false;
    int m_popUpTop = kCalendarPopUpTopWithoutAddress;
};
