/*
 * Ties an editor's location title and description to a search entry over its location field. Each
 * attach call builds a head object as a child of the editor, with a place client from the current
 * maker and either the replaced or the shared position source. A pick travels from entry to editor
 * and an edit from editor to entry, with value checks that stop the echo. Maker and source are
 * read during attach, so they must be set before it.
 */
#include "editors/event/EditorPlaceSearch.h"

#include "editors/core/KRDCalendarItemEditorController.h"
#include "editors/fields/EditorLocationSource.h"
#include "editors/fields/PlaceSearchClient.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointF>
#include <QPointer>

namespace {

EditorPlaceSearch::ClientMaker g_clientMaker;
EditorLocationSource* g_source = nullptr;

// One position source for the process, so the last fix serves the next editor too. The platform's
// positioning source starts only when a search first needs a position. Lives as long as the
// application.
class SharedLocationSource final : public QObject, public EditorLocationSource {
public:
    explicit SharedLocationSource(QObject* parent) : QObject(parent) {}
    std::optional<platform::location::LocationFix> lastKnownLocation() const override
    {
        // Does not make the platform manager: before a search has needed a position, the answer is
        // simply no fix.
        return m_inner ? m_inner->lastKnownLocation() : std::nullopt;
    }
    bool isLocationAllowed() const override { return inner()->isLocationAllowed(); }
    void startUpdatingLocation() override { inner()->startUpdatingLocation(); }
    void stopUpdatingLocation() override
    {
        if (m_inner)
            m_inner->stopUpdatingLocation();
    }

private:
    LocationManagerSource* inner() const
    {
        if (!m_inner) {
            auto* self = const_cast<SharedLocationSource*>(this);
            auto* manager = new platform::location::LocationManager(self);
            self->m_inner = new LocationManagerSource(manager, manager);
            // The outer callback is looked up on each update, so a handler assigned or replaced
            // later is still reached.
            self->m_inner->didUpdateLocations = [self] {
                if (self->didUpdateLocations)
                    self->didUpdateLocations();
            };
            self->m_inner->didChangeAuthorization = [self](int status) {
                if (self->didChangeAuthorization)
                    self->didChangeAuthorization(status);
            };
        }
        return m_inner;
    }

    LocationManagerSource* m_inner = nullptr;
};

EditorLocationSource* sharedSource()
{
    if (g_source)
        return g_source;
    // The application deletes the source as its child; the QPointer then reads null, so no dead
    // pointer is returned.
    static QPointer<SharedLocationSource> shared;
    if (!shared)
        shared = new SharedLocationSource(QCoreApplication::instance());
    return shared;
}

// Holds the editor's client and entry; the entry goes first, as its answers refer to the client.
class PlaceSearchHead final : public QObject {
public:
    PlaceSearchHead(KRDCalendarItemEditorController& editor, KRDTextFieldWithAutocomplete* field)
        : QObject(&editor),
          m_client(g_clientMaker ? g_clientMaker() : std::make_unique<OpenPlaceSearchClient>(OpenPlaceSearchClient::configFromSettings())),
          m_entry(std::make_unique<EditorLocationEntry>(field, nullptr, m_client.get(), sharedSource()))
    {
        tie(editor);
        field->installEventFilter(this);
    }
    ~PlaceSearchHead() override { m_entry.reset(); }
    EditorLocationEntry* entry() const { return m_entry.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Ends only the live search; the entry and its ties stay, and the event is passed on.
        if (event->type() == QEvent::Hide)
            m_entry->cleanupLiveLocationSearch();
        return QObject::eventFilter(watched, event);
    }

private:
    void tie(KRDCalendarItemEditorController& editor)
    {
        EditorLocationEntry* entry = m_entry.get();
        // Reads null once the editor's QObject part is being destroyed, which is when the head and
        // entry go. The lambdas test it so that a late signal does not touch a half-destroyed
        // editor.
        QPointer<KRDCalendarItemEditorController> owner(&editor);
        // What the editor holds (loaded or typed) is what the entry starts from.
        entry->setLocationTitle(editor.locationTitle());
        entry->setLocationDescription(editor.locationDescription());
        connect(&editor, &KRDCalendarItemEditorController::locationTitleChanged, entry, [entry, owner] {
            if (owner)
                entry->setLocationTitle(owner->locationTitle());
        });
        connect(&editor, &KRDCalendarItemEditorController::locationDescriptionChanged, entry, [entry, owner] {
            if (owner)
                entry->setLocationDescription(owner->locationDescription());
        });
        // Connected after the first values are copied in, so loading the entry does not write to
        // the editor. Later, a title the editor passed down may be signalled back; it equals the
        // editor's own and stops here.
        connect(entry, &EditorLocationEntry::locationTitleChanged, &editor, [owner](const QString& title) {
            if (owner && owner->locationTitle() != title)
                owner->setLocationTitle(title);
        });
        connect(entry, &EditorLocationEntry::locationDescriptionChanged, &editor, [owner](const QString& description) {
            if (owner && owner->locationDescription() != description)
                owner->setLocationDescription(description);
        });
        connect(entry, &EditorLocationEntry::locationCoordinatesChanged, &editor, [owner, entry] {
            const KRCoordinate c = entry->locationCoordinates();
            // Latitude goes in x and longitude in y: 52.5 north, 13.4 east becomes QPointF(52.5,
            // 13.4).
            if (owner)
                owner->setProperty("locationCoordinates", QPointF(c.latitude, c.longitude));
        });
    }

    // Declared before m_entry because members are initialised in this order and the entry is given
    // the client's pointer.
    std::unique_ptr<PlaceSearchClient> m_client;
    std::unique_ptr<EditorLocationEntry> m_entry;
};

} // namespace

namespace EditorPlaceSearch {

void setClientMaker(ClientMaker maker)
{
    g_clientMaker = std::move(maker);
}

void setLocationSource(EditorLocationSource* source)
{
    g_source = source;
}

// The field must not be null. The returned entry lives only as long as the editor, and each call
// adds another head.
EditorLocationEntry* attach(KRDCalendarItemEditorController& editor, KRDTextFieldWithAutocomplete* field)
{
    return (new PlaceSearchHead(editor, field))->entry();
}

} // namespace EditorPlaceSearch
