// The address book on the data server's real book: people made, saved, found and turned into
// vCards and back; contact lists added.
#include "contacts/ABStandin.h"

#include "support/Check.h"
#include "support/TestData.h"
#include "support/eds/EdsSession.h"

#include <QFile>
#include <QPainter>

#include <libebook/libebook.h>

#include <gtest/gtest.h>

using namespace kr::test;

namespace {

// A fresh book for every test, made the user's default.
class ContactsTest : public ::testing::Test {
protected:
    // A failed assertion in here is fatal, so the test body does not run without a working book.
    // The order matters: the source is created, made the default, and only then is the book
    // opened.
    void SetUp() override
    {
        EdsSession& eds = EdsSession::shared();
        KR_ASSERT_OK(eds.error());
        // Counts on across the tests of one process, so each book gets a name of its own: People
        // 1, People 2 and so on.
        static int n = 0;
        QString uid;
        KR_ASSERT_OK(eds.createSource(EdsSession::Kind::AddressBook, QStringLiteral("People %1").arg(++n), &uid));
        ESource* source = eds.refSource(uid);
        ASSERT_TRUE(source);
        e_source_registry_set_default_address_book(eds.registry(), source);
        // Gives back the reference taken by refSource(); the registry call before it is the last
        // use of the pointer.
        g_object_unref(source);
        // Lets go of the book this thread may still hold, so that addressBook() opens the default
        // set just above. The comparison of the uids below would fail if an earlier book were
        // handed out again.
        platform::eventstore::DefaultBook::releaseForCurrentThread();
        auto book = ABStandin::addressBook();
        ASSERT_TRUE(book);
        ASSERT_EQ(book->sourceUid(), uid);
    }
    // Leaves no book behind on this thread for the next test, which sets another default.
    void TearDown() override { platform::eventstore::DefaultBook::releaseForCurrentThread(); }

    // Adds the person to the book at once, so the returned contact already has its record id. A
    // failure is reported with EXPECT because the ASSERT macros return without a value and cannot
    // be used in a function that returns one.
    static ABContact::Ptr added(const QString& first, const QString& last, const QString& org = {})
    {
        auto c = ABContact::contact();
        c->setFirstname(first);
        c->setLastname(last);
        c->setOrganization(org);
        QString error;
        EXPECT_TRUE(c->addContactToAddressBook(&error)) << qPrintable(error);
        return c;
    }
};

// Sorts the names, so the tests can compare whole lists without relying on the order in which a
// search returns people.
QStringList namesOf(const std::vector<ABContact::Ptr>& people)
{
    QStringList out;
    for (const auto& p : people)
        out << p->compositeName();
    out.sort();
    return out;
}

} // namespace

TEST(ContactNames, DisplayNameFromTheNameParts)
{
    struct Case {
        const char* prefix; const char* first; const char* nick; const char* last; const char* suffix; const char* org;
        const char* expected;
    };
    // The organization follows the name, a suffix is joined with a comma, and a nickname stands in
    // quotes between first and last name. A nickname alone gives an empty name, while an
    // organization or a last name alone is enough.
    const Case cases[] = {
        {"", "Ann", "", "Lee", "", "Acme", "Ann Lee Acme"},
        {"Dr.", "Ann", "", "Lee", "Jr.", "Acme", "Dr. Ann Lee, Jr. Acme"},
        {"", "Ann", "Annie", "Lee", "", "", "Ann \"Annie\" Lee"},
        {"", "", "", "", "", "Acme", "Acme"},
        {"", "", "Annie", "", "", "", ""},
        {"", "", "", "Lee", "", "", "Lee"},
    };
    for (const auto& c : cases) {
        auto p = ABContact::contact();
        p->setPrefix(QString::fromUtf8(c.prefix));
        p->setFirstname(QString::fromUtf8(c.first));
        p->setNickname(QString::fromUtf8(c.nick));
        p->setLastname(QString::fromUtf8(c.last));
        p->setSuffix(QString::fromUtf8(c.suffix));
        p->setOrganization(QString::fromUtf8(c.org));
        EXPECT_EQ(p->compositeName(), QString::fromUtf8(c.expected)) << c.expected;
    }
}

TEST(ContactGroups, EntriesWithAndWithoutLabels)
{
    auto p = ABContact::contact();
    EXPECT_FALSE(p->labelsForProperty(ABProperty::kABEmailProperty).has_value());
    EXPECT_TRUE(p->emailArray().isEmpty());
    EXPECT_TRUE(p->emailDictionaries().isEmpty());

    // An unlabelled entry keeps its value (contacts from sync carry such entries).
    p->setEmailDictionaries({QVariantMap{{"value", "ann@acme.example"}, {"label", ABLabels::kABWorkLabel}},
                             QVariantMap{{"value", "ann@example.org"}},
                             QVariantMap{{"value", "x@example.org"}, {"label", "x"}, {"extra", 1}},
                             QStringLiteral("not a dictionary")});
    // Two of the four entries survive: the one with a third key and the one that is no dictionary
    // are dropped without affecting their neighbours.
    EXPECT_EQ(p->emailArray(), (QVariantList{"ann@acme.example", "ann@example.org"}));
    // The missing label shows up as an empty string here, which keeps labels and values in step by
    // index. In the dictionaries below the key is absent instead.
    EXPECT_EQ(p->emailLabels(), (QStringList{"WORK", ""}));
    const QVariantList dicts = p->emailDictionaries();
    ASSERT_EQ(dicts.size(), 2);
    EXPECT_FALSE(dicts[1].toMap().contains("label"));

    // The single-entry calls refuse what the list setter drops: a dictionary with a third key, and
    // a value that is not set. Neither refusal changes the list, so the one accepted entry makes
    // it three.
    EXPECT_FALSE(p->addEmail(QVariantMap{{"value", "y@example.org"}, {"label", "a"}, {"third", "b"}}));
    EXPECT_FALSE(p->addEmailItem(QVariant(), "home"));
    EXPECT_TRUE(p->addEmailItem("z@example.org", ABLabels::kABHomeLabel));
    EXPECT_EQ(p->emailArray().size(), 3);
    // Each entry is written as label, colon and value with a space between entries, so the
    // unlabelled one begins with a bare colon.
    EXPECT_EQ(p->emailaddresses(), "Work:ann@acme.example :ann@example.org Home:z@example.org");

    EXPECT_TRUE(p->addAddressItem(ABContact::addressWithStreet("12 Main St", "Springfield", "IL", "62701", "USA", "us"), "HOME"));
    EXPECT_EQ(p->addressArray().value(0).toMap().value(ABKeys::kABAddressCityKey), "Springfield");
    EXPECT_EQ(p->addressArray().value(0).toMap().value(ABKeys::kABAddressCountryCodeKey), "us");
    EXPECT_EQ(ABStandin::addressBookStringFromDictionary(p->addressArray().value(0).toMap()),
              "12 Main St\nSpringfield, IL 62701\nUSA");
    // The country code picks the layout of the city line: "us" gives city, state and postal code,
    // while "DE" puts the postal code before the city. The upper and lower case codes are both
    // understood.
    EXPECT_EQ(ABStandin::addressBookStringFromDictionary(ABContact::addressWithStreet("Hauptstr. 1", "Berlin", {}, "10115", "Germany", "DE")),
              "Hauptstr. 1\n10115 Berlin\nGermany");
}

TEST(ContactForms, DictionaryAndPropertyList)
{
    auto p = ABContact::contactWithDictionary({{"First Name", "Ann"}, {"Last Name", "Lee"}, {"Phonetic First Name", "An"},
                                               {"Job Title", "Engineer"}, {"Department", "Research"},
                                               {"Phone", QVariantList{QVariantMap{{"value", "555 0100"}, {"label", "CELL"}}}},
                                               {"Birthday", QDateTime::currentDateTimeUtc()}});
    EXPECT_EQ(p->firstnamephonetic(), "An");
    EXPECT_FALSE(p->birthday().isValid()); // the dictionary's dates are not read
    const QVariantMap d = p->baseDictionaryRepresentation();
    EXPECT_EQ(d.value("Job Title"), "Engineer");
    // Reads as an empty list both when the key is absent and when it holds no entries, so this
    // line accepts either form.
    EXPECT_EQ(d.value("Email").toList().size(), 0);
    EXPECT_EQ(d.value("Phone").toList().size(), 1);
    EXPECT_FALSE(p->baseDataRepresentation().isEmpty());

    QImage photo(16, 16, QImage::Format_ARGB32);
    photo.fill(Qt::red);
    ASSERT_TRUE(p->setImage(photo));
    // With a photo set, the full form gives a null array, while the base form still yields an XML
    // property list. Callers that need data for such a contact have to use the base form.
    EXPECT_TRUE(p->dataRepresentation().isNull());
    EXPECT_TRUE(p->baseDataRepresentation().startsWith("<?xml"));
    EXPECT_EQ(p->image().size(), QSize(16, 16));
}

TEST(ContactVCards, MalformedAndHugeInput)
{
    EXPECT_TRUE(ABStandin::createPeopleWithVCardRepresentation("").empty());
    EXPECT_TRUE(ABStandin::createPeopleWithVCardRepresentation("hello").empty());
    // A well-formed card with nothing but a version makes no person, and neither does the next
    // one, which has a name but no end line.
    EXPECT_TRUE(ABStandin::createPeopleWithVCardRepresentation("BEGIN:VCARD\r\nVERSION:3.0\r\nEND:VCARD").empty());
    EXPECT_TRUE(ABStandin::createPeopleWithVCardRepresentation("BEGIN:VCARD\r\nFN:Ann").empty());

    // A photo far over the limit gives a person without image.
    QByteArray huge = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Big\r\nPHOTO;ENCODING=b;TYPE=PNG:";
    // Four base64 characters carry three bytes, so the first part decodes to about kMaxPhotoBytes
    // and the 400 further characters add 300 bytes, which puts the photo over the limit. Only the
    // photo is dropped; the person is still made.
    huge += QByteArray(ABContact::kMaxPhotoBytes / 3 * 4 + 400, 'A');
    huge += "\r\nEND:VCARD\r\n";
    auto people = ABStandin::createPeopleWithVCardRepresentation(huge);
    ASSERT_EQ(people.size(), 1u);
    EXPECT_TRUE(people[0]->image().isNull());
}

TEST_F(ContactsTest, AddSaveAndFindById)
{
    auto c = added("Ann", "Lee", "Acme");
    const QString uid = c->recordIDString();
    ASSERT_FALSE(uid.isEmpty());

    // These changes are made after the contact was added, so they exist in memory alone until
    // save() writes them.
    c->setJobtitle("Engineer");
    c->setMaidenname("Smith");
    c->setBirthday(QDateTime(QDate(1980, 5, 17), QTime(12, 0), Qt::UTC));
    c->addPhoneItem("+1 555 0100", ABLabels::kABPhoneMobileLabel);
    c->addURLItem("https://acme.example/ann", {}); // no label
    QImage photo(32, 32, QImage::Format_RGB32);
    photo.fill(Qt::blue);
    c->setImage(photo);
    QString error;
    // Takes no contact: what gets written is the pending state of people already added to the
    // book.
    ASSERT_TRUE(ABStandin::save(&error)) << qPrintable(error);

    // Fetches the person by id, so the checks that follow look at what the book returned and not
    // at the values set on c.
    auto back = ABContact::contactWithRecordIDString(uid);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->compositeName(), "Ann Lee Acme");
    EXPECT_EQ(back->jobtitle(), "Engineer");
    EXPECT_EQ(back->maidenname(), "Smith");
    EXPECT_EQ(back->birthday().date(), QDate(1980, 5, 17));
    // The mobile label constant comes back as the text "CELL", and the URL added with an empty
    // label comes back without a label key.
    EXPECT_EQ(back->phoneDictionaries(), (QVariantList{QVariantMap{{"value", "+1 555 0100"}, {"label", "CELL"}}}));
    EXPECT_EQ(back->urlDictionaries(), (QVariantList{QVariantMap{{"value", "https://acme.example/ann"}}}));
    EXPECT_EQ(back->image().pixelColor(3, 3), QColor(Qt::blue));
    EXPECT_EQ(back->thumbnail().size(), QSize(32, 32));

    EXPECT_FALSE(ABContact::contactWithRecordIDString("no-such-person"));
    // Removal takes effect without a save(), as the lookup right after it shows.
    ASSERT_TRUE(back->removeSelfFromAddressBook());
    EXPECT_FALSE(ABContact::contactWithRecordIDString(uid));
}

TEST_F(ContactsTest, SearchByName)
{
    added("Ann", "Lee", "Acme");
    added("Bob", "Annan");
    auto dr = ABContact::contact();
    dr->setPrefix("Dr.");
    dr->setFirstname("Carl");
    dr->setMiddlename("Xavier");
    dr->setLastname("Smith");
    ASSERT_TRUE(dr->addContactToAddressBook());

    struct Case { const char* text; QStringList expected; };
    // Each word of the text must begin some word of the name, whatever its case. "an le" fits Ann
    // Lee but not Bob Annan, who has no word in "le", and "mith" fails because it sits inside
    // Smith. The middle name is searched although the composite name leaves it out, so "dr xav"
    // finds Dr. Carl Smith.
    const Case cases[] = {
        {"an le", {"Ann Lee Acme"}},
        {"ANN", {"Ann Lee Acme", "Bob Annan"}},
        {"ann x", {}},
        {"acme", {"Ann Lee Acme"}},
        {"dr xav", {"Dr. Carl Smith"}},
        {"mith", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(namesOf(ABContactsHelper::contactsMatchingName(QString::fromUtf8(c.text))), c.expected) << c.text;
    EXPECT_EQ(ABContactsHelper::contacts()->size(), 3u);
}

TEST_F(ContactsTest, SearchByPhoneComparesTheNumberAsWritten)
{
    auto a = added("Ann", "Lee");
    a->addPhoneItem("1234567", "CELL");
    auto b = added("Bob", "Ray");
    b->addPhoneItem("123 4567", "WORK");
    auto c = added("Cy", "Ng");
    c->addPhoneItem("9123", {});
    ASSERT_TRUE(ABStandin::save());

    // The search text is reduced to its digits, "123", and compared with the start of each number
    // as stored. Cy's 9123 contains these digits but does not begin with them.
    EXPECT_EQ(namesOf(ABContactsHelper::contactsMatchingPhone("+1-2 3")), (QStringList{"Ann Lee", "Bob Ray"}));
    // The stored numbers keep their spaces, so "1234" does not match Bob's "123 4567", where a
    // space follows the 3.
    EXPECT_EQ(namesOf(ABContactsHelper::contactsMatchingPhone("1234")), (QStringList{"Ann Lee"}));
    EXPECT_EQ(namesOf(ABContactsHelper::contactsMatchingPhone("555")), QStringList{});
}

TEST_F(ContactsTest, VCardRoundTripKeepsLabelsAndUnlabelledEntries)
{
    QFile f(dataPath("synced.vcf"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    auto people = ABStandin::createPeopleWithVCardRepresentation(f.readAll());
    ASSERT_EQ(people.size(), 1u);
    auto p = people[0];
    // A person read from a card belongs to no book yet and has no id until it is added further
    // down.
    EXPECT_TRUE(p->recordIDString().isEmpty());
    EXPECT_EQ(p->compositeName(), "Ann Lee Acme");
    EXPECT_EQ(p->department(), "Research");
    EXPECT_EQ(p->emailLabels(), (QStringList{"WORK", ""}));
    EXPECT_EQ(p->addressArray().value(0).toMap().value(ABKeys::kABAddressStreetKey), "12 Main St");
    ASSERT_TRUE(p->addContactToAddressBook());

    auto stored = ABContact::contactWithRecordIDString(p->recordIDString());
    ASSERT_TRUE(stored);
    // The second reading starts from the stored contact's own card, so a label lost or invented in
    // the parser, the book or the writer would show in the comparisons below.
    auto again = ABStandin::createPeopleWithVCardRepresentation(stored->vCardRepresentation());
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0]->emailDictionaries(), p->emailDictionaries());
    EXPECT_EQ(again[0]->phoneDictionaries(), (QVariantList{QVariantMap{{"value", "+1 555 0100"}, {"label", "CELL"}}}));
    EXPECT_EQ(again[0]->urlLabels(), QStringList{"homepage"});
    EXPECT_EQ(again[0]->stringRepresentation().count('\n'), 7); // phone, 2 e-mails, 3-line address, URL
}

TEST_F(ContactsTest, AddGroupMakesAContactListOfTheBook)
{
    auto ann = added("Ann", "Lee");
    ann->addEmailItem("ann@example.com", "WORK");
    // Writes Ann's address to the book before the list refers to it.
    ASSERT_TRUE(ABStandin::save());
    auto group = ABGroup::groupWithName("Book club");
    // Without an index the member is taken by the first address, which is why the stored address
    // number is "0" further down.
    ASSERT_TRUE(group->addMember(ann));
    EXPECT_FALSE(group->addMember(ann, 3)); // no fourth address
    QString error;
    ASSERT_TRUE(ABContactsHelper::addGroup(group, &error)) << qPrintable(error);
    EXPECT_FALSE(ABContactsHelper::addGroup(nullptr));
    ASSERT_FALSE(group->recordIDString().isEmpty());

    // Read back with the data server's own library: a list, named, holding Ann by her address.
    platform::eventstore::ContactRef stored = ABStandin::addressBook()->contactWithUid(group->recordIDString(), &error);
    ASSERT_TRUE(stored) << qPrintable(error);
    EContact* list = E_CONTACT(stored.get());
    EXPECT_TRUE(GPOINTER_TO_INT(e_contact_get(list, E_CONTACT_IS_LIST)));
    EXPECT_STREQ(static_cast<const char*>(e_contact_get_const(list, E_CONTACT_FILE_AS)), "Book club");
    // The list and its attributes are copies owned by the caller. They are freed at the end, after
    // the last use of member, which points into them.
    GList* attributes = e_contact_get_attributes(list, E_CONTACT_EMAIL);
    ASSERT_EQ(g_list_length(attributes), 1u);
    auto* member = static_cast<EVCardAttribute*>(attributes->data);
    // Gives an empty string when the parameter is missing, so the comparison fails with a readable
    // message instead of reading through a null list. The values stay the property of the
    // attribute and are not freed.
    auto param = [member](const char* name) {
        GList* values = e_vcard_attribute_get_param(member, name);
        return QString::fromUtf8(values ? static_cast<const char*>(values->data) : "");
    };
    EXPECT_EQ(param(EVC_X_DEST_CONTACT_UID), ann->recordIDString());
    EXPECT_EQ(param(EVC_X_DEST_EMAIL_NUM), QStringLiteral("0"));
    char* value = e_vcard_attribute_get_value(member);
    // Checks only that the address is contained, since the value of a list member may carry a name
    // beside it.
    EXPECT_TRUE(QString::fromUtf8(value).contains(QStringLiteral("ann@example.com"))) << value;
    g_free(value);
    g_list_free_full(attributes, reinterpret_cast<GDestroyNotify>(e_vcard_attribute_free));
    EXPECT_EQ(group->memberEmails(), QStringList{QStringLiteral("ann@example.com")});
}
