#pragma once
// The one date-time value of the model: libical's time value plus the TZID text as read and the
// system zone in which its fields are wall-clock time.
#include "icalendar/ICObject.h"
#include "icalendar/ICZone.h"

class ICTimeZone;
using ICTimeZoneList = ICList<ICTimeZone>;

class ICDate : public ICObject {
    IC_CLASS(ICDate)
public:
    // The null time (all fields zero), no zone, no TZID.
    ICDate();
    // initWithIcaltimetype: the libical value unchanged.
    explicit ICDate(const icaltimetype& t);
    // initWithDate:andTimeZone:isDateOnly: a zone named "GMT" gives a UTC value, any other zone the
    // wall clock in that zone (floating fields, zone kept), no zone the UTC fields without the UTC
    // flag. noDateTime gives the null time.
    ICDate(platform::TimeValue date, const ICZone& zone, bool dateOnly = false);

    static std::shared_ptr<ICDate> dateWithIcaltimetype(const icaltimetype& t);
    static std::shared_ptr<ICDate> dateWithIcaltimetype(const icaltimetype& t, icalproperty* property,
                                                        const ICTimeZoneList* timeZoneList);
    static std::shared_ptr<ICDate> dateWithDate(platform::TimeValue date, const ICZone& zone, bool dateOnly = false);
    static std::shared_ptr<ICDate> dateWithUTCDate(platform::TimeValue date);
    static std::shared_ptr<ICDate> dateWithString(const QString& text);
    static std::shared_ptr<ICDate> dateWithUTF8String(const char* text);

    static std::shared_ptr<ICDate> dateWithDateStartProperty(icalproperty* p, const ICTimeZoneList* list = nullptr);
    static std::shared_ptr<ICDate> dateWithDateEndProperty(icalproperty* p, const ICTimeZoneList* list = nullptr);
    static std::shared_ptr<ICDate> dateWithDateDueProperty(icalproperty* p, const ICTimeZoneList* list = nullptr);
    static std::shared_ptr<ICDate> dateWithExceptionDateProperty(icalproperty* p, const ICTimeZoneList* list = nullptr);
    static std::shared_ptr<ICDate> dateWithRecurrenceIDProperty(icalproperty* p, const ICTimeZoneList* list = nullptr);

    // TZID sets timeZoneID and the system zone of that name; other parameters are logged.
    static void handleParameters(icalproperty* p, ICDate& date);
    // The TZID as read, and for a date-time the system zone of that name. A date is that
    // calendar day wherever it is seen (as every reader takes it), so it gets no zone: midnight
    // in the TZID's zone would be another day in zones west of it.
    void setTimeZoneID(const QString& tzid);
    // Resolves timeZoneID; a date stays without zone.
    void setTimeZoneWithList(const ICTimeZoneList* list);
    // The zone of the list's VTIMEZONE of this value's TZID, at the value's offset; false,
    // leaving the zone alone, when the list defines none.
    bool takeZoneOfList(const ICTimeZoneList* list);
    // The system zone for a Windows zone display text, or null.
    static ICZone timeZoneByCity(const QString& text);

    const icaltimetype& icalTime() const { return dateTime; }
    // The absolute date: the fields read in timeZone, in UTC for a UTC value without a zone,
    // else in the local zone; a date-only value is the start of its day.
    platform::TimeValue date() const;
    platform::TimeValue cfAbsoluteTime() const { return date(); }
    // libical's conversion to UTC (only a value that refers to a libical zone is shifted).
    platform::TimeValue dateTimeInUTC() const;

    bool isUTC() const { return icaltime_is_utc(dateTime); }
    // libical's null time: no date at all. The property builders give no property for it.
    bool isNull() const { return icaltime_is_null_time(dateTime); }
    bool isDateOnly() const { return dateTime.is_date; }
    void setDateOnly(bool dateOnly);

    bool isLessThan(const ICDate& other) const;
    bool isGreaterThan(const ICDate& other) const;

    QString description() const;

    // Each builder gives null for a null value and for a year outside 0 … 9999 (never a
    // "00000000T000000" line).
    bool isWritable() const;
    icalproperty* startTimeProperty() const;
    icalproperty* endTimeProperty() const;
    icalproperty* dueDateProperty() const;
    icalproperty* dateCompletedProperty() const;
    icalproperty* dateCreatedProperty() const;
    icalproperty* dateLastModifiedProperty() const;
    icalproperty* dateTimeStampProperty() const;
    // TZID naming the zone (not for "GMT" or an empty name), else the TZID text as read.
    void addParametersToProperty(icalproperty* p) const;
    // The TZID text to write (null for none). A zone taken from the calendar's own VTIMEZONE is
    // a fixed-offset stand-in, so its TZID is written as read, naming that VTIMEZONE again.
    QString tzidForWriting() const;

    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;

    icaltimetype dateTime;
    QString timeZoneID;
    ICZone timeZone;
    bool timeZoneFromCalendar = false;
};

using ICDatePtr = std::shared_ptr<ICDate>;

// NSDate(libical)
namespace NSDateLibical {
// The instant as libical fields: UTC for a zone named "GMT", else the wall clock in the zone
// (no shift without a zone) as a floating value; date-only when asked.
icaltimetype icalTimeWithTimeZone(platform::TimeValue date, const ICZone& zone, bool isDate);
} // namespace NSDateLibical

// NSDate(iCal): compact date texts.
namespace NSDateICal {
QString iCalRepresentationWithAllDay(platform::TimeValue date, bool allDay, const ICZone& zone, bool strictRFC);
QString iCalRepresentationWithAllDay(platform::TimeValue date, bool allDay, bool strictRFC);
// noDateTime (and a log line) for text that does not parse.
platform::TimeValue dateWithICalRepresentation(const QString& text, const ICZone& zone);
} // namespace NSDateICal
