#pragma once
// Compact JSON text written straight from variants, byte for byte as Qt's writer writes it, without
// building a QJsonDocument (several thousand instructions a value): strings, booleans, integers,
// doubles and lists directly, every other form (maps, lone surrogates, ...) through Qt's writer.
#include <QByteArray>
#include <QString>
#include <QVariant>

namespace platform::strings {

void appendJsonValue(QByteArray& out, const QVariant& value);
void appendJsonString(QByteArray& out, const QString& s);

} // namespace platform::strings
