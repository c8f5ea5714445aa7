/*
 * Looks people up through blocking libebook calls. open() connects to the enabled books one by one
 * and keeps a client for each that answers; both look-ups build a query and give it to
 * Impl::query(), which asks the clients in turn and joins their matches into one list. A book that
 * fails is passed over, so a result may be partial, and a person held in two books comes twice.
 */
#include "platform/eventstore/AddressBook.h"

#pragma push_macro("signals")
#undef signals
#include <libebook/libebook.h>
#pragma pop_macro("signals")

#include <QDebug>

namespace platform::eventstore {

namespace {
// Passed for each book in turn, so the waits add up: three slow books can take about 90 s.
constexpr int kOpenDeadlineSeconds = 30;

// Takes ownership of `s` and frees it; null, as for a field the contact lacks, gives an empty
// string.
QString takeText(gchar* s)
{
    QString out = QString::fromUtf8(s ? s : "");
    g_free(s);
    return out;
}

Contact contactFrom(EContact* c)
{
    Contact out;
    out.uid = takeText(static_cast<gchar*>(e_contact_get(c, E_CONTACT_UID)));
    out.firstName = takeText(static_cast<gchar*>(e_contact_get(c, E_CONTACT_GIVEN_NAME)));
    out.lastName = takeText(static_cast<gchar*>(e_contact_get(c, E_CONTACT_FAMILY_NAME)));
    out.fullName = takeText(static_cast<gchar*>(e_contact_get(c, E_CONTACT_FULL_NAME)));
    // This field is multi-valued: the list and its strings are both the caller's, hence the full
    // free below.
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

    // Uses up the caller's reference to `q`, which is needed only until its text is made.
    std::vector<Contact> query(EBookQuery* q) const
    {
        std::vector<Contact> out;
        gchar* sexp = e_book_query_to_string(q);
        e_book_query_unref(q);
        // Held through every book's blocking call, so look-ups from several threads run one after
        // another.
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
        // `error` is shared by all rounds and must be null when a call starts; g_clear_error()
        // resets it after a failure.
        EClient* client = e_book_client_connect_sync(static_cast<ESource*>(l->data), kOpenDeadlineSeconds, nullptr, &error);
        if (client)
            book->d->clients.push_back(E_BOOK_CLIENT(client));
        else
            g_clear_error(&error);
    }
    g_list_free_full(sources, g_object_unref);
    g_object_unref(registry);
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
    if (email.isEmpty())
        return {};
    return d->query(e_book_query_field_test(E_CONTACT_EMAIL, E_BOOK_QUERY_IS, email.toUtf8().constData()));
}

std::vector<Contact> AddressBook::contactsNamed(const QString& firstName, const QString& lastName) const
{
    // The UTF-8 temporaries die at the end of this declaration; each test has its own copy of the
    // value by then.
    EBookQuery* parts[2] = {e_book_query_field_test(E_CONTACT_GIVEN_NAME, E_BOOK_QUERY_IS, firstName.toUtf8().constData()),
                            e_book_query_field_test(E_CONTACT_FAMILY_NAME, E_BOOK_QUERY_IS, lastName.toUtf8().constData())};
    // TRUE hands both parts to the combined query, so the single unref in query() frees all three.
    return d->query(e_book_query_and(2, parts, TRUE));
}

} // namespace platform::eventstore
