/*
 * Builds the context menus of the calendar filter and carries out their actions, along with drops
 * of items onto a calendar. Work is done on m_clicked, the row the menu was opened for: the menu
 * state is refreshed from it just before showing, and actions on an existing row look the object
 * up again by identifier. Dialogs, sharing and parts of syncing go through replaceable functions
 * in m_services, some of which have defaults and some of which may stay empty. Stored objects are
 * read from and changed in the default store, except that system calendars are deleted through a
 * temporary one.
 */
#include "views/focus/FilterMenus.h"
#include "platform/StaticInit.h"

#include "icalitems/KRMeetingRequest.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"
#include "model/KRModelSupport.h"
#include "model/KRSyncAccount.h"
#include "model/KRSyncAccountCapabilities.h"
#include "model/KRTag.h"
#include "store/KRCalTemporaryCalendarStore.h"
#include "sync/core/SubscribedCalendars.h"
#include "viewobjects/VQCalendarItem.h"
#include "viewobjects/pasteboard/VQItemPasteboard.h"
#include "views/focus/CalendarSharing.h"

#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QSaveFile>
#include <QTimer>

namespace {

QString menuText(const QString& key) { return krmodel::localized(key); }

KRCalCalendarStore* defaultStore() { return KRCalCalendarStore::defaultCalendarStore(); }

// Titles may hold anything; the shared file's name must stay one name inside the temporary folder.
// Long enough for any real title, short of the file system's name limit.
constexpr int kMaxShareNameLength = 120;

// Turns a title into a single path component: "Work/Home" becomes "Work-Home", and control
// characters such as line feeds are dropped.
QString safeFileName(const QString& title)
{
    QString name = title;
    name.replace(QLatin1Char('/'), QLatin1Char('-')).replace(QLatin1Char('\\'), QLatin1Char('-'));
    name.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    // Cutting comes before trimming, so a blank that ends up last because of the cut is removed
    // too.
    name = name.left(kMaxShareNameLength).trimmed();
    // A title of blanks alone ends up empty here, while "." and ".." would name the folder itself
    // or its parent. These cases get the localized fallback name.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = menuText(QStringLiteral("Calendar"));
    return name;
}

} // namespace

// The filter becomes the QObject parent and therefore deletes this object.
KRDCalendarFilterMenus::KRDCalendarFilterMenus(KRDCalendarFilterController& filter, FilterMenuServices services)
    : QObject(&filter), m_filter(filter)
{
    setServices(std::move(services));
    buildMenus();
}

// Replaces the whole set, then fills the gaps, so a function set earlier does not survive a call
// that omits it. Those without a default here, such as editCalendar, editTag and progressOverlay,
// may remain empty and must be tested before each call.
void KRDCalendarFilterMenus::setServices(FilterMenuServices services)
{
    m_services = std::move(services);
    // What the stores and engines can do themselves is the default.
    if (!m_services.isWebServiceSubscription)
        m_services.isWebServiceSubscription = synccore::isWebServiceSubscription;
    if (!m_services.refreshWebServiceSubscription)
        m_services.refreshWebServiceSubscription = [](const std::shared_ptr<KRCalCalendar>& c, std::function<void()> done) {
            synccore::refreshSubscription(synccore::SubscriptionKind::WebService, c, std::move(done));
        };
    if (!m_services.sharingServices)
        m_services.sharingServices = calendarsharing::services;
    // The result can be dropped because calendarsharing::share logs its own failures.
    if (!m_services.share)
        m_services.share = [](const QString& service, const QString& path) { calendarsharing::share(service, path); };
    if (!m_services.confirmDelete)
        m_services.confirmDelete = [](const QString& message, const QString& informative) {
            QMessageBox box(QMessageBox::Warning, message, message);
            box.setInformativeText(informative);
            QAbstractButton* remove = box.addButton(menuText(QStringLiteral("Delete")), QMessageBox::DestructiveRole);
            box.addButton(menuText(QStringLiteral("Cancel")), QMessageBox::RejectRole);
            box.exec();
            // Comparing with the Delete button means that closing the box in some other way counts
            // as a refusal.
            return box.clickedButton() == remove;
        };
    if (!m_services.excludeCalendarFromSync)
        m_services.excludeCalendarFromSync = [](const objectstore::ObjectPtr& account, const QString& uid) {
            // Accounts of other types are passed over silently.
            if (auto google = std::dynamic_pointer_cast<KRSyncAccountGoogleCalendar>(account))
                google->excludeCalendarFromSync(uid);
        };
    if (!m_services.setCalendarForItem) {
        // Resolves both identifiers when called and does nothing if either is gone or of another
        // type. It does not save; acceptDrop saves once after the last item.
        m_services.setCalendarForItem = [](const CorvaneIDPtr& calendarID, const CorvaneIDPtr& itemID) {
            auto* store = defaultStore();
            auto calendar = std::dynamic_pointer_cast<KRCalCalendar>(store->fetchObjectWithID(calendarID));
            auto item = std::dynamic_pointer_cast<KRCoreCalCalendarItemProtocol>(store->fetchObjectWithID(itemID));
            if (calendar && item)
                item->setCalendar(calendar);
        };
    }
}

void KRDCalendarFilterMenus::buildMenus()
{
    // The tag is stored as the action's data, which is how calendarItem and tagItem find an entry
    // whatever its translated title. An entry without a handler, such as the one holding the share
    // submenu, passes a null action.
    const auto add = [this](QMenu& menu, int tag, const QString& title, void (KRDCalendarFilterMenus::*action)()) {
        QAction* a = menu.addAction(menuText(title));
        a->setData(tag);
        if (action)
            connect(a, &QAction::triggered, this, action);
        return a;
    };
    add(m_calendarMenu, Edit, QStringLiteral("Edit Calendar…"), &KRDCalendarFilterMenus::editCalendar);
    QAction* share = add(m_calendarMenu, Share, QStringLiteral("Share Calendar"), nullptr);
    share->setMenu(&m_shareMenu);
    QAction* makeDefault = add(m_calendarMenu, MakeDefault, QStringLiteral("Make Default Calendar"), &KRDCalendarFilterMenus::makeDefaultCalendar);
    // Qt toggles the check mark by itself when the entry is triggered; calendarMenuNeedsUpdate
    // sets it from the row again before the next showing.
    makeDefault->setCheckable(true);
    add(m_calendarMenu, Delete, QStringLiteral("Delete Calendar…"), &KRDCalendarFilterMenus::deleteCalendar);
    m_calendarMenu.addSeparator();
    add(m_calendarMenu, NewCalendar, QStringLiteral("New Calendar…"), &KRDCalendarFilterMenus::newCalendar);
    add(m_calendarMenu, NewSubscription, QStringLiteral("New Calendar Subscription…"), &KRDCalendarFilterMenus::newSubscribedCalendar);
    add(m_calendarMenu, Refresh, QStringLiteral("Refresh Calendar"), &KRDCalendarFilterMenus::refreshCalendar);

    add(m_tagMenu, EditTag, QStringLiteral("Edit Tag…"), &KRDCalendarFilterMenus::editTag);
    add(m_tagMenu, DeleteTag, QStringLiteral("Delete Tag…"), &KRDCalendarFilterMenus::deleteTag);
    m_tagMenu.addSeparator();
    add(m_tagMenu, NewTag, QStringLiteral("New Tag…"), &KRDCalendarFilterMenus::newTag);

    // aboutToShow fires before the menu appears, so the user sees entries that match the row
    // clicked last.
    connect(&m_calendarMenu, &QMenu::aboutToShow, this, [this] { menuNeedsUpdate(&m_calendarMenu); });
    connect(&m_tagMenu, &QMenu::aboutToShow, this, [this] { menuNeedsUpdate(&m_tagMenu); });
}

// The tag menu is used only when tasks are shown without events. With both shown, or neither, the
// calendar menu is returned.
QMenu* KRDCalendarFilterMenus::menuForMode()
{
    return m_filter.showTaskFilter() && !m_filter.showEventFilter() ? &m_tagMenu : &m_calendarMenu;
}

QAction* KRDCalendarFilterMenus::calendarItem(CalendarItemTag tag) const
{
    // Separators have no tag, and their missing data would read as 0, so they are skipped before
    // comparing.
    for (QAction* a : m_calendarMenu.actions())
        if (!a->isSeparator() && a->data().toInt() == tag)
            return a;
    return nullptr;
}

QAction* KRDCalendarFilterMenus::tagItem(TagItemTag tag) const
{
    for (QAction* a : m_tagMenu.actions())
        if (!a->isSeparator() && a->data().toInt() == tag)
            return a;
    return nullptr;
}

// ---- menu updates ----

void KRDCalendarFilterMenus::menuNeedsUpdate(QMenu* menu)
{
    if (menu == &m_calendarMenu)
        calendarMenuNeedsUpdate();
    else if (menu == &m_tagMenu)
        tagMenuNeedsUpdate();
}

void KRDCalendarFilterMenus::calendarMenuNeedsUpdate()
{
    // The submenu is refilled on each showing; without clearing it first, the services would be
    // listed again each time.
    m_shareMenu.clear();
    // With no row clicked, only the two entries that create something make sense. The check mark
    // is cleared too, since it may be left from the previous row.
    if (!m_clicked) {
        for (QAction* a : m_calendarMenu.actions())
            a->setEnabled(a->data().toInt() == NewCalendar || a->data().toInt() == NewSubscription);
        calendarItem(MakeDefault)->setChecked(false);
        return;
    }
    // Undoes what an earlier showing disabled; the lines below then only take entries away.
    for (QAction* a : m_calendarMenu.actions())
        a->setEnabled(true);
    const CalendarLeaf& leaf = *m_clicked;
    // The current default calendar is shown checked, with both this entry and Delete disabled, so
    // another calendar has to be made default before it can be deleted.
    calendarItem(MakeDefault)->setEnabled(!leaf.isDefault && !leaf.preventDeletion && !leaf.preventDefault);
    calendarItem(MakeDefault)->setChecked(leaf.isDefault);
    calendarItem(Delete)->setEnabled(!leaf.isDefault && !leaf.preventDeletion);
    calendarItem(Refresh)->setEnabled(leaf.canBeRefreshed);

    const auto calendar = calendarForLeaf(m_clicked);
    // System calendars and calendars without items cannot be shared. The list of services stays
    // empty for them, which leaves the submenu empty and its entry disabled.
    const bool shareable = calendar && !std::dynamic_pointer_cast<KRCalCalendarEK>(calendar)
                           && !calendar->calendarItems().empty();
    const QStringList services = shareable && m_services.sharingServices ? m_services.sharingServices() : QStringList();
    for (const QString& service : services) {
        QAction* a = m_shareMenu.addAction(service);
        // The service name is captured by value, because the loop variable and the list are gone
        // by the time the entry is chosen.
        connect(a, &QAction::triggered, this, [this, service] { shareCalendar(service); });
    }
    calendarItem(Share)->setEnabled(shareable && !services.isEmpty());
}

void KRDCalendarFilterMenus::tagMenuNeedsUpdate()
{
    for (QAction* a : m_tagMenu.actions())
        a->setEnabled(m_clicked.has_value() || a->data().toInt() == NewTag);
}

// ---- lookups ----

std::shared_ptr<KRCalCalendar> KRDCalendarFilterMenus::calendarForLeaf(const std::optional<CalendarLeaf>& leaf)
{
    // The kind is checked before the lookup, so a tag row or a missing row gives null. Callers
    // must expect null for a valid row too, since the object may have been deleted since the list
    // was built.
    if (!leaf || leaf->objectType != CalendarLeaf::Kind::Calendar || !leaf->corvaneID)
        return nullptr;
    return std::dynamic_pointer_cast<KRCalCalendar>(defaultStore()->fetchObjectWithID(leaf->corvaneID));
}

std::shared_ptr<KRTag> KRDCalendarFilterMenus::tagForLeaf(const std::optional<CalendarLeaf>& leaf)
{
    if (!leaf || leaf->objectType != CalendarLeaf::Kind::Tag || !leaf->corvaneID)
        return nullptr;
    return std::dynamic_pointer_cast<KRTag>(defaultStore()->fetchObjectWithID(leaf->corvaneID));
}

// ---- calendar actions ----

void KRDCalendarFilterMenus::editCalendar()
{
    if (auto calendar = calendarForLeaf(m_clicked); calendar && m_services.editCalendar)
        m_services.editCalendar(calendar);
}

void KRDCalendarFilterMenus::newCalendar()
{
    // Passing null asks the editor for a new calendar, whereas editCalendar calls it only with an
    // existing one.
    if (m_services.editCalendar)
        m_services.editCalendar(nullptr);
}

void KRDCalendarFilterMenus::newSubscribedCalendar()
{
    if (m_services.newSubscribedCalendar)
        m_services.newSubscribedCalendar();
}

void KRDCalendarFilterMenus::makeDefaultCalendar()
{
    auto calendar = calendarForLeaf(m_clicked);
    if (!calendar)
        return;
    defaultStore()->setDefaultEventCalendar(calendar);
    m_filter.updateListToReflectNewDefaultCalendar(m_clicked->corvaneID);
}

void KRDCalendarFilterMenus::deleteCalendar()
{
    // The row asked about, by its identifier: the alert runs the loop, and a refresh or another
    // click may change what m_clicked names before the answer comes.
    const std::optional<CalendarLeaf> asked = m_clicked;
    auto calendar = calendarForLeaf(asked);
    if (!calendar || !m_services.confirmDelete)
        return;
    // The title is put in by plain replacement, not with arg, so a title containing "%1" appears
    // unchanged in the question.
    const QString message = menuText(QStringLiteral("DeleteSpecificCalendar")).replace(QStringLiteral("%@"), calendar->title());
    if (!m_services.confirmDelete(message, menuText(QStringLiteral("DeleteCalendarWarning"))))
        return;
    calendar = calendarForLeaf(asked); // the same calendar, unless it went meanwhile
    if (!calendar)
        return;
    // System calendars take a path of their own and return before the backup and sync steps, which
    // apply only to calendars of the default store.
    if (std::dynamic_pointer_cast<KRCalCalendarEK>(calendar)) {
        auto temporary = KRCalTemporaryCalendarStore::TemporaryStore();
        // The deletion works on the temporary store's own object, looked up by object ID, rather
        // than on the one fetched from the default store.
        auto copy = std::dynamic_pointer_cast<KRCalCalendar>(temporary->objectWithID(calendar->objectID()));
        if (copy && m_services.deleteSystemCalendar)
            m_services.deleteSystemCalendar(copy, temporary.get());
        (void)temporary->saveChanges(); // the store logs its own failures
        // Must follow the save, as the store reference is given up here.
        temporary->invalidateStoreReference();
        return;
    }
    deleteOwnCalendar(calendar);
}

void KRDCalendarFilterMenus::deleteOwnCalendar(const std::shared_ptr<KRCalCalendar>& calendar)
{
    // A full backup first; without one the calendar stays.
    if (KRCalCalendarStore::archiveDatabaseDeletingOriginal(false, false, true).isEmpty()) {
        qCritical().noquote() << QStringLiteral("Calendar \"%1\" not deleted: the backup before deleting failed").arg(calendar->title());
        return;
    }
    auto* store = defaultStore();
    // Each account is detached before the calendar itself is deleted: the exclusion is recorded,
    // the sync records are removed, then the link is cut. Accounts without the ExcludesCalendars
    // capability are left as they are.
    for (const auto& account : calendar->syncAccounts()) {
        if (!KRSyncCapabilities::has(*account, KRSyncCapabilities::ExcludesCalendars))
            continue;
        // The uid has to be read now, because the call below removes the sync record that holds
        // it. A calendar with no record or an empty uid has nothing to exclude.
        if (const auto record = store->syncInfoForItem(calendar, account); record && !record->uid().isEmpty() && m_services.excludeCalendarFromSync)
            m_services.excludeCalendarFromSync(account, record->uid());
        account->removeSyncInfoForCalendarsAndTheirChildren({calendar}, false);
        account->removeObject(calendar, QStringLiteral("calendarsToSync"));
    }
    store->deleteObject(calendar);
    (void)store->saveChanges();
}

// Writes the calendar to a temporary file, hands that to the service and returns its path. An
// empty result means that no complete file was written; a path does not mean the service
// succeeded, since its answer is not looked at.
QString KRDCalendarFilterMenus::shareCalendar(const QString& service)
{
    auto calendar = calendarForLeaf(m_clicked);
    if (!calendar || service.isEmpty())
        return {};
    auto* store = defaultStore();
    // Both requests are given the address of this list, so it must live until the loop below has
    // finished.
    const objectstore::ObjectList calendars{calendar};
    std::vector<std::shared_ptr<KRCalEvent>> events;
    // Exceptions, the changed occurrences of repeating events, need a fetch of their own. If
    // either fetch fails, sharing stops, so that a partial calendar is not passed on as complete.
    for (const auto& request : {store->eventFetchRequestWithEventsInCalendars(&calendars),
                                store->eventExceptionFetchRequestForEventsInCalendars(&calendars)}) {
        objectstore::Error error;
        const auto fetched = store->objectsForFetchRequest(*request, &error);
        if (error.isError()) {
            qWarning().noquote() << QStringLiteral("Sharing \"%1\": %2").arg(calendar->title(), error.message);
            return {};
        }
        for (const auto& o : fetched)
            if (auto e = std::dynamic_pointer_cast<KRCalEvent>(o))
                events.push_back(e);
    }
    if (events.empty())
        return {};
    KRMeetingRequest request;
    // The vector is moved from here and must not be used afterwards.
    request.setEvents(std::move(events));
    request.setExportCalendarName(calendar->title());
    const QString text = request.icsStringForType(3);
    // A private folder of its own (0700) per share, so the feed-given title can neither reach
    // another user's file nor overwrite one.
    QTemporaryDir folder(QDir(QDir::tempPath()).filePath(QStringLiteral("corvane-share-XXXXXX")));
    if (!folder.isValid()) {
        qWarning().noquote() << QStringLiteral("Sharing \"%1\": no private folder: %2").arg(calendar->title(), folder.errorString());
        return {};
    }
    // The file is still needed after this method returns, as its path goes to the service and to
    // the caller; automatic removal would delete it along with the local folder object.
    folder.setAutoRemove(false);
    // The two-argument arg replaces both places in one pass, so a "%2" inside a title stays text.
    // A calendar named "Work" gives "Work.ics".
    const QString path = QDir(folder.path()).filePath(QStringLiteral("%1.%2").arg(safeFileName(calendar->title()), kShareFileExtension));
    QFile file(path);
    // NewOnly refuses an existing file instead of overwriting it. The flush matters because file
    // is still open when the service reads the path: text left in the buffer would be missing from
    // what it sees.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(text.toUtf8()) < 0 || !file.flush()) {
        qWarning().noquote() << QStringLiteral("Sharing \"%1\": could not write %2: %3").arg(calendar->title(), path, file.errorString());
        return {};
    }
    if (m_services.share)
        m_services.share(service, path);
    return path;
}

void KRDCalendarFilterMenus::refreshCalendar()
{
    auto calendar = calendarForLeaf(m_clicked);
    if (!calendar)
        return;
    // Web service and feed subscriptions are refreshed by different engines, and the web service
    // test comes first. A calendar that is neither returns before the overlay is shown, so no
    // overlay is left waiting for a completion.
    const bool web = m_services.isWebServiceSubscription && m_services.isWebServiceSubscription(calendar);
    if (!web && !synccore::isFeedSubscription(calendar))
        return;
    // Shown before the refresh starts, so that even a completion that comes at once finds an
    // overlay to hide. The subscription's address is taken from the calendar's notes.
    if (m_services.progressOverlay)
        m_services.progressOverlay(true, synccore::displayAddress(QUrl(calendar->notes())));
    // A refresh may outlast this object. The guarded pointer becomes null when the object is
    // deleted, and the completion then does nothing.
    QPointer<KRDCalendarFilterMenus> self(this);
    auto done = [self] {
        // The completion may come from the sync queue; the overlay lives on the main thread.
        QMetaObject::invokeMethod(qApp, [self] {
            // Hiding is put off by kOverlayHideDelayMs, so the overlay stays readable after a very
            // quick refresh. The pointer is tested inside the timer, not before, because the
            // object may also go away during the delay.
            QTimer::singleShot(kOverlayHideDelayMs, qApp, [self] {
                if (self && self->m_services.progressOverlay)
                    self->m_services.progressOverlay(false, {});
            });
        });
    };
    if (web) {
        if (m_services.refreshWebServiceSubscription)
            m_services.refreshWebServiceSubscription(calendar, done);
        return;
    }
    synccore::refreshSubscription(synccore::SubscriptionKind::Feed, calendar, done);
}

// ---- tag actions ----

void KRDCalendarFilterMenus::editTag()
{
    if (auto tag = tagForLeaf(m_clicked); tag && m_services.editTag)
        m_services.editTag(tag);
}

void KRDCalendarFilterMenus::newTag()
{
    if (m_services.editTag)
        m_services.editTag(nullptr);
}

void KRDCalendarFilterMenus::deleteTag()
{
    const std::optional<CalendarLeaf> asked = m_clicked; // see deleteCalendar
    auto tag = tagForLeaf(asked);
    if (!tag || !m_services.confirmDelete)
        return;
    const QString message = menuText(QStringLiteral("DeleteSpecificTag")).replace(QStringLiteral("%@"), tag->title());
    if (!m_services.confirmDelete(message, menuText(QStringLiteral("DeleteTagWarning"))))
        return;
    // Fetched again after the question, so a tag that disappeared while the alert was open is not
    // deleted a second time.
    if ((tag = tagForLeaf(asked))) {
        defaultStore()->deleteObject(tag);
        (void)defaultStore()->saveChanges();
    }
}

// ---- drops ----

Qt::DropAction KRDCalendarFilterMenus::validateDrop(const std::optional<CalendarLeaf>& target) const
{
    // A tag row, no row or a deleted calendar gives null here and is refused in the same way as a
    // read-only calendar.
    const auto calendar = calendarForLeaf(target);
    return calendar && !calendar->readOnly() ? Qt::MoveAction : Qt::IgnoreAction;
}

bool KRDCalendarFilterMenus::acceptDrop(const CalendarLeaf& target, const std::vector<CorvaneIDPtr>& items)
{
    // Checked again at the drop itself, so the rule holds even if the calendar changed after the
    // drag was last validated.
    if (validateDrop(target) != Qt::MoveAction)
        return false;
    for (const auto& item : items)
        if (item)
            m_services.setCalendarForItem(target.corvaneID, item);
    (void)defaultStore()->saveChanges();
    // True says that the target took the drop, not that each item moved: null identifiers are
    // skipped, and the default setCalendarForItem ignores items it cannot find.
    return true;
}

// Collects identifiers from two formats, the plain list first and then the pasteboard items. An
// item present in both is returned twice, and acceptDrop then sets the same calendar on it twice.
std::vector<CorvaneIDPtr> KRDCalendarFilterMenus::draggedItems(const QMimeData& data)
{
    std::vector<CorvaneIDPtr> ids;
    // One identifier per line: blank lines are skipped, trimming removes a trailing carriage
    // return, and lines that give no identifier are left out.
    if (data.hasFormat(kCorvaneIDPasteboardType))
        for (const QString& line : QString::fromUtf8(data.data(kCorvaneIDPasteboardType)).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (auto id = CorvaneID::CorvaneIDFromString(line.trimmed()))
                ids.push_back(id);
    for (const auto& item : vqpasteboard::itemsFromMimeData(data))
        if (auto id = item ? item->calendarItemIdentifier() : nullptr)
            ids.push_back(id);
    return ids;
}

// Holds no dot, because shareCalendar puts one between name and extension.
const QString KRDCalendarFilterMenus::kShareFileExtension KR_CONSTANT_LEVEL(0) = QStringLiteral("ics");
