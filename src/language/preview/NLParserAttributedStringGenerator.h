#pragma once
// The styled summary shown under a quick-entry field while the user types: what the event or task
// parser understood (title, place, start, end or due, repeat, calendar, project, context, tags,
// sync account) and which stored events a new event would overlap. It also tells a task from an
// event by a leading mark or word. Named projects, contexts and tags get a line only when such an
// object exists.
//
// Conflicts: when the start or end shown changes, the list is cleared and, with conflict checking
// on, a fetch for the new window runs on the store's background queue. Its result is tagged with
// that window and comes back on the main thread: it is dropped when the generator is gone or now
// shows another window; otherwise the list is kept and the delegate renders again, and a render
// with the same dates draws the list.
//
// Thread rules: main thread, except the conflict fetch (store queue). Stores nothing: the scratch
// repeat rule is inserted and deleted within one call.
#include "common/widgets/AttributedString.h"
#include "platform/time/TimeValue.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QObject>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class KRCalCalendar;

class NLParserAttributedStringGenerator : public QObject {
    Q_OBJECT
public:
    // Asked to render the preview of this text again once a conflict list arrived.
    using Delegate = std::function<void(const QString& text)>;

    explicit NLParserAttributedStringGenerator(QObject* parent = nullptr);

    // "-", "." or " " first, or "reminder ", "todo ", "task ", "remind me to " in any case: a task
    // (one mark taken off). A sentence with "due" and a date the task parser reads ("Buy bread
    // due today") is a task too, unchanged. Anything else is an event, unchanged.
    static QString processNLP(const QString& text, bool& isTask);
    static bool hasDueDate(const QString& text);

    std::unique_ptr<KRStyledTextDocument> attributedStringForEventNLPString(const QString& text);
    // The task summary: the dates the task made from the text will get (the task defaults fill
    // what the text leaves out), in the reminder list's terms when new tasks are reminders.
    std::unique_ptr<KRStyledTextDocument> attributedStringForTaskNLPString(const QString& text);
    // Appends "title: value" (nothing for an empty value).
    void addTitle(const QString& title, const QString& value, QTextDocument& document) const;

    QFont titleFont;
    QFont valueFont;
    std::optional<QColor> titleColor;
    std::optional<QColor> valueColor;
    bool valuesOnNewLine = false;
    // The day the parsers read the text on; the item made from the text must use the same.
    std::optional<platform::TimeValue> preferredDate;
    void setDelegate(Delegate delegate) { m_delegate = std::move(delegate); }
    const QList<QVariantMap>& conflictingEvents() const { return m_conflictingEvents; }

    // Fonts and colours of the texts the preview writes.
    static constexpr int kTitlePointSize = 17;
    static constexpr int kLinePointSize = 14;
    static constexpr int kCalendarSquare = 18;
    static constexpr int kCalendarSquareRadius = 8;
    static constexpr int kTaskButtonHeight = 16;

private:
    struct Window {
        platform::TimeValue start;
        platform::TimeValue end;
        bool operator==(const Window&) const = default;
    };
    void addRepeatLine(const QVariantMap& parsed, QTextDocument& document) const;
    void addCalendarLine(const QVariantMap& parsed, QTextDocument& document) const;
    // The task's first line: an unchecked completion button and the title.
    void startTaskWithTitle(const QString& title, QTextDocument& document) const;
    void addTaskOwnerLines(const QVariantMap& parsed, bool reminderMode, const std::shared_ptr<KRCalCalendar>& calendar,
                           QTextDocument& document) const;
    // Clears or draws the conflict list and queues a fetch when the window changed.
    void handleConflicts(const QString& text, Window shown, QTextDocument& document);
    void deliverConflicts(const QString& text, Window window, QList<QVariantMap> events);

    Delegate m_delegate;
    QList<QVariantMap> m_conflictingEvents;
    std::optional<Window> m_last;
};
