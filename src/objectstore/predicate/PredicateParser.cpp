// Format-string parser: a tokenizer and a recursive-descent parser. Errors are returned with the
// offending token and its position; nothing throws.
#include "objectstore/predicate/Predicate.h"

#include "objectstore/predicate/PredicateValues.h"

#include <QHash>

namespace objectstore {

using namespace predicate_values;

namespace {

// Keywords have no kind of their own: AND, IN, NIL and the rest arrive as Ident and the parser
// tells them apart by text. Error marks a lexical fault and comes with a message for the caller.
enum class Tok { End, Ident, Number, String, Arg, Variable, Op, LParen, RParen, LBrace, RBrace, Comma, Dot, Options, Error };

// What `value` holds depends on `kind`: the decoded literal for Number and String, and for Ident a
// bool that is true when the name was written with a leading '#'. A default-constructed token is
// the end of the text.
struct Token {
    Tok kind = Tok::End;
    QString text;     // as written (identifiers, operators, argument specifiers)
    // Identifiers use this too, as the escape flag that isKeyword() and parseIdentifier() read.
    QVariant value;   // numbers and strings
    // Index into the format string, counted from 0 in QChars; it ends up in the error result.
    int pos = 0;
};

bool isIdentStart(QChar c) { return c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char('@'); }
// Digits are allowed after the first character only. '@' counts as a letter, so a name such as
// @count is one identifier.
bool isIdentChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('@'); }

// Hands out one token per next() call and keeps no state except its offset. It holds the text by
// reference, so the string must outlive the lexer.
class Lexer {
public:
    explicit Lexer(const QString& s) : m_s(s) {}

    // Fills `error` and returns an Error token on a lexical fault.
    Token next(QString* error)
    {
        // Skipping blanks before `pos` is recorded makes an error position point at the token
        // itself and not at the space before it.
        while (m_i < m_s.size() && m_s[m_i].isSpace())
            ++m_i;
        Token t;
        t.pos = int(m_i);
        // `t` still has its default kind End here, and m_i does not move, so further calls at the
        // end keep returning End.
        if (m_i >= m_s.size())
            return t;
        const QChar c = m_s[m_i];
        // Looks ahead relative to m_i and yields a null QChar past the end, which is neither a
        // digit nor '@', so the tests below need no bounds checks of their own.
        auto at = [&](qsizetype k) { return m_i + k < m_s.size() ? m_s[m_i + k] : QChar(); };
        auto single = [&](Tok kind) {
            t.kind = kind;
            t.text = QString(c);
            ++m_i;
            return t;
        };
        if (c == QLatin1Char('('))
            return single(Tok::LParen);
        if (c == QLatin1Char(')'))
            return single(Tok::RParen);
        if (c == QLatin1Char('{'))
            return single(Tok::LBrace);
        if (c == QLatin1Char('}'))
            return single(Tok::RBrace);
        if (c == QLatin1Char(','))
            return single(Tok::Comma);
        // A dot is a path separator unless a digit follows: "a.b" gives Ident, Dot, Ident, while
        // ".5" goes on to number().
        if (c == QLatin1Char('.') && !at(1).isDigit())
            return single(Tok::Dot);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"'))
            return string(c, t, error);
        // A sign belongs to the number when digits follow it directly, since the grammar has no
        // arithmetic. "a=-1" therefore gives Ident, Op and the Number -1.
        if (c.isDigit() || (c == QLatin1Char('.') && at(1).isDigit())
            || ((c == QLatin1Char('-') || c == QLatin1Char('+')) && (at(1).isDigit() || (at(1) == QLatin1Char('.') && at(2).isDigit()))))
            return number(t, error);
        if (c == QLatin1Char('%')) {
            qsizetype j = m_i + 1;
            // '@' is not a letter, so the scan in the other branch would stop short of it; "%@"
            // has a branch to itself.
            if (at(1) == QLatin1Char('@')) {
                j = m_i + 2;
            } else {
                // Takes at most three length modifiers and then one conversion letter. For "%lld"
                // j passes both l's and then the d; a bare "%" or "%l" ends early and fails the
                // lookup below.
                while (j < m_s.size() && (m_s[j] == QLatin1Char('l') || m_s[j] == QLatin1Char('q')) && j - m_i <= 3)
                    ++j;
                if (j < m_s.size() && m_s[j].isLetter())
                    ++j;
            }
            t.kind = Tok::Arg;
            t.text = m_s.mid(m_i, j - m_i);
            m_i = j;
            static const QStringList known = {"%@", "%K", "%d", "%i", "%u", "%ld", "%li", "%lu", "%lld", "%lli",
                                              "%llu", "%qd", "%f", "%lf", "%g"};
            // The text stays as written on an unknown specifier, so the error can quote it; only
            // the kind changes.
            if (!known.contains(t.text)) {
                *error = QStringLiteral("unknown argument specifier '%1'").arg(t.text);
                t.kind = Tok::Error;
            }
            return t;
        }
        if (c == QLatin1Char('$')) {
            qsizetype j = m_i + 1;
            while (j < m_s.size() && isIdentChar(m_s[j]))
                ++j;
            // Nothing but '$' was read. Digits are accepted in a name, so "$1" is a valid
            // variable.
            if (j == m_i + 1) {
                *error = QStringLiteral("a variable name must follow '$'");
                t.kind = Tok::Error;
                t.text = QStringLiteral("$");
                ++m_i;
                return t;
            }
            t.kind = Tok::Variable;
            // The name is stored without its '$', which is the form that Expression::variable()
            // and Expression::subquery() are given.
            t.text = m_s.mid(m_i + 1, j - m_i - 1);
            m_i = j;
            return t;
        }
        if (c == QLatin1Char('[')) {
            qsizetype j = m_i + 1;
            while (j < m_s.size() && m_s[j].isLetter())
                ++j;
            // Any run of letters is accepted here, even an empty one; parseComparison() decides
            // which letters mean something. The stored text leaves out the brackets.
            if (j < m_s.size() && m_s[j] == QLatin1Char(']')) {
                t.kind = Tok::Options;
                t.text = m_s.mid(m_i + 1, j - m_i - 1);
                m_i = j + 1;
                return t;
            }
            *error = QStringLiteral("'[' must start an option list such as [c], [d] or [cd]");
            t.kind = Tok::Error;
            t.text = QStringLiteral("[");
            ++m_i;
            return t;
        }
        if (isIdentStart(c) || c == QLatin1Char('#')) {
            qsizetype j = m_i + (c == QLatin1Char('#') ? 1 : 0);
            // Starts after a '#', so the stored key never includes the marker; the flag in `value`
            // is the sole trace of it.
            const qsizetype start = j;
            while (j < m_s.size() && isIdentChar(m_s[j]))
                ++j;
            t.kind = Tok::Ident;
            t.text = m_s.mid(start, j - start);
            // "#name" escapes a reserved word as a key.
            t.value = c == QLatin1Char('#');
            m_i = j;
            if (t.text.isEmpty()) {
                *error = QStringLiteral("a key must follow '#'");
                t.kind = Tok::Error;
                t.text = QStringLiteral("#");
            }
            return t;
        }
        // Order matters because the first match wins: each two-character operator must come before
        // the one-character operator it begins with. With "<" ahead of "<=", the text "a <= 1"
        // would split into "<" and "=".
        static const char* ops[] = {"==", "!=", "<>", "<=", "=<", ">=", "=>", "&&", "||", "=", "<", ">", "!"};
        for (const char* op : ops) {
            const QLatin1String o(op);
            if (QStringView(m_s).mid(m_i).startsWith(o)) {
                t.kind = Tok::Op;
                t.text = o;
                m_i += o.size();
                return t;
            }
        }
        *error = QStringLiteral("unexpected character '%1'").arg(c);
        t.kind = Tok::Error;
        t.text = QString(c);
        ++m_i;
        return t;
    }

private:
    // Reads a quoted literal from its opening quote at m_i. The other kind of quote is ordinary
    // text inside it, and so is '%': a '%@' within quotes stays two characters and takes no
    // argument.
    Token string(QChar quote, Token& t, QString* error)
    {
        QString out;
        qsizetype j = m_i + 1;
        while (j < m_s.size() && m_s[j] != quote) {
            QChar ch = m_s[j];
            // The escaped character is consumed together with its backslash, so an escaped quote
            // never reaches the loop test that ends the string. A backslash as the very last
            // character is kept as text and the string is then reported as unterminated.
            if (ch == QLatin1Char('\\') && j + 1 < m_s.size()) {
                const QChar e = m_s[++j];
                switch (e.unicode()) {
                case 'n': out += QLatin1Char('\n'); break;
                case 't': out += QLatin1Char('\t'); break;
                case 'r': out += QLatin1Char('\r'); break;
                case '0': out += QChar(0); break;
                case 'u':
                    if (j + 4 < m_s.size()) {
                        bool ok = false;
                        const ushort code = m_s.mid(j + 1, 4).toUShort(&ok, 16);
                        if (ok) {
                            out += QChar(code);
                            j += 4;
                            break;
                        }
                    }
                    out += e;
                    break;
                default: out += e; // \\ \' \" and anything else: the character itself
                }
                ++j;
                continue;
            }
            out += ch;
            ++j;
        }
        if (j >= m_s.size()) {
            *error = QStringLiteral("unterminated string");
            t.kind = Tok::Error;
            // The first 12 characters are enough to recognise the literal in the message without
            // quoting the rest of the format.
            t.text = m_s.mid(m_i, 12);
            // No closing quote means everything up to the end was scanned, so the lexer moves
            // there and the next token would be End.
            m_i = m_s.size();
            return t;
        }
        t.kind = Tok::String;
        t.value = out;
        t.text = m_s.mid(m_i, j + 1 - m_i);
        m_i = j + 1;
        return t;
    }

    // Finds the extent of the number first and converts afterwards. It yields a qlonglong for
    // whole numbers that fit and a double otherwise.
    Token number(Token& t, QString* error)
    {
        qsizetype j = m_i;
        if (m_s[j] == QLatin1Char('-') || m_s[j] == QLatin1Char('+'))
            ++j;
        bool isDouble = false;
        while (j < m_s.size() && m_s[j].isDigit())
            ++j;
        // The dot is taken only with a digit after it, so in "5.a" the number is 5 and the dot is
        // left as a separate token.
        if (j < m_s.size() && m_s[j] == QLatin1Char('.') && j + 1 < m_s.size() && m_s[j + 1].isDigit()) {
            isDouble = true;
            ++j;
            while (j < m_s.size() && m_s[j].isDigit())
                ++j;
        }
        if (j < m_s.size() && (m_s[j] == QLatin1Char('e') || m_s[j] == QLatin1Char('E'))) {
            // A second index probes the exponent; j moves only once a digit is confirmed. "1e5"
            // becomes a double, while in "1e" j stays on the 'e' and the check below rejects the
            // whole word.
            qsizetype k = j + 1;
            if (k < m_s.size() && (m_s[k] == QLatin1Char('-') || m_s[k] == QLatin1Char('+')))
                ++k;
            if (k < m_s.size() && m_s[k].isDigit()) {
                isDouble = true;
                j = k;
                while (j < m_s.size() && m_s[j].isDigit())
                    ++j;
            }
        }
        // A number must not run into a name. "12abc" is consumed whole and reported as one
        // malformed number rather than as 12 followed by a key abc.
        if (j < m_s.size() && isIdentChar(m_s[j])) {
            while (j < m_s.size() && isIdentChar(m_s[j]))
                ++j;
            t.text = m_s.mid(m_i, j - m_i);
            m_i = j;
            *error = QStringLiteral("malformed number");
            t.kind = Tok::Error;
            return t;
        }
        t.text = m_s.mid(m_i, j - m_i);
        m_i = j;
        bool ok = false;
        if (!isDouble) {
            const qlonglong v = t.text.toLongLong(&ok);
            if (ok)
                t.value = v;
        }
        // Reached for fractions and exponents, and also for integers too large for 64 bits:
        // 9223372036854775808 is one past the maximum, so toLongLong fails and the value is kept
        // as a double, with less precision.
        if (!ok) {
            const double d = t.text.toDouble(&ok);
            t.value = d;
        }
        t.kind = ok ? Tok::Number : Tok::Error;
        if (!ok)
            *error = QStringLiteral("malformed number");
        return t;
    }

    const QString& m_s;
    qsizetype m_i = 0;
};

// Reads with one token of lookahead: m_tok is the next unconsumed token, and a parse method that
// succeeds leaves it just after what it read. A null result means failure, but a non-null one does
// not prove success, because advance() may have recorded a lexical error meanwhile; m_error
// decides. One instance serves one run().
class Parser {
public:
    Parser(const QString& format, const QVariantList& args) : m_format(format), m_lexer(format), m_args(args)
    {
        // Loads the first token, which every parse method expects to find in m_tok. A lexical
        // error here is stored and surfaces when run() is called.
        advance();
    }

    PredicateParseResult run()
    {
        PredicateParseResult result;
        PredicatePtr p = parseOr();
        // A complete predicate followed by more text is an error, as with the second number in "a
        // == 1 2". If the leftover is an Error token, its message is already stored and this call
        // changes nothing.
        if (p && m_tok.kind != Tok::End)
            fail(QStringLiteral("expected AND, OR or the end of the predicate"));
        // Tested instead of `p`, since a predicate can be complete although the token read after
        // it was faulty.
        if (!m_error.isEmpty()) {
            result.error = QStringLiteral("Unable to parse the predicate \"%1\": %2 at position %3 (token '%4')")
                               .arg(m_format.size() > 200 ? m_format.left(200) + QStringLiteral("...") : m_format, m_error)
                               .arg(m_errorPos)
                               .arg(m_errorToken);
            result.position = m_errorPos;
            result.token = m_errorToken;
            return result;
        }
        result.predicate = p;
        return result;
    }

private:
    void advance()
    {
        QString err;
        m_tok = m_lexer.next(&err);
        // Each Error token must come with a non-empty message: failed() looks at m_error alone, so
        // an empty one would go unnoticed.
        if (m_tok.kind == Tok::Error)
            fail(err);
    }

    // Keeps the first error and ignores later ones, so callers can fail again while unwinding
    // without hiding the cause. The position is that of the current token, so call it before
    // advance(). The nullptr_t result lets a caller return it as either a predicate or an
    // expression.
    std::nullptr_t fail(const QString& message)
    {
        if (m_error.isEmpty()) {
            m_error = message;
            m_errorPos = m_tok.pos;
            m_errorToken = m_tok.kind == Tok::End ? QStringLiteral("end of text") : m_tok.text;
        }
        return nullptr;
    }

    bool failed() const { return !m_error.isEmpty(); }

    // Consumes a token of the given kind, or fails with `message`.
    bool expect(Tok kind, const QString& message)
    {
        if (m_tok.kind != kind) {
            fail(message);
            return false;
        }
        // Reading ahead may itself record an error while this still returns true; the next parse
        // method or run() notices it through failed().
        advance();
        return true;
    }

    // Comma-separated expressions up to (and including) the closing token; empty lists allowed.
    bool parseExpressionList(Tok close, QList<ExpressionPtr>* out, const QString& message)
    {
        // Checking for the closing token first is what permits "{}" and "f()". After a comma an
        // expression is required, so "{1,}" fails at the brace.
        if (m_tok.kind != close) {
            while (true) {
                ExpressionPtr e = parseExpression();
                if (!e)
                    return false;
                *out << e;
                if (m_tok.kind != Tok::Comma)
                    break;
                advance();
            }
        }
        return expect(close, message);
    }

    bool isKeyword(const char* word) const
    {
        // Case is ignored, and a '#' name never matches, so "#and" is a key and not a connective.
        return m_tok.kind == Tok::Ident && !m_tok.value.toBool() && m_tok.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }
    bool isOp(const char* op) const { return m_tok.kind == Tok::Op && m_tok.text == QLatin1String(op); }

    PredicatePtr parseOr() { return parseJunction(CompoundType::Or); }

    // A run of operands joined by one connective is one compound; AND binds tighter than OR.
    PredicatePtr parseJunction(CompoundType type)
    {
        const bool isOr = type == CompoundType::Or;
        auto operand = [&] { return isOr ? parseJunction(CompoundType::And) : parseNot(); };
        auto connective = [&] { return isOr ? (isKeyword("OR") || isOp("||")) : (isKeyword("AND") || isOp("&&")); };
        PredicatePtr first = operand();
        if (!first)
            return nullptr;
        QList<PredicatePtr> parts{first};
        while (!failed() && connective()) {
            advance();
            PredicatePtr next = operand();
            if (!next)
                return nullptr;
            parts << next;
        }
        // A lone operand is returned unwrapped, so a plain comparison does not gain a compound for
        // each level it passed through.
        return parts.size() == 1 ? first : Predicate::compound(type, parts);
    }

    // Nesting is bounded so that a hostile format can't exhaust the stack.
    struct DepthGuard {
        Parser& p;
        // parseNot() and parseExpression() share this counter, and the destructor lowers it on
        // every way out. A comparison inside 198 parentheses reaches depth 200 and passes: 199
        // calls of parseNot() plus one of parseExpression(). One more pair fails.
        explicit DepthGuard(Parser& parser) : p(parser) { ++p.m_depth; }
        ~DepthGuard() { --p.m_depth; }
        bool tooDeep() const { return p.m_depth > 200; }
    };

    PredicatePtr parseNot()
    {
        DepthGuard guard(*this);
        if (guard.tooDeep())
            return fail(QStringLiteral("the predicate is nested too deeply"));
        if (failed())
            return nullptr;
        if (isKeyword("NOT") || isOp("!")) {
            advance();
            // Recursing here rather than into parseOr() makes NOT cover a single operand: "NOT a
            // == 1 AND b == 2" is And[Not(a == 1), b == 2]. It also allows NOT NOT and counts each
            // one towards the depth limit.
            PredicatePtr inner = parseNot();
            return inner ? Predicate::notPredicate(inner) : nullptr;
        }
        return parsePrimary();
    }

    PredicatePtr parsePrimary()
    {
        if (failed())
            return nullptr;
        // A parenthesis at this point groups a predicate, so parsing restarts at the OR level.
        // Parentheses around an expression are handled by parseValue().
        if (m_tok.kind == Tok::LParen) {
            advance();
            PredicatePtr inner = parseOr();
            return inner && expect(Tok::RParen, QStringLiteral("expected ')'")) ? inner : nullptr;
        }
        if (isKeyword("TRUEPREDICATE")) {
            advance();
            return Predicate::truePredicate();
        }
        if (isKeyword("FALSEPREDICATE")) {
            advance();
            return Predicate::falsePredicate();
        }
        return parseComparison();
    }

    PredicatePtr parseComparison()
    {
        Modifier mod = Modifier::Direct;
        // NONE has no modifier of its own: "NONE tags == 'x'" is built as NOT (ANY tags == 'x') at
        // the end of this method.
        bool none = false;
        if (isKeyword("ANY") || isKeyword("SOME")) {
            mod = Modifier::Any;
            advance();
        } else if (isKeyword("ALL")) {
            mod = Modifier::All;
            advance();
        } else if (isKeyword("NONE")) {
            mod = Modifier::Any;
            none = true;
            advance();
        }
        ExpressionPtr left = parseExpression();
        if (!left)
            return nullptr;
        // Set on every path that continues, because the last branch returns. The spellings "=" and
        // "==", "<=" and "=<", and so on are merged here, so the built predicate does not record
        // which was written.
        Operator op;
        if (isOp("==") || isOp("="))
            op = Operator::EqualTo;
        else if (isOp("!=") || isOp("<>"))
            op = Operator::NotEqualTo;
        else if (isOp("<"))
            op = Operator::LessThan;
        else if (isOp("<=") || isOp("=<"))
            op = Operator::LessThanOrEqual;
        else if (isOp(">"))
            op = Operator::GreaterThan;
        else if (isOp(">=") || isOp("=>"))
            op = Operator::GreaterThanOrEqual;
        else if (isKeyword("IN"))
            op = Operator::In;
        else if (isKeyword("CONTAINS"))
            op = Operator::Contains;
        else if (isKeyword("BEGINSWITH"))
            op = Operator::BeginsWith;
        else if (isKeyword("ENDSWITH"))
            op = Operator::EndsWith;
        else if (isKeyword("LIKE"))
            op = Operator::Like;
        else if (isKeyword("MATCHES"))
            op = Operator::Matches;
        else if (isKeyword("BETWEEN"))
            op = Operator::Between;
        else
            return fail(QStringLiteral("expected a comparison operator"));
        advance();
        int options = 0;
        // Options are accepted after any operator. "[cd]" sets two flags, a repeated letter
        // changes nothing, and upper-case letters are rejected.
        if (m_tok.kind == Tok::Options) {
            for (QChar c : m_tok.text) {
                if (c == QLatin1Char('c'))
                    options |= CaseInsensitive;
                else if (c == QLatin1Char('d'))
                    options |= DiacriticInsensitive;
                else if (c == QLatin1Char('n'))
                    options |= Normalized;
                else
                    return fail(QStringLiteral("unknown comparison option '%1' (use c, d or n)").arg(c));
            }
            advance();
        }
        ExpressionPtr right = parseExpression();
        if (!right)
            return nullptr;
        // Applies to constants alone. "x IN 5" becomes IN {5}, while a key path, a variable or a
        // braced aggregate passes through unchanged.
        if (op == Operator::In && right->type() == ExpressionType::Constant && !isList(right->constantValue())) {
            // A single value given to IN is a list of one; nil is the empty list.
            const QVariant v = right->constantValue();
            right = Expression::constant(isNil(v) ? QVariantList() : QVariantList{v});
        }
        if (op == Operator::Between) {
            // The bounds must be countable while parsing: a braced pair, or a two-element list
            // passed as an argument. A key path or variable on the right is rejected even if it
            // would yield two values later.
            const bool pair = (right->type() == ExpressionType::Aggregate && right->elements().size() == 2)
                              || (right->type() == ExpressionType::Constant && isList(right->constantValue())
                                  && toList(right->constantValue()).size() == 2);
            if (!pair)
                return fail(QStringLiteral("BETWEEN needs two bounds such as {1, 5}"));
            // Splits a list argument into two constant expressions, so a BETWEEN comparison is
            // built with an aggregate on the right in both cases. The list [1, 5] for %@ gives the
            // same shape as {1, 5}.
            if (right->type() == ExpressionType::Constant) {
                const QVariantList b = toList(right->constantValue());
                right = Expression::aggregate({Expression::constant(b[0]), Expression::constant(b[1])});
            }
        }
        PredicatePtr p = Predicate::comparison(left, right, op, mod, options);
        return none ? Predicate::notPredicate(p) : p;
    }

    // Takes arguments strictly in the order their specifiers appear. An empty QVariant is returned
    // on failure but can also be a real argument, so the caller must check failed().
    QVariant takeArgument(const QString& placeholder)
    {
        if (m_argIndex >= m_args.size()) {
            fail(QStringLiteral("missing argument %1 for %2").arg(m_argIndex + 1).arg(placeholder));
            return {};
        }
        // The index moves on before the type checks, which is why the messages below can use it
        // directly as a number counted from 1.
        const QVariant v = m_args[m_argIndex++];
        if (placeholder == QLatin1String("%@") || placeholder == QLatin1String("%K"))
            return v;
        if (placeholder.endsWith(QLatin1Char('f')) || placeholder.endsWith(QLatin1Char('g'))) {
            if (!isNumeric(v)) {
                fail(QStringLiteral("argument %1 for %2 is not a number").arg(m_argIndex).arg(placeholder));
                return {};
            }
            return v.toDouble();
        }
        if (!isNumeric(v)) {
            fail(QStringLiteral("argument %1 for %2 is not a number").arg(m_argIndex).arg(placeholder));
            return {};
        }
        return v.toLongLong();
    }

    ExpressionPtr parseExpression()
    {
        DepthGuard guard(*this);
        if (guard.tooDeep())
            return fail(QStringLiteral("the predicate is nested too deeply"));
        // The value is read first and any ".key" parts are folded onto it in the loop, one key per
        // round.
        ExpressionPtr e = parseValue();
        if (!e)
            return nullptr;
        // Key path continuation: SELF.a, $x.a, %K.a
        while (m_tok.kind == Tok::Dot) {
            if (e->type() == ExpressionType::Constant)
                return fail(QStringLiteral("a key path can't follow a constant"));
            advance();
            // Only the token kind is checked, so a reserved word is a valid key after a dot, as in
            // "SELF.in".
            if (m_tok.kind != Tok::Ident)
                return fail(QStringLiteral("expected a key after '.'"));
            const QString key = m_tok.text;
            advance();
            // The evaluated object is dropped as the base, so "SELF.a" is the same key path as
            // plain "a". Further keys extend the text and keep the operand: "$x.a.b" is the path
            // "a.b" on $x. Other bases, such as a variable or a function result, become the
            // operand of a new path.
            if (e->type() == ExpressionType::EvaluatedObject)
                e = Expression::keyPath(key);
            else if (e->type() == ExpressionType::KeyPath)
                e = Expression::keyPath(e->keyPath() + QLatin1Char('.') + key, e->operand());
            else
                e = Expression::keyPath(key, e);
        }
        return e;
    }

    ExpressionPtr parseValue()
    {
        if (failed())
            return nullptr;
        // A copy is needed because advance() overwrites m_tok before the text or value is used.
        const Token t = m_tok;
        switch (t.kind) {
        case Tok::Number:
        case Tok::String:
            advance();
            return Expression::constant(t.value);
        case Tok::Variable:
            advance();
            return Expression::variable(t.text);
        case Tok::Arg: {
            // Errors about an argument point at its specifier.
            const QVariant v = takeArgument(t.text);
            if (failed())
                return nullptr;
            // Checked before advance(), while m_tok is still the specifier that the error should
            // name.
            if (t.text == QLatin1String("%K") && (!isString(v) || v.toString().isEmpty()))
                return fail(QStringLiteral("the argument for %K must be a key path"));
            advance();
            // The string goes straight into the key path without being tokenized, so it may
            // contain dots or a reserved word without a '#'.
            if (t.text == QLatin1String("%K"))
                return Expression::keyPath(v.toString());
            return Expression::constant(v);
        }
        case Tok::LBrace: {
            // Elements can be any expression, key paths and variables included, so the result is
            // an aggregate and not a constant list.
            advance();
            QList<ExpressionPtr> elements;
            if (!parseExpressionList(Tok::RBrace, &elements, QStringLiteral("expected ',' or '}'")))
                return nullptr;
            return Expression::aggregate(elements);
        }
        case Tok::LParen: {
            advance();
            ExpressionPtr inner = parseExpression();
            return inner && expect(Tok::RParen, QStringLiteral("expected ')'")) ? inner : nullptr;
        }
        case Tok::Ident:
            return parseIdentifier();
        case Tok::End:
            return fail(QStringLiteral("unexpected end of predicate: expected a value or key path"));
        default:
            return fail(QStringLiteral("expected a value or key path"));
        }
    }

    ExpressionPtr parseIdentifier()
    {
        const Token t = m_tok;
        const bool escaped = t.value.toBool();
        // A '#' name skips all of these words: "#nil" is a key path, while "nil" in any letter
        // case is the constant.
        if (!escaped) {
            const QString u = t.text.toUpper();
            if (u == QLatin1String("NIL") || u == QLatin1String("NULL")) {
                advance();
                return Expression::constant({});
            }
            if (u == QLatin1String("YES") || u == QLatin1String("TRUE")) {
                advance();
                return Expression::constant(true);
            }
            if (u == QLatin1String("NO") || u == QLatin1String("FALSE")) {
                advance();
                return Expression::constant(false);
            }
            if (u == QLatin1String("SELF")) {
                advance();
                return Expression::self();
            }
            // Must come before the reserved-word check and before advance(), since parseSubquery()
            // expects the keyword to be the current token.
            if (u == QLatin1String("SUBQUERY"))
                return parseSubquery();
            if (isReservedWord(u))
                return fail(QStringLiteral("expected a value or key path, found the reserved word"));
        }
        advance();
        // The name has been consumed, so m_tok shows what follows it. Blanks are dropped by the
        // lexer, which makes "f (x)" a call just like "f(x)". An escaped name is never a function.
        if (!escaped && m_tok.kind == Tok::LParen) {
            // name(args): a function
            advance();
            QList<ExpressionPtr> args;
            if (!parseExpressionList(Tok::RParen, &args, QStringLiteral("expected ')' after the function's arguments")))
                return nullptr;
            return Expression::function(t.text, args);
        }
        return Expression::keyPath(t.text);
    }

    // Reads the form SUBQUERY(items, $x, $x.price > 5), starting on the keyword. The inner part is
    // a full predicate, so it may use AND, OR and further subqueries, all under the same depth
    // limit.
    ExpressionPtr parseSubquery()
    {
        advance();
        if (!expect(Tok::LParen, QStringLiteral("expected '(' after SUBQUERY")))
            return nullptr;
        ExpressionPtr coll = parseExpression();
        if (!coll || !expect(Tok::Comma, QStringLiteral("expected ',' after the SUBQUERY collection")))
            return nullptr;
        // Saved before expect() moves past the token; if the token is not a variable, expect()
        // fails and the text goes unused.
        const QString var = m_tok.text;
        if (!expect(Tok::Variable, QStringLiteral("expected a $variable in SUBQUERY"))
            || !expect(Tok::Comma, QStringLiteral("expected ',' after the SUBQUERY variable")))
            return nullptr;
        PredicatePtr p = parseOr();
        if (!p || !expect(Tok::RParen, QStringLiteral("expected ')' to close SUBQUERY")))
            return nullptr;
        return Expression::subquery(coll, var, p);
    }

    const QString& m_format;
    Lexer m_lexer;
    // Held by reference like the format, so both must live until run() returns.
    const QVariantList& m_args;
    qsizetype m_argIndex = 0;
    int m_depth = 0;
    Token m_tok;
    QString m_error;
    // Stays -1 until fail() stores the first error.
    int m_errorPos = -1;
    QString m_errorToken;
};

} // namespace

PredicateParseResult Predicate::parse(const QString& format, const QVariantList& arguments)
{
    // The parser lives only for this call, so its references to both parameters stay valid and no
    // state carries over from one parse to the next.
    Parser parser(format, arguments);
    return parser.run();
}

} // namespace objectstore
