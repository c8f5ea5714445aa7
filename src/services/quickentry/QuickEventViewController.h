#pragma once
// A one-field entry offered for a time its owner suggests: the typed phrase becomes a timed event
// at the suggested time of day, fitted to the owner's calendar filter, and the owner gets a
// detached view object of it. Nothing is stored: the event the parser made is deleted again.
//
// Thread rules: main thread only (field action, store main context).
#include "services/quickentry/QuickEntry.h"
#include "platform/time/TimeValue.h"
#include "store/CorvaneID.h"

#include <QLineEdit>
#include <QList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class KRCalCalendarStore;
class KRCalEvent;
class VQCalendarItem;

namespace quickentry {

class KRDQuickEventViewController : public QWidget {
    Q_OBJECT
public:
    // Called once per entry with the new item (null when the phrase gave no event), then cleared.
    using Completion = std::function<void(std::shared_ptr<VQCalendarItem>)>;

    explicit KRDQuickEventViewController(QWidget* parent = nullptr);

    std::optional<platform::TimeValue> suggestedDate() const { return m_suggestedDate; }
    // Also shows the date in the field's placeholder.
    void setSuggestedDate(std::optional<platform::TimeValue> date);
    const QList<CorvaneIDPtr>& calendarFilter() const { return m_calendarFilter; }
    void setCalendarFilter(QList<CorvaneIDPtr> filter) { m_calendarFilter = std::move(filter); }
    bool hasCompletion() const { return bool(m_completion); }
    void setCompletion(Completion completion) { m_completion = std::move(completion); }
    // Kept for the owner's preview.
    const NLParserAttributedStringGenerator& generator() const { return m_generator; }
    QLineEdit* entryField() const { return m_entryField; }

    // "h:mma 'on' cccc" in the default locale and zone; "7pm on Friday" without a date.
    static QString displayStringForDate(std::optional<platform::TimeValue> date);
    // The field's action (Return).
    void takeTextFromEntryField();
    // Moves the event into the filter: its own calendar stays when the filter holds it, else the
    // filter's first calendar; its tags stay when one of them is in the filter, else it gets all
    // of the filter's tags.
    static void fitEventToFilter(KRCalEvent& event, const QList<CorvaneIDPtr>& filter, KRCalCalendarStore& store);

private:
    std::optional<platform::TimeValue> m_suggestedDate;
    QList<CorvaneIDPtr> m_calendarFilter;
    Completion m_completion;
    NLParserAttributedStringGenerator m_generator;
    QLineEdit* m_entryField;
};

} // namespace quickentry
