/*
 * Splits a Google item's notes at the first marker into the readable text before it and the JSON
 * block after it, and parses that block. Without a marker the note is the whole text and the block
 * is empty.
 */
#include "sync/gcal/GoogleMetaData.h"
#include "platform/StaticInit.h"

#include "common/logging/KRLog.h"

#include <QJsonDocument>

namespace GoogleMetaData {

QString noteFromNoteString(const QString& text)
{
    const qsizetype at = text.indexOf(kMarker);
    return at < 0 ? text : text.left(at);
}

QString metaDataFromNoteString(const QString& text)
{
    const qsizetype at = text.indexOf(kMarker);
    return at < 0 ? QString() : text.mid(at + kMarker.size());
}

std::optional<QJsonObject> parseBlock(const QString& block)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(block.toUtf8(), &error);
    // The empty block that metaDataFromNoteString gives for unmarked notes is a parse error too,
    // so it ends here with a warning. A top-level array parses, yet is refused as well.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        KR_LOG_WARN(QStringLiteral("[GoogleMetaData parseBlock]  Metadata block is not a JSON object: %1 at %2")
                        .arg(error.errorString())
                        .arg(error.offset));
        return std::nullopt;
    }
    return doc.object();
}

} // namespace GoogleMetaData

namespace GoogleMetaData {
const QString kMarker KR_CONSTANT_LEVEL(0) = QStringLiteral("\u2013\u2013CorvaneMetaData\u2013\u2013\n");
const QString kIconKey KR_CONSTANT_LEVEL(0) = QStringLiteral("D");
const QString kTagsKey KR_CONSTANT_LEVEL(0) = QStringLiteral("B");
const QString kTagDelimiter KR_CONSTANT_LEVEL(0) = QStringLiteral(",");
} // namespace GoogleMetaData
