#pragma once
// The event parser of the natural-language entry as the data model reaches it (NLParserSeam.h).
// Besides the common keys its result may hold "endDate", "calendar" and "tags".
#include "model/NLParserSeam.h"

class NLEventParser : public NLParserSeam {
public:
    // The parser of the user's first preferred language; null when none is installed.
    static std::shared_ptr<NLEventParser> currentLanguageParser();
    static void setCurrentLanguageParserProvider(std::function<std::shared_ptr<NLEventParser>()> provider);
};
