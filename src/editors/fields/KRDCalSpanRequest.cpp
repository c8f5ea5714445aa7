/*
 * Turns the allowed spans into the buttons of a modal alert and maps the pressed button back to a
 * span. The static confirmations share one helper that asks an OK or Cancel question. Texts are
 * passed as localisation keys and translated just before the alert runs.
 */
#include "editors/fields/KRDCalSpanRequest.h"

#include "editors/fields/EditorAlerts.h"

#include "platform/strings/LocalizedStrings.h"

#include <QList>

using platform::strings::localizedString;

// Button positions depend on which spans are offered, so the answer is looked up in a parallel
// list. With options {0, 2} the buttons are this, all and Cancel: the second button gives k = 1
// and spans.at(1) = 2, while Cancel gives k = 2, which is past the list, and so -1.
int KRDCalSpanRequest::getSpan() const
{
    struct Choice {
        int span;
        const char* change;
        const char* deletion;
    };
    static constexpr Choice kChoices[] = {
        {kSpanThisOccurrence, "Change This Occurrence", "Delete This Occurrence"},
        {kSpanFutureOccurrences, "Change Future Occurrences", "Delete Future Occurrences"},
        {kSpanAllOccurrences, "Change All Occurrences", "Delete All Occurrences"},
    };

    EditorAlert alert;
    alert.style = EditorAlert::Style::Informational;
    alert.messageText = localizedString(m_isDeleteRequest ? QStringLiteral("Delete Recurring Event") : QStringLiteral("Change Recurring Event"));
    alert.informativeText = localizedString(m_isDeleteRequest ? QStringLiteral("Delete Recurring Event Alert Text")
                                                               : QStringLiteral("Change Recurring Event Alert Text"));
    QList<int> spans; // the span of each button, in button order
    // The table fixes the button order, since a QSet has no dependable order of its own.
    for (const Choice& choice : kChoices) {
        if (!m_spanOptions.contains(choice.span))
            continue;
        alert.buttons << localizedString(QString::fromLatin1(m_isDeleteRequest ? choice.deletion : choice.change));
        spans << choice.span;
    }
    // Cancel is added without an entry in spans, so its index equals spans.size(). With no options
    // set it is the only button, and the result is undecided.
    alert.buttons << localizedString(QStringLiteral("Cancel"));

    const int k = EditorAlerts::runModal(alert) - EditorAlerts::kFirstButtonReturn;
    if (k < 0 || k > 3 || k >= spans.size())
        return kSpanUndecided;
    return spans.at(k);
}

namespace {

bool confirm(const QString& message, const QString& informative)
{
    EditorAlert alert;
    alert.style = EditorAlert::Style::Informational;
    alert.messageText = localizedString(message);
    alert.informativeText = localizedString(informative);
    alert.buttons = {localizedString(QStringLiteral("OK")), localizedString(QStringLiteral("Cancel"))};
    // Any answer other than the first button counts as a refusal.
    return EditorAlerts::runModal(alert) == EditorAlerts::kFirstButtonReturn;
}

} // namespace

bool KRDCalSpanRequest::confirmChangeCalendar()
{
    return confirm(QStringLiteral("Change Calendar Alert"), QStringLiteral("Change Calendar Alert Text"));
}

bool KRDCalSpanRequest::confirmChangeCalendarInEditor()
{
    return confirm(QStringLiteral("Change Calendar Alert"), QStringLiteral("Editor Change Calendar Alert Text"));
}

bool KRDCalSpanRequest::confirmChangeRecurrenceRule()
{
    return confirm(QStringLiteral("Change Recurrence Rule Alert"), QStringLiteral("Change Recurrence Rule Alert Text"));
}
