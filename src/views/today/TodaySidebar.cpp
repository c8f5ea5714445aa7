/*
 * Shows a today/tomorrow switch over the focus day list and keeps the list on the chosen day as
 * the date changes. A click on a segment, a call to setSelectedSegment and the day-change
 * notification end in the same step, which reads the checked segment and jumps the list to a day
 * counted from the current time. The navigation stack copies the shown controller's title to the
 * window and a label, and saves an item editor before it leaves the stack.
 */
#include "views/today/TodaySidebar.h"

#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "platform/time/Clock.h"
#include "views/calendar/BaseCalendarViewController.h"
#include "views/calendar/ItemEditorHook.h"
#include "views/today/FocusDayList.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TodaySidebarViewController::TodaySidebarViewController(QObject* parent) : QTViewController(parent)
{
    setTitle(tr("Today"));
    m_list = new KRDCalendarFocusDayItemsController(this);
    m_list->setNarrowView(true);
    m_list->setSectionPreferencesKey(KRDefaultKeys::KRTodaySidebarViewSections);
    QPointer<TodaySidebarViewController> self = this;
    // The notification is handed on through the event loop of qApp, so the list is touched on the
    // main thread whichever thread posts it. This object may be destroyed before the queued call
    // runs, hence the QPointer test inside it.
    m_dayObserver = platform::NotificationCenter::defaultCenter().addObserver(NSCalendarDayChangedNotification, nullptr,
                                                                             [self](const platform::Notification&) {
        QMetaObject::invokeMethod(qApp, [self] {
            if (self)
                self->calendarDayChangedNotification();
        }, Qt::QueuedConnection);
    });
    KRDDayChangeNotifier::ensureStarted();
}

TodaySidebarViewController::~TodaySidebarViewController()
{
    platform::NotificationCenter::defaultCenter().removeObserver(m_dayObserver);
}

QWidget* TodaySidebarViewController::loadView()
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("todaySidebar"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* header = new QWidget(view);
    header->setObjectName(QStringLiteral("headerView"));
    auto* headerLayout = new QHBoxLayout(header);
    m_segments = new QButtonGroup(header);
    m_segments->setExclusive(true);
    const QStringList names{tr("Today"), tr("Tomorrow")};
    for (int i = 0; i < names.size(); ++i) {
        auto* b = new QPushButton(names[i], header);
        b->setObjectName(i == 0 ? QStringLiteral("todaySegment") : QStringLiteral("tomorrowSegment"));
        b->setAccessibleName(names[i]);
        b->setCheckable(true);
        m_segments->addButton(b, i);
        headerLayout->addWidget(b);
    }
    m_segments->button(SegmentToday)->setChecked(true);
    connect(m_segments, &QButtonGroup::idClicked, this, [this] { takeDayFromSegmentedControl(); });
    layout->addWidget(header);
    layout->addWidget(m_list->view(), 1);
    m_list->jumpToToday();
    return view;
}

int TodaySidebarViewController::selectedSegment() const { return m_segments ? m_segments->checkedId() : SegmentToday; }

void TodaySidebarViewController::setSelectedSegment(int segment)
{
    // Loads the view if need be, as m_segments is null until then.
    view();
    if (QAbstractButton* b = m_segments->button(segment))
        b->setChecked(true);
    // setChecked emits no idClicked, so the list has to be moved from here.
    takeDayFromSegmentedControl();
}

void TodaySidebarViewController::takeDayFromSegmentedControl()
{
    // The day is worked out afresh from the clock: with Tomorrow checked on the 14th the list
    // shows the 15th, and the same call after midnight shows the 16th.
    const platform::TimeValue now = platform::currentTime();
    m_list->jumpToDate(selectedSegment() == SegmentTomorrow ? timeByAddingDays(now, 1) : now);
}

void TodaySidebarViewController::calendarDayChangedNotification() { takeDayFromSegmentedControl(); }

// ---- the navigation stack ----

TodayNavigationController::TodayNavigationController(QObject* parent) : QTNavigationController(parent) {}

// Emptied here and not left to the base destructor, where a virtual call would no longer reach the
// removeViewController override below.
TodayNavigationController::~TodayNavigationController() { removeAllViewControllers(); }

void TodayNavigationController::updateWindowTitleWithViewController(QTViewController* controller)
{
    // A controller without a title leaves the previous title standing.
    if (!controller || controller->title().isEmpty())
        return;
    if (QWidget* v = view(); v && v->window())
        v->window()->setWindowTitle(controller->title());
    if (m_titleLabel)
        m_titleLabel->setText(controller->title());
}

void TodayNavigationController::removeViewController(QTViewController* controller)
{
    // A popped editor keeps its changes unless the user escaped or it chose to discard them.
    if (auto* editor = dynamic_cast<KRDItemEditor*>(controller); editor && !editor->discardChanges() && !editor->userCanceledEditor())
        editor->saveEditorChanges();
    QTNavigationController::removeViewController(controller);
}
