/*
 * Runs the today popover: a month grid, a quick-entry field with a live preview, and the day's
 * items as a list or a timeline. A picked day goes from the mini month through miniMonthChanged to
 * the list, the timeline and the title, and becomes the preferred date of the text being entered.
 * Typing opens the preview, which pushes the month down; Return parses once more, makes an event
 * or a task, saves the store and closes the popover. Showing the popover returns it to today, and
 * hiding it stores the calendar filter, which the constructor restores.
 */
#include "views/today/TodayViewController.h"
#include "model/KRModelStore.h"
#include "platform/StaticInit.h"

#include "common/date/DateFormatterCache.h"
#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "shell/KRDistributedController.h"
#include "common/colors/Contrast.h"
#include "language/preview/NLParserAttributedStringGenerator.h"
#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"
#include "platform/time/Clock.h"
#include "store/DefaultStore.h"
#include "views/calendar/BaseCalendarViewController.h"
#include "views/today/FocusDayList.h"
#include "views/today/MiniMonthView.h"
#include "views/week/controller/WeekViewController.h"

#include <QGraphicsOpacityEffect>
#include <QAction>
#include <QHBoxLayout>
#include <QIcon>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>

#include "common/widgets/ElidingLabel.h"
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace NSDateExtensions;

namespace {

constexpr uint32_t kTitleMonthFormatter = 20;

// Shared by every instance of the popover. While it is empty, openCorvane falls back to the
// distributed controller.
std::function<bool()> g_launcher; // main thread

// Null ids are left out, so a list of nothing but nulls is written as an empty list, which is not
// the same as no filter.
QStringList menuStateIDStrings(const QList<CorvaneIDPtr>& ids)
{
    QStringList out;
    for (const auto& id : ids)
        if (id)
            out << id->stringValue();
    return out;
}

// A list of identifier strings within bounds; anything else reads as absent.
std::optional<QStringList> readIDList(const QVariant& value)
{
    // The type is tested first because toList gives an empty list for a value of another type, and
    // that would read as a filter with no calendars instead of no filter.
    if (value.typeId() != QMetaType::QStringList && value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList list = value.toList();
    // A list over the limit is dropped whole, not cut short; one of exactly kMaxEntries still
    // passes.
    if (list.size() > todaymenustate::kMaxEntries)
        return std::nullopt;
    QStringList ids;
    for (const QVariant& entry : list) {
        if (entry.typeId() != QMetaType::QString)
            continue;
        // Only what an identifier writes itself: a damaged string may still make an object.
        if (const auto id = CorvaneID::CorvaneIDFromString(entry.toString()); id && id->stringValue() == entry.toString())
            ids << entry.toString();
    }
    return ids;
}

// Keeps the difference between no filter (nullopt) and a filter that names no calendar (an empty
// list). The strings come from readIDList, which has already turned each of them into an
// identifier once.
CalendarFilterList filterFromList(const std::optional<QStringList>& ids)
{
    if (!ids)
        return std::nullopt;
    QList<CorvaneIDPtr> out;
    for (const QString& s : *ids)
        out << CorvaneID::CorvaneIDFromString(s);
    return out;
}

// The style's clear-button icon. Where that is Qt's own image (a built-in style, no icon theme
// offering one) it is read here as PNG outright: the style reads it guessing the format from the
// contents, which loads every image plug-in.
QIcon clearButtonIcon(const QWidget* field)
{
    static const QString kQtClearImage = QStringLiteral(":/qt-project.org/styles/commonstyle/images/cleartext-16.png");
    const QString style = field->style()->name();
    const bool builtInStyle = style == QLatin1String("fusion") || style == QLatin1String("windows");
    const bool themeIcon = QIcon::hasThemeIcon(QStringLiteral("edit-clear")) ||
                           QIcon::hasThemeIcon(QStringLiteral("edit-clear-locationbar-rtl")) ||
                           QIcon::hasThemeIcon(QStringLiteral("edit-clear-locationbar-ltr"));
    if (builtInStyle && !themeIcon) {
        QImageReader reader(kQtClearImage, QByteArrayLiteral("png"));
        // Without this the reader would go on to probe the contents when the given format does not
        // fit.
        reader.setAutoDetectImageFormat(false);
        const QImage image = reader.read();
        if (!image.isNull())
            return QIcon(QPixmap::fromImage(image));
    }
    // Reached for other styles, for themes with an icon of their own, and when the built-in image
    // could not be read.
    return field->style()->standardIcon(QStyle::SP_LineEditClearButton, nullptr, field);
}

// The line edit's own clear button, with the icon above: shown only while there is text, clearing
// it as an edit by the user.
void addClearButton(QLineEdit* field)
{
    // The field is the action's parent, so the button goes away with it and the captured pointers
    // below stay valid as long as the connections.
    auto* clear = new QAction(clearButtonIcon(field), QString(), field);
    clear->setObjectName(QStringLiteral("clearButton"));
    field->addAction(clear, QLineEdit::TrailingPosition);
    // After adding: the button takes the action's visibility from its changes only.
    clear->setVisible(!field->text().isEmpty());
    QObject::connect(field, &QLineEdit::textChanged, clear, [clear](const QString& text) { clear->setVisible(!text.isEmpty()); });
    QObject::connect(clear, &QAction::triggered, field, [field] {
        if (field->text().isEmpty())
            return;
        // clear emits textChanged but not textEdited, which Qt keeps for edits by the user; the
        // signal is therefore sent by hand.
        field->clear();
        emit field->textEdited(QString());
    });
}

} // namespace

// ---- saved state ----

QVariantMap todaymenustate::write(const State& state)
{
    QVariantMap map;
    if (state.eventFilter)
        map.insert(kEventFilterKey, menuStateIDStrings(*state.eventFilter));
    if (state.taskFilter)
        map.insert(kTaskFilterKey, menuStateIDStrings(*state.taskFilter));
    if (state.savedState)
        map.insert(kSavedStateKey, *state.savedState);
    // The version goes in last and only beside other entries, so an empty state gives an empty map
    // and not one holding just a version.
    if (!map.isEmpty())
        map.insert(kVersionKey, kVersion);
    return map;
}

// Reads from the outside in: a value that is no map, or a version that is missing, of another type
// or of another number, gives an empty state. Past that point each part stands alone, so a damaged
// event filter does not cost the task filter.
todaymenustate::State todaymenustate::read(const QVariant& stored)
{
    State state;
    if (stored.typeId() != QMetaType::QVariantMap)
        return state;
    const QVariantMap map = stored.toMap();
    // The type is tested before toInt, which would also convert a string holding digits.
    if (map.value(kVersionKey).typeId() != QMetaType::Int && map.value(kVersionKey).typeId() != QMetaType::LongLong)
        return state;
    if (map.value(kVersionKey).toInt() != kVersion)
        return state;
    state.eventFilter = filterFromList(readIDList(map.value(kEventFilterKey)));
    state.taskFilter = filterFromList(readIDList(map.value(kTaskFilterKey)));
    // The map is rebuilt from the two known keys with their lists checked, so other entries in the
    // stored settings never reach the filter controller.
    if (map.value(kSavedStateKey).typeId() == QMetaType::QVariantMap) {
        QVariantMap saved;
        const QVariantMap raw = map.value(kSavedStateKey).toMap();
        for (const QString& key : {KRDCalendarFilterController::kSavedEventFilterKey, KRDCalendarFilterController::kSavedTaskFilterKey})
            if (auto ids = readIDList(raw.value(key)))
                saved.insert(key, *ids);
        state.savedState = saved;
    }
    return state;
}

// ---- set-up ----

KRMenuItemTodayViewController::KRMenuItemTodayViewController(QWidget* parent) : KRTodayPopoverContent(parent)
{
    setObjectName(QStringLiteral("KRMenuItemTodayViewController"));
    setWindowTitle(tr("Today"));
    setAccessibleName(tr("Today"));
    // The filter and the list must exist before buildInterface, which places the list's view and
    // gives the list to the mini month as editor delegate. The filter is joined to the list before
    // restoreState fills it.
    m_filter = new KRDCalendarFilterController(this);
    m_filter->setObjectName(QStringLiteral("calendarFilter"));
    m_filter->hide();
    m_filter->setShowsModalInterface(true);
    m_filter->setShowEventFilter(true);
    m_list = new KRDCalendarFocusDayItemsController(this);
    m_list->setSectionPreferencesKey(KRDefaultKeys::KRTodaySidebarViewSections);
    m_list->setNarrowView(true);
    m_list->setCalendarFilter(m_filter);
    buildInterface();
    restoreState();
    // What viewDidLoad does: the list and the mini month on today.
    m_list->jumpToToday();
    m_miniMonth->setDisplayedDate(platform::currentTime());
    m_miniMonth->setAction([this] { miniMonthChanged(); });
    updateMonthTitle();
}

// hideEvent normally removes the observer; this covers destruction while one is still registered.
KRMenuItemTodayViewController::~KRMenuItemTodayViewController()
{
    if (m_dayChangeObserver)
        platform::NotificationCenter::defaultCenter().removeObserver(m_dayChangeObserver);
}

void KRMenuItemTodayViewController::buildInterface()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 0);
    layout->setSpacing(4);

    auto* header = new QHBoxLayout;
    auto makeButton = [this](const QString& name, const QString& text, const QString& accessible) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setAccessibleName(accessible);
        b->setFlat(true);
        // As wide as the text and a margin, not the style's wide default for push buttons.
        b->setFixedWidth(b->fontMetrics().horizontalAdvance(text) + 2 * b->fontMetrics().averageCharWidth() + 8);
        return b;
    };
    QPushButton* prev = makeButton(QStringLiteral("prevMonthButton"), QStringLiteral("‹"), tr("Previous Month"));
    QPushButton* next = makeButton(QStringLiteral("nextMonthButton"), QStringLiteral("›"), tr("Next Month"));
    QPushButton* today = makeButton(QStringLiteral("todayButton"), tr("Today"), tr("Today"));
    QPushButton* open = makeButton(QStringLiteral("openCorvaneButton"), QStringLiteral("↗"), tr("Open Corvane"));
    m_filterButton = makeButton(QStringLiteral("filterButton"), tr("Filter"), tr("Calendar Filter"));
    m_monthLabel = new KRElidingLabel(this);
    m_monthLabel->setObjectName(QStringLiteral("monthLabel"));
    QFont f = m_monthLabel->font();
    f.setPointSizeF(f.pointSizeF() * 1.2);
    f.setBold(true);
    m_monthLabel->setFont(f);
    // The title takes what the month buttons leave; the list's buttons get a row of their own, so
    // a long month name or a wide font never squeezes a text.
    header->addWidget(m_monthLabel, 1);
    header->addWidget(prev);
    header->addWidget(today);
    header->addWidget(next);
    header->addWidget(open);
    layout->addLayout(header);
    auto* tools = new QHBoxLayout;
    tools->addWidget(m_filterButton);
    m_timelineButton = makeButton(QStringLiteral("timelineButton"), tr("Timeline"), tr("Show the Day as a Timeline"));
    m_timelineButton->setCheckable(true);
    tools->addWidget(m_timelineButton);
    tools->addStretch(1);
    layout->addLayout(tools);
    connect(prev, &QPushButton::clicked, this, &KRMenuItemTodayViewController::prevMonth);
    connect(next, &QPushButton::clicked, this, &KRMenuItemTodayViewController::nextMonth);
    connect(today, &QPushButton::clicked, this, &KRMenuItemTodayViewController::gotoToday);
    connect(open, &QPushButton::clicked, this, &KRMenuItemTodayViewController::openCorvane);
    connect(m_filterButton, &QPushButton::clicked, this, [this] { m_list->presentFilter(); });
    connect(m_timelineButton, &QPushButton::toggled, this, &KRMenuItemTodayViewController::setShowsTimeline);

    m_nlpField = new QLineEdit(this);
    m_nlpField->setObjectName(QStringLiteral("nlpTextField"));
    m_nlpField->setAccessibleName(tr("New event or task"));
    m_nlpField->setPlaceholderText(tr("New event or task"));
    addClearButton(m_nlpField);
    // Brings the field's key presses to eventFilter, where Escape and Down are handled.
    m_nlpField->installEventFilter(this);
    layout->addWidget(m_nlpField);
    connect(m_nlpField, &QLineEdit::textChanged, this, &KRMenuItemTodayViewController::controlTextDidChange);
    connect(m_nlpField, &QLineEdit::returnPressed, this, &KRMenuItemTodayViewController::saveNLP);

    // The preview takes the room above the month, pushing the month container down.
    m_previewSpace = new QWidget(this);
    m_previewSpace->setObjectName(QStringLiteral("previewSpace"));
    auto* previewLayout = new QVBoxLayout(m_previewSpace);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    m_results = new QTextEdit(m_previewSpace);
    m_results->setObjectName(QStringLiteral("resultsTextField"));
    m_results->setAccessibleName(tr("Preview"));
    m_results->setReadOnly(true);
    m_results->setFrameShape(QFrame::NoFrame);
    // The preview never takes the focus, so a click on it does not interrupt the typing.
    m_results->setFocusPolicy(Qt::NoFocus);
    auto* opacity = new QGraphicsOpacityEffect(m_results);
    opacity->setOpacity(0.0);
    m_results->setGraphicsEffect(opacity);
    m_results->hide();
    previewLayout->addWidget(m_results);
    // Takes no height until nlpBegins opens it through setTopConstant.
    m_previewSpace->setFixedHeight(0);
    layout->addWidget(m_previewSpace);

    m_monthContainer = new QWidget(this);
    m_monthContainer->setObjectName(QStringLiteral("monthViewContainer"));
    auto* monthLayout = new QHBoxLayout(m_monthContainer);
    monthLayout->setContentsMargins(0, 0, 0, 0);
    m_miniMonth = new KRDMiniMonthView(m_monthContainer);
    m_miniMonth->setFixedSize(kMiniMonthWidth, kMiniMonthHeight);
    // The grid moves its own month and selection on a click, so miniMonthChanged only has to read
    // the displayed date back.
    m_miniMonth->setOnMyOwn(true);
    m_miniMonth->setEditorDelegate(m_list);
    monthLayout->addStretch(1);
    monthLayout->addWidget(m_miniMonth);
    monthLayout->addStretch(1);
    m_monthContainer->setFixedHeight(kMiniMonthHeight);
    layout->addWidget(m_monthContainer);

    // The list from the month container's bottom down to the view's.
    m_dayStack = new QStackedWidget(this);
    // The first page added to a stacked widget becomes the current one, so the popover starts with
    // the list; the timeline is added when it is first asked for.
    m_dayStack->addWidget(m_list->view());
    // The list gives way first when the popover is short: it scrolls, the fields above it don't.
    m_dayStack->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    layout->addWidget(m_dayStack, 1);
    setTabOrder(m_nlpField, m_miniMonth);
    setTabOrder(m_miniMonth, m_list->outlineView());
}

// Switches the lower part between list and timeline. The timeline is made on first use and kept,
// so later switches only tell it that it appears or disappears.
void KRMenuItemTodayViewController::setShowsTimeline(bool on)
{
    if (on == m_showsTimeline)
        return;
    // Set before the button is checked: setChecked emits toggled, which calls this method again,
    // and the test above ends that second call.
    m_showsTimeline = on;
    m_timelineButton->setChecked(on);
    if (on && !m_timeline) {
        m_timeline = std::make_unique<KRDCalendarFocusDayViewTimelineController>();
        m_dayStack->addWidget(m_timeline->view());
    }
    if (on) {
        m_timeline->viewWillAppear(false);
        // A hidden timeline is not told about picked days, so it catches up with the month grid
        // here before it is brought to the front.
        m_timeline->showDay(m_miniMonth->displayedDate());
        m_dayStack->setCurrentWidget(m_timeline->view());
        m_timeline->viewDidAppear(false);
    } else {
        m_dayStack->setCurrentWidget(m_list->view());
        if (m_timeline)
            m_timeline->viewDidDisappear(false);
    }
}

void KRMenuItemTodayViewController::showPickedDay(platform::TimeValue day)
{
    // The list follows even while the timeline covers it, so switching back shows the same day.
    m_list->jumpToDate(day);
    if (m_showsTimeline)
        m_timeline->showDay(day);
}

void KRMenuItemTodayViewController::reset()
{
    nlpEnds();
    QPointer<QLineEdit> field = m_nlpField;
    // The focus is set on the next turn of the event loop, after the events already in hand. With
    // this object as context the timer is dropped if the popover is destroyed first.
    QTimer::singleShot(0, this, [field] {
        if (field)
            field->setFocus(Qt::OtherFocusReason);
    });
}

void KRMenuItemTodayViewController::showEvent(QShowEvent* event)
{
    KRTodayPopoverContent::showEvent(event);
    // A day picked before the popover was last hidden is given up here.
    updateDisplayToToday();
    if (m_showsTimeline) {
        m_timeline->viewWillAppear(false);
        m_timeline->viewDidAppear(false);
    }
    // A show event can come without a hide event before it, for instance when a minimized window
    // is restored; the test keeps a second observer from being added.
    if (!m_dayChangeObserver) {
        std::weak_ptr<bool> alive = m_alive;
        QPointer<KRMenuItemTodayViewController> self = this;
        m_dayChangeObserver = platform::NotificationCenter::defaultCenter().addObserver(
            NSCalendarDayChangedNotification, nullptr, [self, alive](const platform::Notification&) {
                // Queued to the main thread, as widgets may be touched only there. By the time the
                // call runs the popover may be gone, which the alive token and the QPointer both
                // guard against.
                QMetaObject::invokeMethod(qApp, [self, alive] {
                    if (!alive.expired() && self)
                        self->updateDisplayToToday();
                }, Qt::QueuedConnection);
            });
        KRDDayChangeNotifier::ensureStarted();
    }
    m_list->viewWillAppear(false);
    activateWindow();
    m_nlpField->setFocus(Qt::OtherFocusReason);
}

void KRMenuItemTodayViewController::hideEvent(QHideEvent* event)
{
    KRTodayPopoverContent::hideEvent(event);
    saveState();
    m_list->viewWillDisappear(false);
    if (m_showsTimeline)
        m_timeline->viewDidDisappear(false);
    // exchange zeroes the token, so the destructor does not remove the observer twice and the next
    // show registers a new one.
    if (m_dayChangeObserver)
        platform::NotificationCenter::defaultCenter().removeObserver(std::exchange(m_dayChangeObserver, 0));
}

bool KRMenuItemTodayViewController::eventFilter(QObject* watched, QEvent* event)
{
    // Down from the entry field goes to the month grid, Escape ends the entry.
    if (watched == m_nlpField && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Returning true keeps the key from the field and its parents, so the first Escape only
        // ends the entry. With no entry under way it passes on as usual.
        if (key->key() == Qt::Key_Escape && m_isInNLP) {
            nlpEnds();
            return true;
        }
        // Taken only while no preview is open. Text still too short to be parsed does not count as
        // an entry, so Down leaves the field then too.
        if (key->key() == Qt::Key_Down && !m_isInNLP) {
            m_miniMonth->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return KRTodayPopoverContent::eventFilter(watched, event);
}

// ---- month navigation ----

void KRMenuItemTodayViewController::updateMonthTitle()
{
    // The title follows the displayed date and not the first of the shown month, so callers set
    // the mini month's date before they call this.
    const DateFormatter* formatter = KRDateFormatterCacheController::sharedController().CFFormatterForType(kTitleMonthFormatter);
    m_monthLabel->setFullText(stringFromTimeWithFormatter(formatter, m_miniMonth->displayedDate()));
}

void KRMenuItemTodayViewController::updateDisplayToToday()
{
    // One reading of the clock serves the month, the selected day and the timeline, so these three
    // cannot disagree when midnight falls in between.
    const platform::TimeValue now = platform::currentTime();
    m_list->jumpToToday();
    // The month is set before the day because the grid clamps its selection to the month it shows.
    m_miniMonth->setFirstTimeInMonth(firstDayOfMonthForTime(defaultTimeZone(), now));
    m_miniMonth->setDisplayedDate(now);
    if (m_showsTimeline)
        m_timeline->showDay(now);
    updateMonthTitle();
}

void KRMenuItemTodayViewController::gotoToday() { updateDisplayToToday(); }

void KRMenuItemTodayViewController::prevMonth() { changeMonthBy(-1); }
void KRMenuItemTodayViewController::nextMonth() { changeMonthBy(1); }

// Moves by whole months and selects the first day of the new one. For February 2026 in a grid
// starting on Monday the first cell is 26 January; seven days on is 2 February, one month back is
// 2 January, and its month begins on 1 January.
void KRMenuItemTodayViewController::changeMonthBy(int months)
{
    // A day surely inside the shown month, whatever the grid's first cell is.
    const platform::TimeValue inside = timeByAddingDays(m_miniMonth->firstTimeInView(), 7);
    // The shift is made on a calendar date, so months of different lengths count as one step. A
    // day early in the month exists in every month, so addMonths does not have to shorten it.
    QDateTime moved = platform::toQDateTime(inside);
    moved = moved.addMonths(months);
    const platform::TimeValue first = beginningOfMonth(platform::fromQDateTime(moved));
    m_miniMonth->setFirstTimeInMonth(first);
    m_miniMonth->setDisplayedDate(first);
    showPickedDay(first);
    updateMonthTitle();
}

void KRMenuItemTodayViewController::miniMonthChanged()
{
    // The text has not changed, but its preferred date has, so an open preview is made again for
    // the new day.
    if (m_isInNLP)
        doParse();
    showPickedDay(m_miniMonth->displayedDate());
    updateMonthTitle();
}

void KRMenuItemTodayViewController::setLauncher(std::function<bool()> launcher) { g_launcher = std::move(launcher); }

void KRMenuItemTodayViewController::openCorvane()
{
    if (g_launcher)
        (void)g_launcher();
    else
        (void)KRDistributedController::sharedInstance().launchOppositeApp();
}

// ---- quick entry ----

void KRMenuItemTodayViewController::controlTextDidChange()
{
    // Text between empty and the minimum does nothing: no preview opens yet, and one already open
    // stays while the user deletes and retypes.
    const int length = m_nlpField->text().length();
    if (length >= kPreviewMinimumCharacters)
        doParse();
    else if (length == 0)
        nlpEnds();
}

// Parses the field's text against the day shown in the month grid and leaves the results in
// m_parsedText and m_isTask, which doSave reads. Empty text only clears the preview and leaves
// both as they were.
void KRMenuItemTodayViewController::doParse()
{
    const QString text = m_nlpField->text();
    if (text.isEmpty()) {
        m_results->clear();
        return;
    }
    if (!m_generator)
        m_generator = std::make_unique<NLParserAttributedStringGenerator>();
    // Set before the preview is generated, and again on each parse, since the picked day may have
    // changed in between.
    m_generator->preferredDate = m_miniMonth->displayedDate();
    bool isTask = false;
    m_parsedText = NLParserAttributedStringGenerator::processNLP(text, isTask);
    m_isTask = isTask;
    auto preview = m_isTask ? m_generator->attributedStringForTaskNLPString(m_parsedText)
                            : m_generator->attributedStringForEventNLPString(m_parsedText);
    if (preview)
        KRContrast::makeReadable(*preview, m_results->palette().color(QPalette::Base));
    // The editor gets the new document before m_preview lets go of the old one; in the other order
    // it would briefly point to a deleted document.
    m_results->setDocument(preview.get());
    m_preview = std::move(preview);
    nlpBegins();
}

// Opens the preview once per entry. If the month container is 160 high, the list 100 and the
// preview space 0, the preview gets 100 and the list gives up all its height; with a list of 300
// it gets the full 160.
void KRMenuItemTodayViewController::nlpBegins()
{
    // Each parse comes through here. Without this return the second one would save the opened
    // height in m_savedConstant, and nlpEnds could not close the preview again.
    if (m_isInNLP)
        return;
    m_isInNLP = true;
    m_savedConstant = m_topConstant;
    m_results->show();
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_results->graphicsEffect()))
        effect->setOpacity(1.0);
    // The preview pushes the month down by at most the list's room: on a short screen the two
    // would otherwise be laid over each other.
    setTopConstant(std::min(m_monthContainer->height(), m_dayStack->height() + m_previewSpace->height()));
}

// Closes the preview and empties the field. It may be called with no entry open, as reset and
// saveNLP do; the height is then left alone, because m_savedConstant belongs to an open entry
// only.
void KRMenuItemTodayViewController::nlpEnds()
{
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_results->graphicsEffect()))
        effect->setOpacity(0.0);
    m_results->hide();
    if (m_isInNLP)
        setTopConstant(m_savedConstant);
    m_isInNLP = false;
    // With its signals on: the field's clear button goes with the text it follows (the change
    // comes back here once, with nothing left to end).
    m_nlpField->clear();
}

void KRMenuItemTodayViewController::setTopConstant(int value)
{
    // Remembered beside the widget's height so that nlpBegins can save it and nlpEnds can put it
    // back.
    m_topConstant = value;
    m_previewSpace->setFixedHeight(value);
}

void KRMenuItemTodayViewController::saveNLP()
{
    // Text below the minimum length is thrown away by Return without making an item. After a save
    // the nlpEnds below finds the entry already ended.
    if (m_nlpField->text().length() >= kPreviewMinimumCharacters)
        doSave();
    nlpEnds();
}

void KRMenuItemTodayViewController::doSave()
{
    // The item is made from the text and day the preview shows.
    doParse();
    // Read before nlpEnds and passed on for events only; a task is made from the parsed text
    // alone.
    const platform::TimeValue day = m_miniMonth->displayedDate();
    bool made = false;
    if (m_isTask)
        made = KRCalTask::taskFromNLPString(m_parsedText) != nullptr;
    else
        made = KRCalEvent::eventFromNLPString(m_parsedText, day) != nullptr;
    // The store is saved only when an item came out of the text. A failed save is logged, and the
    // popover closes all the same.
    if (made)
        if (auto* store = calstore::defaultModelStore())
            if (const auto error = store->saveChanges(); error.isError())
                KR_LOG_ERROR(QStringLiteral("Saving the quick entry failed: %1").arg(error.description()));
    nlpEnds();
    // Without a parent popover the top-level window is closed instead. Either may be gone when the
    // delay is over, hence the QPointer.
    QPointer<QWidget> popover = parentPopover() ? parentPopover() : window();
    QTimer::singleShot(kCloseAfterSaveMs, this, [popover] {
        if (popover)
            popover->close();
    });
}

// ---- filter state ----

void KRMenuItemTodayViewController::saveState()
{
    todaymenustate::State state;
    state.eventFilter = m_filter->eventCalendarFilter();
    state.taskFilter = m_filter->taskCalendarFilter();
    const QVariantMap info = m_filter->stateSavingInfo();
    if (!info.isEmpty())
        state.savedState = info;
    auto& settings = KRDefaultKeys::sharedGroupDefaults();
    // With nothing to keep, the key is removed, so a state stored earlier does not come back at
    // the next start.
    if (state.isEmpty())
        settings.removeObjectForKey(todaymenustate::kSettingsKey);
    else
        settings.setObject(todaymenustate::write(state), todaymenustate::kSettingsKey);
}

void KRMenuItemTodayViewController::restoreState()
{
    // Parts that are absent or did not pass the checks in read are skipped, and the filter
    // controller keeps what it was made with.
    const todaymenustate::State state = todaymenustate::read(KRDefaultKeys::sharedGroupDefaults().objectForKey(todaymenustate::kSettingsKey));
    if (state.eventFilter)
        m_filter->restoreEventFilter(state.eventFilter);
    if (state.savedState)
        m_filter->restoreSavedStateInfo(*state.savedState);
    if (state.taskFilter)
        m_filter->restoreTaskFilter(state.taskFilter);
}

namespace todaymenustate {
// These strings are what the stored settings are looked up by: with one of them changed, a state
// already saved under the old name reads as absent.
const QString kSettingsKey KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCorvaneMenuState");
const QString kVersionKey KR_CONSTANT_LEVEL(0) = QStringLiteral("version");
const QString kEventFilterKey KR_CONSTANT_LEVEL(0) = QStringLiteral("KRDTabRestoreKeyEventFilter");
const QString kTaskFilterKey KR_CONSTANT_LEVEL(0) = QStringLiteral("KRDTabRestoreKeyTaskFilter");
const QString kSavedStateKey KR_CONSTANT_LEVEL(0) = QStringLiteral("KRDTabRestoreKeyFilterSavedState");
} // namespace todaymenustate
