/*
 * Builds a context menu on demand from a builder looked up by name, and carries calendar items
 * between the clipboard and the store. Copying starts either from ready-made items or from row
 * identifiers that are first looked up in the store, and both end in mime data from vqpasteboard.
 * Pasting runs the other way: the mime data yields identifiers, the store resolves them to live
 * objects, and a newly inserted object is filled from each source and then moved to the chosen
 * time. The builder registry is shared by all controllers and is reached only under its mutex.
 */
#include "viewobjects/menus/VQMenuController.h"

#include "common/colors/KRColor.h"
#include "common/date/DateFunctions.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "model/KRCalEvent.h"
#include "model/KRCalNote.h"
#include "model/KRCalTask.h"
#include "store/KRCalCalendarStore.h"
#include "viewobjects/VQCalendarItem.h"
#include "viewobjects/pasteboard/VQItemPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>

#include <map>
#include <mutex>
#include <set>

namespace {

std::mutex g_buildersMutex;
// The map is made on the first call, so a file may register its menu during static initialisation,
// whatever order the files are initialised in.
std::map<QString, VQMenuController::MenuBuilder>& builders() // guarded by g_buildersMutex
{
    static std::map<QString, VQMenuController::MenuBuilder> all;
    return all;
}

QClipboard* clipboard() { return QGuiApplication::clipboard(); }

// The object class an item names, checked against the kind a menu asks for.
bool itemIsOfKind(const VQCalendarItem& item, VQMenuController::PasteKind kind)
{
    if (kind == VQMenuController::PasteKind::Any)
        return true;
    // The kind is tested on a prototype made by the class's factory, so subclasses count too. An
    // item without a class name has no factory; its prototype stays null, both casts give null,
    // and it is of neither kind.
    const QString className = item.calendarItemClass();
    const auto factory = className.isEmpty() ? objectstore::ObjectFactory() : objectstore::ClassRegistry::factory(className);
    const objectstore::ObjectPtr prototype = factory ? factory() : nullptr;
    return kind == VQMenuController::PasteKind::Event ? dynamic_cast<const KRCalEvent*>(prototype.get()) != nullptr
                                                      : dynamic_cast<const KRCalTask*>(prototype.get()) != nullptr;
}

// Inserts a copy of the source, of the system event class when the source is one. Without a time
// the copied times stay as they are.
void pasteEvent(const KRCalEvent& source, KRCalCalendarStore& store, platform::TimeValue t)
{
    const bool system = dynamic_cast<const KRCalEventEK*>(&source) != nullptr;
    auto copy = std::dynamic_pointer_cast<KRCalEvent>(store.insertNewObjectOfType(system ? QStringLiteral("KRCalEventEK") : QStringLiteral("KRCalEvent")));
    if (!copy)
        return;
    copy->copyEventDataFromEvent(source);
    if (platform::isNoDate(t))
        return;
    // Taken before the start moves, so the length is that of the source. An event from 9:30 to
    // 11:00 pasted on a Friday starts on Friday at 9:30, whatever time of day t has, and ends an
    // hour and a half later.
    const double duration = copy->duration();
    const platform::TimeValue start = timeCombiningDateAndTimeOfDay(defaultTimeZone(), t, copy->startTime());
    copy->setStartTime(start);
    copy->setEndTime(start + duration);
}

// The due time leads when there is one, or when the task has no dates at all; only a task with a
// start and no due time is moved by its start.
void pasteTask(const KRCalTask& source, KRCalCalendarStore& store, platform::TimeValue t)
{
    auto copy = store.insertNewObjectOfType<KRCalTask>();
    if (!copy)
        return;
    copy->copyTaskDataFromTask(source);
    const double duration = copy->duration();
    const bool hasDue = !platform::isNoDate(source.dueTime());
    const bool hasStart = !platform::isNoDate(source.startTime());
    const bool timed = !platform::isNoDate(t);
    // A task without dates gets t as its due time. One due at 15:00 with a duration of two hours,
    // pasted on a Friday, becomes due on Friday at 15:00 and starts at 13:00. The start is worked
    // out from the due time, so the due time has to be set first.
    if (hasDue || !hasStart) {
        if (timed)
            copy->setDueTime(source.dueDateIncludesTime() && hasDue ? timeCombiningDateAndTimeOfDay(defaultTimeZone(), t, copy->dueTime()) : t);
        if (hasStart)
            copy->setStartTime(copy->dueTime() - duration);
    } else if (timed) {
        copy->setStartTime(source.startDateIncludesTime() ? timeCombiningDateAndTimeOfDay(defaultTimeZone(), t, copy->startTime()) : t);
    }
}

} // namespace

// A second registration under the same name replaces the first; menus already built stay as they
// are.
void VQMenuController::registerMenu(const QString& nibName, MenuBuilder builder)
{
    std::lock_guard lock(g_buildersMutex);
    builders()[nibName] = std::move(builder);
}

VQMenuController::VQMenuController(QString nibName, QObject* parent) : QObject(parent), m_nibName(std::move(nibName)) {}

// The controller owns its menu, also one given to setMenu. The QPointer is null if something else
// has deleted the menu before, and then this does nothing.
VQMenuController::~VQMenuController() { delete m_menu; }

QMenu* VQMenuController::menu()
{
    // A name set after loading has no effect here as long as the loaded menu exists.
    if (m_menu)
        return m_menu;
    // The builder is copied out and run after the lock is released: it is foreign code and may
    // call registerMenu, which would deadlock on the non-recursive mutex.
    MenuBuilder builder;
    {
        std::lock_guard lock(g_buildersMutex);
        if (const auto it = builders().find(m_nibName); it != builders().end())
            builder = it->second;
    }
    if (!builder)
        builder = builtInMenu(m_nibName);
    if (builder)
        m_menu = builder(*this);
    else
        KR_LOG_WARN(QStringLiteral("No menu form named \"%1\"").arg(m_nibName));
    // Called even when no builder was found, so an override has to cope with a missing menu.
    menuDidLoad();
    return m_menu;
}

// Takes ownership of the menu and deletes the previous one, except when both are the same object,
// which would otherwise be kept as a dangling pointer. Null drops the menu, and the next call of
// menu() loads it anew.
void VQMenuController::setMenu(QMenu* menu)
{
    if (m_menu != menu)
        delete m_menu;
    m_menu = menu;
}

void VQMenuController::copyVQItems(const QList<std::shared_ptr<VQCalendarItem>>& items)
{
    // Cleared first, so an empty list leaves nothing old to paste. The clipboard takes ownership
    // of the mime data set below.
    clipboard()->clear();
    if (!items.isEmpty())
        clipboard()->setMimeData(vqpasteboard::mimeDataForItems(items));
}

void VQMenuController::copyItemRows(const QList<CorvaneIDPtr>& rows)
{
    clipboard()->clear();
    if (rows.isEmpty())
        return;
    // Read once for all rows; an invalid colour is passed on as none.
    const KRColor overdue = expanded::colorWithArray(KRDefaultKeys::sharedGroupDefaults().arrayForKey(KRDefaultKeys::KRColorTaskOverdue));
    const std::optional<QColor> overdueColor = overdue.isValid() ? std::optional(overdue.toQColor()) : std::nullopt;
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    if (!store)
        return;
    QList<std::shared_ptr<VQCalendarItem>> items;
    for (const CorvaneIDPtr& id : rows) {
        // The block fills the local list by reference, so it must have run by the time this call
        // returns.
        store->fetchObjectWithIDAndPerformBlock(id, [&](const objectstore::ObjectPtr& object, KRCalCalendarStore*) {
            std::optional<QVariantMap> dictionary;
            if (dynamic_cast<const KRCalEvent*>(object.get()))
                dictionary = VQItemDictionaryForEvent(object);
            else if (dynamic_cast<const KRCalTask*>(object.get()))
                dictionary = VQItemDictionaryForTask(object, overdueColor);
            if (dictionary)
                items.append(VQCalendarItem::initWithItemDictionary(*dictionary));
        });
    }
    if (!items.isEmpty())
        clipboard()->setMimeData(vqpasteboard::mimeDataForItems(items));
}

bool VQMenuController::canPasteType(PasteKind kind)
{
    const QMimeData* data = clipboard()->mimeData();
    if (!data || !vqpasteboard::canPaste(*data))
        return false;
    // Any is answered from the offered format alone, without parsing the archive. The other kinds
    // parse it and need just one matching item.
    if (kind == PasteKind::Any)
        return true;
    for (const auto& item : vqpasteboard::itemsFromMimeData(*data))
        if (itemIsOfKind(*item, kind))
            return true;
    return false;
}

void VQMenuController::pasteVQItemsWithSelectedTime(platform::TimeValue t)
{
    const QMimeData* data = clipboard()->mimeData();
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    if (!data || !vqpasteboard::canPaste(*data) || !store)
        return;
    // Each identifier once, whatever its order or repetitions on the clipboard.
    QList<CorvaneIDPtr> ids;
    std::set<QString> seen;
    // Repeats are found by the text form of the identifier, and the first occurrence keeps its
    // place: A, B, A gives A, B.
    for (const auto& item : vqpasteboard::itemsFromMimeData(*data))
        if (const auto id = item->corvaneID(); id && seen.insert(id->stringValue()).second)
            ids.append(id);
    store->fetchObjectsWithIDsAndPerformBlock(ids, [&](const objectstore::ObjectPtr& object, KRCalCalendarStore* owner, bool*) {
        // The copy goes into the store that delivered the object, which need not be the default
        // one.
        KRCalCalendarStore& target = owner ? *owner : *store;
        if (const auto* event = dynamic_cast<const KRCalEvent*>(object.get())) {
            pasteEvent(*event, target, t);
        } else if (const auto* task = dynamic_cast<const KRCalTask*>(object.get())) {
            pasteTask(*task, target, t);
        } else {
            KR_LOG_WARN(QStringLiteral("Tried to paste unknown object type: %1").arg(object ? object->entityName() : QStringLiteral("(nil)")));
            return;
        }
        if (const auto error = target.saveChanges())
            KR_LOG_ERROR(QStringLiteral("Saving the pasted items failed: %1").arg(error.description()));
    });
}
