/*
 * Connects contacts to the calling thread's address book: it opens the book, searches it, adds
 * people and lists, and writes back edits. Edited records collect through noteChanged() in a list
 * that each thread has for itself, and wait there until save() runs on the same thread; a save on
 * another thread does not see them. Searches turn typed text into a query and wrap the records
 * found as contacts. Two helpers work without the book, one parsing a vCard into a new person and
 * one laying out a postal address as text.
 */
#include "contacts/ABStandin.h"

#include "common/logging/KRLog.h"

#pragma push_macro("signals")
#undef signals
#include <libebook/libebook.h>
#pragma pop_macro("signals")

using platform::eventstore::ContactRef;
using platform::eventstore::DefaultBook;
using platform::eventstore::PersonQuery;

namespace {
// People changed on this thread since its last save.
thread_local std::vector<ContactRef> t_changed;

// Countries that write "City, State ZIP"; the rest write "ZIP City".
const QStringList kCityFirstCountries = {QStringLiteral("US"), QStringLiteral("CA"), QStringLiteral("AU"),
                                         QStringLiteral("USA"), QStringLiteral("United States"), QStringLiteral("Canada"),
                                         QStringLiteral("Australia")};

std::vector<ABContact::Ptr> wrap(const std::vector<ContactRef>& records)
{
    std::vector<ABContact::Ptr> out;
    for (const auto& r : records)
        out.push_back(ABContact::contactWithRecord(r));
    return out;
}

// A search of the calling thread's book; logged and empty when there is no book or it fails.
std::vector<ABContact::Ptr> search(const PersonQuery& query)
{
    auto book = ABStandin::addressBook();
    if (!book)
        return {};
    QString error;
    auto found = book->contactsMatching(query, &error);
    if (!found) {
        KR_LOG_ERROR(QStringLiteral("Address book search failed: %1").arg(error));
        return {};
    }
    return wrap(*found);
}
} // namespace

// A failure is logged here, so callers only have to test for null.
std::shared_ptr<DefaultBook> ABStandin::addressBook()
{
    QString error;
    auto book = DefaultBook::forCurrentThread(&error);
    if (!book)
        KR_LOG_ERROR(QStringLiteral("Error creating new address book object: %1").arg(error));
    return book;
}

std::vector<ABContact::Ptr> ABStandin::createPeopleWithVCardRepresentation(const QByteArray& vcard)
{
    // The limit applies to the raw bytes, before trimming and parsing; exactly kMaxVCardBytes
    // still passes.
    if (vcard.size() > kMaxVCardBytes)
        return {};
    const QByteArray text = vcard.trimmed();
    if (!text.startsWith("BEGIN:VCARD") || !text.endsWith("END:VCARD"))
        return {};
    EContact* parsed = e_contact_new_from_vcard(text.constData());
    if (!parsed)
        return {};
    ContactRef record = ContactRef::adopt(parsed);
    bool hasValue = false;
    // A card that carries nothing beyond VERSION and UID counts as empty and gives no person. The
    // scan stops at the first other attribute.
    for (GList* l = e_vcard_get_attributes(E_VCARD(parsed)); l && !hasValue; l = l->next) {
        const char* name = e_vcard_attribute_get_name(static_cast<EVCardAttribute*>(l->data));
        hasValue = g_ascii_strcasecmp(name, "VERSION") != 0 && g_ascii_strcasecmp(name, "UID") != 0;
    }
    if (!hasValue)
        return {};
    // A new person: the book gives it its own identifier when it is added.
    e_vcard_remove_attributes(E_VCARD(parsed), nullptr, EVC_UID);
    return {ABContact::contactWithRecord(record)};
}

// Records are compared by pointer, so repeated edits of one object are queued once, while two
// separate objects for the same person are both queued. The order of first change is kept.
void ABStandin::noteChanged(const ContactRef& record)
{
    for (const auto& r : t_changed)
        if (r.get() == record.get())
            return;
    t_changed.push_back(record);
}

bool ABStandin::save(QString* error)
{
    if (error)
        error->clear();
    auto book = addressBook();
    // Without a book the pending list is left untouched, so a later save can still write it.
    if (!book)
        return false;
    bool ok = true;
    std::vector<ContactRef> failed;
    // One failure does not stop the rest. With three records and the second refused, the first and
    // third are written, the second stays queued and the result is false. When several fail, the
    // error text is that of the last one.
    for (const auto& r : t_changed) {
        QString why;
        if (!book->modifyContact(r, &why)) {
            ok = false;
            failed.push_back(r);
            if (error)
                *error = why;
        }
    }
    // What failed stays pending for the next save.
    t_changed = std::move(failed);
    return ok;
}

QString ABStandin::addressBookStringFromDictionary(const QVariantMap& a)
{
    auto v = [&](const QString& k) { return a.value(k).toString().trimmed(); };
    const QString country = v(ABKeys::kABAddressCountryKey), code = v(ABKeys::kABAddressCountryCodeKey).toUpper();
    // The code decides when there is one, and the country name counts only without it: code "DE"
    // gives "10115 Berlin", code "us" is upper-cased and gives "Austin, TX 78701". With neither
    // given, the city comes first.
    const bool cityFirst = (!code.isEmpty() && kCityFirstCountries.contains(code)) ||
                           (code.isEmpty() && (country.isEmpty() || kCityFirstCountries.contains(country, Qt::CaseInsensitive)));
    QStringList lines;
    if (!v(ABKeys::kABAddressStreetKey).isEmpty())
        lines << v(ABKeys::kABAddressStreetKey);
    QString place;
    if (cityFirst) {
        place = v(ABKeys::kABAddressCityKey);
        // The pattern "." matches any non-empty text, so the filter drops missing parts and the
        // join leaves no stray blank.
        const QString stateZip = QStringList{v(ABKeys::kABAddressStateKey), v(ABKeys::kABAddressZIPKey)}.filter(QRegularExpression(QStringLiteral("."))).join(QLatin1Char(' '));
        if (!stateZip.isEmpty())
            place = place.isEmpty() ? stateZip : place + QStringLiteral(", ") + stateZip;
    } else {
        place = QStringList{v(ABKeys::kABAddressZIPKey), v(ABKeys::kABAddressCityKey)}.filter(QRegularExpression(QStringLiteral("."))).join(QLatin1Char(' '));
        if (!v(ABKeys::kABAddressStateKey).isEmpty())
            place = place.isEmpty() ? v(ABKeys::kABAddressStateKey) : place + QLatin1Char(' ') + v(ABKeys::kABAddressStateKey);
    }
    if (!place.isEmpty())
        lines << place;
    if (!country.isEmpty())
        lines << country;
    return lines.join(QLatin1Char('\n'));
}

// ---- ABContactsHelper ----

std::optional<std::vector<ABContact::Ptr>> ABContactsHelper::contacts()
{
    // Null means the book could not be opened or listed; an empty vector means the listing worked
    // and found nobody. search() returns empty in both cases.
    auto book = ABStandin::addressBook();
    if (!book)
        return std::nullopt;
    QString error;
    auto found = book->contactsMatching(PersonQuery{}, &error);
    if (!found) {
        KR_LOG_ERROR(QStringLiteral("Address book listing failed: %1").arg(error));
        return std::nullopt;
    }
    return wrap(*found);
}

namespace {
bool addRecord(const platform::eventstore::ContactRef& record, QString* error)
{
    if (error)
        error->clear();
    // A null contact or group arrives here as an empty record and is refused before the book is
    // opened, with the error text left empty.
    if (!record)
        return false;
    auto book = ABStandin::addressBook();
    return book && book->addContact(record, error);
}
} // namespace

bool ABContactsHelper::addContact(const ABContact::Ptr& contact, QString* error)
{
    return addRecord(contact ? contact->record() : platform::eventstore::ContactRef(), error);
}

bool ABContactsHelper::addGroup(const ABGroup::Ptr& group, QString* error)
{
    return addRecord(group ? group->record() : platform::eventstore::ContactRef(), error);
}

std::vector<ABContact::Ptr> ABContactsHelper::contactsMatchingName(const QString& text)
{
    // "N" covers first, middle and last name, prefix and suffix; the data server compares each
    // of its parts and ignores case.
    static const char* const kNameFields[] = {"N", "NICKNAME", "X-KR-MAIDEN-NAME", "ORG", "TITLE"};
    const QStringList words = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    // Blank text finds nobody. Without this return the query would have no conditions, which is
    // how contacts() asks for the whole book.
    if (words.isEmpty())
        return {};
    PersonQuery query;
    // Each word adds one group of alternatives, and every group must match: "ann acme" needs one
    // field beginning with "ann" and one beginning with "acme", in either order.
    for (const QString& word : words) {
        std::vector<PersonQuery::Field> anyOf;
        for (const char* field : kNameFields)
            anyOf.push_back({QLatin1String(field), PersonQuery::Test::BeginsWith, word});
        query.allOf.push_back(std::move(anyOf));
    }
    // ORG holds the department as its second part: keep only people whose nine names match.
    std::vector<ABContact::Ptr> out;
    for (auto& c : search(query)) {
        const QStringList names = {c->firstname(), c->lastname(), c->nickname(), c->maidenname(), c->organization(),
                                   c->jobtitle(), c->prefix(), c->middlename(), c->suffix()};
        // Every word must begin at least one of the names, taken from the start of the whole
        // value. A person found only through the department "Sales" is dropped here for the word
        // "sales".
        const bool all = std::all_of(words.cbegin(), words.cend(), [&](const QString& w) {
            return std::any_of(names.cbegin(), names.cend(), [&](const QString& n) { return n.startsWith(w, Qt::CaseInsensitive); });
        });
        if (all)
            out.push_back(c);
    }
    return out;
}

std::vector<ABContact::Ptr> ABContactsHelper::contactsMatchingPhone(const QString& text)
{
    QString cleaned;
    // Blanks and punctuation are dropped and letters kept, so "(555) 010-22" is searched as
    // "55501022".
    for (const QChar c : text)
        if (c.isLetterOrNumber())
            cleaned += c;
    PersonQuery query;
    query.allOf.push_back({{QStringLiteral("TEL"), PersonQuery::Test::BeginsWith, cleaned}});
    return search(query);
}
