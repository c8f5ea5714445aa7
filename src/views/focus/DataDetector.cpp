#include "views/focus/DataDetector.h"

#include <QRegularExpression>

namespace DataDetector {
namespace {

// Patterns are built once; QRegularExpression is safe to share for matching.
const QRegularExpression& linkPattern()
{
    // A scheme with "//", a "www." host, an e-mail address, or a bare host with a common top-level domain.
    static const QRegularExpression re(
        QStringLiteral(R"((\b[a-z][a-z0-9+.-]*://\S+)|(\bwww\.[a-z0-9-]+(\.[a-z0-9-]+)+)|)"
                       R"((\b[\w.+-]+@[a-z0-9-]+(\.[a-z0-9-]+)*\.[a-z]{2,}\b)|)"
                       R"((\b[a-z0-9-]+(\.[a-z0-9-]+)*\.(com|org|net|edu|gov|io|info|biz|de|uk|fr|ch|it|nl|eu)\b(/\S*)?))"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression& phonePattern()
{
    // Seven or more digits, optionally after "+", with blanks, dots, dashes or brackets between.
    static const QRegularExpression re(QStringLiteral(R"((?<![\w.])\+?\(?\d[\d\s().-]{5,}\d(?![\w]))"));
    return re;
}

const QRegularExpression& transitPattern()
{
    // A flight number: a two-letter airline code and two to four digits ("UA 123", "LH400").
    static const QRegularExpression re(QStringLiteral(R"(\b[A-Z]{2}\s?\d{2,4}\b)"));
    return re;
}

int digitCount(QStringView s)
{
    int n = 0;
    for (const QChar c : s)
        n += c.isDigit() ? 1 : 0;
    return n;
}

// Written dates ("2026-12-14", "14.12.2026") are not phone numbers.
const QRegularExpression& datePattern()
{
    static const QRegularExpression re(QStringLiteral(R"(^\s*(\d{4}[-./]\d{1,2}[-./]\d{1,2}|\d{1,2}[-./]\d{1,2}[-./]\d{2,4})\s*$)"));
    return re;
}

bool hasPhoneNumber(const QString& text)
{
    auto it = phonePattern().globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        if (datePattern().match(m.capturedView()).hasMatch())
            continue;
        const int digits = digitCount(m.capturedView());
        if (digits >= 7 && digits <= 15)
            return true;
    }
    return false;
}

} // namespace

bool containsData(const QString& text, unsigned kinds)
{
    if (text.trimmed().isEmpty())
        return false;
    if ((kinds & Link) && linkPattern().match(text).hasMatch())
        return true;
    if ((kinds & PhoneNumber) && hasPhoneNumber(text))
        return true;
    return (kinds & Transit) && transitPattern().match(text).hasMatch();
}

} // namespace DataDetector
