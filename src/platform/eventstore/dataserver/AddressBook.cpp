/*
 * Looks people up in the desktop's address books through libebook and edits the default one.
 * AddressBook connects to the enabled books once, asks them in turn under a mutex and copies what
 * they find into plain values. DefaultBook keeps one client per thread and hands out ContactRef
 * handles on the library's own contact objects, which a caller can change and write back. Both
 * turn a query object into the library's query string and make blocking calls. AddressBook logs a
 * failed look-up and moves on, while DefaultBook reports it through an optional error string.
 */
#include "platform/eventstore/dataserver/AddressBook.h"

#pragma push_macro("signals")
#undef signals
#include <libebook/libebook.h>
#pragma pop_macro("signals")

#include <QDebug>

#include <utility>

namespace platform::eventstore {

namespace {
// Look-ups read what a book holds now. Waiting for a book to report itself connected held the
// caller, often the main thread, up to half a minute while a freshly started server settled.
constexpr guint32 kDontWaitForConnection = guint32(-1);

// Takes over the string and frees it. Null, which a contact gives for a field it lacks, becomes
// empty text.
QString takeText(gchar* s)
{
    QString out = QString::fromUtf8(s ? s : "");
    g_free(s);
    return out;
}

// The library returns allocated copies of these fields, so each has to be freed here; the contact
// itself stays the caller's.
Contact contactFrom(EContact* c)
{
    Contact out;
    out.uid = takeText(static_cast<gchar*>(e_contact_get(c, E_CONTACT_UID)));
    out.firstName = takeText(static_cast<gchar*>(e_contact_get(c, E_CONTACT_GIVEN_NAME)));
    out.lastName = takeText(static_cast<gchar*>(e_contact_get(c, E_CONTACT_FAMILY_NAME)));
    out.fullName = takeText(static_cast<gchar*>(e_contact_get(c, E_CONTACT_FULL_NAME)));
    GList* emails = static_cast<GList*>(e_contact_get(c, E_CONTACT_EMAIL));
    for (GList* l = emails; l; l = l->next)
        out.emails << QString::fromUtf8(static_cast<const char*>(l->data));
    g_list_free_full(emails, g_free);
    return out;
}
} // namespace

struct AddressBook::Impl {
    mutable std::mutex mutex;
    std::vector<EBookClient*> clients; // owned; guarded by mutex

    // Takes over the query reference. The mutex is held across the blocking calls, so look-ups
    // from several threads run one after another. A book that fails is skipped, so an empty result
    // can mean no match or no answer, and a person kept in two books appears twice.
    std::vector<Contact> query(EBookQuery* q) const
    {
        std::vector<Contact> out;
        gchar* sexp = e_book_query_to_string(q);
        e_book_query_unref(q);
        std::lock_guard lock(mutex);
        for (EBookClient* client : clients) {
            GSList* contacts = nullptr;
            GError* error = nullptr;
            if (!e_book_client_get_contacts_sync(client, sexp, &contacts, nullptr, &error)) {
                qWarning().noquote() << "AddressBook: a look-up failed:" << (error ? error->message : "");
                g_clear_error(&error);
                continue;
            }
            for (GSList* l = contacts; l; l = l->next)
                out.push_back(contactFrom(E_CONTACT(l->data)));
            // The values were copied out, so the list goes together with its contacts.
            g_slist_free_full(contacts, g_object_unref);
        }
        g_free(sexp);
        return out;
    }
};

std::shared_ptr<AddressBook> AddressBook::open()
{
    GError* error = nullptr;
    ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
    if (!registry) {
        g_clear_error(&error);
        return nullptr;
    }
    std::shared_ptr<AddressBook> book(new AddressBook);
    book->d = std::make_unique<Impl>();
    GList* sources = e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_ADDRESS_BOOK);
    for (GList* l = sources; l; l = l->next) {
        // GLib wants a null error pointer at the start of a call, which is why a failure is
        // cleared before the next book is tried. A book that can't be opened is left out.
        EClient* client = e_book_client_connect_sync(static_cast<ESource*>(l->data), kDontWaitForConnection, nullptr, &error);
        if (client)
            book->d->clients.push_back(E_BOOK_CLIENT(client));
        else
            g_clear_error(&error);
    }
    g_list_free_full(sources, g_object_unref);
    g_object_unref(registry);
    // Also the case when there are enabled books but none could be opened.
    if (book->d->clients.empty())
        return nullptr;
    return book;
}

AddressBook::~AddressBook()
{
    if (!d)
        return;
    for (EBookClient* c : d->clients)
        g_object_unref(c);
}

std::vector<Contact> AddressBook::contactsWithEmail(const QString& email) const
{
    // An empty address finds nobody, and the books aren't asked.
    if (email.isEmpty())
        return {};
    return d->query(e_book_query_field_test(E_CONTACT_EMAIL, E_BOOK_QUERY_IS, email.toUtf8().constData()));
}

std::vector<Contact> AddressBook::contactsNamed(const QString& firstName, const QString& lastName) const
{
    EBookQuery* parts[2] = {e_book_query_field_test(E_CONTACT_GIVEN_NAME, E_BOOK_QUERY_IS, firstName.toUtf8().constData()),
                            e_book_query_field_test(E_CONTACT_FAMILY_NAME, E_BOOK_QUERY_IS, lastName.toUtf8().constData())};
    // TRUE hands both parts to the combined query, so the single unref in query() frees all three.
    return d->query(e_book_query_and(2, parts, TRUE));
}

// ---- One contact reference ----

ContactRef ContactRef::adopt(void* contact)
{
    ContactRef r;
    r.m_contact = contact;
    return r;
}

// Copies share one contact, so a change made through one shows in the others.
ContactRef::ContactRef(const ContactRef& other) : m_contact(other.m_contact)
{
    if (m_contact)
        g_object_ref(m_contact);
}

ContactRef& ContactRef::operator=(const ContactRef& other)
{
    if (this != &other) {
        // The new reference is taken first; the old contact then leaves with `copy` at the end of
        // the block.
        ContactRef copy(other);
        std::swap(m_contact, copy.m_contact);
    }
    return *this;
}

ContactRef::ContactRef(ContactRef&& other) noexcept : m_contact(std::exchange(other.m_contact, nullptr)) {}

ContactRef& ContactRef::operator=(ContactRef&& other) noexcept
{
    // The contact held before moves into `other` and is released only when that is destroyed or
    // assigned again. Moving onto itself changes nothing.
    std::swap(m_contact, other.m_contact);
    return *this;
}

ContactRef::~ContactRef()
{
    if (m_contact)
        g_object_unref(m_contact);
}

// ---- The default book of the calling thread ----

namespace {
// Local books have nothing to connect to; waiting for a connected state would only delay.
constexpr guint32 kBookDontWaitForConnected = guint32(-1);

// Frees the error, which the caller must not touch afterwards, since only the local pointer is
// reset. A null error gives the fallback text.
QString takeBookError(GError* error)
{
    QString out = QString::fromUtf8(error && error->message ? error->message : "unknown error");
    g_clear_error(&error);
    return out;
}

void setBookError(QString* out, const QString& text)
{
    if (out)
        *out = text;
}

// Joins the tests of an inner list with "or" and the inner lists with "and": {{N, TEL}, {ORG}}
// becomes and(or(N, TEL), ORG). A list of one is used as it is, without a wrapper. TRUE passes the
// parts' references to the joined query, so the caller has one reference to release.
EBookQuery* queryFor(const PersonQuery& q)
{
    if (q.allOf.empty())
        return e_book_query_any_field_contains("");
    std::vector<EBookQuery*> ands;
    for (const auto& anyOf : q.allOf) {
        std::vector<EBookQuery*> ors;
        for (const auto& f : anyOf) {
            const EBookQueryTest test = f.test == PersonQuery::Test::Is ? E_BOOK_QUERY_IS : E_BOOK_QUERY_BEGINS_WITH;
            ors.push_back(e_book_query_vcard_field_test(f.vcardField.toUtf8().constData(), test, f.value.toUtf8().constData()));
        }
        ands.push_back(ors.size() == 1 ? ors.front() : e_book_query_or(int(ors.size()), ors.data(), TRUE));
    }
    return ands.size() == 1 ? ands.front() : e_book_query_and(int(ands.size()), ands.data(), TRUE);
}

// Keeps the client between calls until the thread ends or releases it.
thread_local std::shared_ptr<DefaultBook> t_book;
} // namespace

struct DefaultBook::Impl {
    EBookClient* client = nullptr; // owned
    QString sourceUid;
};

std::shared_ptr<DefaultBook> DefaultBook::forCurrentThread(QString* error)
{
    if (t_book)
        return t_book;
    GError* gerror = nullptr;
    ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &gerror);
    if (!registry) {
        setBookError(error, takeBookError(gerror));
        return nullptr;
    }
    ESource* source = e_source_registry_ref_default_address_book(registry);
    // The source came with a reference of its own, so the registry can go before the null check,
    // and both outcomes release it.
    g_object_unref(registry);
    if (!source) {
        setBookError(error, QStringLiteral("no default address book"));
        return nullptr;
    }
    EClient* client = e_book_client_connect_sync(source, kBookDontWaitForConnected, nullptr, &gerror);
    // Copied while the source is still held, because the text belongs to it. Releasing the source
    // before checking the client covers the failure path too.
    const QString uid = QString::fromUtf8(e_source_get_uid(source));
    g_object_unref(source);
    if (!client) {
        setBookError(error, takeBookError(gerror));
        return nullptr;
    }
    std::shared_ptr<DefaultBook> book(new DefaultBook);
    book->d = std::make_unique<Impl>();
    book->d->client = E_BOOK_CLIENT(client);
    book->d->sourceUid = uid;
    // Stored only after everything succeeded, so a failed attempt leaves nothing behind in the
    // thread.
    t_book = book;
    return book;
}

// Pointers already handed out keep the old client alive. The next forCurrentThread() connects anew
// and so picks up a changed default book.
void DefaultBook::releaseForCurrentThread() { t_book.reset(); }

DefaultBook::~DefaultBook()
{
    if (d && d->client)
        g_object_unref(d->client);
}

// The UID noted when connecting; a later change of the default book doesn't alter it.
QString DefaultBook::sourceUid() const { return d->sourceUid; }

// Searches by the vCard UID attribute instead of fetching directly, so an unknown UID is just an
// empty result and leaves `error` untouched. A null result with `error` set means the search
// failed.
ContactRef DefaultBook::contactWithUid(const QString& uid, QString* error) const
{
    if (uid.isEmpty())
        return {};
    PersonQuery q;
    q.allOf.push_back({{QStringLiteral("UID"), PersonQuery::Test::Is, uid}});
    auto found = contactsMatching(q, error);
    if (!found || found->empty())
        return {};
    return found->front();
}

// No match gives an empty vector, which differs from the nullopt of a failure.
std::optional<std::vector<ContactRef>> DefaultBook::contactsMatching(const PersonQuery& query, QString* error) const
{
    EBookQuery* q = queryFor(query);
    gchar* sexp = e_book_query_to_string(q);
    e_book_query_unref(q);
    GSList* contacts = nullptr;
    GError* gerror = nullptr;
    const bool ok = e_book_client_get_contacts_sync(d->client, sexp, &contacts, nullptr, &gerror);
    g_free(sexp);
    if (!ok) {
        setBookError(error, takeBookError(gerror));
        return std::nullopt;
    }
    std::vector<ContactRef> out;
    for (GSList* l = contacts; l; l = l->next)
        out.push_back(ContactRef::adopt(l->data));
    g_slist_free(contacts); // the references moved into `out`
    return out;
}

bool DefaultBook::addContact(const ContactRef& contact, QString* error)
{
    // An empty reference fails without setting `error`; modifyContact() does the same.
    if (!contact)
        return false;
    gchar* uid = nullptr;
    GError* gerror = nullptr;
    if (!e_book_client_add_contact_sync(d->client, E_CONTACT(contact.get()), E_BOOK_OPERATION_FLAG_NONE, &uid, nullptr, &gerror)) {
        setBookError(error, takeBookError(gerror));
        return false;
    }
    // The contact is shared, so each copy of the reference sees the new UID, and a later
    // modifyContact() can use it.
    if (uid)
        e_contact_set(E_CONTACT(contact.get()), E_CONTACT_UID, uid);
    g_free(uid);
    return true;
}

// The book finds the stored entry by the contact's UID, so the contact should come from a search
// or have been through addContact().
bool DefaultBook::modifyContact(const ContactRef& contact, QString* error)
{
    if (!contact)
        return false;
    GError* gerror = nullptr;
    if (!e_book_client_modify_contact_sync(d->client, E_CONTACT(contact.get()), E_BOOK_OPERATION_FLAG_NONE, nullptr, &gerror)) {
        setBookError(error, takeBookError(gerror));
        return false;
    }
    return true;
}

// Needs only the UID. References still held to that person stay valid as objects but no longer
// stand for an entry in the book.
bool DefaultBook::removeContact(const QString& uid, QString* error)
{
    GError* gerror = nullptr;
    if (!e_book_client_remove_contact_by_uid_sync(d->client, uid.toUtf8().constData(), E_BOOK_OPERATION_FLAG_NONE, nullptr, &gerror)) {
        setBookError(error, takeBookError(gerror));
        return false;
    }
    return true;
}

} // namespace platform::eventstore
