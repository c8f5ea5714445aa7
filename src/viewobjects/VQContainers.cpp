/*
 * Fills copies of calendars, projects, contexts, tags, smart filters and sync accounts from stored
 * objects, and for calendars and projects also from a KRSystemCalendar value. An accepts method
 * reports whether a source is of the right kind, and the fill method tests the kind again and
 * leaves the copy as it was on a mismatch. Where a copy is built by hand here, the identity is set
 * first, then _commonInit runs, then the values go in. A project's sync account is not part of the
 * fill: it is loaded on the first request through the relationship fault.
 */
#include "viewobjects/VQContainers.h"
#include "platform/StaticInit.h"

#include "viewobjects/VQSystemLookup.h"

#include "model/KRCalCalendar.h"
#include "model/KRCalEventBusinessLogic.h"
#include "model/KRContext.h"
#include "model/KRProject.h"
#include "model/KRSmartGroup.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "platform/strings/LocalizedStrings.h"
#include "systemcalendar/EventKitController.h"

#include "common/logging/KRLog.h"

using objectstore::ManagedObject;
using objectstore::ObjectPtr;

namespace {
// A null object gives a null result just like an object of another kind, so one test at the caller
// covers both. The pointer does not own the object, which the caller's ObjectPtr must keep alive.
template <class T> const T* asKind(const ObjectPtr& object) { return dynamic_cast<const T*>(object.get()); }
} // namespace

// ---- VQCalendar ----

VQCalendar::VQCalendar() : m_businessLogic(std::make_unique<KRCalCalendarBusinessLogic>()) {}
VQCalendar::~VQCalendar() = default;

bool VQCalendar::acceptsManagedObject(const ManagedObject& object) const { return dynamic_cast<const KRCalCalendar*>(&object); }

bool VQCalendar::acceptsSystemObject(const VQSystemObject& object) const { return vqobjects::systemValue<KRSystemCalendar>(object); }

// Replaces the business logic made in the constructor with a new one tied to this copy's external
// identifier source. A reference taken from businessLogic() before this call is dangling
// afterwards.
void VQCalendar::_commonInit()
{
    VQIntermediaryObject::_commonInit();
    m_businessLogic = std::make_unique<KRCalCalendarBusinessLogic>();
    m_businessLogic->setRepresentedCopy(externalIdentifierSource());
}

void VQCalendar::_initializeWithPropertiesFromManagedObject(const ObjectPtr& object)
{
    auto* calendar = asKind<KRCalCalendar>(object);
    if (!calendar)
        return;
    setTitle(calendar->title());
    setIcon(calendar->icon());
    setColor(calendar->color());
    setReadOnly(calendar->readOnly());
    setTimeZone(calendar->timeZone());
    setType(calendar->type());
    // Calendars of the EventKit kind are first filled like any other stored calendar, then marked
    // and given their external identifier. For other calendars both values stay untouched.
    if (auto* ek = asKind<KRCalCalendarEK>(object)) {
        setIsEventKitObject(true);
        setExternalIdentifier(ek->externalIdentifier());
    }
}

std::shared_ptr<VQCalendar> VQCalendar::duplicate() const
{
    auto copy = std::make_shared<VQCalendar>();
    // The identity goes in before _commonInit, the same order as in initWithKRProject. The new
    // copy gets its own business logic there instead of sharing this one's, so either copy can be
    // destroyed first.
    copy->setCorvaneID(corvaneID());
    copy->_commonInit();
    copy->setTitle(title());
    copy->setIcon(icon());
    copy->setColor(color());
    copy->setReadOnly(readOnly());
    copy->setTimeZone(timeZone());
    copy->setType(type());
    copy->setIsEventKitObject(isEventKitObject());
    copy->setExternalIdentifier(externalIdentifier());
    copy->setWasInitializedDirectlyFromEKObject(wasInitializedDirectlyFromEKObject());
    return copy;
}

void VQCalendar::_initializeWithPropertiesFromEKObject(const VQSystemObject& object)
{
    const KRSystemCalendar* calendar = vqobjects::systemValue<KRSystemCalendar>(object);
    if (!calendar)
        return;
    // With no EventKit controller in existence the identity is null; exists() is asked first, and
    // the default controller is used only when it answers yes.
    setCorvaneID(systemcalendar::EventKitController::exists()
                     ? systemcalendar::EventKitController::defaultController().corvaneIDForEKCalendarExternalIdentifier(
                           calendar->calendarIdentifier)
                     : nullptr);
    setExternalIdentifier(calendar->calendarIdentifier);
    setTitle(calendar->title);
    // The lookup is given nothing but the key, so the business logic has to know the calendar from
    // what _commonInit handed it. An empty answer leaves the present icon alone.
    const QString icon = m_businessLogic->extraDictionaryValueForKey(QStringLiteral("iconString")).toString();
    if (!icon.isEmpty())
        setIcon(icon);
    setColor(m_businessLogic->colorFromEKCalendar(calendar->color));
    // The sense is inverted: the system tells whether changes are allowed, the copy tells whether
    // they are forbidden.
    setReadOnly(!calendar->allowsContentModifications);
}

// ---- VQProject ----

std::shared_ptr<VQProject> VQProject::initWithKRProject(const ObjectPtr& project, const ObjectPtr& calendar)
{
    // The result is never null. A null or wrong object is logged and gives a copy without
    // identity, on which _commonInit has not run, so callers that must tell the difference have to
    // look at the contents.
    auto copy = std::make_shared<VQProject>();
    if (!asKind<KRProject>(project)) {
        KR_LOG_ERROR(QStringLiteral("Wrong object type [%1] passed to %2")
                         .arg(project ? project->entityName() : QStringLiteral("(null)"), QStringLiteral("initWithKRProject:onCalendar:")));
        return copy;
    }
    // The calendar takes part in the identity, so one project can have different identities on
    // different calendars.
    copy->setCorvaneID(CorvaneID::CorvaneIDFromProject(project, calendar));
    copy->_commonInit();
    copy->_initializeWithPropertiesFromManagedObject(project);
    return copy;
}

bool VQProject::acceptsManagedObject(const ManagedObject& object) const { return dynamic_cast<const KRProject*>(&object); }

bool VQProject::acceptsSystemObject(const VQSystemObject& object) const { return vqobjects::systemValue<KRSystemCalendar>(object); }

VQPtr<VQSyncAccount> VQProject::syncAccount() const
{
    // Loads the relationships on demand; reading m_syncAccount without this could give null for a
    // project that does have an account.
    _fireRelationshipFaultIfNecessary();
    return m_syncAccount;
}

void VQProject::_initializeWithPropertiesFromManagedObject(const ObjectPtr& object)
{
    auto* project = asKind<KRProject>(object);
    if (!project)
        return;
    setTitle(project->title());
    setColor(project->itemColor());
    setType(project->type());
    setAutomaticallyCompleteProjectWithLastTask(project->automaticallyCompleteProjectWithLastTask());
    // Set in both directions, so a project of any other kind is explicitly marked as not from
    // EventKit.
    setIsEventKitObject(asKind<KRProjectEK>(object) != nullptr);
}

void VQProject::_initializeWithPropertiesFromEKObject(const VQSystemObject& object)
{
    const KRSystemCalendar* list = vqobjects::systemValue<KRSystemCalendar>(object);
    if (!list)
        return;
    // A system list without a title shows the localized default reminder text instead of an empty
    // name.
    setTitle(list->title.isEmpty() ? platform::strings::localizedString(kDefaultReminderKey, kCorvaneCommonTable) : list->title);
    // Black is what the system gives a list without a colour of its own.
    const bool black = list->color.isValid() && list->color.rgb() == QColor(Qt::black).rgb();
    // The comparison uses rgb(), which leaves out alpha, so a half transparent black counts as
    // black too and becomes an invalid colour, meaning none. Any other colour passes unchanged.
    setColor(black ? QColor() : list->color);
}

void VQProject::_doFireRelationshipFaultWithStore(KRCalCalendarStore* store, const ObjectPtr& object)
{
    if (auto* project = asKind<KRProject>(object)) {
        // Only the first account is copied; a project without one gets null. The member is
        // assigned directly because the syncAccount() getter would ask for this same load again.
        const auto accounts = project->objectsForKey<KRSyncAccount>(QStringLiteral("syncAccounts"));
        m_syncAccount = accounts.empty() ? nullptr : VQSyncAccount::initWithKRSyncAccount(accounts.front());
    }
    VQIntermediaryObject::_doFireRelationshipFaultWithStore(store, object);
}

// ---- VQContext, VQTag, VQSmartFilter, VQSyncAccount ----

bool VQContext::acceptsManagedObject(const ManagedObject& object) const { return dynamic_cast<const KRContext*>(&object); }

void VQContext::_initializeWithPropertiesFromManagedObject(const ObjectPtr& object)
{
    if (auto* context = asKind<KRContext>(object)) {
        m_title = context->title();
        m_icon = context->icon();
    }
}

bool VQTag::acceptsManagedObject(const ManagedObject& object) const { return dynamic_cast<const KRTag*>(&object); }

void VQTag::_initializeWithPropertiesFromManagedObject(const ObjectPtr& object)
{
    if (auto* tag = asKind<KRTag>(object)) {
        setTitle(tag->title());
        setIcon(tag->icon());
        setColor(tag->color());
    }
}

bool VQSmartFilter::acceptsManagedObject(const ManagedObject& object) const { return dynamic_cast<const KRSmartGroup*>(&object); }

void VQSmartFilter::_initializeWithPropertiesFromManagedObject(const ObjectPtr& object)
{
    // Uses a shared pointer where the other fills use asKind, which yields a pointer to const. The
    // group is thereby also held for the length of the method.
    auto group = std::dynamic_pointer_cast<KRSmartGroup>(object);
    if (!group)
        return;
    m_title = group->title();
    m_icon = group->icon();
    m_groupEntityName = group->groupEntityName();
    m_predicateForFetching = group->predicateForFetching();
}

bool VQSyncAccount::acceptsManagedObject(const ManagedObject& object) const { return dynamic_cast<const KRSyncAccount*>(&object); }

void VQSyncAccount::_initializeWithPropertiesFromManagedObject(const ObjectPtr& object)
{
    auto* account = asKind<KRSyncAccount>(object);
    if (!account)
        return;
    setTitle(account->title());
    ObjectPtr calendar;
    // The entity is asked whether it has this relationship before the key is read, so an account
    // whose entity lacks it ends with a null identifier, the same as one with no default calendar.
    if (account->entity().relationship(QStringLiteral("defaultTaskCalendar")))
        calendar = account->objectForKey<ManagedObject>(QStringLiteral("defaultTaskCalendar"));
    // Keeps the identity alone, not a copy of the calendar; whoever needs the calendar looks it up
    // by this identifier.
    setDefaultTaskCalendarID(calendar ? CorvaneID::CorvaneIDFromObject(calendar) : nullptr);
}

// A const at namespace scope is local to its file unless declared extern first, so the extern
// declarations in the header must stay visible here for other files to link to these two.
const QString kCorvaneCommonTable KR_CONSTANT_LEVEL(0) = QStringLiteral("CorvaneCommon");
const QString kDefaultReminderKey KR_CONSTANT_LEVEL(0) = QStringLiteral("Default Reminder");
