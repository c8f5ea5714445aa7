/*
 * Puts the versioned store model together from the entity classes and keeps a default sort order
 * per class name. model() builds it once through buildModel and ends the process if the definition
 * fails, whereas buildModel hands the error to its caller. The sort orders are separate state
 * behind their own mutex, which KRModelStore reads when it makes a request.
 */
#include "model/KRModel.h"
#include "platform/StaticInit.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalAttachmentInfo.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalNote.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRCalTask.h"
#include "model/KRContext.h"
#include "model/KRDerivedColumns.h"
#include "model/KRLocation.h"
#include "model/KRProject.h"
#include "model/KRSmartGroup.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "model/KRUserMessage.h"
#include "model/NotesContainer.h"

#include <QHash>
#include <QtDebug>

#include <mutex>

using namespace objectstore;

namespace KRModel {

// Relationships name their destination by string, as KRLocation does with "KRContext", so the
// definition can be completed only in the final build, after every class has added its entities.
std::shared_ptr<const ManagedObjectModel> buildModel(Error* error)
{
    // The version is part of the model's name: "krdataCS 2" for version 2.
    ModelBuilder b(kModelVersion, kModelName + QStringLiteral(" %1").arg(kModelVersion));
    b.migrationStep({1, 2, &KRCalRecurrenceRule::migrateEndsIntoStoredFields});
    b.derivedColumns(&krmodel::derivedCell);
    // Calendars and their items.
    KRCalCalendar::defineEntities(b);
    KRCalEvent::defineEntities(b);
    KRCalTask::defineEntities(b);
    KRProject::defineEntities(b);
    KRCalNote::defineEntities(b);
    NotesContainer::defineEntities(b);
    ExtraDictionaryContainer::defineEntities(b);
    KRCalAttachmentInfo::defineEntities(b);
    // Labels, places and filters.
    KRTag::defineEntities(b);
    KRContext::defineEntities(b);
    KRLocation::defineEntities(b);
    KRSmartGroup::defineEntities(b);
    // Alarms, rules and people.
    KRCalAlarm::defineEntities(b);
    KRAlarmNotification::defineEntities(b);
    KRCalRecurrenceRule::defineEntities(b);
    KRCalNthWeekDay::defineEntities(b);
    KRCalAttendee::defineEntities(b);
    // Sync bookkeeping and messages.
    KRSyncAccount::defineEntities(b);
    KRAbstractSyncInfo::defineEntities(b);
    KRDeletedItem::defineEntities(b);
    KRUserMessage::defineEntities(b);
    return b.build(error);
}

std::shared_ptr<const ManagedObjectModel> model()
{
    static std::shared_ptr<const ManagedObjectModel> m;
    static std::once_flag once;
    // Threads arriving during the first build wait for it. A failed build ends the process, so no
    // caller receives null.
    std::call_once(once, [] {
        Error error;
        m = buildModel(&error);
        if (!m)
            qFatal("The store model does not hold together: %s", qPrintable(error.description()));
    });
    return m;
}

namespace {
struct SortTable {
    std::mutex mutex;
    QHash<QString, std::vector<SortDescriptor>> table;
};
// Created at first use, so the table also exists for callers running during static initialisation.
SortTable& sorts()
{
    static SortTable t;
    return t;
}
} // namespace

// Returns a copy made under the lock, which a later change of the table can't affect.
std::vector<SortDescriptor> defaultSortDescriptors(const QString& className)
{
    auto& t = sorts();
    std::lock_guard lock(t.mutex);
    return t.table.value(className);
}

// Replaces the order set earlier for the class.
void setDefaultSortDescriptors(const QString& className, std::vector<SortDescriptor> descriptors)
{
    auto& t = sorts();
    std::lock_guard lock(t.mutex);
    t.table.insert(className, std::move(descriptors));
}

} // namespace KRModel

namespace KRModel {
const QString kModelName KR_CONSTANT_LEVEL(0) = QStringLiteral("krdataCS");
} // namespace KRModel
