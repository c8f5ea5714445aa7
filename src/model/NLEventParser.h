#pragma once
// The event parser of the natural-language entry as the data model reaches it: the language
// subsystem installs its parser at start-up; without one, sentences parse to nothing and new
// events keep their defaults.
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

class NLEventParser {
public:
    virtual ~NLEventParser() = default;
    // What was understood: "description", "location", "startDate", "endDate" (time values),
    // "startDateHasTime", "repeatFrequency", "repeatInterval", "calendar", "tags", and
    // "breakfast", "lunch" or "dinner" when a meal was named. A key is absent when nothing was
    // found for it.
    virtual QVariantMap parseText(const QString& text) const = 0;

    // The parser of the user's first preferred language; null when none is installed.
    static std::shared_ptr<NLEventParser> currentLanguageParser();
    static void setCurrentLanguageParserProvider(std::function<std::shared_ptr<NLEventParser>()> provider);
};
