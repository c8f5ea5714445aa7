/*
 * Stores, reads and removes the colour of a calendar day, and runs the popover in which the user
 * picks it. A click goes through pick and the popover's action to colorChanged, which writes to
 * the cache; once the write completes, a hop to the main queue updates the flags or syncs, then
 * notifies. The popover's user info carries the day from opening to pick and close. Popover and
 * handler are never destroyed, so callbacks that finish late can still use them.
 */
#include "views/calendar/DayColors.h"
#include "platform/StaticInit.h"

#include "common/caches/KRCache.h"
#include "common/date/CalendarCache.h"
#include "common/logging/KRLog.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/notifications/NotificationCenter.h"

#include <QGridLayout>
#include <QToolButton>

namespace {

struct Swatch {
    const char* name;
    QRgb rgb;
};
// The names are only marked for translation here and are translated when the popover is built.
// Their context must stay equal to the class name, since tr() looks them up under it. The order of
// the entries is the grid order.
constexpr Swatch kSwatches[] = {
    {QT_TRANSLATE_NOOP("KRColorPickerPopover", "Red"), 0xffff6b6b},    {QT_TRANSLATE_NOOP("KRColorPickerPopover", "Orange"), 0xffffa94d},
    {QT_TRANSLATE_NOOP("KRColorPickerPopover", "Yellow"), 0xffffe066}, {QT_TRANSLATE_NOOP("KRColorPickerPopover", "Green"), 0xff8ce99a},
    {QT_TRANSLATE_NOOP("KRColorPickerPopover", "Teal"), 0xff63e6be},   {QT_TRANSLATE_NOOP("KRColorPickerPopover", "Cyan"), 0xff66d9e8},
    {QT_TRANSLATE_NOOP("KRColorPickerPopover", "Blue"), 0xff74c0fc},   {QT_TRANSLATE_NOOP("KRColorPickerPopover", "Indigo"), 0xff91a7ff},
    {QT_TRANSLATE_NOOP("KRColorPickerPopover", "Purple"), 0xffb197fc}, {QT_TRANSLATE_NOOP("KRColorPickerPopover", "Pink"), 0xfff783ac},
    {QT_TRANSLATE_NOOP("KRColorPickerPopover", "Brown"), 0xffc9a27e},  {QT_TRANSLATE_NOOP("KRColorPickerPopover", "Grey"), 0xffced4da},
};
constexpr int kColumns = 4;
constexpr int kSwatchSize = 28;

void post(const QString& name, const void* object, const QVariantMap& userInfo)
{
    platform::NotificationCenter::defaultCenter().post(name, object, userInfo);
}

// Keeps "no day" apart from the time value 0: an empty or non-numeric variant gives none, while a
// stored 0.0 is a valid time.
std::optional<platform::TimeValue> dateFromInfo(const QVariant& info)
{
    if (!info.isValid() || info.isNull())
        return std::nullopt;
    bool ok = false;
    const double t = info.toDouble(&ok);
    return ok ? std::optional<platform::TimeValue>(t) : std::nullopt;
}

} // namespace

// ---- picker ----

KRColorPickerPopover& KRColorPickerPopover::shared()
{
    // Never deleted, so no widget destructor runs at exit after the application object is gone.
    static KRColorPickerPopover* picker = new KRColorPickerPopover; // process lifetime
    return *picker;
}

KRColorPickerPopover::KRColorPickerPopover()
{
    setBehavior(Behavior::Semitransient);
    setAccessibleName(tr("Day colour"));
    auto* content = new QTViewController(this);
    auto* grid = new QWidget;
    grid->setAccessibleName(tr("Colours"));
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    int index = 0;
    for (const Swatch& s : kSwatches) {
        const QColor color = QColor::fromRgba(s.rgb);
        auto* button = new QToolButton(grid);
        button->setFixedSize(kSwatchSize, kSwatchSize);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setAccessibleName(tr(s.name));
        button->setToolTip(tr(s.name));
        button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: 1px solid #888; border-radius: 4px; }"
                                             "QToolButton:focus { border: 2px solid #222; }")
                                  .arg(color.name()));
        // The colour is captured by value because the loop's variables are gone by the time of a
        // click.
        connect(button, &QToolButton::clicked, this, [this, color] { pick(color); });
        // Fills the grid row by row: with 4 columns, index 5 lands in row 1, column 1.
        layout->addWidget(button, index / kColumns, index % kColumns);
        m_swatches.append(button);
        ++index;
    }
    content->setView(grid);
    setContentViewController(content);
    // Rounds up so that a partly filled last row still gets its height: 12 swatches give (12 + 3)
    // / 4 = 3 rows.
    const int rows = (index + kColumns - 1) / kColumns;
    // Each cell counts its swatch plus one gap of 6, which is one gap too many per direction, so
    // 10 is added for the two margins of 8 instead of 16. For 4 columns that is 4 * 34 + 10 = 146,
    // the same as 4 * 28 + 3 * 6 + 16. Changing the layout's margins or spacing means changing
    // this too.
    setContentSize(QSize(kColumns * (kSwatchSize + 6) + 10, rows * (kSwatchSize + 6) + 10));
}

void KRColorPickerPopover::setColor(const std::optional<QColor>& color) { m_color = color; }

// The colour is stored before the action runs, because the action takes no argument and
// colorChanged reads the colour back from the popover.
void KRColorPickerPopover::pick(const QColor& color)
{
    m_color = color;
    if (action)
        action();
}

// ---- handler ----

KRDColorHandler& KRDColorHandler::sharedInstance()
{
    static KRDColorHandler* handler = new KRDColorHandler; // process lifetime, made once
    return *handler;
}

KRDColorHandler::KRDColorHandler() = default;

// All times within one day share a key, which is what makes a colour belong to the day. ICU counts
// months from 0, hence the + 1: 5 March 2024 gives "UIColor-20240305". The cached calendar is left
// set to t.
QString KRDColorHandler::colorKeyForTime(platform::TimeValue t)
{
    icu::Calendar& calendar = CalendarCache::halvard_currentCalendarCache();
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(platform::toUDate(t), status);
    const int year = calendar.get(UCAL_YEAR, status);
    const int month = calendar.get(UCAL_MONTH, status) + 1;
    const int day = calendar.get(UCAL_DATE, status);
    return QString::asprintf("UIColor-%02d%02d%02d", year, month, day);
}

std::optional<QColor> KRDColorHandler::colorForTime(platform::TimeValue t)
{
    const QString key = colorKeyForTime(t);
    const QVariant value = KRCache::sharedCache().objectForKey(key);
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    // The type has to match exactly, since QVariant would otherwise convert a string such as
    // "#ff0000" into a colour.
    if (value.typeId() != QMetaType::QColor || !value.value<QColor>().isValid()) {
        KR_LOG_WARN(QStringLiteral("The day colour under %1 is not a colour (%2); the day shows none")
                        .arg(key, QString::fromLatin1(value.typeName())));
        return std::nullopt;
    }
    return value.value<QColor>();
}

void KRDColorHandler::pickNewColorFromView(QWidget* view, const QRect& rect, const std::optional<QColor>& currentColor,
                                           platform::TimeValue date)
{
    KRDColorHandler& handler = sharedInstance();
    KRColorPickerPopover& picker = KRColorPickerPopover::shared();
    picker.setColor(currentColor);
    picker.action = [&handler] { handler.colorChanged(); };
    // Opening it for another day while it is open takes it over: day and flags are replaced.
    picker.setUserInfo(date);
    // Both objects live as long as the process, so without the unique connection every opening
    // would add another one and a single close would run popoverDidClose several times. Uniqueness
    // works for member function pointers, not for lambdas.
    connect(&picker, &KRPopover::didClose, &handler, &KRDColorHandler::popoverDidClose, Qt::UniqueConnection);
    handler.m_popoverDidClose = false;
    handler.m_colorDidChange = false;
    picker.showRelativeToRect(rect, view, Qt::BottomEdge);
    if (!picker.swatches().isEmpty())
        picker.swatches().first()->setFocus();
}

// Does nothing without both a day and a colour. The day is copied into the callbacks because the
// popover may have closed, or moved on to another day, before the store completes.
void KRDColorHandler::colorChanged()
{
    KRColorPickerPopover& picker = KRColorPickerPopover::shared();
    const std::optional<QColor> color = picker.color();
    const std::optional<platform::TimeValue> date = dateFromInfo(picker.userInfo());
    if (!date || !color)
        return;
    KRCache::sharedCache().setObject(QVariant::fromValue(*color), colorKeyForTime(*date),
                                     [this, date = *date](ObjectCache&, const QString&, const QVariant&) {
                                         platform::dispatch::mainQueue().async([this, date] {
                                             // Decided when the store has completed, not at the
                                             // click: with the picker still open the sync is left
                                             // to popoverDidClose, otherwise nobody else would
                                             // start it.
                                             if (m_popoverDidClose)
                                                 KRCache::sharedCache().syncWithCloud();
                                             else
                                                 m_colorDidChange = true;
                                             // Posted after the store, so that an observer that
                                             // answers by calling colorForTime reads the updated
                                             // cache.
                                             post(KRColorChangedForDateNotification, this, {{kColorDateKey, date}});
                                         });
                                     });
}

void KRDColorHandler::popoverDidClose()
{
    KRColorPickerPopover& picker = KRColorPickerPopover::shared();
    // Read before the next line clears it; the notification below still needs the day. After the
    // clearing, colorChanged finds no day and stores nothing.
    const std::optional<platform::TimeValue> date = dateFromInfo(picker.userInfo());
    picker.setUserInfo(QVariant());
    m_popoverDidClose = true;
    // The flag is not reset here but at the next opening, so colorDidChange() still tells after
    // the close whether a pick was stored while the picker was open.
    if (m_colorDidChange)
        KRCache::sharedCache().syncWithCloud();
    post(KRColorHandlerDidClose, this, date ? QVariantMap{{kColorDateKey, *date}} : QVariantMap());
}

// Leaves the handler's flags alone, so each removal starts its own sync, even while the picker is
// open.
void KRDColorHandler::removeColorForTime(platform::TimeValue t)
{
    KRCache::sharedCache().removeObjectForKey(colorKeyForTime(t), [t](ObjectCache&, const QString&, const QVariant&) {
        platform::dispatch::mainQueue().async([t] {
            post(KRColorChangedForDateNotification, nullptr, {{kColorDateKey, t}});
            KRCache::sharedCache().syncWithCloud();
        });
    });
}

const QString KRColorChangedForDateNotification KR_CONSTANT_LEVEL(0) = QStringLiteral("KRColorChangedForDateNotification");
const QString KRColorHandlerDidClose KR_CONSTANT_LEVEL(0) = QStringLiteral("KRColorHandlerDidClose");
const QString kColorDateKey KR_CONSTANT_LEVEL(0) = QStringLiteral("date");
