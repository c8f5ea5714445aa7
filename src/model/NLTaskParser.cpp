/*
 * Hands getter and setter to the same NLParserProvider<NLTaskParser>, so this class keeps no
 * provider itself.
 */
#include "model/NLTaskParser.h"

std::shared_ptr<NLTaskParser> NLTaskParser::currentLanguageParser() { return NLParserProvider<NLTaskParser>::current(); }

void NLTaskParser::setCurrentLanguageParserProvider(std::function<std::shared_ptr<NLTaskParser>()> provider)
{
    NLParserProvider<NLTaskParser>::set(std::move(provider));
}
