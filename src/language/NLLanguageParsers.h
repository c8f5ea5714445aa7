#pragma once
// Which parser serves the user's language, and installing the parsers for the data model. A
// language's parser is found by its class name ("NLEventParser_" and the language tag); every
// tag without a class of its own ("de", "en-GB") gets the English parser.
#include "model/NLEventParser.h"
#include "model/NLTaskParser.h"

#include <QString>

namespace nllanguage {

std::shared_ptr<NLEventParser> eventParserForLanguage(const QString& languageTag);
std::shared_ptr<NLTaskParser> taskParserForLanguage(const QString& languageTag);
// Whether the tag has a parser class of its own (no fallback).
bool hasEventParserForLanguage(const QString& languageTag);
bool hasTaskParserForLanguage(const QString& languageTag);
// The first of the user's preferred languages ("en-US").
QString preferredLanguage();

// Makes NLEventParser::currentLanguageParser and NLTaskParser::currentLanguageParser answer
// with the parsers of the preferred language. The helper calls it once at start-up.
void installLanguageParsers();

} // namespace nllanguage
