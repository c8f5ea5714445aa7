#pragma once
// VTIMEZONE components and their STANDARD and DAYLIGHT parts.
#include "icalendar/ICPeople.h"
#include "icalendar/ICRecurrence.h"

#include <optional>

// TZOFFSETFROM and TZOFFSETTO: seconds east of UTC and at most one extension parameter.
class ICTimeZoneOffset : public ICProperty {
public:
    icalproperty* newIcalproperty() const override;
    QString description() const { return QStringLiteral("{%1: %2}").arg(className()).arg(utcOffset); }
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;
    int utcOffset = 0;
    std::shared_ptr<ICXParameter> xParameter;

protected:
    virtual icalproperty* newBareProperty(int offset) const = 0;
};

class ICTimeZoneOffsetFrom : public ICTimeZoneOffset {
    IC_CLASS(ICTimeZoneOffsetFrom)
public:
    ICTimeZoneOffsetFrom() = default;
    explicit ICTimeZoneOffsetFrom(int offset) { utcOffset = offset; }
    static std::shared_ptr<ICTimeZoneOffsetFrom> timeZoneOffsetFromWithOffset(int o) { return std::make_shared<ICTimeZoneOffsetFrom>(o); }
    static std::shared_ptr<ICTimeZoneOffsetFrom> timeZoneOffsetFromWithProperty(icalproperty* p)
    {
        return icutil::withFirstXParameter<ICTimeZoneOffsetFrom>(p, icalproperty_get_tzoffsetfrom(p));
    }

protected:
    icalproperty* newBareProperty(int offset) const override { return icalproperty_new_tzoffsetfrom(offset); }
};

class ICTimeZoneOffsetTo : public ICTimeZoneOffset {
    IC_CLASS(ICTimeZoneOffsetTo)
public:
    ICTimeZoneOffsetTo() = default;
    explicit ICTimeZoneOffsetTo(int offset) { utcOffset = offset; }
    static std::shared_ptr<ICTimeZoneOffsetTo> timeZoneOffsetToWithOffset(int o) { return std::make_shared<ICTimeZoneOffsetTo>(o); }
    static std::shared_ptr<ICTimeZoneOffsetTo> timeZoneOffsetToWithProperty(icalproperty* p)
    {
        return icutil::withFirstXParameter<ICTimeZoneOffsetTo>(p, icalproperty_get_tzoffsetto(p));
    }

protected:
    icalproperty* newBareProperty(int offset) const override { return icalproperty_new_tzoffsetto(offset); }
};

class ICTimeZoneName : public ICProperty {
    IC_CLASS(ICTimeZoneName)
public:
    ICTimeZoneName() = default;
    explicit ICTimeZoneName(const QString& n) : name(n) {}
    static std::shared_ptr<ICTimeZoneName> timeZoneNameWithTZName(const QString& n) { return std::make_shared<ICTimeZoneName>(n); }
    static std::shared_ptr<ICTimeZoneName> timeZoneNameWithProperty(icalproperty* p);
    icalproperty* newIcalproperty() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;
    QString name;
    QString language;
    ICXParameterList xParameters;
};

class ICTimeZoneSubcomponent : public ICObject {
    IC_CLASS(ICTimeZoneSubcomponent)
public:
    static std::shared_ptr<ICTimeZoneSubcomponent> standard();
    static std::shared_ptr<ICTimeZoneSubcomponent> daylight();
    // STANDARD, TZNAME "UTC", DTSTART 1970-01-01 00:00:00 UTC, both offsets 0.
    static std::shared_ptr<ICTimeZoneSubcomponent> utc1970Standard();
    static std::shared_ptr<ICTimeZoneSubcomponent> timeZoneSubcomponentWithComponent(icalcomponent* c);
    // A new STANDARD or DAYLIGHT component owned by the caller; missing required parts are logged.
    icalcomponent* newIcalcomponent() const;
    QString description() const;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;

    std::shared_ptr<ICTimeZoneName> timeZoneName;
    bool isStandardTime = true;
    ICDatePtr dateStart;
    std::shared_ptr<ICTimeZoneOffsetTo> timeZoneOffsetTo;
    std::shared_ptr<ICTimeZoneOffsetFrom> timeZoneOffsetFrom;
    std::shared_ptr<ICComment> comment;
    // None (not an empty list) when the part has no RDATE.
    std::optional<ICList<ICRecurrenceDate>> recurrenceDates;
    ICRecurrenceRulePtr recurrenceRule;
};

using ICTimeZoneSubcomponentPtr = std::shared_ptr<ICTimeZoneSubcomponent>;

class ICTimeZone : public ICObject {
    IC_CLASS(ICTimeZone)
public:
    ICTimeZone() = default;
    explicit ICTimeZone(const QString& tzid) : timeZoneID(tzid) {}
    static std::shared_ptr<ICTimeZone> initWithTimeZoneID(const QString& tzid) { return std::make_shared<ICTimeZone>(tzid); }
    static std::shared_ptr<ICTimeZone> withTimeZone(const ICZone& zone);
    static std::shared_ptr<ICTimeZone> withLocation(const QString& location);
    static std::shared_ptr<ICTimeZone> withIcaltimezone(icaltimezone* zone);
    static std::shared_ptr<ICTimeZone> utcTimeZone();
    static std::shared_ptr<ICTimeZone> timezoneWithString(const QString& text);
    static std::shared_ptr<ICTimeZone> timezoneWithComponent(icalcomponent* c);
    // The zone's offset changes from 365 days before the date to 2920 days after it.
    static std::shared_ptr<ICTimeZone> timezoneWithTimezone(const ICZone& zone, platform::TimeValue startDate);

    ICZone timeZone() const;
    // The fixed-offset zone of the offset in force at a wall-clock time of this zone.
    ICZone timeZoneForDate(const ICDate& date) const;
    // The zone of this VTIMEZONE's own observances, every year they reach (rules without an end
    // go on for ever), as one ICU zone; null when ICU can't read them. Zones are kept per text,
    // so a feed's events and its later refreshes share one.
    ICZone zoneOfOwnRules() const;
    // How many such zones were built (each text once), for tests of the cache.
    static quint64 ownRulesZonesBuilt();
    static ICDatePtr nthOccurrenceWithStartDate(platform::TimeValue start, int deltaYears, const ICRecurrenceRule& rule);
    static const QStringList& allTimeZones();
    QString description() const { return QStringLiteral("<ICTimeZone: %1>").arg(timeZoneID); }

    icalcomponent* newIcalcomponent() const;
    QByteArray iCalStringAsChar() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;

    QString timeZoneID;
    ICDatePtr dateLastModified;
    QUrl timezoneURL;
    ICList<ICTimeZoneSubcomponent> standardTimeComponents;
    ICList<ICTimeZoneSubcomponent> daylightSavingsTimeComponents;
    ICXPropertyList xProperties;
};

using ICTimeZonePtr = std::shared_ptr<ICTimeZone>;

// NSTimeZone(libical): the model's time-zone object of a system zone.
namespace iczone {
ICTimeZonePtr icTimeZone(const ICZone& zone);
} // namespace iczone
