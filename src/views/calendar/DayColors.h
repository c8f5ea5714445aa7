#pragma once
// Day colours: any calendar day can carry one background colour. It is kept in the shared cache
// (KRCache::sharedCache, which travels with the cloud account as preferences) under the day's key
// "UIColor-<year><month><day>", read synchronously, and changed through the shared colour picker
// or removed. Every change is announced with KRColorChangedForDateNotification; the picker's
// close with KRColorHandlerDidClose. However many colours are tried while the picker is open,
// the forced preference sync runs once, when it closes; a store that completes after the close
// forces its own.
//
// Thread rules: main thread. The cache stores and removes on its own queue; the handler's flags,
// syncs and notifications run after the hop back to the main queue.
#include "common/widgets/Popover.h"
#include "platform/time/TimeValue.h"

#include <QColor>
#include <QVariant>

#include <functional>
#include <optional>

class QToolButton;

// Object: the handler after a pick, none after a removal. {"date": the day's time value}.
extern const QString KRColorChangedForDateNotification;
// Object: the handler. {"date": the picker's day}, or no user info when it held none.
extern const QString KRColorHandlerDidClose;
extern const QString kColorDateKey;

// The colour picker: one shared popover with a grid of colour swatches, the chosen colour, an
// action sent on each pick and a free user-info value.
class KRColorPickerPopover final : public KRPopover {
    Q_OBJECT
public:
    static KRColorPickerPopover& shared();

    std::optional<QColor> color() const { return m_color; }
    void setColor(const std::optional<QColor>& color);
    QVariant userInfo() const { return m_userInfo; }
    void setUserInfo(const QVariant& info) { m_userInfo = info; }
    // Sent whenever the user picks a colour.
    std::function<void()> action;

    // The swatches, in grid order; each names its colour for accessibility.
    QList<QToolButton*> swatches() const { return m_swatches; }
    // What a click on a swatch does.
    void pick(const QColor& color);

private:
    KRColorPickerPopover();
    std::optional<QColor> m_color;
    QVariant m_userInfo;
    QList<QToolButton*> m_swatches;
};

class KRDColorHandler final : public QObject {
    Q_OBJECT
public:
    static KRDColorHandler& sharedInstance();
    KRDColorHandler(const KRDColorHandler&) = delete;
    KRDColorHandler& operator=(const KRDColorHandler&) = delete;

    // "UIColor-%02d%02d%02d" of the year (all digits), month and day of the time in the calling
    // thread's current calendar.
    static QString colorKeyForTime(platform::TimeValue t);
    // The stored colour of the time's day; none without one. A stored value that is not a colour
    // is logged and read as none.
    static std::optional<QColor> colorForTime(platform::TimeValue t);
    // Opens the picker for the day below the edge of `rect` in `view`; returns at once.
    static void pickNewColorFromView(QWidget* view, const QRect& rect, const std::optional<QColor>& currentColor,
                                     platform::TimeValue date);
    // Removes the day's colour (announced and synced even when it had none); returns at once.
    static void removeColorForTime(platform::TimeValue t);

    // The picker's action and its close.
    void colorChanged();
    void popoverDidClose();

    bool pickerDidClose() const { return m_popoverDidClose; }
    bool colorDidChange() const { return m_colorDidChange; }

private:
    KRDColorHandler();
    bool m_popoverDidClose = false;
    bool m_colorDidChange = false;
};
