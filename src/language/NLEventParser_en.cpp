/*
 * Reads an English sentence as an event. The base class runs the four steps in order: labelled
 * fields are extracted and the text is rewritten, the text is cut into tokens, the generated
 * grammar consumes them, and the resulting dictionary is tidied. The steps share the base class's
 * text, token list and dictionary, and the grammar works on the one shared instance, so sentences
 * have to be parsed one after another.
 */
#include "language/NLEventParser_en.h"

#include "model/KRCalCalendar.h"
#include "model/KRModelStore.h"

namespace {
const QString kCalendarLabel = QStringLiteral("cal|calendar|/");
const QString kEventTagLabel = QStringLiteral("tag|tags");
} // namespace

// Each call clears the preferred date, for earlier holders of the shared instance too, so a date
// has to be set after this call and before parseText().
std::shared_ptr<NLEventParser_en> NLEventParser_en::parser()
{
    static const std::shared_ptr<NLEventParser_en> shared(new NLEventParser_en);
    shared->NLParser::setPreferredDate(std::nullopt);
    return shared;
}

NLEventParser_en& NLEventParser_en::instance()
{
    static NLEventParser_en& shared = *parser();
    return shared;
}

QString NLEventParser_en::allFieldLabels() const
{
    static const QString all = kCalendarLabel + u'|' + kEventTagLabel;
    return all;
}

void NLEventParser_en::preProcess()
{
    extractTextWithLabel(kCalendarLabel, nlkeys::calendar);
    extractTextWithLabel(kEventTagLabel, nlkeys::tags);
    rewriteForDetector();
    if (loggingOn())
        logInfo(QStringLiteral("[NLEventParser_en preProcess]  Pre-processing complete: %1").arg(text()));
}

void NLEventParser_en::tokenize()
{
    // The whole text starts as one type-0 token and each step splits only what is still type 0, so
    // a date wins over a length and a length over plain words. After tokenizeText() no type-0
    // token is left; nlgrammar::lex() would report one as the end of input.
    setTokenList({NLToken::tokenWithString(text(), 0, text().size(), 0)});
    tokenizeDateTime(nlevent::DATE_TIME, nlevent::DURATION);
    tokenizeDuration(nlevent::DURATION);
    tokenizeText();
}

void NLEventParser_en::tokenizeText()
{
    WordRules rules;
    rules.word = nlevent::WORD;
    rules.marker = nlevent::MARKER;
    rules.keyword = [](QStringView w, const NLToken* previous) -> int {
        auto is = [&](QLatin1StringView k) { return isKeyword(w, k); };
        if (is(QLatin1StringView("at")))
            return nlevent::AT;
        if (is(QLatin1StringView("on")))
            return nlevent::ON;
        if (is(QLatin1StringView("from")))
            return nlevent::FROM;
        if (is(QLatin1StringView("starting")))
            return nlevent::STARTING;
        // After a word these stay words: "Drive to Boston".
        if (previous && previous->type() == nlevent::WORD)
            return nlevent::WORD;
        if (is(QLatin1StringView("to")))
            return nlevent::TO;
        if (is(QLatin1StringView("thru")))
            return nlevent::THRU;
        if (is(QLatin1StringView("through")))
            return nlevent::THROUGH;
        if (is(QLatin1StringView("until")))
            return nlevent::UNTIL;
        return nlevent::WORD;
    };
    // Relies on the order of the token numbers: ON (262) to UNTIL (268) become words again when a
    // plain word follows, as in "Meet on Main Street", while AT (261) stays a keyword.
    rules.demotable = [](int type) { return type >= nlevent::ON && type <= nlevent::UNTIL; };
    tokenizeWords(rules);
}

void NLEventParser_en::parse()
{
    if (loggingOn())
        logInfo(QStringLiteral("[NLEventParser_en parse]  About to parse, tokenList: %1").arg(tokenListDescription()));
    // A rejected sentence shows as an empty dictionary, because nlgrammar::fail() clears it;
    // postProcess() tests for that first.
    yyevent_en_parse();
}

void NLEventParser_en::postProcess()
{
    if (parsedObjects().isEmpty())
        return;
    // Two dates side by side that end before they start are no reading of the sentence: it is
    // refused whole, as a sentence the grammar rejects is.
    const QVariantMap& dates = parsedObjects();
    if (dates.contains(nlkeys::startDate) && dates.contains(nlkeys::endDate)
        && dates.value(nlkeys::endDate).toDouble() < dates.value(nlkeys::startDate).toDouble()) {
        parsedObjects().clear();
        return;
    }
    lookUpCalendar();
    tidyTextFields();
    deriveEnd(nlkeys::endDate, nlkeys::endDateHasTime);
}

void NLEventParser_en::lookUpCalendar()
{
    const QString name = parsedObjects().value(nlkeys::calendar).toString();
    if (name.size() < 2)
        return; // one letter would pick a calendar almost at random
    KRModelStore* store = KRModelStore::defaultCalendarStore();
    if (!store)
        return;
    // The typed name is a bound argument, never part of the predicate's text.
    const auto found = store->fetchObjects<KRCalCalendar>(QStringLiteral("title ==[c] %@ OR title BEGINSWITH[cd] %@"), {name, name}, true, 1);
    // Without a match the name stays as it was typed.
    if (!found.empty())
        parsedObjects().insert(nlkeys::calendar, found.front()->title());
}
