#pragma once
// A plain value copy of one event (stored, occurrence, exception or system event) for the day
// list, plus what its line shows: the time block, whether it is over and its colours.
//
// Thread rules: build on any queue where the event lives; derived values, the shared formatters
// and renaming are for the main thread. Derived values read the clock each time: not cached.
#include "platform/time/TimeValue.h"
#include "store/CorvaneID.h"

#include <QColor>
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

class KRCalEvent;
class EventRow;
using EventRowPtr = std::shared_ptr<EventRow>;
using EventRowList = std::vector<EventRowPtr>;

// One piece of the time block: text and how it is drawn (right-aligned).
struct EventTimePiece {
    QString text;
    bool bold = false;
    bool miniSize = true; // else the small control size
    QColor color;
};

class EventRow {
public:
    enum PastStyle : qint64 { PastStyleItalic = 1, PastStyleFaded = 3 };
    static constexpr double kFadedAlpha = 0.35;

    static EventRowPtr eventRowWithEvent(const KRCalEvent& event);
    static EventRowList eventRowsWithEvents(const std::vector<std::shared_ptr<KRCalEvent>>& events);

    bool isInThePast() const;
    QColor titleColor() const { return pastAdjusted(eventColor); }
    QColor locationColor() const { return pastAdjusted(eventColor); }
    QColor timeColor() const { return pastAdjusted(eventColor); }
    bool titleIsItalic() const { return pastAppointmentStyle == PastStyleItalic && isInThePast(); }
    QString startTimeString() const;
    QString endTimeString() const;
    QString timeZoneString() const;
    // Zone line (light grey), start (bold), end; empty pieces are left out. Lines end in "\n".
    std::vector<EventTimePiece> attributedTimeStringUsingTimeColor(const QColor& c) const;
    QString timeBlockText() const;

    // Main thread: writes the title back to the event (default store, or the system event's
    // temporary store); saves that store when apply is set.
    void updateDatabaseWithCurrentValuesApplyImmediately(bool apply);
    void updateDatabaseWithCurrentValues() { updateDatabaseWithCurrentValuesApplyImmediately(true); }
    void setValueForKeyPath(const QVariant& value, const QString& keyPath);

    bool isEqual(const EventRow& other) const;

    CorvaneIDPtr corvaneID;
    QString title;
    QString icon;
    platform::TimeValue startDate = platform::noDateTime;
    platform::TimeValue endDate = platform::noDateTime;
    QString location;
    QColor eventColor;
    QString timeZone; // zone ID when hasTimeZone
    bool isAllDay = false;
    platform::TimeValue referenceTime = 0; // 0: none
    bool hasRecurrence = false;
    bool hasBrokenRecurrence = false;
    bool hasLocation = false;
    bool hasNote = false;
    bool hasAlarm = false;
    bool hasTimeZone = false;
    bool isMeeting = false;
    qint64 pastAppointmentStyle = PastStyleFaded;

private:
    QColor pastAdjusted(QColor c) const;
    QString timeText(platform::TimeValue t) const;
};
