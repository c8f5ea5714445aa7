#include "sync/gcal/GoogleEventDescription.h"

#include "common/logging/KRLog.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace {
// Group 3 is the line to cut, group 5 the value. Both lines must start a line: "Lexicon: x" is
// not an icon line.
const QRegularExpression& iconRegex()
{
    static const QRegularExpression re(QStringLiteral("(^|\\n)( *)((icon *: *)(\\S)(\\n?))"));
    return re;
}
const QRegularExpression& tagsRegex()
{
    static const QRegularExpression re(QStringLiteral("(^|\\n)( *)((tags *: *)(.*)(\\n|$))"));
    return re;
}

QStringList splitTags(const QString& text)
{
    QStringList out;
    for (const QString& part : text.split(GoogleMetaData::kTagDelimiter)) {
        const QString title = part.trimmed();
        if (!title.isEmpty())
            out << title;
    }
    return out;
}

// Removes group 3 of the first match and returns group 5 (null without a match). A text without
// the line's word can't match: most descriptions skip the expression.
QString takeLine(QString& text, const QRegularExpression& re, QLatin1String word)
{
    if (!text.contains(word))
        return {};
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return {};
    const QString value = m.captured(5);
    text.remove(m.capturedStart(3), m.capturedLength(3));
    return value.isNull() ? QStringLiteral("") : value;
}
} // namespace

GoogleEventDescription GoogleEventDescription::parse(const QString& description)
{
    GoogleEventDescription out;
    QString text = description;
    out.icon = takeLine(text, iconRegex(), QLatin1String("icon"));
    out.tags = splitTags(takeLine(text, tagsRegex(), QLatin1String("tags")));

    const qsizetype at = text.indexOf(GoogleMetaData::kMarker);
    if (at < 0) {
        out.notes = text;
        return out;
    }
    out.notes = text.left(at);
    if (!out.tags.isEmpty() && !out.icon.isEmpty())
        return out;
    // Some writers escape the block's quotes.
    QString block = text.mid(at + GoogleMetaData::kMarker.size());
    block.replace(QStringLiteral("\\\""), QStringLiteral("\""));
    const auto json = GoogleMetaData::parseBlock(block);
    if (!json)
        return out;
    if (out.icon.isEmpty())
        out.icon = json->value(GoogleMetaData::kIconKey).toString();
    if (out.tags.isEmpty())
        out.tags = splitTags(json->value(GoogleMetaData::kTagsKey).toString());
    return out;
}
