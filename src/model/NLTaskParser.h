#pragma once
// The task parser of the natural-language entry as the data model reaches it (NLParserSeam.h).
// Besides the common keys its result may hold "dueDate", "project", "context" and "tags".
#include "model/NLParserSeam.h"

class NLTaskParser : public NLParserSeam {
public:
    // The parser of the user's first preferred language; null when none is installed.
    static std::shared_ptr<NLTaskParser> currentLanguageParser();
    static void setCurrentLanguageParserProvider(std::function<std::shared_ptr<NLTaskParser>()> provider);
};
