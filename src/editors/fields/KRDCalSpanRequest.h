#pragma once
// The question which occurrences of a repeating event a change or deletion applies to, and the
// confirmations of a calendar or repeat-pattern change of a repeating event. Spans: 0 this
// occurrence, 1 this and future occurrences, 2 all occurrences; -1 not decided (Cancel).
//
// Thread rules: main thread; every question blocks until answered (EditorAlerts runs it).
#include <QSet>

class KRDCalSpanRequest {
public:
    using SpanOptions = QSet<int>;

    static constexpr int kSpanUndecided = -1;
    static constexpr int kSpanThisOccurrence = 0;
    static constexpr int kSpanFutureOccurrences = 1;
    static constexpr int kSpanAllOccurrences = 2;

    // A new set each time.
    static SpanOptions SpanOptionsForEKEvents() { return {kSpanThisOccurrence, kSpanFutureOccurrences}; }
    static SpanOptions SpanOptionsForRootKREvents() { return {kSpanThisOccurrence, kSpanAllOccurrences}; }
    static SpanOptions SpanOptionsForKREventOcurrences()
    {
        return {kSpanThisOccurrence, kSpanFutureOccurrences, kSpanAllOccurrences};
    }

    SpanOptions spanOptions() const { return m_spanOptions; }
    void setSpanOptions(const SpanOptions& options) { m_spanOptions = options; }
    bool isDeleteRequest() const { return m_isDeleteRequest; }
    void setIsDeleteRequest(bool deletion) { m_isDeleteRequest = deletion; }

    // Asks; the chosen span, or -1 for Cancel and for any answer that is no span button.
    int getSpan() const;

    // YES only for the first button ("OK").
    static bool confirmChangeCalendar();
    static bool confirmChangeCalendarInEditor();
    static bool confirmChangeRecurrenceRule();

private:
    SpanOptions m_spanOptions;
    bool m_isDeleteRequest = false;
};
