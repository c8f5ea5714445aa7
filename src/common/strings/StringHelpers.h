#pragma once
// String operations shared by the whole program (categories of the platform string become free
// functions taking the string first).
#include <QByteArray>
#include <QString>
#include <QStringConverter>
#include <QStringList>

#include <optional>
#include <typeindex>
#include <typeinfo>

// "1 day 2 hours 5 minutes " for an offset in seconds (sign ignored); localised "On Date" for 0;
// "" below one minute.
QString relativeOffsetString(double offsetSeconds);

// The unqualified class name of a type ("KRCalTask"), cached per type; thread-safe.
QString cachedClassName(const std::type_info& type);
template <typename T>
QString cachedClassName()
{
    return cachedClassName(typeid(T));
}

struct KRStringRange {
    qsizetype location = 0;
    qsizetype length = 0;
    bool operator==(const KRStringRange&) const = default;
};

// Whether location..location+length lies within a text of `size` units, without computing the
// end (which overflows for lengths near the type's limit).
constexpr bool rangeFitsIn(qsizetype location, qsizetype length, qsizetype size)
{
    return location >= 0 && length >= 0 && location <= size && length <= size - location;
}

namespace HalvardNSStringAdditions {

void safeAppendString(QString& target, const QString& text);
KRStringRange rangeOfLastWord(const QString& s);
QString lastWord(const QString& s); // null when there is no word
QString stringAsOneLine(const QString& s);
QString stringWithFileSizeInBytes(quint64 bytes);
QString stringByReversingSelf(const QString& s);
QString sqlitSafeString(const QString& s);
bool hasHTML(const QString& s);
QString stringWithStrippedHTMLPreserveLineBreaks(const QString& html, bool preserveLineBreaks);
QString stringWithStrippedHTML(const QString& html);
QByteArray xmlChar(const QString& s);
QString stringByTrimming(const QString& s);
std::optional<QString> stringWithData(const QByteArray& data, QStringConverter::Encoding encoding);
std::optional<QString> stringWithBytes(const char* bytes, qsizetype length, QStringConverter::Encoding encoding);
// -1, 0, 1: the opposite of a plain comparison.
int reverseCompare(const QString& a, const QString& b);
QString encodeQueryString(const QString& s);
QString stringByDeletingRange(const QString& s, KRStringRange range);

} // namespace HalvardNSStringAdditions

namespace ParsingExtensions {
// Rows of comma-separated values: quotes group commas and line breaks, a doubled quote is one quote,
// blanks after a separating comma are skipped, blank lines give no row.
QList<QStringList> csvRows(const QString& text);
} // namespace ParsingExtensions

namespace MCFileAppend {
// Appends to an existing file, or writes a new one atomically; false when the text can't be encoded
// or written.
bool appendToFile(const QString& text, const QString& path, QStringConverter::Encoding encoding);
} // namespace MCFileAppend

namespace RelativePath {
// The path resolved against the base folder; null when it would lie outside the base (a ".." too
// many, a "~" path elsewhere, an absolute receiver that climbs out).
QString absolutePathFromBaseDirPath(const QString& path, const QString& baseDirectory);
QString relativePathFromBaseDirPath(const QString& path, const QString& baseDirectory);
} // namespace RelativePath

namespace XMLAdditions {
QString stringByEscapingCriticalXMLEntities(const QString& s);
QString stringByUnescapingCrititcalXMLEntities(const QString& s);
} // namespace XMLAdditions

namespace FilenameExtensionsHalvard {
QString sanitizeFileNameString(const QString& s);
} // namespace FilenameExtensionsHalvard

// Collects the text of an HTML document (no network, no external entities), optionally putting line
// breaks where paragraphs, divisions, breaks and list items begin.
class NSString_stripHtml_XMLParsee {
public:
    NSString_stripHtml_XMLParsee() = default;
    void parserDidStartElement(const QString& elementName);
    void parserFoundCharacters(const QString& text);
    QString getCharsFound() const { return m_strings.join(QString()); }
    bool preserveLineBreaks() const { return m_preserveLineBreaks; }
    void setPreserveLineBreaks(bool on) { m_preserveLineBreaks = on; }
    QString previousElementName() const { return m_previousElementName; }
    void setPreviousElementName(const QString& name) { m_previousElementName = name; }
    // Runs libxml2's HTML parser over UTF-8 bytes with this collector as its delegate.
    void parse(const QByteArray& utf8Html);

private:
    QStringList m_strings;
    bool m_ignoreFirstN = false;
    bool m_preserveLineBreaks = false;
    QString m_previousElementName;
};
