/*
 * Wraps one libebook contact and reads and writes its values straight in the vCard, with no cached
 * copies here. Single values take one of three routes: the five name parts share one structured
 * name, some texts are library fields, and the rest are attributes of their own. Groups such as
 * phones and addresses hold one attribute per entry, turned into a value by valueOf and back by
 * attributeFor. Setters that succeed end in didChange, which rewrites the display name and reports
 * the record once it has a UID. The dictionary, property-list and text forms are built on these
 * getters, and contactWithDictionary on the setters.
 */
#include "contacts/ABContact.h"
#include "platform/StaticInit.h"

#include "contacts/ABStandin.h"

#include "common/logging/KRLog.h"
#include "common/widgets/DrawingHelpers.h"
#include "platform/plist/PropertyList.h"
#include "platform/strings/LocalizedStrings.h"
#include "platform/time/Clock.h"

#pragma push_macro("signals")
#undef signals
#include <libebook/libebook.h>
#pragma pop_macro("signals")

#include <QBuffer>
#include <QFile>
#include <QTimeZone>
#include <QUrl>
#include <QImageReader>

using platform::eventstore::ContactRef;

namespace {

// ---- where each value lives in the vCard ----

constexpr char kAttrEmail[] = "EMAIL";
constexpr char kAttrPhone[] = "TEL";
constexpr char kAttrUrl[] = "URL";
// The X-KR- names are written into the cards themselves, so after renaming one, values stored
// under the old name are no longer found.
constexpr char kAttrRelatedName[] = "X-KR-RELATED-NAME";
constexpr char kAttrOtherDate[] = "X-KR-DATE";
constexpr char kAttrAddress[] = "ADR";
constexpr char kAttrIm[] = "IMPP";
constexpr char kAttrSocial[] = "X-KR-SOCIAL-PROFILE";
constexpr char kAttrCreated[] = "X-KR-CREATION-DATE";
constexpr char kParamType[] = "TYPE";
constexpr char kParamCountryCode[] = "X-KR-COUNTRY-CODE";
constexpr char kParamImService[] = "X-SERVICE-TYPE";
constexpr char kParamSocialService[] = "X-KR-SERVICE";
constexpr char kParamSocialUser[] = "X-KR-USERNAME";
constexpr char kParamSocialUserId[] = "X-KR-USERID";
// TYPE values that say how, not which: not labels.
const QStringList kTypeNoise = {QStringLiteral("PREF"), QStringLiteral("INTERNET"), QStringLiteral("VOICE")};

// Null means that the property has no attribute of its own here. A name alone doesn't make a
// property single-valued, because groups have one too; getRecordString and setString therefore
// also ask isGroup.
const char* attributeOf(ABProperty p)
{
    switch (p) {
    case ABProperty::kABEmailProperty: return kAttrEmail;
    case ABProperty::kABPhoneProperty: return kAttrPhone;
    case ABProperty::kABURLsProperty: return kAttrUrl;
    case ABProperty::kABRelatedNamesProperty: return kAttrRelatedName;
    case ABProperty::kABOtherDatesProperty: return kAttrOtherDate;
    case ABProperty::kABAddressProperty: return kAttrAddress;
    case ABProperty::kABInstantMessageProperty: return kAttrIm;
    case ABProperty::kABSocialProfileProperty: return kAttrSocial;
    case ABProperty::kABFirstNamePhoneticProperty: return "X-KR-PHONETIC-FIRST-NAME";
    case ABProperty::kABMiddleNamePhoneticProperty: return "X-KR-PHONETIC-MIDDLE-NAME";
    case ABProperty::kABLastNamePhoneticProperty: return "X-KR-PHONETIC-LAST-NAME";
    case ABProperty::kABMaidenNameProperty: return "X-KR-MAIDEN-NAME";
    default: return nullptr;
    }
}

// Fields the library keeps as plain texts.
std::optional<EContactField> textField(ABProperty p)
{
    switch (p) {
    case ABProperty::kABNicknameProperty: return E_CONTACT_NICKNAME;
    case ABProperty::kABOrganizationProperty: return E_CONTACT_ORG;
    case ABProperty::kABJobTitleProperty: return E_CONTACT_TITLE;
    case ABProperty::kABDepartmentProperty: return E_CONTACT_ORG_UNIT;
    case ABProperty::kABNoteProperty: return E_CONTACT_NOTE;
    default: return std::nullopt;
    }
}

// These five are stored together in one structured name, so changing one means reading and writing
// back all five. Keep the list in step with namePart, which takes whatever it doesn't know for the
// suffix.
bool isNamePart(ABProperty p)
{
    return p == ABProperty::kABFirstNameProperty || p == ABProperty::kABMiddleNameProperty || p == ABProperty::kABLastNameProperty ||
           p == ABProperty::kABTitleProperty || p == ABProperty::kABSuffixProperty;
}

EContact* ec(const ContactRef& r) { return E_CONTACT(r.get()); }
// An EContact is also an EVCard, so both casts reach the same object: an attribute appended
// through vc() is there for field reads through ec().
EVCard* vc(const ContactRef& r) { return E_VCARD(r.get()); }

// Library getters return null for a missing value; here that becomes an empty text, so callers
// need only isEmpty().
QString fromUtf8(const char* s) { return QString::fromUtf8(s ? s : ""); }

// The list belongs to the attribute and must not be freed here. A parameter that is absent gives a
// null list and so an empty result, from which callers take value(0) without a check.
QStringList paramValues(EVCardAttribute* attr, const char* name)
{
    QStringList out;
    for (GList* l = e_vcard_attribute_get_param(attr, name); l; l = l->next)
        out << fromUtf8(static_cast<const char*>(l->data));
    return out;
}

// A structured attribute such as ADR gives one text per component, empty ones included, so
// positions carry meaning. The list stays owned by the attribute.
QStringList attrValues(EVCardAttribute* attr)
{
    QStringList out;
    for (GList* l = e_vcard_attribute_get_values(attr); l; l = l->next)
        out << fromUtf8(static_cast<const char*>(l->data));
    return out;
}

// The attributes of that name, in the card's order.
std::vector<EVCardAttribute*> attributesNamed(const ContactRef& r, const char* name)
{
    // The pointers are borrowed from the card and dangle once these attributes are removed, so use
    // them up before any e_vcard_remove_attributes. Names are compared without case, as vCard
    // treats them.
    std::vector<EVCardAttribute*> out;
    for (GList* l = e_vcard_get_attributes(vc(r)); l; l = l->next) {
        auto* attr = static_cast<EVCardAttribute*>(l->data);
        if (g_ascii_strcasecmp(e_vcard_attribute_get_name(attr), name) == 0)
            out.push_back(attr);
    }
    return out;
}

// An empty value adds no parameter at all, so that reading it back gives "not there" rather than
// an empty entry.
void addParam(EVCardAttribute* attr, const char* name, const QString& value)
{
    if (!value.isEmpty())
        e_vcard_attribute_add_param_with_value(attr, e_vcard_attribute_param_new(name), value.toUtf8().constData());
}

// The entry's label: the first TYPE value that names a kind; null when unlabelled.
QString labelOf(EVCardAttribute* attr)
{
    // For TYPE values INTERNET and HOME, the first is skipped as noise and HOME is the label. With
    // PREF alone nothing is left and the result is a null string.
    for (const QString& t : paramValues(attr, kParamType))
        if (!kTypeNoise.contains(t, Qt::CaseInsensitive))
            return t;
    return {};
}

QVariant valueOf(EVCardAttribute* attr, ABProperty p)
{
    const QStringList values = attrValues(attr);
    // Cards from other programs may carry fewer components than expected; a missing one reads as a
    // null string instead of running past the list.
    auto at = [&](int i) { return i < values.size() ? values[i] : QString(); };
    switch (p) {
    case ABProperty::kABOtherDatesProperty: {
        // The date stands for a whole day and is given as midnight UTC. attributeFor takes the UTC
        // date again, so the day survives a round trip in any local time zone.
        const QDate d = QDate::fromString(at(0), Qt::ISODate);
        return d.isValid() ? QVariant(QDateTime(d, QTime(0, 0), Qt::UTC)) : QVariant();
    }
    case ABProperty::kABAddressProperty: {
        // pobox; extended; street; locality; region; code; country
        QVariantMap m = ABContact::addressWithStreet(at(2), at(3), at(4), at(5), at(6), paramValues(attr, kParamCountryCode).value(0));
        return m;
    }
    case ABProperty::kABInstantMessageProperty:
        return ABContact::imWithService(paramValues(attr, kParamImService).value(0), at(0));
    case ABProperty::kABSocialProfileProperty:
        return ABContact::socialWithURL(at(0), paramValues(attr, kParamSocialService).value(0),
                                        paramValues(attr, kParamSocialUser).value(0), paramValues(attr, kParamSocialUserId).value(0));
    default:
        // The vCard parser splits a value at unescaped semicolons; joining puts such a text, for
        // instance a URL with a semicolon, together again.
        return values.join(QLatin1Char(';'));
    }
}

// A new attribute for one entry; null for a value the group can't hold.
EVCardAttribute* attributeFor(ABProperty p, const QVariant& value, const QString& label)
{
    // The new attribute is not yet part of a card: the caller owns it until it is appended, and
    // each early return has to free it.
    EVCardAttribute* attr = e_vcard_attribute_new(nullptr, attributeOf(p));
    auto add = [attr](const QString& v) { e_vcard_attribute_add_value(attr, v.toUtf8().constData()); };
    switch (p) {
    case ABProperty::kABOtherDatesProperty: {
        const QDateTime dt = value.toDateTime();
        if (!dt.isValid()) {
            e_vcard_attribute_free(attr);
            return nullptr;
        }
        add(dt.toUTC().date().toString(Qt::ISODate));
        break;
    }
    case ABProperty::kABAddressProperty: {
        const QVariantMap m = value.toMap();
        // ADR components are positional. The two empty texts fill the pobox and extended places,
        // so that the street lands at index 2, the city at 3 and the country at 6, where valueOf
        // looks for them.
        for (const QString& part : {QString(), QString(), m.value(ABKeys::kABAddressStreetKey).toString(),
                                    m.value(ABKeys::kABAddressCityKey).toString(), m.value(ABKeys::kABAddressStateKey).toString(),
                                    m.value(ABKeys::kABAddressZIPKey).toString(), m.value(ABKeys::kABAddressCountryKey).toString()})
            add(part);
        addParam(attr, kParamCountryCode, m.value(ABKeys::kABAddressCountryCodeKey).toString());
        break;
    }
    case ABProperty::kABInstantMessageProperty: {
        const QVariantMap m = value.toMap();
        add(m.value(ABKeys::kABInstantMessageUsernameKey).toString());
        addParam(attr, kParamImService, m.value(ABKeys::kABInstantMessageServiceKey).toString());
        break;
    }
    case ABProperty::kABSocialProfileProperty: {
        const QVariantMap m = value.toMap();
        add(m.value(ABKeys::kABSocialProfileURLKey).toString());
        addParam(attr, kParamSocialService, m.value(ABKeys::kABSocialProfileServiceKey).toString());
        addParam(attr, kParamSocialUser, m.value(ABKeys::kABSocialProfileUsernameKey).toString());
        addParam(attr, kParamSocialUserId, m.value(ABKeys::kABSocialProfileUserIdentifierKey).toString());
        break;
    }
    default:
        // Plain groups hold texts, so a value that can't become one, or an empty one, is turned
        // down rather than stored as a blank entry.
        if (!value.canConvert<QString>() || value.toString().isEmpty()) {
            e_vcard_attribute_free(attr);
            return nullptr;
        }
        add(value.toString());
    }
    // Shared by the groups above: the label becomes the TYPE parameter, and an empty label leaves
    // the entry unlabelled.
    addParam(attr, kParamType, label);
    return attr;
}

// Relies on the enum's order: the groups must come last, from kABEmailProperty on. Each of them
// also needs a case in attributeOf, since the group methods pass its result to attributesNamed
// without a null check.
bool isGroup(ABProperty p) { return p >= ABProperty::kABEmailProperty; }

// ---- name parts ----

struct NameParts {
    QString given, additional, family, prefixes, suffixes;
};

// e_contact_get hands out a copy of the name structure, which has to be freed here; the texts are
// converted before that. Without a name the parts all stay empty.
NameParts namePartsOf(const ContactRef& r)
{
    NameParts n;
    auto* name = static_cast<EContactName*>(e_contact_get(ec(r), E_CONTACT_NAME));
    if (name) {
        n = {fromUtf8(name->given), fromUtf8(name->additional), fromUtf8(name->family), fromUtf8(name->prefixes),
             fromUtf8(name->suffixes)};
        e_contact_name_free(name);
    }
    return n;
}

void setNameParts(const ContactRef& r, const NameParts& n)
{
    EContactName* name = e_contact_name_new();
    // e_contact_name_free releases each part with g_free, so the parts must be allocated by GLib
    // and can't point into a QByteArray. An empty part is left null.
    auto dup = [](const QString& s) { return s.isEmpty() ? nullptr : g_strdup(s.toUtf8().constData()); };
    name->given = dup(n.given);
    name->additional = dup(n.additional);
    name->family = dup(n.family);
    name->prefixes = dup(n.prefixes);
    name->suffixes = dup(n.suffixes);
    // The contact takes over the contents, not the structure, which is why it is freed right
    // after. The whole name is replaced, so n must also carry the parts that are to stay.
    e_contact_set(ec(r), E_CONTACT_NAME, name);
    e_contact_name_free(name);
}

// Gives a pointer into n, for reading or assigning, that is valid as long as n lives. Ask
// isNamePart first: the default branch returns the suffix for anything else.
QString* namePart(NameParts& n, ABProperty p)
{
    switch (p) {
    case ABProperty::kABFirstNameProperty: return &n.given;
    case ABProperty::kABMiddleNameProperty: return &n.additional;
    case ABProperty::kABLastNameProperty: return &n.family;
    case ABProperty::kABTitleProperty: return &n.prefixes;
    default: return &n.suffixes;
    }
}

// ---- dictionary form ----

struct SingleKey {
    // One row of the tables that tie a dictionary key to a property. The keys appear in the
    // dictionaries and property lists handed out, so changing one changes that format.
    const char* key;
    ABProperty property;
};
// Used in both directions: baseDictionaryRepresentation writes these keys and
// contactWithDictionary reads them, so a row added here works both ways if setString accepts the
// property.
const SingleKey kStringKeys[] = {
    {"First Name", ABProperty::kABFirstNameProperty},
    {"Middle Name", ABProperty::kABMiddleNameProperty},
    {"Last Name", ABProperty::kABLastNameProperty},
    {"Prefix", ABProperty::kABTitleProperty},
    {"Suffix", ABProperty::kABSuffixProperty},
    {"Nickname", ABProperty::kABNicknameProperty},
    {"Phonetic First Name", ABProperty::kABFirstNamePhoneticProperty},
    {"Phonetic Middle Name", ABProperty::kABMiddleNamePhoneticProperty},
    {"Phonetic Last Name", ABProperty::kABLastNamePhoneticProperty},
    {"Organization", ABProperty::kABOrganizationProperty},
    {"Job Title", ABProperty::kABJobTitleProperty},
    {"Department", ABProperty::kABDepartmentProperty},
    {"Note", ABProperty::kABNoteProperty},
};
// Filled through getRecordDate, so a new row needs a case there; a date it can't supply gets no
// key.
const SingleKey kDateKeys[] = {
    {"Birthday", ABProperty::kABBirthdayProperty},
    {"Creation Date", ABProperty::kABCreationDateProperty},
    {"Modification Date", ABProperty::kABModificationDateProperty},
};
// Each key holds a list of value and label dictionaries, the form that dictionaryArrayForProperty
// gives and setMultiValue takes.
const SingleKey kGroupKeys[] = {
    {"Email", ABProperty::kABEmailProperty},       {"Address", ABProperty::kABAddressProperty},
    {"Date", ABProperty::kABOtherDatesProperty},   {"Phone", ABProperty::kABPhoneProperty},
    {"Instant Message", ABProperty::kABInstantMessageProperty}, {"URL", ABProperty::kABURLsProperty},
    {"Related Name", ABProperty::kABRelatedNamesProperty},
};
const QString kImageKey = QStringLiteral("Image");

// A failure is logged here and comes back as null data, so callers have to check the result before
// they store it.
QByteArray plistData(const QVariantMap& dictionary)
{
    QString error;
    QByteArray data = platform::plist::writeXml(dictionary, &error);
    if (data.isNull())
        KR_LOG_ERROR(QStringLiteral("Error: %1").arg(error));
    return data;
}

} // namespace

// ---- creation and identity ----

ABContact::ABContact(ContactRef record) : m_record(std::move(record)) {}

// An empty handle gives null instead of an object around nothing; the methods use m_record without
// checking it.
ABContact::Ptr ABContact::contactWithRecord(const ContactRef& record)
{
    return record ? std::make_shared<ABContact>(record) : nullptr;
}

// Starts an unsaved contact whose only content is its creation time, in UTC ISO form as
// getRecordDate parses it. Appending hands the attribute over to the card, so it isn't freed here.
// The contact has no UID yet, so later changes to it aren't reported by didChange.
ABContact::Ptr ABContact::contact()
{
    auto c = std::make_shared<ABContact>(ContactRef::adopt(e_contact_new()));
    EVCardAttribute* created = e_vcard_attribute_new(nullptr, kAttrCreated);
    e_vcard_attribute_add_value(created, platform::toQDateTime(platform::Clock::now()).toUTC().toString(Qt::ISODate).toUtf8().constData());
    e_vcard_append_attribute(vc(c->m_record), created);
    return c;
}

// Null covers several cases: no address book, an empty uid, or a look-up that brings no record. An
// error text is logged but not passed on to the caller.
ABContact::Ptr ABContact::contactWithRecordIDString(const QString& uid)
{
    auto book = ABStandin::addressBook();
    if (!book || uid.isEmpty())
        return nullptr;
    QString error;
    ContactRef r = book->contactWithUid(uid, &error);
    if (!error.isEmpty())
        KR_LOG_ERROR(QStringLiteral("Address book look-up failed: %1").arg(error));
    return contactWithRecord(r);
}

// Begins with contact(), so the result has a creation date of its own. Keys that are absent are
// left alone; a key that is present goes through the ordinary setters and their checks.
ABContact::Ptr ABContact::contactWithDictionary(const QVariantMap& d)
{
    Ptr c = contact();
    for (const auto& k : kStringKeys)
        if (d.contains(QLatin1String(k.key)))
            c->setString(d.value(QLatin1String(k.key)).toString(), k.property);
    for (const auto& k : kGroupKeys)
        if (d.contains(QLatin1String(k.key)))
            c->setMultiValue(d.value(QLatin1String(k.key)).toList(), k.property);
    if (d.contains(kImageKey))
        c->setImage(d.value(kImageKey).value<QImage>());
    return c;
}

// Empty for a contact without a UID, which didChange takes as the sign that there is nothing to
// report yet.
QString ABContact::recordIDString() const { return fromUtf8(static_cast<const char*>(e_contact_get_const(ec(m_record), E_CONTACT_UID))); }

bool ABContact::addContactToAddressBook(QString* error)
{
    // The helper takes a shared pointer, which a plain this can't supply, so a second object is
    // made around the same record.
    return ABContactsHelper::addContact(std::make_shared<ABContact>(m_record), error);
}

// Goes by UID, not by this object. Without an address book the result is false and the error text
// stays untouched.
bool ABContact::removeSelfFromAddressBook(QString* error)
{
    auto book = ABStandin::addressBook();
    return book && book->removeContact(recordIDString(), error);
}

// QString::compare promises only the sign of its result, so it is reduced to -1, 0 or 1 here. Two
// contacts that differ only in case compare as 0.
int ABContact::caseInsensitiveCompare(const ABContact& other) const
{
    const int c = QString::compare(compositeName(), other.compositeName(), Qt::CaseInsensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The common end of the setters, called after the record has been altered, because the display
// name is worked out from the new values. When that name comes out empty, FN is cleared.
void ABContact::didChange()
{
    // FN mirrors the display name so other programs show the same person.
    const QString name = contactName();
    e_contact_set(ec(m_record), E_CONTACT_FULL_NAME, name.isEmpty() ? nullptr : name.toUtf8().constData());
    // A record without a UID is not in the book yet, so there is no stored contact whose change
    // could be noted.
    if (!recordIDString().isEmpty())
        ABStandin::noteChanged(m_record);
}

// ---- single values ----

QString ABContact::getRecordString(ABProperty p) const
{
    // The order is name part, library field, own attribute; a property that fits none of them,
    // such as a group or a date, gives a null string.
    if (isNamePart(p)) {
        NameParts n = namePartsOf(m_record);
        return *namePart(n, p);
    }
    if (auto field = textField(p))
        return fromUtf8(static_cast<const char*>(e_contact_get_const(ec(m_record), *field)));
    if (const char* name = attributeOf(p); name && !isGroup(p)) {
        // A single-valued property uses the first attribute of that name; further ones in a card
        // from elsewhere are ignored until setString replaces them.
        auto attrs = attributesNamed(m_record, name);
        return attrs.empty() ? QString() : attrValues(attrs.front()).join(QLatin1Char(';'));
    }
    return {};
}

// An empty value clears the property. False means that the property isn't a single text; in that
// case the record is untouched and no change is reported.
bool ABContact::setString(const QString& value, ABProperty p)
{
    if (isNamePart(p)) {
        // Reads the five parts, alters one and writes them all back; writing the single part alone
        // would wipe the other four.
        NameParts n = namePartsOf(m_record);
        *namePart(n, p) = value;
        setNameParts(m_record, n);
    } else if (auto field = textField(p)) {
        e_contact_set(ec(m_record), *field, value.isEmpty() ? nullptr : value.toUtf8().constData());
    } else if (const char* name = attributeOf(p); name && !isGroup(p)) {
        // Removing before appending keeps a single attribute of this name. For an empty value the
        // removal is the whole job.
        e_vcard_remove_attributes(vc(m_record), nullptr, name);
        if (!value.isEmpty()) {
            EVCardAttribute* attr = e_vcard_attribute_new(nullptr, name);
            e_vcard_attribute_add_value(attr, value.toUtf8().constData());
            e_vcard_append_attribute(vc(m_record), attr);
        }
    } else {
        return false;
    }
    didChange();
    return true;
}

// An invalid date-time stands for "not set", for a text that can't be parsed and for properties
// that aren't dates.
QDateTime ABContact::getRecordDate(ABProperty p) const
{
    switch (p) {
    case ABProperty::kABBirthdayProperty: {
        auto* d = static_cast<EContactDate*>(e_contact_get(ec(m_record), E_CONTACT_BIRTH_DATE));
        if (!d)
            return {};
        const QDate date(int(d->year), int(d->month), int(d->day));
        e_contact_date_free(d);
        // A birthday has no time of day. Noon UTC keeps the calendar day when shown in local time:
        // at UTC-8 it reads 04:00 and at UTC+9 21:00 of the same day.
        return date.isValid() ? QDateTime(date, QTime(12, 0), Qt::UTC) : QDateTime();
    }
    case ABProperty::kABModificationDateProperty: {
        const QString rev = fromUtf8(static_cast<const char*>(e_contact_get_const(ec(m_record), E_CONTACT_REV)));
        QDateTime dt = QDateTime::fromString(rev, Qt::ISODate);
        // Revisions come in the extended ISO form or in the compact one without separators, so the
        // second is tried when the first fails.
        if (!dt.isValid())
            dt = QDateTime::fromString(rev, QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
        // The compact pattern matches the Z as a mere letter and yields local time. Setting the
        // zone keeps the clock reading and declares it UTC, so 09:30 stays 09:30 instead of being
        // shifted.
        if (dt.isValid() && rev.endsWith(QLatin1Char('Z')))
            dt.setTimeZone(QTimeZone::utc());
        return dt;
    }
    case ABProperty::kABCreationDateProperty: {
        auto attrs = attributesNamed(m_record, kAttrCreated);
        return attrs.empty() ? QDateTime() : QDateTime::fromString(attrValues(attrs.front()).value(0), Qt::ISODate);
    }
    default:
        return {};
    }
}

// Only the birthday can be set; an invalid value removes it. The other dates are refused without
// touching the record.
bool ABContact::setDate(const QDateTime& value, ABProperty p)
{
    if (p != ABProperty::kABBirthdayProperty)
        return false;
    if (!value.isValid()) {
        e_contact_set(ec(m_record), E_CONTACT_BIRTH_DATE, nullptr);
    } else {
        // The UTC day is what gets stored, so pass a time whose UTC date is the day meant. 23:00
        // at UTC-5 is already 04:00 of the next day in UTC and would store that next day.
        const QDate date = value.toUTC().date();
        EContactDate* d = e_contact_date_new();
        d->year = guint(date.year());
        d->month = guint(date.month());
        d->day = guint(date.day());
        e_contact_set(ec(m_record), E_CONTACT_BIRTH_DATE, d);
        e_contact_date_free(d);
    }
    didChange();
    return true;
}

// Gives a null image when there is no photo, when it is over one of the limits or when it can't be
// decoded. The checks go from cheap to costly: encoded length, byte count, pixel size from the
// header, and only then the decoding.
QImage ABContact::image() const
{
    auto attrs = attributesNamed(m_record, "PHOTO");
    if (attrs.empty())
        return {};
    // Refuse a huge photo before decoding it: Base64 takes 4 characters for 3 bytes.
    qsizetype encoded = 0;
    for (const QString& v : attrValues(attrs.front()))
        encoded += v.size();
    // The added 4 makes up for the rounding in the division. With a limit of 10 bytes, 10 / 3 * 4
    // + 4 is 16, exactly what Base64 needs for 10 bytes with padding.
    if (encoded > kMaxPhotoBytes / 3 * 4 + 4)
        return {};
    auto* photo = static_cast<EContactPhoto*>(e_contact_get(ec(m_record), E_CONTACT_PHOTO));
    if (!photo)
        return {};
    QByteArray bytes;
    if (photo->type == E_CONTACT_PHOTO_TYPE_INLINED) {
        // The exact check on the decoded length, as the estimate above lets a few bytes more
        // through. The bytes are copied because the photo is freed before they are decoded.
        if (photo->data.inlined.length <= gsize(kMaxPhotoBytes))
            bytes = QByteArray(reinterpret_cast<const char*>(photo->data.inlined.data), qsizetype(photo->data.inlined.length));
    } else if (const QUrl url(fromUtf8(photo->data.uri)); url.isLocalFile()) {
        // The book keeps stored photos as files of its own; only local files are read.
        QFile file(url.toLocalFile());
        // The size is checked before opening and the read is capped as well, so a file that grows
        // in between still can't bring in more than the limit.
        if (file.size() <= kMaxPhotoBytes && file.open(QIODevice::ReadOnly))
            bytes = file.read(kMaxPhotoBytes);
    }
    e_contact_photo_free(photo);
    QImage out;
    if (!bytes.isEmpty()) {
        QBuffer buffer(&bytes);
        QImageReader reader(&buffer);
        // The limit is in megabytes, at 4 bytes a pixel for the largest square allowed. A side of
        // 4096 would give 4 * 4096 * 4096 / 1048576 = 64. The 4LL makes the product 64 bits wide.
        reader.setAllocationLimit(int(4LL * kMaxPhotoSide * kMaxPhotoSide / (1024 * 1024)));
        // Taken from the image header, before pixels are decoded. A format that doesn't tell its
        // size gives an invalid one and is refused.
        const QSize size = reader.size();
        if (size.isValid() && size.width() <= kMaxPhotoSide && size.height() <= kMaxPhotoSide)
            out = reader.read();
    }
    return out;
}

// A null image removes the photo. Anything else is stored inside the card as PNG; if the encoding
// fails, the old photo stays and no change is reported.
bool ABContact::setImage(const QImage& image)
{
    if (image.isNull()) {
        e_contact_set(ec(m_record), E_CONTACT_PHOTO, nullptr);
    } else {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG"))
            return false;
        EContactPhoto* photo = e_contact_photo_new();
        photo->type = E_CONTACT_PHOTO_TYPE_INLINED;
        // The library copies the bytes, so png may go out of scope afterwards, and the photo
        // structure is freed once the contact has it.
        e_contact_photo_set_inlined(photo, reinterpret_cast<const guchar*>(png.constData()), gsize(png.size()));
        e_contact_photo_set_mime_type(photo, "image/png");
        e_contact_set(ec(m_record), E_CONTACT_PHOTO, photo);
        e_contact_photo_free(photo);
    }
    didChange();
    return true;
}

QImage ABContact::thumbnail() const
{
    // The image is decoded anew on each call, so keep the result when it is needed repeatedly. A
    // null image skips the mask.
    const QImage i = image();
    return i.isNull() ? i : HalvardExtensions::maskImageToCircle(i);
}

// Prefix, nickname and suffix count only beside a first or last name; otherwise the organization
// stands alone. Prefix Dr., first name A, nickname N, last name B, suffix Jr. and organization Org
// give: Dr. A "N" B, Jr. Org. Each piece brings its own trailing space, and the final trim removes
// the one left over when there is no organization.
QString ABContact::contactName() const
{
    QString text;
    const QString first = firstname(), last = lastname();
    if (!first.isEmpty() || !last.isEmpty()) {
        const QString pre = prefix(), nick = nickname(), suf = suffix();
        if (!pre.isEmpty())
            text += pre + QLatin1Char(' ');
        if (!first.isEmpty())
            text += first + QLatin1Char(' ');
        if (!nick.isEmpty())
            text += QLatin1Char('"') + nick + QStringLiteral("\" ");
        text += last;
        if (!suf.isEmpty() && !text.isEmpty())
            text += QStringLiteral(", ") + suf + QLatin1Char(' ');
        else
            text += QLatin1Char(' ');
    }
    text += organization();
    return text.trimmed();
}

// ---- multi-valued groups ----

QVariantList ABContact::arrayForProperty(ABProperty p) const
{
    QVariantList out;
    if (!isGroup(p))
        return out;
    // Each attribute gives one element, even if its value can't be read and is invalid, so that
    // positions match those of labelsForProperty.
    for (EVCardAttribute* attr : attributesNamed(m_record, attributeOf(p)))
        out << valueOf(attr, p);
    return out;
}

std::optional<QStringList> ABContact::labelsForProperty(ABProperty p) const
{
    // No value at all means "not a group" or "no entries". Otherwise there is one label per entry
    // in card order, with a null string for an unlabelled one.
    if (!isGroup(p))
        return std::nullopt;
    const auto attrs = attributesNamed(m_record, attributeOf(p));
    if (attrs.empty())
        return std::nullopt;
    QStringList out;
    for (EVCardAttribute* attr : attrs) {
        const QString label = labelOf(attr);
        out << (useLocalizedPropertiesInLabels && !label.isEmpty() ? localizedPropertyName(label) : label);
    }
    return out;
}

QVariantList ABContact::dictionaryArrayForProperty(ABProperty p) const
{
    QVariantList out;
    if (!isGroup(p))
        return out;
    for (EVCardAttribute* attr : attributesNamed(m_record, attributeOf(p))) {
        // Labels stay as stored, whatever useLocalizedPropertiesInLabels says, so the result can
        // be given back to setMultiValue without writing translated labels into the card.
        QVariantMap entry{{ABKeys::kValue, valueOf(attr, p)}};
        const QString label = labelOf(attr);
        if (!label.isEmpty())
            entry.insert(ABKeys::kLabel, label);
        out << entry;
    }
    return out;
}

// Replaces the whole group; an empty list clears it. Elements of the wrong form or with a value
// the group can't hold are left out while the others are kept, and the result is still true. False
// is returned only for a property that isn't a group.
bool ABContact::setMultiValue(const QVariantList& dictionaries, ABProperty p)
{
    if (!isGroup(p))
        return false;
    const char* name = attributeOf(p);
    e_vcard_remove_attributes(vc(m_record), nullptr, name);
    for (const QVariant& element : dictionaries) {
        if (!isMultivalueDictionary(element))
            continue;
        const QVariantMap m = element.toMap();
        EVCardAttribute* attr = attributeFor(p, m.value(ABKeys::kValue), m.value(ABKeys::kLabel).toString());
        if (!attr) {
            KR_LOG_WARN(QStringLiteral("[ABContact_OSX copyMultiValueFromArray:]  Failed adding multi-value: %1")
                            .arg(m.value(ABKeys::kValue).toString()));
            continue;
        }
        // The card owns the attribute from here on. Appending in list order is what keeps the
        // entries' order.
        e_vcard_append_attribute(vc(m_record), attr);
    }
    didChange();
    return true;
}

bool ABContact::addEntry(const QVariant& dictionary, ABProperty p)
{
    if (!isMultivalueDictionary(dictionary))
        return false;
    // Reads the group, adds the entry at the end and writes everything back, so the existing
    // entries keep their order and labels and the change is reported once.
    QVariantList entries = dictionaryArrayForProperty(p);
    entries << dictionary;
    return setMultiValue(entries, p);
}

bool ABContact::addItem(const QVariant& value, const QString& label, ABProperty p)
{
    if (!value.isValid() || value.isNull())
        return false;
    // For structured groups the value may itself be a finished value and label dictionary; it is
    // then added as it is and the label argument is ignored. A bare address map has keys such as
    // Street, fails that test and gets wrapped below.
    const bool structured = p == ABProperty::kABAddressProperty || p == ABProperty::kABInstantMessageProperty ||
                            p == ABProperty::kABSocialProfileProperty;
    if (structured && isMultivalueDictionary(value))
        return addEntry(value, p);
    return addEntry(dictionaryWithValue(value, label), p);
}

namespace {
QString groupText(ABContact& c, ABProperty p)
{
    // Stays switched on afterwards, so later labelsForProperty calls on this contact give
    // localized labels too. This is also why the contact is taken as non-const.
    c.useLocalizedPropertiesInLabels = true;
    const QStringList labels = c.labelsForProperty(p).value_or(QStringList());
    const QVariantList values = c.arrayForProperty(p);
    QStringList pairs;
    // Labels and values are paired by position, giving for example "Work:123 Home:456". Both texts
    // go into a single arg call, so a %2 inside a label isn't taken for a placeholder.
    for (int i = 0; i < labels.size() && i < values.size(); ++i)
        pairs << QStringLiteral("%1:%2").arg(labels[i], values[i].toString());
    return pairs.join(QLatin1Char(' '));
}
} // namespace

QString ABContact::phonenumbers() { return groupText(*this, ABProperty::kABPhoneProperty); }
QString ABContact::emailaddresses() { return groupText(*this, ABProperty::kABEmailProperty); }
QString ABContact::urls() { return groupText(*this, ABProperty::kABURLsProperty); }

// ---- value dictionaries ----

bool ABContact::isMultivalueDictionary(const QVariant& value)
{
    // Asks for the exact type, as a conversion would let other kinds of value through. Accepted
    // are maps with a non-null value and at most a label beside it; one foreign key is enough for
    // a refusal, which tells an entry from a bare address or profile map.
    if (value.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap m = value.toMap();
    const QVariant v = m.value(ABKeys::kValue);
    if (!v.isValid() || v.isNull())
        return false;
    // The label may be missing: synced contacts carry unlabelled entries.
    for (auto it = m.cbegin(); it != m.cend(); ++it)
        if (it.key() != ABKeys::kValue && it.key() != ABKeys::kLabel)
            return false;
    return true;
}

// An invalid or null value leaves the value key out, and the result then fails
// isMultivalueDictionary. For the label only null counts as missing: an empty but non-null label
// is stored as given.
QVariantMap ABContact::dictionaryWithValue(const QVariant& value, const QString& label)
{
    QVariantMap m;
    if (value.isValid() && !value.isNull())
        m.insert(ABKeys::kValue, value);
    if (!label.isNull())
        m.insert(ABKeys::kLabel, label);
    return m;
}

namespace {
// Leaves empty parts out, so in the maps built below a key that is present has a text.
void insertSet(QVariantMap& m, const QString& key, const QString& value)
{
    if (!value.isEmpty())
        m.insert(key, value);
}
} // namespace

// The first five arguments follow the order of the ADR components from street to country; valueOf
// depends on that when it passes indexes 2 to 6. The country code comes from a parameter instead.
QVariantMap ABContact::addressWithStreet(const QString& street, const QString& city, const QString& state, const QString& zip,
                                         const QString& country, const QString& code)
{
    QVariantMap m;
    insertSet(m, ABKeys::kABAddressStreetKey, street);
    insertSet(m, ABKeys::kABAddressCityKey, city);
    insertSet(m, ABKeys::kABAddressStateKey, state);
    insertSet(m, ABKeys::kABAddressZIPKey, zip);
    insertSet(m, ABKeys::kABAddressCountryKey, country);
    insertSet(m, ABKeys::kABAddressCountryCodeKey, code);
    return m;
}

QVariantMap ABContact::socialWithURL(const QString& url, const QString& service, const QString& username, const QString& identifier)
{
    QVariantMap m;
    insertSet(m, ABKeys::kABSocialProfileURLKey, url);
    insertSet(m, ABKeys::kABSocialProfileServiceKey, service);
    insertSet(m, ABKeys::kABSocialProfileUsernameKey, username);
    insertSet(m, ABKeys::kABSocialProfileUserIdentifierKey, identifier);
    return m;
}

// The service comes first and the user second, both plain texts, so swapped arguments would
// compile unnoticed.
QVariantMap ABContact::imWithService(const QString& service, const QString& user)
{
    QVariantMap m;
    insertSet(m, ABKeys::kABInstantMessageServiceKey, service);
    insertSet(m, ABKeys::kABInstantMessageUsernameKey, user);
    return m;
}

// The label is looked up in upper case, so "Home" and "HOME" both match; keys in this table must
// therefore be upper case. A label that isn't listed, such as one the user made up, comes back
// unchanged.
QString ABContact::localizedPropertyName(const QString& label)
{
    static const QHash<QString, QString> words = {
        {ABLabels::kABWorkLabel, QStringLiteral("Work")},          {ABLabels::kABHomeLabel, QStringLiteral("Home")},
        {ABLabels::kABOtherLabel, QStringLiteral("Other")},        {ABLabels::kABPhoneMobileLabel, QStringLiteral("Mobile")},
        {ABLabels::kABPhoneMainLabel, QStringLiteral("Main")},     {ABLabels::kABPhoneHomeFAXLabel, QStringLiteral("Fax")},
        {ABLabels::kABPhonePagerLabel, QStringLiteral("Pager")},
    };
    const auto it = words.constFind(label.toUpper());
    return it == words.cend() ? label : platform::strings::localizedString(*it);
}

// ---- whole-person forms ----

QByteArray ABContact::vCardRepresentation() const
{
    // The text is newly allocated by GLib and must be released with g_free after the copy. Null
    // turns into an empty array.
    gchar* text = e_vcard_to_string(vc(m_record), EVC_FORMAT_VCARD_30);
    QByteArray out(text ? text : "");
    g_free(text);
    return out;
}

QString ABContact::stringRepresentation() const
{
    QString out;
    for (ABProperty p : {ABProperty::kABPhoneProperty, ABProperty::kABEmailProperty, ABProperty::kABAddressProperty,
                         ABProperty::kABURLsProperty}) {
        for (const QVariant& e : dictionaryArrayForProperty(p)) {
            const QVariantMap m = e.toMap();
            const QString value = p == ABProperty::kABAddressProperty ? ABStandin::addressBookStringFromDictionary(m.value(ABKeys::kValue).toMap())
                                                                       : m.value(ABKeys::kValue).toString();
            // Each entry starts with a line break, so a text that isn't empty begins with one:
            // "\nCELL: 123". Labels are the stored ones, not localized, and an unlabelled entry
            // shows nothing before the colon.
            out += QStringLiteral("\n%1: %2").arg(m.value(ABKeys::kLabel).toString(), value);
        }
    }
    return out;
}

// Empty texts and missing dates get no key, whereas each group key is always there, if need be
// with an empty list. The photo is left to dictionaryRepresentation.
QVariantMap ABContact::baseDictionaryRepresentation() const
{
    QVariantMap d;
    for (const auto& k : kStringKeys)
        if (const QString v = getRecordString(k.property); !v.isEmpty())
            d.insert(QLatin1String(k.key), v);
    for (const auto& k : kDateKeys)
        if (const QDateTime v = getRecordDate(k.property); v.isValid())
            d.insert(QLatin1String(k.key), v.toUTC());
    for (const auto& k : kGroupKeys)
        d.insert(QLatin1String(k.key), dictionaryArrayForProperty(k.property));
    return d;
}

QVariantMap ABContact::dictionaryRepresentation() const
{
    QVariantMap d = baseDictionaryRepresentation();
    // The image goes in as a QImage under the key that contactWithDictionary reads, and is left
    // out when image() gives none.
    if (const QImage i = image(); !i.isNull())
        d.insert(kImageKey, i);
    return d;
}

// The form without the photo, which also avoids decoding one.
QByteArray ABContact::baseDataRepresentation() const { return plistData(baseDictionaryRepresentation()); }

QByteArray ABContact::dataRepresentation() const { return plistData(dictionaryRepresentation()); }

namespace ABKeys {
// These two are the keys isMultivalueDictionary accepts; a third kind of key in an entry would
// make setMultiValue skip it.
const QString kValue KR_CONSTANT_LEVEL(0) = QStringLiteral("value");
const QString kLabel KR_CONSTANT_LEVEL(0) = QStringLiteral("label");
// attributeFor reads the maps by these same keys that addressWithStreet, socialWithURL and
// imWithService write, so both sides must go on using the constants.
const QString kABAddressStreetKey KR_CONSTANT_LEVEL(0) = QStringLiteral("Street");
const QString kABAddressCityKey KR_CONSTANT_LEVEL(0) = QStringLiteral("City");
const QString kABAddressStateKey KR_CONSTANT_LEVEL(0) = QStringLiteral("State");
const QString kABAddressZIPKey KR_CONSTANT_LEVEL(0) = QStringLiteral("ZIP");
const QString kABAddressCountryKey KR_CONSTANT_LEVEL(0) = QStringLiteral("Country");
const QString kABAddressCountryCodeKey KR_CONSTANT_LEVEL(0) = QStringLiteral("CountryCode");
const QString kABSocialProfileURLKey KR_CONSTANT_LEVEL(0) = QStringLiteral("url");
const QString kABSocialProfileServiceKey KR_CONSTANT_LEVEL(0) = QStringLiteral("service");
const QString kABSocialProfileUsernameKey KR_CONSTANT_LEVEL(0) = QStringLiteral("username");
const QString kABSocialProfileUserIdentifierKey KR_CONSTANT_LEVEL(0) = QStringLiteral("identifier");
const QString kABInstantMessageServiceKey KR_CONSTANT_LEVEL(0) = QStringLiteral("InstantMessageService");
const QString kABInstantMessageUsernameKey KR_CONSTANT_LEVEL(0) = QStringLiteral("InstantMessageUsername");
} // namespace ABKeys
namespace ABLabels {
// Labels are stored as vCard TYPE values, in upper case because localizedPropertyName raises the
// label before looking it up.
const QString kABWorkLabel KR_CONSTANT_LEVEL(0) = QStringLiteral("WORK");
const QString kABHomeLabel KR_CONSTANT_LEVEL(0) = QStringLiteral("HOME");
const QString kABOtherLabel KR_CONSTANT_LEVEL(0) = QStringLiteral("OTHER");
const QString kABPhoneMobileLabel KR_CONSTANT_LEVEL(0) = QStringLiteral("CELL");
const QString kABPhoneMainLabel KR_CONSTANT_LEVEL(0) = QStringLiteral("MAIN");
const QString kABPhoneHomeFAXLabel KR_CONSTANT_LEVEL(0) = QStringLiteral("FAX");
const QString kABPhonePagerLabel KR_CONSTANT_LEVEL(0) = QStringLiteral("PAGER");
} // namespace ABLabels
