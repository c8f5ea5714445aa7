#pragma once
// The English event parser: calendar and tag fields, the rewriting steps, date, length and word
// tokens for the event grammar, and the tidying of its result (calendar names become the title of
// the stored calendar they name).
//
// Thread rules: one shared instance, used on the main thread one sentence at a time.
#include "language/NLParser.h"
#include "model/NLEventParser.h"

// The event grammar's token numbers.
namespace nlevent {
enum Token : int {
    WORD = 258,
    DATE_TIME = 259,
    DURATION = 260,
    AT = 261,
    ON = 262,
    FROM = 263,
    STARTING = 264,
    TO = 265,
    THRU = 266,
    THROUGH = 267,
    UNTIL = 268,
    MARKER = 269,
};
}

// The generated event grammar: 0 when the tokens form an event, 1 on a syntax error, 2 when its
// stack is exhausted. It reads the shared instance's tokens and writes its dictionary.
int yyevent_en_parse();

class NLEventParser_en final : public NLParser, public NLEventParser {
public:
    // The shared instance with no preferred date.
    static std::shared_ptr<NLEventParser_en> parser();
    // The shared instance as it stands.
    static NLEventParser_en& instance();

    QVariantMap parseText(const QString& text) override { return NLParser::parseText(text); }
    void setPreferredDate(std::optional<platform::TimeValue> date) override { NLParser::setPreferredDate(date); }

    void tokenizeText();

protected:
    void preProcess() override;
    void tokenize() override;
    void parse() override;
    void postProcess() override;
    QString allFieldLabels() const override;

private:
    void lookUpCalendar();
};
