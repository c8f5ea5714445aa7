#pragma once
// Extension properties, the organizer and the small person and role values.
#include "icalendar/ICDate.h"
#include "icalendar/ICProperties.h"

class ICXProperty : public ICProperty {
    IC_CLASS(ICXProperty)
public:
    ICXProperty() = default;
    // initWithName: the empty text as value, value kind "X".
    static std::shared_ptr<ICXProperty> initWithName(const QString& name);
    static std::shared_ptr<ICXProperty> xPropertyWithName(const QString& name, const QString& xValue);
    static std::shared_ptr<ICXProperty> xPropertyWithName(const QString& name, platform::TimeValue date,
                                                          const ICZone& zone, bool isDateOnly);
    static std::shared_ptr<ICXProperty> xPropertyWithNameUri(const QString& name, const QString& uri);
    static std::shared_ptr<ICXProperty> xPropertyWithName(const QString& name, double lat, double lon);
    // Null for value kinds other than text, URI, date, date-time, GEO and ATTACH, and for a text
    // or URI without text.
    static std::shared_ptr<ICXProperty> xPropertyWithProperty(icalproperty* p);

    // "lat;lon" in a text value; null with fewer than two pieces.
    std::shared_ptr<ICGeographicPosition> valueAsGeo() const;
    QString description() const;
    icalproperty* newIcalproperty() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;

    QString name;
    QString value;
    ICDatePtr dateValue;
    std::shared_ptr<ICGeographicPosition> geoValue;
    std::shared_ptr<ICAttachment> attachment;
    int valueType = ICAL_X_VALUE;
    QString language;
    ICXParameterList xParameters;
};

using ICXPropertyList = ICList<ICXProperty>;

class ICOrganizer : public ICProperty {
    IC_CLASS(ICOrganizer)
public:
    ICOrganizer() = default;
    // Puts "mailto:" in front of an address that has no such scheme.
    static std::shared_ptr<ICOrganizer> organizerWithEmail(const QString& email);
    static std::shared_ptr<ICOrganizer> organizerWithProperty(icalproperty* p);
    // Extension parameters are kept but not written.
    icalproperty* newIcalproperty() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;

    QString email;
    QString commonName;
    QUrl directory;
    QString sentByEmailAddress;
    QString language;
    ICXParameterList xParameters;
};

class ICPerson : public ICObject {
    IC_CLASS(ICPerson)
public:
    void encodeWithCoder(ICCoder& c) const override { c.encodeString(QStringLiteral("emailAddress"), emailAddress); }
    void initWithCoder(const ICCoder& c) override { emailAddress = c.decodeString(QStringLiteral("emailAddress")); }
    QString emailAddress;
};

class ICRole : public ICObject {
    IC_CLASS(ICRole)
public:
    ICRole() = default;
    explicit ICRole(const QString& r) : role(r) {}
    static std::shared_ptr<ICRole> chairRole() { return std::make_shared<ICRole>(QStringLiteral("ICAL_ROLE_CHAIR")); }
    static std::shared_ptr<ICRole> requiredParticipantRole() { return std::make_shared<ICRole>(QStringLiteral("ICAL_ROLE_REQPARTICIPANT")); }
    static std::shared_ptr<ICRole> optionalParticipantRole() { return std::make_shared<ICRole>(QStringLiteral("ICAL_ROLE_OPTPARTICIPANT")); }
    static std::shared_ptr<ICRole> nonParticipantRole() { return std::make_shared<ICRole>(QStringLiteral("ICAL_ROLE_NONPARTICIPANT")); }
    static std::shared_ptr<ICRole> noRole() { return std::make_shared<ICRole>(QStringLiteral("ICAL_ROLE_NONE")); }
    void encodeWithCoder(ICCoder& c) const override { c.encodeString(QStringLiteral("role"), role); }
    void initWithCoder(const ICCoder& c) override { role = c.decodeString(QStringLiteral("role")); }
    QString role;
};
