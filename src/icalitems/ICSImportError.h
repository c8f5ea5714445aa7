#pragma once
// Errors of the iCalendar readers and the file import: domain "ICSImport", a code, a title and a
// description, both texts from the "CorvaneCommon" table.
#include <QString>
#include <QStringList>

#include <optional>

struct ICSImportError {
    static const QString kDomain;
    enum Code {
        // No VEVENT or VTODO, no calendar, or a file that could not be read.
        NotFound = -1,
        // An older SEQUENCE than the local event's, or a reply whose event is missing.
        OlderOrMissing = -3,
        // The user cancelled the calendar picker; callers show no alert for it.
        Cancelled = -5,
        // Some components could not be read (a start that is no date, say) and were left out;
        // the others were imported, and the description names those left out.
        ItemsRefused = 97,
        // A repeating rule could not be kept as it was; the events were read with the nearest
        // rule and come with the error, whose description names them.
        RuleNotKept = 98,
        // One occurrence was cancelled (the exception comes with the error).
        OccurrenceCancelled = 99,
    };

    int code = 0;
    QString title;
    QString description;

    // Title and description looked up by their keys.
    static ICSImportError make(int code, const QString& titleKey, const QString& descriptionKey);
};

using ICSImportErrorOpt = std::optional<ICSImportError>;

// A localised format with "%@" places filled in order; arguments without a place are appended
// after ": " so that nothing the user needs is lost when a translation drops one.
QString fillFormat(const QString& format, const QStringList& args);
