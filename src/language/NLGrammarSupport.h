#pragma once
// What the generated grammars' actions, lexers and error routines do, kept out of the grammar
// files: they write into the parser's dictionary and log while logging is on.
#include "language/NLParser.h"

namespace nlgrammar {

// The run's text under `key` (the words and what follows each, up to the run's last word).
void setText(NLParser& parser, const QString& key, const NLToken* run);
void setDate(NLParser& parser, const QString& key, const QString& hasTimeKey, const NLToken* token);
void setDuration(NLParser& parser, const NLToken* token);
// Appends `word` to the run and returns the run.
NLToken* appendWord(NLToken* run, const NLToken* word);
// The next token's number (0, end of input, when there is none) with the token as value.
int lex(NLParser& parser, NLToken** value);
// A rejected sentence leaves nothing, not even what was found before the parse.
void fail(NLParser& parser, const char* grammar, const char* message);
// One action's log line; "%1" (and "%2") stand for the tokens' descriptions.
void log(const char* line, const NLToken* a, const NLToken* b = nullptr);

} // namespace nlgrammar
