/*
 * Splits the text after the first "?" into "name=value" pieces at construction and looks them up
 * by name later. Values come back still encoded; callers pass them through percentDecoded
 * themselves.
 */
#include "services/urls/URLParser.h"

#include <cctype>

URLParser::URLParser(const QString& urlString)
{
    const qsizetype question = urlString.indexOf(QLatin1Char('?'));
    if (question < 0)
        return;
    // A piece loses the "?" it begins with; one inside it stays.
    const QString query = urlString.mid(question + 1);
    for (QString piece : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        qsizetype lead = 0;
        while (lead < piece.size() && piece[lead] == QLatin1Char('?'))
            ++lead;
        piece.remove(0, lead);
        if (!piece.isEmpty())
            m_variables.append(piece);
    }
}

QString URLParser::valueForVariable(const QString& name) const
{
    const QString prefix = name + QLatin1Char('=');
    for (const QString& piece : m_variables)
        if (piece.size() > prefix.size() && piece.startsWith(prefix))
            return piece.mid(prefix.size());
    return {};
}

QString URLParser::percentDecoded(const QString& text)
{
    QByteArray out;
    const QByteArray in = text.toUtf8();
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out.append(in[i]);
            continue;
        }
        // An escape cut off at the end, as in "ab%4", spoils the whole text.
        if (i + 2 >= in.size())
            return {};
        bool ok = false;
        const int byte = in.mid(i + 1, 2).toInt(&ok, 16);
        // toInt alone would accept a sign, reading "%+5" as 5; both characters must be hex digits.
        if (!ok || !std::isxdigit(static_cast<unsigned char>(in[i + 1])) || !std::isxdigit(static_cast<unsigned char>(in[i + 2])))
            return {};
        out.append(static_cast<char>(byte));
        i += 2;
    }
    QString decoded = QString::fromUtf8(out);
    // Bytes that aren't UTF-8 are as malformed as a broken escape.
    if (decoded.toUtf8() != out)
        return {};
    return decoded;
}
