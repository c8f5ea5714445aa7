/*
 * Forwards to the provider slot that NLParserProvider keeps for this parser type, separate from
 * other types.
 */
#include "model/NLEventParser.h"

std::shared_ptr<NLEventParser> NLEventParser::currentLanguageParser() { return NLParserProvider<NLEventParser>::current(); }

void NLEventParser::setCurrentLanguageParserProvider(std::function<std::shared_ptr<NLEventParser>()> provider)
{
    NLParserProvider<NLEventParser>::set(std::move(provider));
}
