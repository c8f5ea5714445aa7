/*
 * Turns stored rows and system calendar values into location, alarm and attendee copies. Stored
 * rows are copied nearly value for value, while system values are translated: location texts are
 * parsed, alarm offsets change sign, alarm types are renumbered and participant URLs are reduced
 * to an e-mail. Values the system may leave out or give in an unusable form fall back to defaults,
 * so the result is a usable if sparse copy instead of an error. Two location builders make their
 * copies directly and give them no identity.
 */
#include "viewobjects/VQDetails.h"

#include "viewobjects/VQSystemLookup.h"

#include "model/KRCalAlarm.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalEventBusinessLogic.h"
#include "model/KRLocation.h"

#include <QUrl>

#include <cmath>

using objectstore::ManagedObject;
using objectstore::ObjectPtr;

namespace {
// Used when a system alarm's place has a radius of zero or one that is not a finite number.
constexpr float kDefaultAlarmRadius = 100.0f;
// The one participant type whose details are copied; an attendee filled from another type keeps
// its defaults.
constexpr int kParticipantPerson = 1;


// Title and description of a parsed location text; false when nothing was parsed.
bool applyParsedTitle(VQLocation& location, const QVariantMap& parsed)
{
    // The false result tells the caller to use the raw text as title. The location has not been
    // changed at that point.
    if (parsed.isEmpty())
        return false;
    // Once anything was parsed the title is replaced, even by an empty string when the parsed map
    // has no title. The description is replaced only if present.
    location.setTitle(parsed.value(QStringLiteral("title")).toString());
    if (parsed.contains(QStringLiteral("locationDescription")))
        location.setLocationDescription(parsed.value(QStringLiteral("locationDescription")).toString());
    return true;
}
} // namespace

// ---- VQLocation ----

bool VQLocation::acceptsManagedObject(const ManagedObject& object) const { return dynamic_cast<const KRLocation*>(&object); }

void VQLocation::setLocationCoordinates(double latitude, double longitude)
{
    // The pair is judged as a whole, so one bad value clears both: 91, 10 becomes 0, 0 and not 0,
    // 10. The limits themselves are valid, so 90, 180 is kept.
    const bool valid = std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90.0 && std::fabs(longitude) <= 180.0;
    m_latitude = valid ? latitude : 0;
    m_longitude = valid ? longitude : 0;
}

void VQLocation::_initializeWithPropertiesFromManagedObject(const ObjectPtr& object)
{
    auto* location = dynamic_cast<const KRLocation*>(object.get());
    if (!location)
        return;
    m_title = location->title();
    m_locationDescription = location->locationDescription();
    m_latitude = location->doubleForKey(QStringLiteral("latitude"));
    m_longitude = location->doubleForKey(QStringLiteral("longitude"));
    m_radius = float(location->locationNotificationRadius());
    m_proximity = location->proximity();
}

std::shared_ptr<VQLocation> VQLocation::initWithEKLocationString(const QString& text)
{
    auto copy = std::make_shared<VQLocation>();
    copy->_commonInit();
    if (!text.isEmpty()) {
        // Structured text gives title, description and perhaps coordinates; text that parses to
        // nothing becomes the title unchanged. The parsed coordinates go through
        // setLocationCoordinates and so through its range check.
        const QVariantMap parsed = KRLocation::locationProperties(text);
        if (applyParsedTitle(*copy, parsed)) {
            if (parsed.contains(QStringLiteral("coordinates"))) {
                const auto c = parsed.value(QStringLiteral("coordinates")).value<KRCoordinate>();
                copy->setLocationCoordinates(c.latitude, c.longitude);
            }
        } else {
            copy->m_title = text;
        }
    }
    // Done for an empty text as well, so the copy is marked as coming from the system even when it
    // holds no place.
    copy->setIsEventKitObject(true);
    return copy;
}

std::shared_ptr<VQLocation> VQLocation::initWithEKAlarm(const KRSystemAlarm& alarm)
{
    auto copy = std::make_shared<VQLocation>();
    copy->_commonInit();
    // A place without a title counts as no place: its coordinates and radius are not read, and the
    // empty copy is returned, never null.
    if (!alarm.structuredLocation || alarm.structuredLocation->title.isEmpty())
        return copy;
    const KRSystemStructuredLocation& place = *alarm.structuredLocation;
    // Only title and description are taken from the parsed title. Coordinates come from the
    // structured place itself on the next step, even if the text contained some.
    if (!applyParsedTitle(*copy, KRLocation::locationProperties(place.title)))
        copy->m_title = place.title;
    copy->setLocationCoordinates(place.latitude, place.longitude);
    copy->m_radius = place.radius == 0 || !std::isfinite(place.radius) ? kDefaultAlarmRadius : float(place.radius);
    // A proximity outside 0 to 2 becomes 0, none, so readers need to handle just the three
    // documented values.
    copy->m_proximity = alarm.proximity >= 0 && alarm.proximity <= 2 ? alarm.proximity : 0;
    return copy;
}

// ---- VQAlarm ----

bool VQAlarm::acceptsManagedObject(const ManagedObject& object) const { return dynamic_cast<const KRCalAlarm*>(&object); }

bool VQAlarm::acceptsSystemObject(const VQSystemObject& object) const { return vqobjects::systemValue<KRSystemAlarm>(object); }

void VQAlarm::_initializeWithPropertiesFromManagedObject(const ObjectPtr& object)
{
    auto* alarm = dynamic_cast<const KRCalAlarm*>(object.get());
    if (!alarm)
        return;
    m_absoluteTriggerDate = alarm->absoluteTriggerTime();
    m_relativeTrigger = double(alarm->relativeTrigger());
    m_action = quint64(alarm->action());
    m_email = alarm->stringForKey(QStringLiteral("email"));
    m_sound = alarm->stringForKey(QStringLiteral("sound"));
    m_url = alarm->stringForKey(QStringLiteral("url"));
}

void VQAlarm::_initializeWithPropertiesFromEKObject(const VQSystemObject& object)
{
    const KRSystemAlarm* alarm = vqobjects::systemValue<KRSystemAlarm>(object);
    if (!alarm)
        return;
    // The relative offset has priority, and its sign is turned: the system counts seconds after
    // the item, the copy seconds before it. An offset of -900 becomes 900, a quarter of an hour
    // before. An offset of 0 goes on to the absolute time, and without one both triggers keep
    // their defaults, which means at the item's time.
    if (alarm->relativeOffset != 0 && std::isfinite(alarm->relativeOffset))
        m_relativeTrigger = -alarm->relativeOffset;
    else if (!platform::isNoDate(alarm->absoluteTime))
        m_absoluteTriggerDate = alarm->absoluteTime;
    // The two numberings differ, so a cast would be wrong: audio is 1 in the system and 3 in the
    // copy, e-mail is 3 and 1. An unknown type keeps the default, display.
    switch (alarm->type) {
    case SystemDisplay: m_action = ActionDisplay; break;
    case SystemAudio: m_action = ActionAudio; break;
    case SystemProcedure: m_action = ActionProcedure; break;
    case SystemEmail: m_action = ActionEmail; break;
    default: break;
    }
    m_email = alarm->emailAddress;
    m_sound = alarm->soundName;
}

// ---- VQAttendee ----

bool VQAttendee::acceptsManagedObject(const ManagedObject& object) const { return dynamic_cast<const KRCalAttendee*>(&object); }

bool VQAttendee::acceptsSystemObject(const VQSystemObject& object) const { return vqobjects::systemValue<KRSystemParticipant>(object); }

void VQAttendee::_initializeWithPropertiesFromManagedObject(const ObjectPtr& object)
{
    auto* attendee = dynamic_cast<const KRCalAttendee*>(object.get());
    if (!attendee)
        return;
    m_address = attendee->address();
    m_commonName = attendee->commonName();
    m_email = attendee->email();
    m_isRequired = attendee->isRequired();
    m_isResource = attendee->isResource();
    m_status = quint64(attendee->status());
}

void VQAttendee::_initializeWithPropertiesFromEKObject(const VQSystemObject& object)
{
    const KRSystemParticipant* participant = vqobjects::systemValue<KRSystemParticipant>(object);
    if (!participant || participant->type != kParticipantPerson)
        return;
    // For "mailto:x" the scheme has six characters, so mid(7) leaves "x". A URL that is invalid or
    // has no scheme is used whole.
    const QUrl url(participant->url);
    // The resource specifier: the part after the scheme (the address of a mail URL).
    QString specifier = url.isValid() && !url.scheme().isEmpty() ? participant->url.mid(url.scheme().size() + 1) : participant->url;
    // Covers URLs with a host part, where "//" still stands in front once the scheme is gone.
    if (specifier.startsWith(QLatin1String("//")))
        specifier = specifier.mid(2);
    // Specifiers matched here skip the address book and use the participant's own data below. The
    // test is case-sensitive.
    if (!specifier.contains(QLatin1String("facebook"))) {
        if (auto book = KRAddressBook::currentAddressBook()) {
            // The search uses the full URL, while the shortened specifier is passed on as the
            // preferred e-mail. Without an address book or a matching person, control falls
            // through to the participant's own name and URL.
            if (auto person = book->personForParticipantAddress(participant->url)) {
                copyDataFromABPersonRecord(*person, specifier);
                return;
            }
        }
    }
    m_commonName = participant->name;
    m_address = participant->url;
    m_email = specifier;
}

void VQAttendee::copyDataFromABPersonRecord(const KRContactRecord& person, const QString& email)
{
    m_commonName = person.compositeName;
    // An e-mail passed in wins, as it is the one used for this event; otherwise the first of the
    // person's, and an empty string when there is none.
    m_email = !email.isEmpty() ? email : (person.emails.isEmpty() ? QString() : person.emails.first());
}
