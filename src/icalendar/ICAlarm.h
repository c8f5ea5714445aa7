#pragma once
// VALARM components: the shared base and the four kinds, and the TRIGGER property.
#include "icalendar/ICPeople.h"
#include "icalendar/ICRecurrence.h"

class ICAlarmTrigger : public ICProperty {
    IC_CLASS(ICAlarmTrigger)
public:
    static std::shared_ptr<ICAlarmTrigger> alarmTriggerWithProperty(icalproperty* p);
    icalproperty* newIcalproperty() const override;
    void setDateTime(const ICDatePtr& d) { dateTime = d; }
    void setDuration(const ICDurationPtr& d) { duration = d; }
    void setIsRelative(bool r) { isRelative = r; }
    void setRelativeToStartTime(bool r) { relativeToStartTime = r; }
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;

    ICDurationPtr duration;
    ICDatePtr dateTime;
    QString timeZone; // archived only
    bool isRelative = false;
    bool relativeToStartTime = false;
    ICXParameterList xParameters;
};

class ICAlarm : public ICObject {
public:
    // What every kind's initialiser does: a fresh X-WR-ALARMUID.
    void initAlarm(int actionCode);
    // The shared part of reading; true when the base took the property.
    bool handleProperty(icalproperty* p, icalcomponent* component);
    void assignTriggerProperty(icalproperty* p);
    void assignDuration(icalproperty* duration, icalproperty* repeat);
    // A new VALARM with DURATION and REPEAT, the extension properties and TRIGGER.
    virtual icalcomponent* newIcalcomponent() const;
    QByteArray iCalStringAsChar() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;

    int action = 0;
    std::shared_ptr<ICAlarmTrigger> trigger;
    ICDurationPtr duration;
    std::shared_ptr<ICRepeatCount> repeat;
    ICXPropertyList xProperties;

protected:
    void readXProperty(icalproperty* p);
};

using ICAlarmPtr = std::shared_ptr<ICAlarm>;

class ICAlarmAudio : public ICAlarm {
    IC_CLASS(ICAlarmAudio)
public:
    static std::shared_ptr<ICAlarmAudio> create();
    static std::shared_ptr<ICAlarmAudio> alarmWithComponent(icalcomponent* c);
    icalcomponent* newIcalcomponent() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;
    std::shared_ptr<ICAttachment> attachment;
};

class ICAlarmDisplay : public ICAlarm {
    IC_CLASS(ICAlarmDisplay)
public:
    static std::shared_ptr<ICAlarmDisplay> create();
    static std::shared_ptr<ICAlarmDisplay> alarmWithComponent(icalcomponent* c);
    void setDescription(const QString& d) { description = d; }
    void setTrigger(const std::shared_ptr<ICAlarmTrigger>& t) { trigger = t; }
    icalcomponent* newIcalcomponent() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;
    QString description;
};

class ICAlarmEmail : public ICAlarm {
    IC_CLASS(ICAlarmEmail)
public:
    static std::shared_ptr<ICAlarmEmail> create();
    static std::shared_ptr<ICAlarmEmail> alarmWithComponent(icalcomponent* c);
    icalcomponent* newIcalcomponent() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;
    std::shared_ptr<ICDescription> description;
    std::shared_ptr<ICSummary> summary;
    ICList<ICAttendee> attendees;
    ICList<ICAttachment> attachments;
};

class ICAlarmProcedure : public ICAlarm {
    IC_CLASS(ICAlarmProcedure)
public:
    static std::shared_ptr<ICAlarmProcedure> create();
    static std::shared_ptr<ICAlarmProcedure> alarmWithComponent(icalcomponent* c);
    icalcomponent* newIcalcomponent() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;
    std::shared_ptr<ICAttachment> attachment;
    QString description;
};

namespace icalarm {
// The alarm object of a VALARM by its ACTION (AUDIO, DISPLAY, EMAIL, PROCEDURE); null for none or
// another action. EMAIL alarms read as display alarms when emailAsDisplay is set (events do so).
ICAlarmPtr alarmWithComponent(icalcomponent* c, bool emailAsDisplay = false);
} // namespace icalarm
