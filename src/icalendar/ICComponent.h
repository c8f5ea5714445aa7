#pragma once
// Calendar-item components: the shared base of events, to-dos and journals, and the components.
#include "icalendar/ICAlarm.h"
#include "icalendar/ICTimeZone.h"

class ICComponentCommon : public ICObject {
public:
    // init: a fresh UID, no single-valued property, empty lists, no time-zone list.
    void initComponent();
    // Readers start bare and give a component without UID a fresh one at the end (marked madeUp).
    void ensureUid();
    template <class T> static std::shared_ptr<T> makeComponent()
    {
        auto c = std::make_shared<T>();
        c->initComponent();
        return c;
    }

    // Sends every property to the assign operation of its kind; other kinds are logged.
    void processCommonProperties(icalcomponent* c);
    // One common kind; false when the kind is not a common one.
    bool assignCommonProperty(icalproperty* p);

    void assignAttachmentProperty(icalproperty* p);
    void assignAttendeeProperty(icalproperty* p);
    void assignCategoryProperty(icalproperty* p);
    void assignClassificationProperty(icalproperty* p);
    void assignCommentProperty(icalproperty* p);
    void assignContactProperty(icalproperty* p);
    void assignDateCreatedProperty(icalproperty* p);
    void assignDescriptionProperty(icalproperty* p);
    void assignDateTimeStampProperty(icalproperty* p);
    // Dates (DTSTART, EXDATE, RDATE, RECURRENCE-ID) resolve against timeZoneList as it is at the
    // time of the call.
    void assignDateTimeStartProperty(icalproperty* p);
    void assignExceptionDateProperty(icalproperty* p);
    void assignExceptionRuleProperty(icalproperty* p);
    void assignDateTimeLastModified(icalproperty* p);
    void assignOrganizerProperty(icalproperty* p);
    void assignRecurrenceDateProperty(icalproperty* p);
    void assignRecurrenceIDProperty(icalproperty* p);
    void assignRecurrenceRuleProperty(icalproperty* p);
    void assignRelatedToProperty(icalproperty* p);
    void assignSequenceNumberProperty(icalproperty* p);
    void assignStatusProperty(icalproperty* p);
    void assignSummaryProperty(icalproperty* p);
    void assignUniqueIdentifierProperty(icalproperty* p);
    void assignURLProperty(icalproperty* p);
    void assignXProperty(icalproperty* p);

    // A new component owned by the caller.
    virtual icalcomponent* newIcalcomponent() const = 0;
    QByteArray iCalStringAsChar() const override;

    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;

    std::shared_ptr<ICClassification> classification;
    ICDatePtr dateCreated;
    std::shared_ptr<ICDescription> descriptioniCal;
    ICDatePtr dateTimeStart;
    ICDatePtr dateTimeLastModified;
    std::shared_ptr<ICOrganizer> organizer;
    ICDatePtr dateTimeStamp;
    std::shared_ptr<ICSequenceNumber> sequenceNumber;
    std::shared_ptr<ICStatus> status;
    std::shared_ptr<ICSummary> summary;
    std::shared_ptr<ICUID> uniqueIdentifier;
    std::shared_ptr<ICURL> url;
    std::shared_ptr<ICRecurrenceID> recurrenceID;
    ICList<ICAttachment> attachments;
    ICList<ICAttendee> attendees;
    ICList<ICCategories> categories;
    ICList<ICComment> comments;
    ICList<ICContact> contacts;
    ICList<ICExceptionDate> exceptionDates;
    ICList<ICExceptionRule> exceptionRules;
    ICList<ICRecurrenceDate> recurrenceDates;
    ICList<ICRecurrenceRule> recurrenceRules;
    ICXPropertyList xProperties;
    // The enclosing calendar's time-zone components, shared with it.
    std::shared_ptr<const ICTimeZoneList> timeZoneList;

protected:
    // Adds the properties of every list, in the writers' common order (no request statuses).
    void addListProperties(icalcomponent* c) const;
};

class ICToDo : public ICComponentCommon {
    IC_CLASS(ICToDo)
public:
    static std::shared_ptr<ICToDo> create();
    static std::shared_ptr<ICToDo> toDoWithComponent(icalcomponent* c, std::shared_ptr<const ICTimeZoneList> timeZoneList = {});
    static std::shared_ptr<ICToDo> toDoWithString(const QString& text);

    void assignDateCompletedProperty(icalproperty* p);
    void assignGeographicPositionProperty(icalproperty* p);
    void assignLocationProperty(icalproperty* p);
    void assignPercentCompleteProperty(icalproperty* p);
    void assignPriorityProperty(icalproperty* p);
    void assignDateDueProperty(icalproperty* p);
    void assignDurationProperty(icalproperty* p);
    void assignRequestStatusProperty(icalproperty* p);
    void assignResourceProperty(icalproperty* p);
    void assignAlarmComponent(icalcomponent* c);

    // DUE and DURATION exclude each other.
    void setDateDue(const ICDatePtr& d);
    void setDuration(const ICDurationPtr& d);

    icalcomponent* newIcalcomponent() const override;
    QString description() const;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;

    ICDatePtr dateCompleted;
    std::shared_ptr<ICGeographicPosition> geographicPosition;
    std::shared_ptr<ICLocation> location;
    std::shared_ptr<ICPercentComplete> percentComplete;
    std::shared_ptr<ICPriority> priority;
    ICDatePtr dateDue;
    ICDurationPtr duration;
    ICList<ICRequestStatus> requestStatuses;
    ICList<ICResource> resources;
    std::shared_ptr<ICXProperty> appleSortOrder;
    ICList<ICAlarm> alarms;
};

class ICJournal : public ICComponentCommon {
    IC_CLASS(ICJournal)
public:
    static std::shared_ptr<ICJournal> create();
    static std::shared_ptr<ICJournal> journalWithComponent(icalcomponent* c);
    void assignRequestStatusProperty(icalproperty* p);
    // CLASS, DESCRIPTION (text only) and DTSTART.
    icalcomponent* newIcalcomponent() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;
    ICList<ICRequestStatus> requestStatuses;
};

// One FREEBUSY period: UTC times and its FBTYPE text ("BUSY" when the property gives none).
class ICFreeBusyPeriod : public ICObject {
    IC_CLASS(ICFreeBusyPeriod)
public:
    static std::shared_ptr<ICFreeBusyPeriod> periodWithProperty(icalproperty* p);
    icalproperty* newIcalproperty() const;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;

    platform::TimeValue start = platform::noDateTime;
    platform::TimeValue end = platform::noDateTime;
    QString type = QStringLiteral("BUSY");
};

// A VFREEBUSY: who, the window it covers and its periods. Kept so that a calendar read and
// written again still holds it; nothing in the store is made from it.
class ICFreeBusy : public ICObject {
    IC_CLASS(ICFreeBusy)
public:
    static std::shared_ptr<ICFreeBusy> freeBusyWithComponent(icalcomponent* c);
    icalcomponent* newIcalcomponent() const;
    QByteArray iCalStringAsChar() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;

    std::shared_ptr<ICUID> uniqueIdentifier;
    ICDatePtr dateTimeStamp;
    ICDatePtr dateTimeStart;
    ICDatePtr dateTimeEnd;
    std::shared_ptr<ICOrganizer> organizer;
    std::shared_ptr<ICURL> url;
    ICList<ICAttendee> attendees;
    ICList<ICComment> comments;
    ICList<ICFreeBusyPeriod> periods;
    ICXPropertyList xProperties;
};

class ICEvent : public ICComponentCommon {
    IC_CLASS(ICEvent)
public:
    static std::shared_ptr<ICEvent> create();
    static std::shared_ptr<ICEvent> eventWithComponent(icalcomponent* c, std::shared_ptr<const ICTimeZoneList> timeZoneList = {});

    void setDateTimeEnd(const ICDatePtr& d);
    void setDuration(const ICDurationPtr& d);

    icalcomponent* newIcalcomponent() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;

    ICDatePtr dateTimeEnd;
    ICDurationPtr duration;
    std::shared_ptr<ICLocation> location;
    std::shared_ptr<ICPriority> priority;
    std::shared_ptr<ICGeographicPosition> geographicPosition;
    std::shared_ptr<ICTimeTransparency> transparency;
    ICList<ICRequestStatus> requestStatuses;
    ICList<ICResource> resources;
    ICList<ICAlarm> alarms;

private:
    // DTSTAMP is required: without one of its own the event is stamped with its creation, its
    // last change or the time of the first writing. Chosen once, so every writing agrees.
    ICDatePtr timeStampForWriting() const;
    // Set by the first writing without dateTimeStamp; like the rest of the event, used by one
    // thread at a time.
    mutable ICDatePtr m_chosenTimeStamp;
};

using ICEventPtr = std::shared_ptr<ICEvent>;
using ICToDoPtr = std::shared_ptr<ICToDo>;
