/*
 * Builds contact lists on libebook cards and reads them back. A new list is an empty card given a
 * name and the list flag, and each added person becomes one more EMAIL attribute on it. The card
 * is the only store, so name and members are read from it on every call. Adding a member changes
 * the card in memory; writing it to the book is a separate step.
 */
#include "contacts/ABGroup.h"

#include <libebook/libebook.h>

namespace {
EContact* card(const platform::eventstore::ContactRef& r) { return E_CONTACT(r.get()); }
QString groupText(const char* s) { return QString::fromUtf8(s ? s : ""); }
} // namespace

ABGroup::Ptr ABGroup::groupWithName(const QString& name)
{
    auto group = std::make_shared<ABGroup>(platform::eventstore::ContactRef::adopt(e_contact_new()));
    EContact* c = card(group->m_record);
    const QByteArray utf8 = name.toUtf8();
    e_contact_set(c, E_CONTACT_FULL_NAME, utf8.constData());
    e_contact_set(c, E_CONTACT_FILE_AS, utf8.constData());
    e_contact_set(c, E_CONTACT_IS_LIST, GINT_TO_POINTER(TRUE));
    // Mail to the list goes to each member, not to a list address.
    e_contact_set(c, E_CONTACT_LIST_SHOW_ADDRESSES, GINT_TO_POINTER(TRUE));
    return group;
}

QString ABGroup::name() const { return groupText(static_cast<const char*>(e_contact_get_const(card(m_record), E_CONTACT_FULL_NAME))); }

QString ABGroup::recordIDString() const { return groupText(static_cast<const char*>(e_contact_get_const(card(m_record), E_CONTACT_UID))); }

bool ABGroup::addMember(const ABContact::Ptr& person, int emailIndex)
{
    if (!person || !person->record() || emailIndex < 0)
        return false;
    GList* emails = static_cast<GList*>(e_contact_get(card(person->record()), E_CONTACT_EMAIL));
    // Indexes count from 0: with two addresses, 0 and 1 find a node, while 2 finds none and the
    // list stays unchanged.
    const bool has = g_list_nth(emails, guint(emailIndex)) != nullptr;
    g_list_free_full(emails, g_free);
    if (!has)
        return false;
    // The library's own form of a member: the address with the person's identifier beside it.
    EDestination* destination = e_destination_new();
    e_destination_set_contact(destination, card(person->record()), emailIndex);
    EVCardAttribute* member = e_vcard_attribute_new(nullptr, EVC_EMAIL);
    e_destination_export_to_vcard_attribute(destination, member);
    // The card takes ownership of the attribute here, so only the destination is released below.
    e_vcard_append_attribute(E_VCARD(m_record.get()), member);
    g_object_unref(destination);
    return true;
}

QStringList ABGroup::memberEmails() const
{
    QStringList out;
    GList* emails = static_cast<GList*>(e_contact_get(card(m_record), E_CONTACT_EMAIL));
    for (GList* l = emails; l; l = l->next) {
        // A member is written "Name <address>".
        const QString text = groupText(static_cast<const char*>(l->data));
        const qsizetype open = text.lastIndexOf(QLatin1Char('<'));
        // For "Ann <abc>" the bracket is at 4 and the size is 9, so 9 - 4 - 2 = 3 characters from
        // 5 give "abc".
        out << (open >= 0 && text.endsWith(QLatin1Char('>')) ? text.mid(open + 1, text.size() - open - 2) : text.trimmed());
    }
    g_list_free_full(emails, g_free);
    return out;
}
