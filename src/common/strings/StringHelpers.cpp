/*
 * Free-standing text helpers: display strings, word and character handling, checked decoding,
 * escaping, CSV reading, path arithmetic and the removal of HTML tags. Nearly all are pure
 * functions that return a new string; the exceptions are cachedClassName(), which keeps a locked
 * static cache, safeAppendString(), which changes its argument, and appendToFile(), which writes
 * to disk. HTML stripping runs through a collector object: parse() feeds libxml2, whose callbacks
 * hand element starts and text back to the collector, and getCharsFound() is read afterwards.
 * Failure shows as an empty optional, a null string or false, depending on the helper.
 */
#include "common/strings/StringHelpers.h"

#include "platform/strings/Utf16.h"

#include "platform/strings/LocalizedStrings.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTextBoundaryFinder>
#include <QUrl>

#include <cxxabi.h>
#include <libxml/HTMLparser.h>

#include <cstdlib>
#include <mutex>
#include <unordered_map>

// ---- free functions ---------------------------------------------------------------------------

QString relativeOffsetString(double offsetSeconds)
{
    using platform::strings::localizedString;
    // Zero needs its own text, because no unit below would add anything for it. The sign is
    // dropped next, so -3600 and 3600 read the same.
    if (offsetSeconds == 0)
        return localizedString(QStringLiteral("On Date"));
    double value = std::abs(offsetSeconds);
    QString out;
    // Takes the whole units out of value and leaves the remainder for the next smaller unit, so
    // calls must run from large to small. 90061 seconds give 1 day, 1 hour and 1 minute; the last
    // second is dropped, and an offset below a minute gives an empty string.
    auto part = [&](double unit, const char* one, const char* many) {
        const int count = int(value / unit);
        if (count > 0) {
            out += QStringLiteral("%1 %2 ").arg(count).arg(localizedString(QString::fromLatin1(count == 1 ? one : many)));
            value = std::fmod(value, unit);
        }
    };
    part(86400, "day", "days");
    part(3600, "hour", "hours");
    part(60, "minute", "minutes");
    return out;
}

// Gives the readable type name without its namespace, demangled once per type and then served from
// the cache. The lock covers lookup and insertion, since the map can't be read while another
// thread inserts.
QString cachedClassName(const std::type_info& type)
{
    static std::mutex mutex;
    static std::unordered_map<std::type_index, QString> cache;
    std::lock_guard lock(mutex);
    auto it = cache.find(std::type_index(type));
    // Building from the character pointer makes a deep copy, so the caller's string shares no
    // buffer with the cached one.
    if (it != cache.end())
        return QString(it->second.constData(), it->second.size()); // a copy for the caller
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled : type.name());
    std::free(demangled);
    // Template names stay whole: their arguments may hold "::" too, and cutting at the last one
    // would turn "std::vector<a::B>" into "B>".
    if (!name.contains(QLatin1Char('<'))) {
        const qsizetype colon = name.lastIndexOf(QLatin1String("::"));
        if (colon >= 0)
            name = name.mid(colon + 2);
    }
    cache.emplace(std::type_index(type), name);
    return QString(name.constData(), name.size());
}

// ---- HalvardNSStringAdditions -------------------------------------------------------------------

namespace HalvardNSStringAdditions {

void safeAppendString(QString& target, const QString& text)
{
    if (!text.isEmpty())
        target.append(text);
}

KRStringRange rangeOfLastWord(const QString& s)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, s);
    finder.toEnd();
    qsizetype end = -1;
    while (finder.toPreviousBoundary() >= 0) {
        const auto reasons = finder.boundaryReasons();
        if (end < 0 && (reasons & QTextBoundaryFinder::EndOfItem))
            end = finder.position();
        if (end >= 0 && (reasons & QTextBoundaryFinder::StartOfItem))
            return {finder.position(), end - finder.position()};
    }
    // When the walk finds no word, the result is an empty range at the end of the text, which
    // lastWord() turns into a null string.
    return {s.size(), 0};
}

QString lastWord(const QString& s)
{
    const KRStringRange r = rangeOfLastWord(s);
    if (r.length == 0)
        return QString();
    return s.mid(r.location, r.length);
}

// Replaces each line break character by one space, so the length and all positions stay the same;
// "\r\n" becomes two spaces. The codes are LF to CR, next line, and the line and paragraph
// separators.
QString stringAsOneLine(const QString& s)
{
    QString out = s;
    for (QChar& c : out) {
        const ushort u = c.unicode();
        if ((u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029)
            c = QLatin1Char(' ');
    }
    return out;
}

QString stringWithFileSizeInBytes(quint64 bytes)
{
    // The limits are powers of 1024 and are tested before rounding: 1536 gives "1.50 KB", and
    // 1048575, still below the next limit, gives "1024.00 KB".
    if (bytes < 1024)
        return QString::asprintf("%llu b", static_cast<unsigned long long>(bytes));
    if (bytes < 1048576)
        return QString::asprintf("%.2f KB", double(bytes) / 1024.0);
    if (bytes < 1073741824)
        return QString::asprintf("%.2f MB", double(bytes) / 1048576.0);
    return QString::asprintf("%llu", static_cast<unsigned long long>(bytes));
}

// Reverses by grapheme cluster instead of by QChar, so a surrogate pair or a letter with its
// combining accent stays in order inside the reversed text.
QString stringByReversingSelf(const QString& s)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    QStringList clusters;
    qsizetype start = 0;
    while (finder.toNextBoundary() >= 0) {
        const qsizetype pos = finder.position();
        if (pos > start)
            clusters.prepend(s.mid(start, pos - start));
        start = pos;
    }
    return clusters.join(QString());
}

// Doubles each single quote for use inside a single-quoted SQL literal: "it's" becomes "it''s".
// The surrounding quotes are left to the caller.
QString sqlitSafeString(const QString& s)
{
    QString out = s;
    return out.replace(QLatin1Char('\''), QStringLiteral("''"));
}

// A guess by substring, not a parse: "<i>x</i>" holds no marker and gives false. A new marker
// without '<' or '&' must also be added to the early return, or plain text would never be tested
// for it.
bool hasHTML(const QString& s)
{
    static const char* const markers[] = {"</body>", "<p style", "</ol>", "<A HREF>", "<br>", "</div>",
                                          "</ul>",   "&nbsp;",   "</li>", "margin-left", "<B>", "</p>"};
    // Every marker but "margin-left" holds '<' or '&': plain text needs one search, not twelve.
    if (!s.contains(QLatin1Char('<')) && !s.contains(QLatin1Char('&')))
        return s.contains(QLatin1String("margin-left"), Qt::CaseInsensitive);
    for (const char* m : markers)
        if (s.contains(QLatin1String(m), Qt::CaseInsensitive))
            return true;
    return false;
}

QString stringWithStrippedHTMLPreserveLineBreaks(const QString& html, bool preserveLineBreaks)
{
    NSString_stripHtml_XMLParsee collector;
    // The flag must be set before parse(), because the callbacks read it while parsing runs.
    collector.setPreserveLineBreaks(preserveLineBreaks);
    collector.parse(QStringLiteral("<root>%1</root>").arg(html).toUtf8());
    return collector.getCharsFound();
}

QString stringWithStrippedHTML(const QString& html) { return stringWithStrippedHTMLPreserveLineBreaks(html, false); }

QByteArray xmlChar(const QString& s) { return s.toUtf8(); }

QString stringByTrimming(const QString& s) { return s.trimmed(); }

std::optional<QString> stringWithData(const QByteArray& data, QStringConverter::Encoding encoding)
{
    // Whole code units only: the decoders keep a cut-off unit as state rather than failing.
    const qsizetype unit = encoding == QStringConverter::Utf16 || encoding == QStringConverter::Utf16LE
                                   || encoding == QStringConverter::Utf16BE
                               ? 2
                               : (encoding == QStringConverter::Utf32 || encoding == QStringConverter::Utf32LE
                                          || encoding == QStringConverter::Utf32BE
                                      ? 4
                                      : 1);
    // Three bytes of UTF-16 are refused here. Empty data passes and gives an empty string, which
    // differs from the empty optional.
    if (data.size() % unit != 0)
        return std::nullopt;
    // Stateless: a sequence cut off at the end is an error, not state kept for a next call.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    // decode() returns a lazy proxy and the assignment to QString does the work, so hasError() is
    // meaningful only after this line.
    QString out = decoder.decode(data);
    // The UTF-16 decoder passes lone surrogates through; they are not text either.
    if (decoder.hasError() || platform::strings::firstUnpairedSurrogate(out) >= 0)
        return std::nullopt;
    return out;
}

std::optional<QString> stringWithBytes(const char* bytes, qsizetype length, QStringConverter::Encoding encoding)
{
    // A null pointer is accepted only when there is nothing to read; with length 0 it gives an
    // empty string.
    if (!bytes && length > 0)
        return std::nullopt;
    return stringWithData(QByteArray(bytes, length), encoding);
}

// QString::compare() promises only a sign, so the result is brought to -1, 0 or 1 while being
// reversed: "a" against "b" gives 1.
int reverseCompare(const QString& a, const QString& b)
{
    const int c = QString::compare(a, b);
    return c < 0 ? 1 : (c > 0 ? -1 : 0);
}

QString encodeQueryString(const QString& s)
{
    // Characters a URL may carry stay; "+", ";", ":", "&" and "/" (and "#", which would end the
    // query) are escaped so a value can't change the request's structure.
    return QString::fromLatin1(QUrl::toPercentEncoding(s, QByteArrayLiteral("!$'()*,=@?")));
}

// A range that doesn't fit leaves the text unchanged. Deleting location 2, length 3 from "abcdef"
// gives "abf".
QString stringByDeletingRange(const QString& s, KRStringRange range)
{
    if (!rangeFitsIn(range.location, range.length, s.size()))
        return s;
    if (range.location == 0)
        return s.mid(range.length);
    return s.left(range.location) + s.mid(range.location + range.length);
}

} // namespace HalvardNSStringAdditions

// ---- CSV ----------------------------------------------------------------------------------------

namespace ParsingExtensions {

namespace {
bool isNewline(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}
bool isStop(QChar c) { return c == QLatin1Char(',') || c == QLatin1Char('"') || isNewline(c); }
} // namespace

// One pass of the outer loop reads one row, and each stop character met is consumed, so the scan
// always moves on. The text `1, "a,b"` gives the columns 1 and a,b. A comma always closes a
// column, even an empty one, but the end of a row adds only a non-empty one: ",a" has two columns
// and "a," has one.
QList<QStringList> csvRows(const QString& text)
{
    QList<QStringList> rows;
    const qsizetype n = text.size();
    qsizetype pos = 0;
    while (pos < n) {
        QStringList row;
        QString column;
        bool inQuotes = false;
        for (;;) {
            const qsizetype start = pos;
            while (pos < n && !isStop(text.at(pos)))
                ++pos;
            column += text.mid(start, pos - start);
            if (pos >= n) {
                // An unclosed quote ends here too, and the text gathered so far is kept as the
                // last column.
                if (!column.isEmpty())
                    row.append(column);
                break;
            }
            const QChar c = text.at(pos);
            if (isNewline(c)) {
                const qsizetype nlStart = pos;
                // The whole run of breaks is taken at once, so "\r\n" ends one row and blank lines
                // give none. Inside quotes the run belongs to the column and is copied unchanged.
                while (pos < n && isNewline(text.at(pos)))
                    ++pos;
                if (inQuotes) {
                    column += text.mid(nlStart, pos - nlStart);
                    continue;
                }
                if (!column.isEmpty())
                    row.append(column);
                break;
            }
            if (c == QLatin1Char('"')) {
                // Only inside quotes does a doubled quote stand for one literal quote: "a""b" in
                // quotes reads as a"b. Any other quote just switches the mode and is not copied.
                if (inQuotes && pos + 1 < n && text.at(pos + 1) == QLatin1Char('"')) {
                    column += QLatin1Char('"');
                    pos += 2;
                } else {
                    inQuotes = !inQuotes;
                    ++pos;
                }
                continue;
            }
            // comma
            ++pos;
            if (inQuotes) {
                column += QLatin1Char(',');
                continue;
            }
            row.append(column);
            column.clear();
            // Blanks are skipped only after a separator, so that a quote following ", " opens the
            // column without a leading space.
            while (pos < n && (text.at(pos) == QLatin1Char(' ') || text.at(pos) == QLatin1Char('\t')))
                ++pos;
        }
        if (!row.isEmpty())
            rows.append(row);
    }
    return rows;
}

} // namespace ParsingExtensions

// ---- files and paths ----------------------------------------------------------------------------

namespace MCFileAppend {

bool appendToFile(const QString& text, const QString& path, QStringConverter::Encoding encoding)
{
    QStringEncoder encoder(encoding);
    // Encoding comes before any file is opened, so text that can't be encoded leaves the disk
    // untouched.
    const QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        return false;
    QFile f(path);
    if (f.exists() && f.open(QIODevice::WriteOnly | QIODevice::Append))
        return f.write(bytes) == bytes.size();
    // QSaveFile writes to a temporary file that takes the final name only in commit(), so a failed
    // write leaves no partial new file.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    return out.write(bytes) == bytes.size() && out.commit();
}

} // namespace MCFileAppend

namespace RelativePath {

namespace {

// Only "~" and "~/..." are expanded; a form such as "~name" is returned as it is.
QString expandTilde(const QString& p)
{
    if (p == QLatin1String("~"))
        return QDir::homePath();
    if (p.startsWith(QLatin1String("~/")))
        return QDir::homePath() + p.mid(1);
    return p;
}

// Keeps the root as a part of its own and drops empty parts, so "/a//b/" gives "/", "a", "b".
// join() relies on that first part to rebuild an absolute path.
QStringList components(const QString& p)
{
    QStringList out;
    if (p.startsWith(QLatin1Char('/')))
        out.append(QStringLiteral("/"));
    for (const QString& c : p.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        out.append(c);
    return out;
}

QString join(const QStringList& parts)
{
    if (parts.isEmpty())
        return QString();
    if (parts.first() == QLatin1String("/"))
        return QLatin1Char('/') + parts.mid(1).join(QLatin1Char('/'));
    return parts.join(QLatin1Char('/'));
}

bool isInside(const QString& path, const QString& base)
{
    const QString p = QDir::cleanPath(path), b = QDir::cleanPath(base);
    if (p == b)
        return true;
    // The closing slash keeps "/base2" from counting as inside "/base"; the root already ends in
    // one.
    return p.startsWith(b.endsWith(QLatin1Char('/')) ? b : b + QLatin1Char('/'));
}

} // namespace

// Joins path to the base in one of three ways, chosen by its first character, and gives a null
// string when the result leaves the base. With base "/a/b", "x" gives "/a/b/x", "/x" gives the
// same, "./x/../y" gives "/a/b/y", and "../x" becomes "/a/x" and is refused. An empty path gives
// the base itself.
QString absolutePathFromBaseDirPath(const QString& path, const QString& baseDirectory)
{
    const QString base = expandTilde(baseDirectory);
    QString result;
    if (path.startsWith(QLatin1Char('~'))) {
        result = expandTilde(path);
    } else if (!path.startsWith(QLatin1Char('.'))) {
        QStringList tail = components(path);
        if (!tail.isEmpty() && tail.first() == QLatin1String("/"))
            tail.removeFirst(); // an absolute receiver is still appended as a component
        result = join(components(base) + tail);
    } else {
        QStringList parts = components(base);
        for (const QString& c : components(path)) {
            if (c == QLatin1String("..")) {
                // The first part, "/" for an absolute base, is never removed; a path that climbs
                // past it gives a null string.
                if (parts.size() <= 1)
                    return QString();
                parts.removeLast();
            } else if (c != QLatin1String(".")) {
                parts.append(c);
            }
        }
        result = join(parts);
    }
    // Text from settings or a sync can't lead outside the folder it is relative to.
    if (!isInside(result, base))
        return QString();
    return result;
}

// Drops the leading parts both paths share, then adds one ".." for each part left in the base:
// "/a/b/c" seen from "/a/d" gives "../b/c". Parts are compared as text, so ".." in the input is
// not resolved.
QString relativePathFromBaseDirPath(const QString& path, const QString& baseDirectory)
{
    QStringList mine = components(expandTilde(path));
    QStringList base = components(expandTilde(baseDirectory));
    while (!mine.isEmpty() && !base.isEmpty() && mine.first() == base.first()) {
        mine.removeFirst();
        base.removeFirst();
    }
    for (qsizetype i = 0; i < base.size(); ++i)
        mine.prepend(QStringLiteral(".."));
    // Equal paths give "/", which absolutePathFromBaseDirPath() turns back into the base, since it
    // strips the root from its path.
    if (mine.isEmpty())
        return QStringLiteral("/");
    return join(mine);
}

} // namespace RelativePath

// ---- XML and file names -------------------------------------------------------------------------

namespace XMLAdditions {

namespace {
// Literal replacements, applied in this order.
const std::pair<const char*, const char*> kEntities[] = {
    {"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}, {"'", "&#x27;"}, {"\"", "&quot;"}};
} // namespace

// The ampersand must be replaced first; later it would also hit the entities just written and turn
// "&lt;" into "&amp;lt;". "a<b" gives "a&lt;b".
QString stringByEscapingCriticalXMLEntities(const QString& s)
{
    QString out = s;
    for (const auto& [plain, entity] : kEntities)
        out.replace(QLatin1String(plain), QLatin1String(entity));
    return out;
}

QString stringByUnescapingCrititcalXMLEntities(const QString& s)
{
    QString out = s;
    for (const auto& [plain, entity] : kEntities)
        out.replace(QLatin1String(entity), QLatin1String(plain));
    return out;
}

} // namespace XMLAdditions

namespace FilenameExtensionsHalvard {

// Characters are removed, not replaced, so different names can become equal: "a/b" and "ab" both
// give "ab". A name made only of such characters comes back empty.
QString sanitizeFileNameString(const QString& s)
{
    QString out;
    out.reserve(s.size());
    for (QChar c : s) {
        switch (c.unicode()) {
        case '/': case '\\': case '?': case '%': case '*': case '|': case '"': case '<': case '>':
            break;
        default:
            out.append(c);
        }
    }
    return out;
}

} // namespace FilenameExtensionsHalvard

// ---- HTML text collector ------------------------------------------------------------------------

void NSString_stripHtml_XMLParsee::parserFoundCharacters(const QString& text)
{
    // Drops the first piece of text that is exactly one newline, wherever it comes; the flag then
    // records that this has happened, and later ones are kept.
    if (text == QLatin1String("\n") && !m_ignoreFirstN) {
        m_ignoreFirstN = true;
        return;
    }
    m_strings.append(text);
}

void NSString_stripHtml_XMLParsee::parserDidStartElement(const QString& elementName)
{
    if (!m_preserveLineBreaks)
        return;
    // Breaks depend on the text gathered so far and on the last element started, not the last one
    // closed. "<div>a</div><div>b</div>" gives "a\nb", as the first div finds no text yet. In a
    // list the first li follows ul and adds nothing, while the second follows li and adds a break.
    const QString name = elementName.toLower();
    if ((name == QLatin1String("div") && !m_strings.isEmpty())
        || (name == QLatin1String("br") && m_previousElementName != QLatin1String("div"))
        || (name == QLatin1String("li") && m_previousElementName == QLatin1String("li"))) {
        m_strings.append(QStringLiteral("\n"));
    } else if (name == QLatin1String("p") && !m_strings.isEmpty()) {
        m_strings.append(QStringLiteral("\n\n"));
    }
    // Must come after the tests above, which need the name of the element before this one.
    m_previousElementName = name;
}

namespace {

void onStartElement(void* ctx, const xmlChar* name, const xmlChar**)
{
    static_cast<NSString_stripHtml_XMLParsee*>(ctx)->parserDidStartElement(
        QString::fromUtf8(reinterpret_cast<const char*>(name)));
}

void onCharacters(void* ctx, const xmlChar* text, int length)
{
    // libxml2 passes text with a byte length and no terminating zero, so the length has to go
    // along.
    static_cast<NSString_stripHtml_XMLParsee*>(ctx)->parserFoundCharacters(
        QString::fromUtf8(reinterpret_cast<const char*>(text), length));
}

} // namespace

void NSString_stripHtml_XMLParsee::parse(const QByteArray& utf8Html)
{
    // Handlers left null are not called, so no document tree is built and only the context has to
    // be freed.
    htmlSAXHandler sax{};
    sax.startElement = onStartElement;
    sax.characters = onCharacters;
    // Blank text may be reported through this separate handler; without it, such spaces and
    // newlines would be lost.
    sax.ignorableWhitespace = onCharacters;
    htmlParserCtxtPtr ctxt = htmlCreatePushParserCtxt(&sax, this, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
    if (!ctxt)
        return;
    // Outside HTML: no network, no implied wrapper elements, no error output.
    htmlCtxtUseOptions(ctxt, HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NOIMPLIED);
    // The chunk size is an int, so it is capped and bytes beyond INT_MAX are not read. The final 1
    // marks the last chunk and makes the parser deliver what it still holds before the context is
    // freed.
    htmlParseChunk(ctxt, utf8Html.constData(), int(std::min<qsizetype>(utf8Html.size(), INT_MAX)), 1);
    htmlFreeParserCtxt(ctxt);
}
