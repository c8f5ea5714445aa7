#include "sync/gcal/GoogleMetaData.h"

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
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        KR_LOG_WARN(QStringLiteral("[GoogleMetaData parseBlock]  Metadata block is not a JSON object: %1 at %2")
                        .arg(error.errorString())
                        .arg(error.offset));
        return std::nullopt;
    }
    return doc.object();
}

} // namespace GoogleMetaData
