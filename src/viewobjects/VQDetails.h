#pragma once
// Copies of an item's locations, alarms and attendees, from stored rows or from the system
// calendar's values. No relationships; filled on the building thread, then read.
#include "viewobjects/VQIntermediaryObject.h"

#include "platform/time/TimeValue.h"

struct KRContactRecord;

class VQLocation final : public VQIntermediaryObject {
public:
    static std::shared_ptr<VQLocation> initWithKRLocation(const objectstore::ObjectPtr& location)
    {
        return initWithManagedObject<VQLocation>(location);
    }
    // A system event's location text (structured texts parsed); marked as a system copy, no
    // identity.
    static std::shared_ptr<VQLocation> initWithEKLocationString(const QString& text);
    // The structured location of a system alarm; empty without one. No identity.
    static std::shared_ptr<VQLocation> initWithEKAlarm(const KRSystemAlarm& alarm);

    QString className() const override { return QStringLiteral("VQLocation"); }
    QString CoreDataClass() const override { return QStringLiteral("KRLocation"); }
    bool acceptsManagedObject(const objectstore::ManagedObject& object) const override;

    QString title() const { return m_title; }
    void setTitle(const QString& t) { m_title = t; }
    QString locationDescription() const { return m_locationDescription; }
    void setLocationDescription(const QString& d) { m_locationDescription = d; }
    double latitude() const { return m_latitude; }
    double longitude() const { return m_longitude; }
    // Sets latitude, then longitude; a pair that is not a coordinate on Earth (not numbers, or
    // out of range) leaves 0,0.
    void setLocationCoordinates(double latitude, double longitude);
    float locationNotificationRadius() const { return m_radius; }
    void setLocationNotificationRadius(float r) { m_radius = r; }
    // 0 none, 1 on arrival, 2 on leaving.
    qint64 proximity() const { return m_proximity; }
    void setProximity(qint64 p) { m_proximity = p; }

protected:
    void _initializeWithPropertiesFromManagedObject(const objectstore::ObjectPtr& object) override;

private:
    QString m_title;
    QString m_locationDescription;
    double m_latitude = 0;
    double m_longitude = 0;
    float m_radius = 0;
    qint64 m_proximity = 0;
};

class VQAlarm final : public VQIntermediaryObject {
public:
    // Actions of stored alarms, and the system alarm types they come from.
    enum Action : quint64 { ActionDisplay = 0, ActionEmail = 1, ActionProcedure = 2, ActionAudio = 3 };
    enum SystemAlarmType : int { SystemDisplay = 0, SystemAudio = 1, SystemProcedure = 2, SystemEmail = 3 };

    static std::shared_ptr<VQAlarm> initWithKRCalAlarm(const objectstore::ObjectPtr& alarm) { return initWithManagedObject<VQAlarm>(alarm); }
    QString className() const override { return QStringLiteral("VQAlarm"); }
    QString CoreDataClass() const override { return QStringLiteral("KRCalAlarm"); }
    bool acceptsManagedObject(const objectstore::ManagedObject& object) const override;
    bool acceptsSystemObject(const VQSystemObject& object) const override;

    platform::TimeValue absoluteTriggerDate() const { return m_absoluteTriggerDate; }
    void setAbsoluteTriggerDate(platform::TimeValue t) { m_absoluteTriggerDate = t; }
    // Seconds before the item's time (positive = before).
    double relativeTrigger() const { return m_relativeTrigger; }
    void setRelativeTrigger(double s) { m_relativeTrigger = s; }
    quint64 action() const { return m_action; }
    void setAction(quint64 a) { m_action = a; }
    QString email() const { return m_email; }
    QString sound() const { return m_sound; }
    QString url() const { return m_url; }

protected:
    void _initializeWithPropertiesFromManagedObject(const objectstore::ObjectPtr& object) override;
    void _initializeWithPropertiesFromEKObject(const VQSystemObject& object) override;

private:
    platform::TimeValue m_absoluteTriggerDate = platform::noDateTime;
    double m_relativeTrigger = 0;
    quint64 m_action = ActionDisplay;
    QString m_email;
    QString m_sound;
    QString m_url;
};

class VQAttendee final : public VQIntermediaryObject {
public:
    static std::shared_ptr<VQAttendee> initWithKRCalAttendee(const objectstore::ObjectPtr& attendee)
    {
        return initWithManagedObject<VQAttendee>(attendee);
    }
    QString className() const override { return QStringLiteral("VQAttendee"); }
    QString CoreDataClass() const override { return QStringLiteral("KRCalAttendee"); }
    bool acceptsManagedObject(const objectstore::ManagedObject& object) const override;
    bool acceptsSystemObject(const VQSystemObject& object) const override;

    QString address() const { return m_address; }
    QString commonName() const { return m_commonName; }
    QString email() const { return m_email; }
    bool isRequired() const { return m_isRequired; }
    bool isResource() const { return m_isResource; }
    // 0 needs action, 1 accepted, 2 declined, 3 tentative.
    quint64 status() const { return m_status; }
    // Name and e-mail from the address book (the given e-mail, else the person's first).
    void copyDataFromABPersonRecord(const KRContactRecord& person, const QString& email);

protected:
    void _initializeWithPropertiesFromManagedObject(const objectstore::ObjectPtr& object) override;
    void _initializeWithPropertiesFromEKObject(const VQSystemObject& object) override;

private:
    QString m_address;
    QString m_commonName;
    QString m_email;
    bool m_isRequired = false;
    bool m_isResource = false;
    quint64 m_status = 0;
};
