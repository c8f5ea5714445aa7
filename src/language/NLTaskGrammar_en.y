/* English task sentences, also after "remind me": a title, an optional place after "at", and a due
   date, or a start with a length. A date after the title can be either until the rest of the
   sentence shows which, so the parser follows both readings (the six reduce/reduce conflicts). */
%code requires {
#include "language/NLToken.h"
}
%code {
#include "language/NLGrammarSupport.h"
#include "language/NLTaskParser_en.h"

#define YYINITDEPTH 200
#define YYMAXDEPTH 10000

namespace {
NLTaskParser_en& target() { return NLTaskParser_en::instance(); }
}
int yytask_en_lex(YYTASK_EN_STYPE* value) { return nlgrammar::lex(*NLTaskParser_en::parser(), value); }
void yytask_en_error(const char* message) { nlgrammar::fail(target(), "NLTaskGrammar_en", message); }
}

%glr-parser
%define api.prefix {yytask_en_}
%define api.pure
%define api.value.type {NLToken*}
%expect 0
%expect-rr 6

%token WORD 258 DATE_TIME 259 UNUSED_260 260 UNUSED_261 261 DURATION 262 REMIND_ME 263
%token TO 264 OF 265 ABOUT 266 AT 267 ON 268 BY 269 BEFORE 270 FROM 271 STARTING 272
%token THRU 273 THROUGH 274 UNTIL 275 DUE 276 MARKER 277

%start task

%%

task
    : opt_remind_prefix description
    | opt_remind_prefix description AT location
    | opt_remind_prefix description opt_due_word due_date
    | opt_remind_prefix description AT location opt_due_word due_date
    | opt_remind_prefix description opt_due_word due_date AT location
    | opt_remind_prefix description opt_start_word start_date duration
    | opt_remind_prefix description AT location opt_start_word start_date duration
    | opt_remind_prefix description opt_start_word start_date duration AT location
    | opt_remind_prefix description opt_start_word start_date AT location duration
    | opt_remind_prefix description duration opt_start_word start_date
    | opt_remind_prefix description AT location duration opt_start_word start_date
    | opt_remind_prefix description duration AT location opt_start_word start_date
    | opt_remind_prefix description duration opt_start_word start_date AT location
    | due_date description
    | due_date description AT location
    | REMIND_ME opt_due_word due_date opt_remind_link description
    | REMIND_ME opt_due_word due_date opt_remind_link description AT location
    | REMIND_ME opt_start_word start_date opt_remind_link description duration
    | REMIND_ME opt_start_word start_date opt_remind_link description duration AT location
    | REMIND_ME opt_start_word start_date opt_remind_link description AT location duration
    ;

opt_remind_prefix
    : %empty { $$ = nullptr; }
    | REMIND_ME opt_remind_link
    ;

opt_remind_link
    : %empty { $$ = nullptr; }
    | TO
    | OF
    | ABOUT
    ;

description
    : words { nlgrammar::setText(target(), nlkeys::description, $1); nlgrammar::log("[yytask_en_parse()]  Description with word sequence: %1", $1); $$ = $1; }
    ;

location
    : words { nlgrammar::setText(target(), nlkeys::location, $1); nlgrammar::log("[yytask_en_parse()]  Location with word sequence: %1", $1); $$ = $1; }
    ;

due_date
    : DATE_TIME { nlgrammar::setDate(target(), nlkeys::dueDate, nlkeys::dueDateHasTime, $1); nlgrammar::log("[yytask_en_parse()]  Implied Due date/time: %1", $1); $$ = $1; }
    ;

due_word
    : AT
    | ON
    | BY
    | BEFORE
    | DUE
    ;

opt_due_word
    : %empty { $$ = nullptr; }
    | due_word
    ;

start_date
    : DATE_TIME { nlgrammar::setDate(target(), nlkeys::startDate, nlkeys::startDateHasTime, $1); nlgrammar::log("[yytask_en_parse()]  Implied Start date/time: %1", $1); $$ = $1; }
    ;

opt_start_word
    : %empty { $$ = nullptr; }
    | AT
    | ON
    | FROM
    | STARTING
    | STARTING AT
    | STARTING ON
    | STARTING FROM
    ;

duration
    : DURATION { nlgrammar::setDuration(target(), $1); nlgrammar::log("[yytask_en_parse()]  Duration: %1", $1); $$ = $1; }
    ;

words
    : WORD { nlgrammar::log("[yytask_en_parse()]  Word sequence with word %1", $1); $$ = $1; }
    | words WORD { nlgrammar::log("[yytask_en_parse()]  Word sequence by appending %1 + %2", $1, $2); $$ = nlgrammar::appendWord($1, $2); }
    ;

%%
