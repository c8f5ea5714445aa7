/*
 * Connects the generated grammars to the parser: lex() feeds tokens in, the actions store texts,
 * dates and lengths in the parser's dictionary, and fail() empties it. Tokens are passed as plain
 * pointers and are not freed here.
 */
#include "language/NLGrammarSupport.h"

namespace nlgrammar {

void setText(NLParser& parser, const QString& key, const NLToken* run)
{
    // A missing run still creates the key, with an empty text, whereas setDate() and setDuration()
    // leave the dictionary alone when there is no token.
    parser.parsedObjects().insert(key, run ? run->text() : QString());
}

void setDate(NLParser& parser, const QString& key, const QString& hasTimeKey, const NLToken* token)
{
    if (!token)
        return;
    if (const auto d = token->date())
        parser.parsedObjects().insert(key, *d);
    parser.parsedObjects().insert(hasTimeKey, token->hasTime());
}

void setDuration(NLParser& parser, const NLToken* token)
{
    if (const auto c = token ? token->components() : std::nullopt)
        parser.parsedObjects().insert(nlkeys::duration, QVariant::fromValue(*c));
}

NLToken* appendWord(NLToken* run, const NLToken* word)
{
    // The run's token grows in place, so its text changes for the token list as well.
    if (run && word)
        run->append(*word);
    return run;
}

int lex(NLParser& parser, NLToken** value)
{
    NLToken* token = parser.nextToken();
    *value = token;
    if (!token || token->type() <= 0)
        return 0;
    return token->type();
}

void fail(NLParser& parser, const char* grammar, const char* message)
{
    parser.parsedObjects().clear();
    if (NLParser::loggingOn())
        NLParser::logError(QStringLiteral("[%1:yyerror()]  %2").arg(QLatin1String(grammar), QString::fromUtf8(message)));
}

void log(const char* line, const NLToken* a, const NLToken* b)
{
    if (!NLParser::loggingOn())
        return;
    QString text = QString::fromLatin1(line);
    text.replace(QLatin1String("%1"), a ? a->description() : QStringLiteral("(null)"));
    if (b)
        text.replace(QLatin1String("%2"), b->description());
    NLParser::logInfo(text);
}

} // namespace nlgrammar
