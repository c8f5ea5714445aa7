#pragma once
// The "Today" tab of a sidebar: a today/tomorrow switch over the day list (narrow layout, the
// sidebar's section list). Midnight moves the list to the new today or tomorrow.
//
// Also the navigation stack of the today views, which saves an item editor's changes when the
// editor is popped, unless the user escaped or the editor chose to discard them.
//
// Thread rules: main thread only.
#include "common/widgets/NavigationController.h"
#include "common/widgets/ViewController.h"
#include "platform/notifications/NotificationCenter.h"

#include <QPointer>

class KRDCalendarFocusDayItemsController;
class QButtonGroup;
#include <QLabel>

class TodaySidebarViewController final : public QTViewController {
    Q_OBJECT
public:
    static constexpr int kTag = 2;
    enum Segment { SegmentToday = 0, SegmentTomorrow = 1 };

    // Ready to use: the list shows today.
    explicit TodaySidebarViewController(QObject* parent = nullptr);
    ~TodaySidebarViewController() override;

    // Tab-bar item.
    int tag() const { return kTag; }
    QString icon() const { return QStringLiteral("sidebar_today"); }
    QString tooltip() const { return tr("Show the Today Sidebar"); }

    KRDCalendarFocusDayItemsController* focusDayItemsController() const { return m_list; }
    int selectedSegment() const;
    void setSelectedSegment(int segment);
    void takeDayFromSegmentedControl();
    void calendarDayChangedNotification();

protected:
    QWidget* loadView() override;

private:
    KRDCalendarFocusDayItemsController* m_list;
    QButtonGroup* m_segments = nullptr;
    platform::NotificationCenter::Token m_dayObserver = 0;
};

class TodayNavigationController final : public QTNavigationController {
    Q_OBJECT
public:
    explicit TodayNavigationController(QObject* parent = nullptr);
    ~TodayNavigationController() override;
    void setTitleLabel(QLabel* label) { m_titleLabel = label; }
    void updateWindowTitleWithViewController(QTViewController* controller) override;
    void removeViewController(QTViewController* controller) override;

private:
    QPointer<QLabel> m_titleLabel;
};
