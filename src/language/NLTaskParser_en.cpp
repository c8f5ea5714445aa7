/*
 * Turns an English sentence into task data through the base parser's hooks. Labelled fields are
 * cut out first, what remains is rewritten into forms the date detector reads, and the result is
 * split into date, length, "remind me" and word tokens for the grammar. The order matters, as each
 * stage works on the text the one before it left. Sentences share a single instance, whose
 * preferred date is cleared whenever parser() is called.
 */
#include "language/NLTaskParser_en.h"

namespace {
const QString kProjectLabel = QStringLiteral("prj|project|/");
const QString kContextLabel = QStringLiteral("ctx|context");
const QString kTaskTagLabel = QStringLiteral("tag|tags");
} // namespace

std::shared_ptr<NLTaskParser_en> NLTaskParser_en::parser()
{
    static const std::shared_ptr<NLTaskParser_en> shared(new NLTaskParser_en);
    shared->NLParser::setPreferredDate(std::nullopt);
    return shared;
}

// Calls parser() on first use only, so later calls leave the preferred date as it is, while a call
// to parser() clears it.
NLTaskParser_en& NLTaskParser_en::instance()
{
    static NLTaskParser_en& shared = *parser();
    return shared;
}

QString NLTaskParser_en::allFieldLabels() const
{
    static const QString all = kProjectLabel + u'|' + kContextLabel + u'|' + kTaskTagLabel;
    return all;
}

void NLTaskParser_en::preProcess()
{
    // Fields leave before the rewriting, so a project name that holds "today" or "@" is stored as
    // typed.
    extractTextWithLabel(kProjectLabel, nlkeys::project);
    extractTextWithLabel(kContextLabel, nlkeys::context);
    extractTextWithLabel(kTaskTagLabel, nlkeys::tags);
    rewriteForDetector();
    if (loggingOn())
        logInfo(QStringLiteral("[NLTaskParser_en preProcess]  Pre-processing complete: %1").arg(text()));
}

void NLTaskParser_en::tokenize()
{
    setTokenList({NLToken::tokenWithString(text(), 0, text().size(), 0)});
    tokenizeDateTime(nltask::DATE_TIME, nltask::DURATION);
    tokenizeDuration(nltask::DURATION);
    // Only the first "remind me" of the text, with or without blanks between the words.
    tokenizeExpr(nltask::REMIND_ME, QStringLiteral("remind *me"), true, "remind");
    tokenizeText();
}

void NLTaskParser_en::tokenizeText()
{
    WordRules rules;
    rules.word = nltask::WORD;
    rules.marker = nltask::MARKER;
    // The first table applies anywhere, the second only when no plain word comes directly before:
    // "to" at the start of the text gives TO, but after "Talk" it gives WORD.
    rules.keyword = [](QStringView w, const NLToken* previous) -> int {
        static constexpr std::pair<QLatin1StringView, int> always[] = {
            {QLatin1StringView("at"), nltask::AT},       {QLatin1StringView("on"), nltask::ON},
            {QLatin1StringView("by"), nltask::BY},       {QLatin1StringView("before"), nltask::BEFORE},
            {QLatin1StringView("from"), nltask::FROM},   {QLatin1StringView("starting"), nltask::STARTING},
            {QLatin1StringView("thru"), nltask::THRU},   {QLatin1StringView("through"), nltask::THROUGH},
            {QLatin1StringView("until"), nltask::UNTIL}, {QLatin1StringView("due"), nltask::DUE}};
        for (const auto& [k, type] : always)
            if (isKeyword(w, k))
                return type;
        // After a word these stay words: "Talk to Bob".
        if (previous && previous->type() == nltask::WORD)
            return nltask::WORD;
        static constexpr std::pair<QLatin1StringView, int> links[] = {
            {QLatin1StringView("to"), nltask::TO}, {QLatin1StringView("of"), nltask::OF}, {QLatin1StringView("about"), nltask::ABOUT}};
        for (const auto& [k, type] : links)
            if (isKeyword(w, k))
                return type;
        return nltask::WORD;
    };
    // Relies on the order of the token numbers: ON (268) to DUE (276) fall inside, while TO, OF,
    // ABOUT and AT (264 to 267) stay out.
    rules.demotable = [](int type) { return type >= nltask::ON && type <= nltask::DUE; };
    tokenizeWords(rules);
}

void NLTaskParser_en::parse()
{
    if (loggingOn())
        logInfo(QStringLiteral("[NLTaskParser_en parse]  About to parse, tokenList: %1").arg(tokenListDescription()));
    yytask_en_parse();
}

void NLTaskParser_en::postProcess()
{
    if (parsedObjects().isEmpty())
        return;
    tidyTextFields();
    deriveEnd(nlkeys::dueDate, nlkeys::dueDateHasTime);
}
