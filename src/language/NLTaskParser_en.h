#pragma once
// The English task parser: project, context and tag fields, the rewriting steps, date, length,
// "remind me" and word tokens for the task grammar, and the tidying of its result.
//
// Thread rules: one shared instance, used on the main thread one sentence at a time.
#include "language/NLParser.h"
#include "model/NLTaskParser.h"

// The task grammar's token numbers (260 and 261 are declared and never produced).
namespace nltask {
enum Token : int {
    WORD = 258,
    DATE_TIME = 259,
    DURATION = 262,
    REMIND_ME = 263,
    TO = 264,
    OF = 265,
    ABOUT = 266,
    AT = 267,
    ON = 268,
    BY = 269,
    BEFORE = 270,
    FROM = 271,
    STARTING = 272,
    THRU = 273,
    THROUGH = 274,
    UNTIL = 275,
    DUE = 276,
    MARKER = 277,
};
}

// The generated task grammar: 0 when the tokens form a task, 1 on a syntax error or an
// ambiguity, 2 when its stack is exhausted.
int yytask_en_parse();

class NLTaskParser_en final : public NLParser, public NLTaskParser {
public:
    static std::shared_ptr<NLTaskParser_en> parser();
    static NLTaskParser_en& instance();

    QVariantMap parseText(const QString& text) override { return NLParser::parseText(text); }
    void setPreferredDate(std::optional<platform::TimeValue> date) override { NLParser::setPreferredDate(date); }

    void tokenizeText();

protected:
    void preProcess() override;
    void tokenize() override;
    void parse() override;
    void postProcess() override;
    QString allFieldLabels() const override;
};
