/*
 * Reads iCalendar properties through libical, turns them into the IC objects, and checks both the
 * fields and the text written back. Snippet wraps property lines in a VEVENT and parses them, its
 * call operator lends one property to a factory, and newIcalproperty() makes a fresh property that
 * render() turns into text and frees. Where a kind occurs more than once,
 * icalcomponent_get_next_property goes on from the position the call operator set, so these calls
 * must run in file order. A LogCapture has to be alive before the read whose log lines are
 * checked.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace ictest;

namespace {
// The first property of a kind, read from one VEVENT snippet line.
struct Snippet {
    // Several properties may be passed at once, joined by "\n"; parse() turns the line ends into
    // CRLF before libical sees them.
    explicit Snippet(const QString& line) : comp(parse(QStringLiteral("BEGIN:VEVENT\n") + line + QStringLiteral("\nEND:VEVENT\n"))) {}
    // The result still belongs to comp, so it must not go to render(), which frees what it is
    // given. Each call starts again at the first property of the kind and resets libical's
    // position in the component.
    icalproperty* operator()(icalproperty_kind k) const { return first(comp.get(), k); }
    // Owns every property handed out, so the Snippet must outlive the pointers taken from it.
    ical::ComponentPtr comp;
};
} // namespace

TEST(ICAttendeeTest, NewAttendeeDefaultsAndOrder)
{
    auto a = ICAttendee::initWithEmailAddress(QStringLiteral("ann@example.com"));
    // Comparing the whole line pins the order of the parameters as well as their default values.
    EXPECT_EQ(render(a->newIcalproperty()),
              QStringLiteral("ATTENDEE;CUTYPE=INDIVIDUAL;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=FALSE:MAILTO:ann@example.com"));
}

TEST(ICAttendeeTest, RewritingNeverDoublesTheScheme)
{
    for (const char* value : {"mailto:ann@example.com", "MAILTO:ann@example.com", "MailTo:ann@example.com"}) {
        Snippet s(QStringLiteral("ATTENDEE;CN=Ann:%1").arg(QLatin1String(value)));
        auto a = ICAttendee::attendeeWithProperty(s(ICAL_ATTENDEE_PROPERTY));
        // The address is kept exactly as read, scheme and case included; the scheme is made
        // uniform only on writing.
        EXPECT_EQ(a->emailAddress, QLatin1String(value));
        EXPECT_EQ(a->commonName, QStringLiteral("Ann"));
        EXPECT_EQ(a->participationStatus, ICAL_PARTSTAT_NEEDSACTION);
        const QString written = render(a->newIcalproperty());
        EXPECT_TRUE(written.endsWith(QStringLiteral(":MAILTO:ann@example.com"))) << written.toStdString();
        EXPECT_EQ(written.count(QStringLiteral("mailto:"), Qt::CaseInsensitive), 1) << written.toStdString();
    }
}

TEST(ICAttendeeTest, UnknownValuesAreLoggedAndSkipped)
{
    LogCapture log;
    Snippet s(QStringLiteral("ATTENDEE;PARTSTAT=X-MAYBE;DIR=\"not a url\";ENCODING=8BIT;CN=\"Doe: J; Sr\":mailto:j@x.org"));
    auto a = ICAttendee::attendeeWithProperty(s(ICAL_ATTENDEE_PROPERTY));
    // X-MAYBE is no known status, so the attendee has the same value as one without PARTSTAT.
    EXPECT_EQ(a->participationStatus, ICAL_PARTSTAT_NEEDSACTION);
    EXPECT_TRUE(a->directoryEntryReference.isEmpty());
    EXPECT_EQ(log.count(QStringLiteral("ICAttendee - unknown x-parameter (participation status) found:")), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("X-MAYBE")));
    EXPECT_TRUE(log.contains(QStringLiteral("malformed URL")));
    EXPECT_TRUE(log.contains(QStringLiteral("ICAttendee: unknown parameter type found: ENCODING")));
    // A quoted parameter holding ":" and ";" survives.
    EXPECT_EQ(a->commonName, QStringLiteral("Doe: J; Sr"));
    // The quotes must come back on writing: without them the ":" in the name would end the
    // parameters and the ";" would start a new one.
    EXPECT_TRUE(render(a->newIcalproperty()).contains(QStringLiteral("CN=\"Doe: J; Sr\"")));
}

TEST(ICTextPropertiesTest, ReadAndWriteParameters)
{
    // The doubled backslash puts the iCalendar escape \n into the text, not a line end. Reading
    // makes it a real line break in icalDescription, and writing escapes it again.
    Snippet s(QStringLiteral("SUMMARY;LANGUAGE=de:Text\n"
                             "DESCRIPTION;ALTREP=\"http://x.org/d\";LANGUAGE=de;X-A=1;X-B=2:Line one\\nLine two\n"
                             "RESOURCES:PROJECTOR,ROOM 2\n"
                             "CONTACT;ALTREP=\"http://x.org/c\";FMTTYPE=text/plain:Jim\n"
                             "CATEGORIES:Work, Home ,  Errands"));
    auto sum = ICSummary::summaryWithProperty(s(ICAL_SUMMARY_PROPERTY));
    EXPECT_EQ(sum->value, QStringLiteral("Text"));
    EXPECT_TRUE(sum->language.isNull());

    auto d = ICDescription::descriptionWithProperty(s(ICAL_DESCRIPTION_PROPERTY));
    EXPECT_EQ(d->icalDescription, QStringLiteral("Line one\nLine two"));
    EXPECT_EQ(render(d->newIcalproperty()),
              QStringLiteral("DESCRIPTION;ALTREP=\"http://x.org/d\";LANGUAGE=de;X-A=1;X-B=2:Line one\\nLine two"));

    ICList<ICResource> res;
    // Collects over each RESOURCES property and over each resource it gives, so the result is the
    // same whether libical keeps the comma list in one property or splits it.
    for (icalproperty* p = s(ICAL_RESOURCES_PROPERTY); p; p = icalcomponent_get_next_property(s.comp.get(), ICAL_RESOURCES_PROPERTY))
        for (auto& r : ICResource::resourcesWithProperty(p))
            res.push_back(r);
    ASSERT_EQ(res.size(), 2u);
    EXPECT_EQ(res[0]->text, QStringLiteral("PROJECTOR"));
    EXPECT_EQ(res[1]->text, QStringLiteral("ROOM 2"));

    LogCapture log;
    auto c = ICContact::contactWithProperty(s(ICAL_CONTACT_PROPERTY));
    EXPECT_EQ(c->alternateRepresentation, QUrl(QStringLiteral("http://x.org/c")));
    EXPECT_TRUE(log.contains(QStringLiteral("ICContact: unknown parameter type found: FMTTYPE")));

    QStringList cats;
    for (icalproperty* p = s(ICAL_CATEGORIES_PROPERTY); p; p = icalcomponent_get_next_property(s.comp.get(), ICAL_CATEGORIES_PROPERTY))
        cats += ICCategories::categoriesWithProperty(p)->categories;
    // The blanks around "Home" and before "Errands" in the input are trimmed, and the order of the
    // file is kept.
    EXPECT_EQ(cats, (QStringList{"Work", "Home", "Errands"}));
    EXPECT_EQ(render(ICCategories(cats).newIcalproperty()), QStringLiteral("CATEGORIES:Work,Home,Errands"));

    // A summary without text gives no property.
    EXPECT_EQ(ICSummary().newIcalproperty(), nullptr);
}

TEST(ICSingleValuesTest, ExtensionParameters)
{
    LogCapture log;
    // STATUS, TRANSP and URL each carry X-A and X-B, though their objects have a single
    // xParameter, so the checks below show which of the two is kept.
    Snippet s(QStringLiteral("STATUS;X-A=1;X-B=2:CONFIRMED\nTRANSP;X-A=1;LANGUAGE=en;X-B=2:TRANSPARENT\n"
                             "PRIORITY;X-P=9:5\nSEQUENCE:3\nCLASS:PRIVATE\nGEO:37.386013;-122.082932\nURL;X-A=1;X-B=2:http://x.org/"));
    auto st = ICStatus::statusWithProperty(s(ICAL_STATUS_PROPERTY));
    EXPECT_EQ(st->statusValue, ICAL_STATUS_CONFIRMED);
    // The status keeps the first extension parameter.
    EXPECT_EQ(st->xParameter->name, QStringLiteral("X-A"));
    auto tr = ICTimeTransparency::transparencyWithProperty(s(ICAL_TRANSP_PROPERTY));
    EXPECT_EQ(tr->transparencyValue, ICAL_TRANSP_TRANSPARENT);
    // Here the last one wins: X-B replaces X-A, and the unknown LANGUAGE between them is logged
    // without ending the read.
    EXPECT_EQ(tr->xParameter->name, QStringLiteral("X-B"));
    EXPECT_TRUE(log.contains(QStringLiteral("ICTimeTransparency: unknown parameter type found: LANGUAGE")));
    EXPECT_EQ(render(ICPriority::priorityWithProperty(s(ICAL_PRIORITY_PROPERTY))->newIcalproperty()), QStringLiteral("PRIORITY;X-P=9:5"));
    EXPECT_EQ(ICSequenceNumber::sequenceNumberWithProperty(s(ICAL_SEQUENCE_PROPERTY))->intValue(), 3);
    EXPECT_EQ(ICClassification::classWithProperty(s(ICAL_CLASS_PROPERTY))->classValue, ICAL_CLASS_PRIVATE);
    auto geo = ICGeographicPosition::withGeoType(icalproperty_get_geo(s(ICAL_GEO_PROPERTY)));
    // Exact equality holds only while the value stays a double; a float cannot hold 37.386013 to
    // this precision.
    EXPECT_EQ(geo->latDegrees, 37.386013);
    auto url = ICURL::urlWithProperty(s(ICAL_URL_PROPERTY));
    EXPECT_EQ(url->xParameter->name, QStringLiteral("X-A"));
    // X-B was not kept on reading, so only X-A is written.
    EXPECT_EQ(render(url->newIcalproperty()), QStringLiteral("URL;X-A=1:http://x.org/"));
}

TEST(ICRequestStatusTest, ExtraDataAndCategory)
{
    Snippet s(QStringLiteral("REQUEST-STATUS:2.0;Success\nREQUEST-STATUS;LANGUAGE=en:3.1;Invalid property value;DTSTART:x"));
    auto a = ICRequestStatus::requestStatusWithProperty(s(ICAL_REQUESTSTATUS_PROPERTY));
    EXPECT_EQ(a->debugString, QStringLiteral(""));
    // The first status has no third part, which gives an empty string and not a null one; the
    // comparison above does not tell them apart, since Qt treats null and empty strings as equal.
    EXPECT_FALSE(a->debugString.isNull());
    EXPECT_EQ(a->statusCategory(), QStringLiteral("Successful"));
    // Continues from the call that read the first status; another s(ICAL_REQUESTSTATUS_PROPERTY)
    // in between would lead back to the same place.
    auto b = ICRequestStatus::requestStatusWithProperty(icalcomponent_get_next_property(s.comp.get(), ICAL_REQUESTSTATUS_PROPERTY));
    EXPECT_EQ(b->statusCodeMajor(), 3);
    EXPECT_EQ(b->statusCodeMinor(), 1);
    EXPECT_EQ(b->debugString, QStringLiteral("DTSTART:x"));
    EXPECT_EQ(b->language, QStringLiteral("en"));
    // Fifteen characters are just the name and its colon, so this shows that a new status writes
    // no parameters and leaves its code open.
    EXPECT_EQ(render(ICRequestStatus::create()->newIcalproperty()).left(15), QStringLiteral("REQUEST-STATUS:"));
}

TEST(ICAttachmentTest, UrlBinaryAndMalformed)
{
    Snippet s(QStringLiteral("ATTACH;VALUE=URI:http://example.com/a.pdf\nATTACH;VALUE=URI:ht tp://bad url\n"
                             "ATTACH;ENCODING=BASE64;VALUE=BINARY:aGVsbG8="));
    // All three are fetched before any is used, in the order of the lines, because the component
    // holds one position for its properties.
    icalproperty* url = s(ICAL_ATTACH_PROPERTY);
    icalproperty* bad = icalcomponent_get_next_property(s.comp.get(), ICAL_ATTACH_PROPERTY);
    icalproperty* bin = icalcomponent_get_next_property(s.comp.get(), ICAL_ATTACH_PROPERTY);
    // The factory returns the base type; the cast gives null unless it chose the URL kind.
    auto u = std::dynamic_pointer_cast<ICURLAttachment>(ICAttachment::attachmentWithProperty(url));
    ASSERT_TRUE(u);
    EXPECT_EQ(u->url, QUrl(QStringLiteral("http://example.com/a.pdf")));
    // Starts after the good URL has been read, so the one "malformed URI" line counted below comes
    // from the bad one.
    LogCapture log;
    EXPECT_FALSE(ICAttachment::attachmentWithProperty(bad));
    EXPECT_EQ(log.count(QStringLiteral("malformed URI")), 1);
    auto b = std::dynamic_pointer_cast<ICBinaryAttachment>(ICAttachment::attachmentWithProperty(bin));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->data, QByteArray("hello"));

    // Bytes written and read back are the same bytes.
    ICBinaryAttachment data(QByteArray("\x00\x01\xfe\xff binary", 11));
    // The bytes begin with a zero, so their length is given: four bytes and the seven of " binary"
    // make 11. Without it the array would end at the first byte and be empty.
    const QString written = render(data.newIcalproperty());
    Snippet again(written);
    auto back = std::dynamic_pointer_cast<ICBinaryAttachment>(ICAttachment::attachmentWithProperty(again(ICAL_ATTACH_PROPERTY)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->data, data.data);
}

TEST(ICXPropertyTest, ValueKinds)
{
    Snippet s(QStringLiteral("X-WR-ALARMUID:ABC\nX-APPLE-STRUCTURED-LOCATION;VALUE=URI;X-TITLE=Home:geo:37.33,-122.03\n"
                             "X-COUNT;VALUE=INTEGER:5\nX-DAY;VALUE=DATE:20200101\nX-GEO;VALUE=GEO:47.5;8.25\n"
                             "X-LANG;LANGUAGE=fr;X-ONE=1;X-TWO=2:Bonjour"));
    std::vector<std::shared_ptr<ICXProperty>> xs;
    // Null results are stored too, so the indexes below match the order of the lines.
    for (icalproperty* p = s(ICAL_X_PROPERTY); p; p = icalcomponent_get_next_property(s.comp.get(), ICAL_X_PROPERTY))
        xs.push_back(ICXProperty::xPropertyWithProperty(p));
    ASSERT_EQ(xs.size(), 6u);
    EXPECT_EQ(xs[0]->valueType, ICAL_X_VALUE);
    EXPECT_EQ(render(xs[0]->newIcalproperty()), QStringLiteral("X-WR-ALARMUID:ABC"));
    EXPECT_EQ(xs[1]->valueType, ICAL_URI_VALUE);
    EXPECT_EQ(render(xs[1]->newIcalproperty()), QStringLiteral("X-APPLE-STRUCTURED-LOCATION;VALUE=URI;X-TITLE=Home:geo:37.33,-122.03"));
    // An INTEGER value gives no object, yet it still takes its place among the six.
    EXPECT_FALSE(xs[2]);
    EXPECT_TRUE(xs[3]->dateValue->isDateOnly());
    EXPECT_EQ(render(xs[3]->newIcalproperty()), QStringLiteral("X-DAY;VALUE=DATE:20200101"));
    // libical keeps an extension property's GEO value as text.
    EXPECT_EQ(xs[4]->value, QStringLiteral("47.5;8.25"));
    EXPECT_TRUE(xs[4]->valueAsGeo());
    // Both extension parameters survive here, unlike in the classes with a single xParameter.
    EXPECT_EQ(render(xs[5]->newIcalproperty()), QStringLiteral("X-LANG;LANGUAGE=fr;X-ONE=1;X-TWO=2:Bonjour"));

    // The 0.0 counts from the start of 2001 in UTC, as the expected text shows. The last argument
    // picks a date without a time.
    auto dt = ICXProperty::xPropertyWithName(QStringLiteral("X-WHEN"), 0.0, iczone::gmt(), false);
    EXPECT_EQ(render(dt->newIcalproperty()), QStringLiteral("X-WHEN;VALUE=DATE-TIME:20010101T000000Z"));
    auto day = ICXProperty::xPropertyWithName(QStringLiteral("X-WHEN"), 0.0, iczone::gmt(), true);
    EXPECT_EQ(render(day->newIcalproperty()), QStringLiteral("X-WHEN;VALUE=DATE:20010101"));

    struct GeoCase {
        const char* text;
        bool ok;
        float lat, lon;
    } geo[] = {{"47.5;8.25", true, 47.5f, 8.25f}, {"47.5", false, 0, 0}, {"47.5;8.25;3", true, 47.5f, 8.25f}};
    // One number is not a position, so "47.5" gives null; a third part, as in "47.5;8.25;3", is
    // ignored.
    for (const GeoCase& g : geo) {
        auto p = ICXProperty::xPropertyWithName(QStringLiteral("X-KR-TASK-60-LOCATION"), QString::fromLatin1(g.text))->valueAsGeo();
        EXPECT_EQ(bool(p), g.ok) << g.text;
        if (p) {
            // 47.5 and 8.25 are exact in binary, so float and double compare equal without a
            // tolerance.
            EXPECT_EQ(p->latDegrees, g.lat);
            EXPECT_EQ(p->lonDegrees, g.lon);
        }
    }
}

TEST(ICOrganizerTest, SchemeAndParameters)
{
    EXPECT_EQ(ICOrganizer::organizerWithEmail(QStringLiteral("MAILTO:a@b.c"))->email, QStringLiteral("MAILTO:a@b.c"));
    // A bare address gets a lower-case scheme, while one that already has a scheme keeps its own
    // spelling.
    EXPECT_EQ(ICOrganizer::organizerWithEmail(QStringLiteral("a@b.c"))->email, QStringLiteral("mailto:a@b.c"));
    Snippet s(QStringLiteral("ORGANIZER;CN=Boss;SENT-BY=\"mailto:sec@b.c\";X-Q=1:mailto:boss@b.c"));
    auto o = ICOrganizer::organizerWithProperty(s(ICAL_ORGANIZER_PROPERTY));
    EXPECT_EQ(o->xParameters.size(), 1u);
    // X-Q is read into xParameters but is not part of the written line.
    EXPECT_EQ(render(o->newIcalproperty()), QStringLiteral("ORGANIZER;CN=Boss;SENT-BY=\"mailto:sec@b.c\":mailto:boss@b.c"));
}

TEST(ICUIDTest, FreshIdentifiers)
{
    auto a = ICUID::newUid();
    auto b = ICUID::newUid();
    // 36 characters is the length of a UUID with its four hyphens and no braces.
    EXPECT_EQ(a->uid.size(), 36);
    EXPECT_NE(a->uid, b->uid);
    EXPECT_EQ(a->uid, a->uid.toUpper());
}

TEST(ICArchiveTest, PropertiesKeepTheirFields)
{
    ICRepeatCount r(3);
    r.xParameter = ICXParameter::parameterWithName(QStringLiteral("X-A"), QStringLiteral("1"));
    ICCoder c;
    r.encodeWithCoder(c);
    // Only the presence of the two keys is checked; the attendee below goes through a full archive
    // and back.
    EXPECT_TRUE(c.containsValueForKey(QStringLiteral("count")));
    EXPECT_TRUE(c.containsValueForKey(QStringLiteral("xparameter")));

    auto a = ICAttendee::initWithEmailAddress(QStringLiteral("x@y.z"));
    a->directoryEntryReference = QUrl(QStringLiteral("ldap://dir/x"));
    auto back = std::dynamic_pointer_cast<ICAttendee>(unarchiveObjectWithData(archivedDataWithRootObject(*a)));
    ASSERT_TRUE(back);
    // Comparing the written lines checks the fields they carry in one step, the DIR link included.
    // Each render() frees the property made for it.
    EXPECT_EQ(render(back->newIcalproperty()), render(a->newIcalproperty()));
}
