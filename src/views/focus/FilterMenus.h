#pragma once
// What the user can do to calendars and tags from the filter outline: the calendar and tag
// context menus (edit, share, make default, delete, refresh, create) and dropping calendar items
// on a calendar to move them there.
//
// Editors, sheets, sharing and the calendar web service are reached through FilterMenuServices, so
// the menus work before (and without) those windows; what the stores can do is done here.
//
// Thread rules: main thread only.
#include "store/CorvaneID.h"
#include "views/focus/CalendarFilter.h"

#include <QMenu>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class KRCalCalendar;
class KRModelStore;
class KRTag;
class QMimeData;

struct FilterMenuServices {
    // The calendar editor; null edits a new calendar.
    std::function<void(const std::shared_ptr<KRCalCalendar>&)> editCalendar;
    std::function<void()> newSubscribedCalendar;
    // The tag editor; null edits a new tag.
    std::function<void(const std::shared_ptr<KRTag>&)> editTag;
    // The delete alert: true when the user chose "Delete" (a warning box by default).
    std::function<bool(const QString& message, const QString& informative)> confirmDelete;
    // Names of the services able to share one calendar file, and the sharing itself (by default
    // calendarsharing's: a copy saved where the user says, or an e-mail through the desktop portal).
    std::function<QStringList()> sharingServices;
    std::function<void(const QString& service, const QString& filePath)> share;
    // The calendar web service's subscriptions and their refresh (its engine by default).
    std::function<bool(const std::shared_ptr<KRCalCalendar>&)> isWebServiceSubscription;
    std::function<void(const std::shared_ptr<KRCalCalendar>&, std::function<void()> completion)> refreshWebServiceSubscription;
    // Removes a system calendar through the bridge, with the temporary store holding its copy.
    std::function<void(const std::shared_ptr<KRCalCalendar>&, KRModelStore*)> deleteSystemCalendar;
    // Stops a web-service account from syncing the calendar with this uid (it stays excluded; the
    // account's own exclusion by default).
    std::function<void(const objectstore::ObjectPtr& account, const QString& uid)> excludeCalendarFromSync;
    // Moves an item to a calendar (own or system); the default sets the calendar of own items.
    std::function<void(const CorvaneIDPtr& calendar, const CorvaneIDPtr& item)> setCalendarForItem;
    // Shows and hides the "Fetching…" overlay while a subscription refreshes.
    std::function<void(bool shown, const QString& details)> progressOverlay;
};

class KRDCalendarFilterMenus final : public QObject {
    Q_OBJECT
public:
    enum CalendarItemTag { Edit = 0, Share = 1, MakeDefault = 2, Delete = 3, NewCalendar = 4, NewSubscription = 5, Refresh = 6 };
    enum TagItemTag { EditTag = 0, DeleteTag = 1, NewTag = 4 };
    static const QString kShareFileExtension;
    static constexpr int kOverlayHideDelayMs = 1000;

    explicit KRDCalendarFilterMenus(KRDCalendarFilterController& filter, FilterMenuServices services = {});
    // The host (the popover, a calendar view) hands over its editors, alerts and sharing.
    void setServices(FilterMenuServices services);
    const FilterMenuServices& services() const { return m_services; }

    QMenu* calendarContextMenu() { return &m_calendarMenu; }
    QMenu* tagContextMenu() { return &m_tagMenu; }
    // The menu of the filter's mode (tag mode: tags; otherwise calendars).
    QMenu* menuForMode();
    QAction* calendarItem(CalendarItemTag tag) const;
    QAction* tagItem(TagItemTag tag) const;

    // The clicked row: an entry, or none for empty space and group headers.
    void setClickedLeaf(std::optional<CalendarLeaf> leaf) { m_clicked = std::move(leaf); }
    // Brings the menu's items up to date for the clicked row.
    void menuNeedsUpdate(QMenu* menu);

    // The actions, on the clicked row.
    void editCalendar();
    void newCalendar();
    void newSubscribedCalendar();
    void makeDefaultCalendar();
    void deleteCalendar();
    // Writes the calendar's events as one "<title>.ics" file and hands it to the service;
    // returns the file path, empty when nothing was shared.
    QString shareCalendar(const QString& service);
    void refreshCalendar();
    void editTag();
    void newTag();
    void deleteTag();

    // Drops: a move only onto an entry of a writable calendar.
    Qt::DropAction validateDrop(const std::optional<CalendarLeaf>& target) const;
    bool acceptDrop(const CalendarLeaf& target, const std::vector<CorvaneIDPtr>& items);
    // The dragged items of a drag's data: identifiers and item copies.
    static std::vector<CorvaneIDPtr> draggedItems(const QMimeData& data);

    // Lookups of the stored objects of an entry (null for none).
    static std::shared_ptr<KRCalCalendar> calendarForLeaf(const std::optional<CalendarLeaf>& leaf);
    static std::shared_ptr<KRTag> tagForLeaf(const std::optional<CalendarLeaf>& leaf);

private:
    void buildMenus();
    void calendarMenuNeedsUpdate();
    void tagMenuNeedsUpdate();
    void deleteOwnCalendar(const std::shared_ptr<KRCalCalendar>& calendar);

    KRDCalendarFilterController& m_filter;
    FilterMenuServices m_services;
    QMenu m_calendarMenu, m_tagMenu;
    QMenu m_shareMenu;
    std::optional<CalendarLeaf> m_clicked;
};
