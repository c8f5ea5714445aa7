#pragma once
// Property wrappers: plain value holders read from a libical property (which they neither take
// over nor free) and written as a new libical property that the caller owns.
#include "icalendar/ICObject.h"

// Texts with ALTREP, LANGUAGE and extension parameters: SUMMARY, CONTACT, RESOURCES,
// DESCRIPTION, COMMENT, LOCATION.
class ICTextProperty : public ICProperty {
public:
    QUrl alternateRepresentation;
    // ALTREP as read, written back while it still names alternateRepresentation.
    QString alternateRepresentationText;
    QString language;
    ICXParameterList xParameters;

    icalproperty* newIcalproperty() const override;

protected:
    virtual icalproperty* newBareProperty(const char* text) const = 0;
    virtual const QString& textValue() const = 0;
    virtual const char* textKey() const = 0;
    // Reads ALTREP, LANGUAGE and X- parameters; other kinds are logged under the class name.
    void readParameters(icalproperty* p, bool altrep = true);
    void encodeText(ICCoder& c) const;
    void decodeText(const ICCoder& c, QString& text);
};

class ICSummary : public ICTextProperty {
    IC_CLASS(ICSummary)
public:
    ICSummary() = default;
    explicit ICSummary(const QString& text) : value(text) {}
    static std::shared_ptr<ICSummary> initWithString(const QString& text) { return std::make_shared<ICSummary>(text); }
    // Reads the text only; its parameters are written when set but not read.
    static std::shared_ptr<ICSummary> summaryWithProperty(icalproperty* p);
    void encodeWithCoder(ICCoder& c) const override { encodeText(c); }
    void initWithCoder(const ICCoder& c) override { decodeText(c, value); }
    QString value;

protected:
    icalproperty* newBareProperty(const char* t) const override { return icalproperty_new_summary(t); }
    const QString& textValue() const override { return value; }
    const char* textKey() const override { return "summary"; }
};

class ICContact : public ICTextProperty {
    IC_CLASS(ICContact)
public:
    ICContact() = default;
    explicit ICContact(const QString& text) : contact(text) {}
    static std::shared_ptr<ICContact> contactWithProperty(icalproperty* p);
    void encodeWithCoder(ICCoder& c) const override { encodeText(c); }
    void initWithCoder(const ICCoder& c) override { decodeText(c, contact); }
    QString contact;

protected:
    icalproperty* newBareProperty(const char* t) const override { return icalproperty_new_contact(t); }
    const QString& textValue() const override { return contact; }
    const char* textKey() const override { return "contact"; }
};

class ICResource : public ICTextProperty {
    IC_CLASS(ICResource)
public:
    ICResource() = default;
    explicit ICResource(const QString& t) : text(t) {}
    static std::shared_ptr<ICResource> resourceWithResource(const QString& t) { return std::make_shared<ICResource>(t); }
    // One resource per value: libical delivers each comma-separated value as its own property.
    static ICList<ICResource> resourcesWithProperty(icalproperty* p);
    void encodeWithCoder(ICCoder& c) const override { encodeText(c); }
    void initWithCoder(const ICCoder& c) override { decodeText(c, text); }
    QString text;

protected:
    icalproperty* newBareProperty(const char* t) const override { return icalproperty_new_resources(t); }
    const QString& textValue() const override { return text; }
    const char* textKey() const override { return "text"; }
};

class ICDescription : public ICTextProperty {
    IC_CLASS(ICDescription)
public:
    ICDescription() = default;
    explicit ICDescription(const QString& text) : icalDescription(text) {}
    static std::shared_ptr<ICDescription> descriptionWithProperty(icalproperty* p);
    void encodeWithCoder(ICCoder& c) const override { encodeText(c); }
    void initWithCoder(const ICCoder& c) override { decodeText(c, icalDescription); }
    QString icalDescription;

protected:
    icalproperty* newBareProperty(const char* t) const override { return icalproperty_new_description(t); }
    const QString& textValue() const override { return icalDescription; }
    const char* textKey() const override { return "description"; }
};

class ICComment : public ICTextProperty {
    IC_CLASS(ICComment)
public:
    ICComment() = default;
    explicit ICComment(const QString& text) : comment(text) {}
    static std::shared_ptr<ICComment> commentWithProperty(icalproperty* p);
    void encodeWithCoder(ICCoder& c) const override { encodeText(c); }
    void initWithCoder(const ICCoder& c) override { decodeText(c, comment); }
    QString comment;

protected:
    icalproperty* newBareProperty(const char* t) const override { return icalproperty_new_comment(t); }
    const QString& textValue() const override { return comment; }
    const char* textKey() const override { return "comment"; }
};

class ICLocation : public ICTextProperty {
    IC_CLASS(ICLocation)
public:
    ICLocation() = default;
    explicit ICLocation(const QString& text) : location(text) {}
    static std::shared_ptr<ICLocation> locationWithLocation(const QString& text) { return std::make_shared<ICLocation>(text); }
    static std::shared_ptr<ICLocation> locationWithProperty(icalproperty* p);
    void encodeWithCoder(ICCoder& c) const override { encodeText(c); }
    void initWithCoder(const ICCoder& c) override { decodeText(c, location); }
    QString location;

protected:
    icalproperty* newBareProperty(const char* t) const override { return icalproperty_new_location(t); }
    const QString& textValue() const override { return location; }
    const char* textKey() const override { return "location"; }
};

class ICCategories : public ICProperty {
    IC_CLASS(ICCategories)
public:
    ICCategories() = default;
    explicit ICCategories(const QStringList& list) : categories(list) {}
    void addCategory(const QString& c) { categories.append(c); }
    static std::shared_ptr<ICCategories> categoriesWithProperty(icalproperty* p);
    icalproperty* newIcalproperty() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;
    QStringList categories;
    QString language;
    ICXParameterList xParameters;
};

class ICRequestStatus : public ICProperty {
    IC_CLASS(ICRequestStatus)
public:
    ICRequestStatus() = default;
    // init: code 0, no description, an empty extra-data part.
    static std::shared_ptr<ICRequestStatus> create();
    static std::shared_ptr<ICRequestStatus> requestStatusWithProperty(icalproperty* p);
    short statusCodeMajor() const;
    short statusCodeMinor() const;
    // "Preliminary success", "Successful", "Client error", "Scheduling error"; null otherwise.
    QString statusCategory() const;
    icalproperty* newIcalproperty() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;

    int code = 0;
    QString description;
    QString debugString;
    QString textualException;
    QString language;
    ICXParameterList xParameters;
};

class ICAttendee : public ICProperty {
    IC_CLASS(ICAttendee)
public:
    ICAttendee() = default;
    // CUTYPE INDIVIDUAL, ROLE REQ-PARTICIPANT, PARTSTAT NEEDS-ACTION, RSVP FALSE.
    static std::shared_ptr<ICAttendee> initWithEmailAddress(const QString& address);
    // The address stays as written ("mailto:" included).
    static std::shared_ptr<ICAttendee> attendeeWithProperty(icalproperty* p);
    // The value is "MAILTO:" and the address without any scheme it already carries.
    icalproperty* newIcalproperty() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;

    QString emailAddress;
    int calendarUserType = 0;
    QString member;
    int participationRole = 0;
    int participationStatus = 0;
    int rsvp = 0;
    QString delegatedTo;
    QString delegatedFrom;
    QString sentBy;
    QString commonName;
    QUrl directoryEntryReference;
    QString language;
    ICXParameterList xParameters;
};

class ICRelatedTo : public ICProperty {
    IC_CLASS(ICRelatedTo)
public:
    ICRelatedTo() = default;
    explicit ICRelatedTo(const QString& id) : identifier(id) {}
    static std::shared_ptr<ICRelatedTo> relatedToWithProperty(icalproperty* p);
    icalproperty* newIcalproperty() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;
    QString identifier;
    int relationshipType = 0;
    ICXParameterList xParameters;
};

// A single integer or enumeration value with at most one extension parameter.
class ICSingleValueProperty : public ICProperty {
public:
    std::shared_ptr<ICXParameter> xParameter;

protected:
    icalproperty* finish(icalproperty* p) const;
};

// CLASS, STATUS and TRANSP: libical's constant, and for its extension constant the value's text
// (CLASS:X-SECRET), which is written back as read. An extension value without text is not written.
class ICEnumeratedProperty : public ICSingleValueProperty {
public:
    QString extensionValue;

protected:
    // The property of a libical constant, or of extensionValue for the extension constant.
    icalproperty* newEnumerated(icalproperty_kind kind, int value, int extensionConstant, icalproperty* (*make)(int)) const;
    void readExtensionValue(icalproperty* p, int value, int extensionConstant);
    void encodeEnumerated(ICCoder& c, const char* key, int value) const;
    int decodeEnumerated(const ICCoder& c, const char* key);
};

class ICStatus : public ICEnumeratedProperty {
    IC_CLASS(ICStatus)
public:
    ICStatus() = default;
    explicit ICStatus(int v) : statusValue(v) {}
    static std::shared_ptr<ICStatus> statusWithStatusValue(int v) { return std::make_shared<ICStatus>(v); }
    static std::shared_ptr<ICStatus> statusWithProperty(icalproperty* p);
    icalproperty* newIcalproperty() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;
    int statusValue = 0;
};

class ICPriority : public ICSingleValueProperty {
    IC_CLASS(ICPriority)
public:
    ICPriority() = default;
    explicit ICPriority(int v) : priorityValue(v) {}
    static std::shared_ptr<ICPriority> priorityWithValue(int v) { return std::make_shared<ICPriority>(v); }
    static std::shared_ptr<ICPriority> priorityHigh() { return priorityWithValue(1); }
    static std::shared_ptr<ICPriority> priorityMedium() { return priorityWithValue(5); }
    static std::shared_ptr<ICPriority> priorityLow() { return priorityWithValue(9); }
    static std::shared_ptr<ICPriority> priorityWithProperty(icalproperty* p);
    icalproperty* newIcalproperty() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;
    int priorityValue = 0;
};

class ICClassification : public ICEnumeratedProperty {
    IC_CLASS(ICClassification)
public:
    ICClassification() = default;
    explicit ICClassification(int v) : classValue(v) {}
    static std::shared_ptr<ICClassification> classificationWithValue(int v) { return std::make_shared<ICClassification>(v); }
    static std::shared_ptr<ICClassification> classWithProperty(icalproperty* p);
    icalproperty* newIcalproperty() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;
    int classValue = 0;
};

class ICTimeTransparency : public ICEnumeratedProperty {
    IC_CLASS(ICTimeTransparency)
public:
    ICTimeTransparency() = default;
    explicit ICTimeTransparency(int v) : transparencyValue(v) {}
    static std::shared_ptr<ICTimeTransparency> opaque() { return std::make_shared<ICTimeTransparency>(ICAL_TRANSP_OPAQUE); }
    static std::shared_ptr<ICTimeTransparency> transparent() { return std::make_shared<ICTimeTransparency>(ICAL_TRANSP_TRANSPARENT); }
    static std::shared_ptr<ICTimeTransparency> opaqueNoConflict() { return std::make_shared<ICTimeTransparency>(ICAL_TRANSP_OPAQUENOCONFLICT); }
    static std::shared_ptr<ICTimeTransparency> transparentNoConflict() { return std::make_shared<ICTimeTransparency>(ICAL_TRANSP_TRANSPARENTNOCONFLICT); }
    // Every X- parameter replaces the last; other parameters are logged.
    static std::shared_ptr<ICTimeTransparency> transparencyWithProperty(icalproperty* p);
    icalproperty* newIcalproperty() const override;
    int transparencyValue = 0;
};

class ICSequenceNumber : public ICSingleValueProperty {
    IC_CLASS(ICSequenceNumber)
public:
    ICSequenceNumber() = default;
    explicit ICSequenceNumber(int v) : number(v) {}
    static std::shared_ptr<ICSequenceNumber> sequenceWithInteger(int v) { return std::make_shared<ICSequenceNumber>(v); }
    static std::shared_ptr<ICSequenceNumber> sequenceNumberWithProperty(icalproperty* p);
    int intValue() const { return number; }
    icalproperty* newIcalproperty() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;
    int number = 0;
};

class ICRepeatCount : public ICSingleValueProperty {
    IC_CLASS(ICRepeatCount)
public:
    ICRepeatCount() = default;
    explicit ICRepeatCount(int v) : repeatCount(v) {}
    static std::shared_ptr<ICRepeatCount> repeatCountWithCount(int v) { return std::make_shared<ICRepeatCount>(v); }
    static std::shared_ptr<ICRepeatCount> repeatCountWithProperty(icalproperty* p);
    icalproperty* newIcalproperty() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;
    int repeatCount = 0;
};

class ICGeographicPosition : public ICSingleValueProperty {
    IC_CLASS(ICGeographicPosition)
public:
    ICGeographicPosition() = default;
    ICGeographicPosition(double lat, double lon) : latDegrees(lat), lonDegrees(lon) {}
    static std::shared_ptr<ICGeographicPosition> initWithLat(double lat, double lon) { return std::make_shared<ICGeographicPosition>(lat, lon); }
    static std::shared_ptr<ICGeographicPosition> withGeoType(const icalgeotype& g);
    icalgeotype geotype() const;
    icalproperty* newIcalproperty() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;
    // Doubles, as libical holds them: a 32-bit float loses the sixth decimal of a longitude.
    double latDegrees = 0;
    double lonDegrees = 0;
};

class ICURL : public ICSingleValueProperty {
    IC_CLASS(ICURL)
public:
    ICURL() = default;
    explicit ICURL(const QUrl& u) : url(u) {}
    static std::shared_ptr<ICURL> urlWithURL(const QUrl& u) { return std::make_shared<ICURL>(u); }
    static std::shared_ptr<ICURL> urlWithProperty(icalproperty* p);
    // No property when the URL is not valid.
    icalproperty* newIcalproperty() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;
    QUrl url;
    // The value as read, written back while it still names url.
    QString urlText;
};

class ICUID : public ICSingleValueProperty {
    IC_CLASS(ICUID)
public:
    ICUID() = default;
    explicit ICUID(const QString& u) : uid(u) {}
    // A wrapper holding a fresh 36-character identifier.
    static std::shared_ptr<ICUID> newUid();
    static std::shared_ptr<ICUID> uidWithUID(const QString& u) { return std::make_shared<ICUID>(u); }
    static std::shared_ptr<ICUID> uidWithProperty(icalproperty* p);
    icalproperty* newIcalproperty() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;
    QString uid;
    // Made up by the reader for a component the text gave no UID (a new one each reading).
    bool madeUp = false;
};

class ICPercentComplete : public ICSingleValueProperty {
    IC_CLASS(ICPercentComplete)
public:
    ICPercentComplete() = default;
    explicit ICPercentComplete(int v) : value(v) {}
    static std::shared_ptr<ICPercentComplete> percentCompleteWithValue(int v) { return std::make_shared<ICPercentComplete>(v); }
    static std::shared_ptr<ICPercentComplete> percentCompleteWithProperty(icalproperty* p);
    icalproperty* newIcalproperty() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;
    int value = 0;
};

// ATTACH: a URL or inline binary data.
class ICAttachment : public ICProperty {
public:
    // A URL attachment for a URI value, a binary one for inline data; null (and a log line) for a
    // URI that is no valid URL.
    static std::shared_ptr<ICAttachment> attachmentWithProperty(icalproperty* p);
    // The same choice made on a libical attachment value.
    static std::shared_ptr<ICAttachment> attachmentWithIcalAttach(icalattach* a);
    virtual icalattach* newIcalattach() const = 0;
    icalproperty* newIcalproperty() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;
    ICXParameterList xParameters;
};

class ICBinaryAttachment : public ICAttachment {
    IC_CLASS(ICBinaryAttachment)
public:
    ICBinaryAttachment() = default;
    explicit ICBinaryAttachment(const QByteArray& d) : data(d) {}
    // Decodes the inline Base64 text.
    static std::shared_ptr<ICBinaryAttachment> withIcalAttach(icalattach* a);
    icalattach* newIcalattach() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;
    QByteArray data;
    QString formatType;
};

class ICURLAttachment : public ICAttachment {
    IC_CLASS(ICURLAttachment)
public:
    ICURLAttachment() = default;
    explicit ICURLAttachment(const QUrl& u, const QString& asRead = QString()) : url(u), urlText(asRead) {}
    static std::shared_ptr<ICURLAttachment> withIcalAttach(icalattach* a);
    icalattach* newIcalattach() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;
    QUrl url;
    // The value as read, written back while it still names url.
    QString urlText;
};

namespace icutil {
// A URL of a text, or an empty URL when the text is none or no valid URL.
QUrl urlFromText(const QString& text);
// The text to write for a URL: the text it was read from while that still names the same URL
// (QUrl's own text form decodes percent escapes), else the URL's fully encoded form.
QString urlTextForWriting(const QUrl& url, const QString& asRead);
// libical's parse of iCalendar text (root null when it is none). The extra data of every
// REQUEST-STATUS is moved out of libical's reusable buffers before anything else can reuse
// them, into texts that live as long as the tree.
struct ParsedText {
    std::vector<std::unique_ptr<char[]>> requestStatusTexts; // what the tree's statuses point to
    ical::ComponentPtr root;                                  // declared last: freed first
};
ParsedText parseText(const char* text);
// A large text of exactly one VCALENDAR cut between its subcomponents into up to four
// calendars of their own (the first keeps the head), to be parsed and read side by side; none
// for a small text or one of another shape (parsed in one go, so libical alone judges it).
std::vector<QByteArray> calendarPieces(const QByteArray& text);
// The text of an extension value of an enumerated property (METHOD:X-PROBE), or null.
QString extensionValueText(icalproperty* p);
// A property of an enumerated kind holding an extension value's text; null without text.
icalproperty* newExtensionValueProperty(icalproperty_kind kind, const QString& text);
} // namespace icutil
