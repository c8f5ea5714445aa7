#pragma once
// How the data model reaches the parsers of the natural-language entry without depending on
// them: the language subsystem installs a provider at start-up; without one, sentences parse to
// nothing and new items keep their defaults.
//
// Thread rules: installing and reading the provider may happen on any thread; the parsers
// themselves are used on the main thread, one sentence at a time.
#include "platform/time/TimeValue.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class NLParserSeam {
public:
    virtual ~NLParserSeam() = default;
    // What was understood, under the keys of the parse-result dictionary ("description",
    // "location", "startDate", "dueDate", ... with dates as time values). A key is absent when
    // nothing was found for it; a sentence that fits no form gives an empty dictionary.
    virtual QVariantMap parseText(const QString& text) = 0;
    // The day on which times without a date are placed during the next parse; none means today.
    virtual void setPreferredDate(std::optional<platform::TimeValue> date) { (void)date; }
};

template <class Parser> class NLParserProvider {
public:
    using Provider = std::function<std::shared_ptr<Parser>()>;
    static std::shared_ptr<Parser> current()
    {
        Provider provider;
        {
            std::lock_guard lock(s_mutex);
            provider = s_provider;
        }
        return provider ? provider() : nullptr;
    }
    static void set(Provider provider)
    {
        std::lock_guard lock(s_mutex);
        s_provider = std::move(provider);
    }

private:
    static inline std::mutex s_mutex;   // guards s_provider
    static inline Provider s_provider;
};
