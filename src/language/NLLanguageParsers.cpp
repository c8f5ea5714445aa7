/*
 * Chooses a parser by joining a prefix and the language tag to a class name and looking that up in
 * a table of factory functions. The tables are built on first use, and the installed providers go
 * through the same lookup.
 */
#include "language/NLLanguageParsers.h"

#include "language/NLEventParser_en.h"
#include "language/NLTaskParser_en.h"

#include <QHash>
#include <QLocale>

namespace nllanguage {
namespace {

template <class Seam> using Factory = std::shared_ptr<Seam> (*)();

const QHash<QString, Factory<NLEventParser>>& eventClasses()
{
    static const QHash<QString, Factory<NLEventParser>> classes = {
        {QStringLiteral("NLEventParser_en"), [] { return std::shared_ptr<NLEventParser>(NLEventParser_en::parser()); }}};
    return classes;
}

const QHash<QString, Factory<NLTaskParser>>& taskClasses()
{
    static const QHash<QString, Factory<NLTaskParser>> classes = {
        {QStringLiteral("NLTaskParser_en"), [] { return std::shared_ptr<NLTaskParser>(NLTaskParser_en::parser()); }}};
    return classes;
}

template <class Seam> std::shared_ptr<Seam> find(const QHash<QString, Factory<Seam>>& classes, const QString& prefix, const QString& tag)
{
    // "de" gives "NLEventParser_de", which is not in the table, so the "en" entry answers. A table
    // without that entry would yield a null factory and so a null parser.
    const auto it = classes.find(prefix + tag);
    const Factory<Seam> factory = it != classes.end() ? it.value() : classes.value(prefix + QStringLiteral("en"));
    return factory ? factory() : nullptr;
}

} // namespace

std::shared_ptr<NLEventParser> eventParserForLanguage(const QString& languageTag)
{
    return find(eventClasses(), QStringLiteral("NLEventParser_"), languageTag);
}

std::shared_ptr<NLTaskParser> taskParserForLanguage(const QString& languageTag)
{
    return find(taskClasses(), QStringLiteral("NLTaskParser_"), languageTag);
}

bool hasEventParserForLanguage(const QString& languageTag) { return eventClasses().contains(QStringLiteral("NLEventParser_") + languageTag); }
bool hasTaskParserForLanguage(const QString& languageTag) { return taskClasses().contains(QStringLiteral("NLTaskParser_") + languageTag); }

QString preferredLanguage() { return QLocale::system().uiLanguages().value(0, QStringLiteral("en")); }

void installLanguageParsers()
{
    // The lambda asks for the language each time it is called, not at installation. Each call also
    // runs the factory, which for events hands out the shared instance with its preferred date
    // cleared.
    NLEventParser::setCurrentLanguageParserProvider([] { return eventParserForLanguage(preferredLanguage()); });
    NLTaskParser::setCurrentLanguageParserProvider([] { return taskParserForLanguage(preferredLanguage()); });
}

} // namespace nllanguage
