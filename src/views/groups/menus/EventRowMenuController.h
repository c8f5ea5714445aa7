#pragma once
// The context menu of selected events: move to another calendar, delete (read-only check and the
// span question for repeating events), convert to a task, make a template, duplicate, copy and
// paste. Hosts hand it event rows (the day list) or event view objects (calendar views) and route
// their own Delete and Duplicate here.
//
// Each command looks the events up again by identifier; a system event comes from a temporary
// store, and its change is saved there. The delete's questions are modal, so a delete is over
// when deleteEventItems returns.
//
// Thread rules: main thread only (menus, the default store).
#include "views/focus/EventRow.h"
#include "views/groups/menus/RowMenuSupport.h"

#include <functional>
#include <optional>

class EventRowMenuController;
class KRCalEvent;
class VQCalendarItem;

class EventRowMenuControllerDelegate {
public:
    virtual ~EventRowMenuControllerDelegate() = default;
    virtual QWidget* delegateWindow() = 0;
    virtual void paste() {}
    // The identifiers of the events deleted and the span used (0 this, 1 future, 2 all).
    virtual void eventRowMenuControllerDidDeleteEvents(EventRowMenuController&, const QList<CorvaneIDPtr>&, int) {}
};

class EventRowMenuController : public rowmenus::RowMenuController {
    Q_OBJECT
public:
    static constexpr qint64 kCalendarTag = 100;

    explicit EventRowMenuController(QObject* parent = nullptr);

    void setEventRows(EventRowList rows);
    void setEventItems(std::vector<std::shared_ptr<VQCalendarItem>> items);
    void setDelegate(EventRowMenuControllerDelegate* delegate) { m_delegate = delegate; }

    bool validateMenuItem(QAction* item);
    // Builds the calendar submenu for a single event and validates every item.
    void menuNeedsUpdate() override;
    void calendarSelected(const CorvaneIDPtr& calendar);

    // Checks, asks and deletes. Nothing when a read-only event or Cancel stopped it; else the
    // identifiers of the events deleted (empty for an empty selection).
    std::optional<QList<CorvaneIDPtr>> deleteEventItems();
    bool deleteItems() override { return deleteEventItems().has_value(); }
    void convertToTask();
    void makeTemplate();
    void duplicate() override { duplicateAndApplyAction({}); }
    void duplicateAndApplyAction(const std::function<void(KRCalEvent&)>& block);

    // The spans a delete may offer for the event: none for a single event.
    static std::vector<int> spanOptionsForEvent(const KRCalEvent& event);
    // The chosen span as far as the event allows it.
    static int spanForEvent(const KRCalEvent& event, int chosen);

private:
    std::optional<QList<CorvaneIDPtr>> rowIDs() const override;
    std::optional<QVariantMap> dictionaryForObject(const objectstore::ObjectPtr& object) const override;
    void pasteToHost() override;
    void dispatch(QAction* item) override;

    EventRowMenuControllerDelegate* m_delegate = nullptr;
    std::optional<EventRowList> m_eventRows;
};
