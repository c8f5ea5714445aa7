/*
 * Declares the value copies that stand in for stored containers, so that callers can read titles,
 * colours and the like without touching the stored object. An initWith function takes the stored
 * object and builds the copy, with the accepts and _initialize overrides supplying what is
 * specific to a class. VQCalendar and VQProject can also be filled from a system calendar value.
 * Getters read what the fill stored, except VQProject::syncAccount(), which may first load the
 * relationship.
 */
#pragma once
// Copies of what items belong to: calendars (stored or system), projects (or system reminder
// lists), contexts, tags, smart filters and sync accounts. Values marked atomic are read and
// written whole under their own lock (VQAtomic); the rest follow the rule of all view objects.
#include "viewobjects/VQAtomic.h"
#include "viewobjects/VQIntermediaryObject.h"

#include "objectstore/predicate/Predicate.h"

#include <QColor>

// A forward declaration is enough for the unique_ptr member, provided that the code creating and
// destroying it sees the full class.
class KRCalCalendarBusinessLogic;
// Declared ahead because VQProject refers to it before its definition at the end of this header.
class VQSyncAccount;

// Strings table of the texts shown to the user.
extern const QString kCorvaneCommonTable;
// Key in the kCorvaneCommonTable strings table; its text names a system reminder list that has no
// title.
extern const QString kDefaultReminderKey;

// A fill from a system calendar does not touch the type or the time zone, and sets the icon only
// when one was recorded for that calendar. A fill from a stored calendar sets those three as well,
// but an external identifier only for the EventKit kind.
class VQCalendar final : public VQIntermediaryObject {
public:
    // Constructor and destructor are defined in the source file, where KRCalCalendarBusinessLogic
    // is complete. Defaulting them here would make each including file need that class in order to
    // delete the member.
    VQCalendar();
    ~VQCalendar() override;
    static std::shared_ptr<VQCalendar> initWithKRCalCalendar(const objectstore::ObjectPtr& calendar)
    {
        return initWithManagedObject<VQCalendar>(calendar);
    }
    // A new copy with this one's identity and values, its relationships not yet loaded: what
    // building it again from the same calendar would give.
    std::shared_ptr<VQCalendar> duplicate() const;
    QString className() const override { return QStringLiteral("VQCalendar"); }
    // Name of the stored class this copy is made from, as opposed to className(), which names the
    // copy itself.
    QString CoreDataClass() const override { return QStringLiteral("KRCalCalendar"); }
    bool acceptsManagedObject(const objectstore::ManagedObject& object) const override;
    // Tests for the same KRSystemCalendar value as VQProject does. The value alone therefore does
    // not tell a calendar from a reminder list; the caller decides by the class it asks for.
    bool acceptsSystemObject(const VQSystemObject& object) const override;

    QString title() const { return m_title.get(); }
    void setTitle(const QString& t) { m_title.set(t); }
    QString icon() const { return m_icon.get(); }
    void setIcon(const QString& i) { m_icon.set(i); }
    QColor color() const { return m_color.get(); }
    void setColor(const QColor& c) { m_color.set(c); }
    bool readOnly() const { return m_readOnly.get(); }
    void setReadOnly(bool b) { m_readOnly.set(b); }
    // Zone identifier; empty for none.
    QString timeZone() const { return m_timeZone.get(); }
    void setTimeZone(const QString& z) { m_timeZone.set(z); }
    QString type() const { return m_type.get(); }
    void setType(const QString& t) { m_type.set(t); }
    // The copy owns the object. The reference lasts until the copy is destroyed or _commonInit
    // runs again, and it allows changes even through a const copy.
    KRCalCalendarBusinessLogic& businessLogic() const { return *m_businessLogic; }

protected:
    // Extends the base version, which runs first; duplicate() calls it directly on the new copy.
    void _commonInit() override;
    void _initializeWithPropertiesFromManagedObject(const objectstore::ObjectPtr& object) override;
    void _initializeWithPropertiesFromEKObject(const VQSystemObject& object) override;

private:
    // Each value has a lock of its own, so there is no common snapshot: a reader that takes the
    // title and then the colour while another thread refills the copy can get one old and one new
    // value.
    VQAtomic<QString> m_title;
    VQAtomic<QString> m_icon;
    VQAtomic<QColor> m_color;
    VQAtomic<bool> m_readOnly;
    VQAtomic<QString> m_timeZone;
    VQAtomic<QString> m_type;
    // Not null after construction, since the constructor and _commonInit both assign a new object.
    // It has no lock, so _commonInit belongs to the building phase, before other threads see the
    // copy.
    std::unique_ptr<KRCalCalendarBusinessLogic> m_businessLogic;
};

// Stands for a stored project or a system reminder list. A list supplies only title and colour in
// its fill; type and automatic completion are left as they were.
class VQProject final : public VQIntermediaryObject {
public:
    // The copy of a project as seen on one calendar (its identifier tells a per-calendar Inbox
    // apart). Anything but a project gives an empty copy and the log line.
    static std::shared_ptr<VQProject> initWithKRProject(const objectstore::ObjectPtr& project, const objectstore::ObjectPtr& calendar);
    QString className() const override { return QStringLiteral("VQProject"); }
    QString CoreDataClass() const override { return QStringLiteral("KRProject"); }
    bool acceptsManagedObject(const objectstore::ManagedObject& object) const override;
    bool acceptsSystemObject(const VQSystemObject& object) const override;

    QString title() const { return m_title.get(); }
    void setTitle(const QString& t) { m_title.set(t); }
    // Invalid for none.
    QColor color() const { return m_color.get(); }
    void setColor(const QColor& c) { m_color.set(c); }
    // 0 parallel, 1 sequential, 2 single actions, 100 note-service notebook.
    qint64 type() const { return m_type.get(); }
    void setType(qint64 t) { m_type.set(t); }
    bool automaticallyCompleteProjectWithLastTask() const { return m_autoComplete.get(); }
    void setAutomaticallyCompleteProjectWithLastTask(bool b) { m_autoComplete.set(b); }
    // May load the relationships, so it can cost more than the other getters and can change the
    // copy's state although it is const. Null when the project has no sync account.
    VQPtr<VQSyncAccount> syncAccount() const;
    // Stores the account without triggering the load that syncAccount() performs.
    void setSyncAccount(const VQPtr<VQSyncAccount>& a) { m_syncAccount = a; }

protected:
    void _initializeWithPropertiesFromManagedObject(const objectstore::ObjectPtr& object) override;
    void _initializeWithPropertiesFromEKObject(const VQSystemObject& object) override;
    // Fills m_syncAccount from the stored project and then hands over to the base class for the
    // rest.
    void _doFireRelationshipFaultWithStore(KRCalCalendarStore* store, const objectstore::ObjectPtr& object) override;

private:
    VQAtomic<QString> m_title;
    VQAtomic<QColor> m_color;
    VQAtomic<qint64> m_type;
    VQAtomic<bool> m_autoComplete;
    // A plain pointer, unlike the atomic values above; it is written by the setter and by the
    // relationship load.
    VQPtr<VQSyncAccount> m_syncAccount;
};

// Made from a stored context only: there is no override for system values. Its two texts have no
// lock of their own, so setting them while another thread reads is not allowed.
class VQContext final : public VQIntermediaryObject {
public:
    static std::shared_ptr<VQContext> initWithKRContext(const objectstore::ObjectPtr& context)
    {
        return initWithManagedObject<VQContext>(context);
    }
    QString className() const override { return QStringLiteral("VQContext"); }
    QString CoreDataClass() const override { return QStringLiteral("KRContext"); }
    bool acceptsManagedObject(const objectstore::ManagedObject& object) const override;

    QString title() const { return m_title; }
    void setTitle(const QString& t) { m_title = t; }
    QString icon() const { return m_icon; }
    void setIcon(const QString& i) { m_icon = i; }

protected:
    void _initializeWithPropertiesFromManagedObject(const objectstore::ObjectPtr& object) override;

private:
    QString m_title;
    QString m_icon;
};

// Like VQContext it has only a stored source, but its values are atomic, so single values can be
// set while others read them.
class VQTag final : public VQIntermediaryObject {
public:
    static std::shared_ptr<VQTag> initWithKRTag(const objectstore::ObjectPtr& tag) { return initWithManagedObject<VQTag>(tag); }
    QString className() const override { return QStringLiteral("VQTag"); }
    QString CoreDataClass() const override { return QStringLiteral("KRTag"); }
    bool acceptsManagedObject(const objectstore::ManagedObject& object) const override;

    QString title() const { return m_title.get(); }
    void setTitle(const QString& t) { m_title.set(t); }
    QString icon() const { return m_icon.get(); }
    void setIcon(const QString& i) { m_icon.set(i); }
    QColor color() const { return m_color.get(); }
    void setColor(const QColor& c) { m_color.set(c); }

protected:
    void _initializeWithPropertiesFromManagedObject(const objectstore::ObjectPtr& object) override;

private:
    VQAtomic<QString> m_title;
    VQAtomic<QString> m_icon;
    VQAtomic<QColor> m_color;
};

// Offers no setters, so title, icon, entity name and predicate stay as the fill left them. A
// changed smart group needs a new copy.
class VQSmartFilter final : public VQIntermediaryObject {
public:
    static std::shared_ptr<VQSmartFilter> initWithKRSmartGroup(const objectstore::ObjectPtr& group)
    {
        return initWithManagedObject<VQSmartFilter>(group);
    }
    QString className() const override { return QStringLiteral("VQSmartFilter"); }
    QString CoreDataClass() const override { return QStringLiteral("KRSmartGroup"); }
    bool acceptsManagedObject(const objectstore::ManagedObject& object) const override;

    QString title() const { return m_title; }
    QString icon() const { return m_icon; }
    // Belongs with the predicate: both are taken from the group in the same fill, so they describe
    // the same state of it.
    QString groupEntityName() const { return m_groupEntityName; }
    // The smart group's fetch predicate of the day the copy was made (relative days resolved).
    objectstore::PredicatePtr predicateForFetching() const { return m_predicateForFetching; }

protected:
    void _initializeWithPropertiesFromManagedObject(const objectstore::ObjectPtr& object) override;

private:
    QString m_title;
    QString m_icon;
    QString m_groupEntityName;
    // Does not move with the calendar. If a filter meaning today is copied on Monday, the copy
    // still selects Monday's items on Tuesday; make a new copy when the day changes.
    objectstore::PredicatePtr m_predicateForFetching;
};

// Reached directly from a stored account or through VQProject::syncAccount(), which builds it with
// initWithKRSyncAccount.
class VQSyncAccount final : public VQIntermediaryObject {
public:
    static std::shared_ptr<VQSyncAccount> initWithKRSyncAccount(const objectstore::ObjectPtr& account)
    {
        return initWithManagedObject<VQSyncAccount>(account);
    }
    QString className() const override { return QStringLiteral("VQSyncAccount"); }
    QString CoreDataClass() const override { return QStringLiteral("KRSyncAccount"); }
    bool acceptsManagedObject(const objectstore::ManagedObject& object) const override;

    QString title() const { return m_title.get(); }
    void setTitle(const QString& t) { m_title.set(t); }
    // Null when the account has no default calendar, or when its entity does not have that
    // relationship at all.
    CorvaneIDPtr defaultTaskCalendarID() const { return m_defaultTaskCalendarID.get(); }
    void setDefaultTaskCalendarID(const CorvaneIDPtr& id) { m_defaultTaskCalendarID.set(id); }

protected:
    void _initializeWithPropertiesFromManagedObject(const objectstore::ObjectPtr& object) override;

private:
    VQAtomic<QString> m_title;
    // Atomic because the identifier is a pointer: the lock keeps a reader from copying it while a
    // writer replaces it.
    VQAtomic<CorvaneIDPtr> m_defaultTaskCalendarID;
};
