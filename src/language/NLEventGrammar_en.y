/* English event sentences: a title, an optional place after "at", a start with an end or a length. */
%code requires {
#include "language/NLToken.h"
}
%code {
#include "language/NLEventParser_en.h"
#include "language/NLGrammarSupport.h"

#define YYINITDEPTH 200
#define YYMAXDEPTH 10000

namespace {
NLEventParser_en& target() { return NLEventParser_en::instance(); }
}
int yyevent_en_lex(YYEVENT_EN_STYPE* value) { return nlgrammar::lex(*NLEventParser_en::parser(), value); }
void yyevent_en_error(const char* message) { nlgrammar::fail(target(), "NLEventGrammar_en", message); }
}

%glr-parser
%define api.prefix {yyevent_en_}
%define api.pure
%define api.value.type {NLToken*}
%expect 0
%expect-rr 0

%token WORD 258 DATE_TIME 259 DURATION 260 AT 261 ON 262 FROM 263 STARTING 264
%token TO 265 THRU 266 THROUGH 267 UNTIL 268 MARKER 269

%start event

%%

event
    : description
    | description start_date
    | description start_date duration
    | description start_date end_date
    | description AT location
    | description AT location start_date
    | description AT location start_date duration
    | description AT location start_date opt_range_word end_date
    | description start_date AT location
    | description start_date duration AT location
    | description start_date end_date AT location
    | start_date description
    | start_date description AT location
    | start_date description AT location duration
    | start_date description duration
    | start_date description duration AT location
    | start_date duration description
    | start_date duration description AT location
    | start_date opt_range_word end_date description
    | start_date opt_range_word end_date description AT location
    | description start_date AT location duration
    ;

description
    : words { nlgrammar::setText(target(), nlkeys::description, $1); nlgrammar::log("[yyevent_en_parse()]  Description with word sequence: %1", $1); $$ = $1; }
    ;

location
    : words { nlgrammar::setText(target(), nlkeys::location, $1); nlgrammar::log("[yyevent_en_parse()]  Location with word sequence: %1", $1); $$ = $1; }
    ;

start_date
    : DATE_TIME { nlgrammar::setDate(target(), nlkeys::startDate, nlkeys::startDateHasTime, $1); nlgrammar::log("[yyevent_en_parse()]  Implied Start date/time: %1", $1); $$ = $1; }
    ;

end_date
    : DATE_TIME { nlgrammar::setDate(target(), nlkeys::endDate, nlkeys::endDateHasTime, $1); nlgrammar::log("[yyevent_en_parse()]  Implied End date/time: %1", $1); $$ = $1; }
    ;

range_word
    : TO
    | THRU
    | THROUGH
    | UNTIL
    ;

opt_range_word
    : %empty { $$ = nullptr; }
    | range_word
    ;

duration
    : DURATION { nlgrammar::setDuration(target(), $1); nlgrammar::log("[yyevent_en_parse()]  Duration: %1", $1); $$ = $1; }
    ;

words
    : WORD { nlgrammar::log("[yyevent_en_parse()]  Word sequence with word %1", $1); $$ = $1; }
    | words WORD { nlgrammar::log("[yyevent_en_parse()]  Word sequence by appending %1 + %2", $1, $2); $$ = nlgrammar::appendWord($1, $2); }
    ;

%%
