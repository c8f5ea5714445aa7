#pragma once
// JSON text to and from values (over QJsonDocument, failures logged in one place), and zlib/gzip
// compression.
#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

namespace JSONWriting {
// The value as compact JSON text; nullopt unless it is a map or list of strings, numbers, booleans,
// nulls and nested containers.
std::optional<QString> jsonRepresentation(const QVariant& value);
} // namespace JSONWriting

namespace JSONParsing {
// The map or list parsed from JSON; nullopt (and an error line, with the text redacted and cut)
// when it doesn't parse. A text containing "DOCTYPE" (an HTML page instead of JSON) fails silently.
std::optional<QVariant> jsonValue(const QByteArray& utf8);
std::optional<QVariant> jsonValue(const QString& text);
} // namespace JSONParsing

namespace Compression {

// Inflating outside data never produces more than this unless the caller allows more.
inline constexpr qsizetype kDefaultMaximumInflatedSize = qsizetype(256) * 1024 * 1024;

// Empty input comes back unchanged; corrupt, truncated or too-large output gives nullopt.
std::optional<QByteArray> zlibInflate(const QByteArray& data, qsizetype maximumSize = kDefaultMaximumInflatedSize);
std::optional<QByteArray> zlibDeflate(const QByteArray& data);
// Accepts gzip and zlib streams.
std::optional<QByteArray> gzipInflate(const QByteArray& data, qsizetype maximumSize = kDefaultMaximumInflatedSize);
std::optional<QByteArray> gzipDeflate(const QByteArray& data);

} // namespace Compression
