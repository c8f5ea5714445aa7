#include "sync/notes/ENMLHandler.h"
#include "platform/StaticInit.h"

#include "common/logging/KRLog.h"
#include "common/widgets/AttributedString.h"

#include <QGuiApplication>

#include <QMimeDatabase>
#include <QRegularExpression>

#include <libxml/HTMLparser.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

namespace {

const QString kEnNote = QStringLiteral("en-note");

QString escapeText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        default:
            // Control characters other than tab and line breaks are not allowed in XML.
            if (c.unicode() < 0x20 && c != u'\t' && c != u'\n' && c != u'\r')
                continue;
            out += c;
        }
    }
    return out;
}

QString escapeAttribute(const QString& value)
{
    QString out = escapeText(value);
    out.replace(u'"', QLatin1String("&quot;"));
    out.replace(u'\n', QLatin1String("&#10;"));
    out.replace(u'\r', QLatin1String("&#13;"));
    out.replace(u'\t', QLatin1String("&#9;"));
    return out;
}

// A valid XML name of the ASCII kind HTML uses; other attribute names are dropped.
bool isPlainName(const QString& name)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_.:-]*$"));
    return re.match(name).hasMatch();
}

using Attributes = std::vector<std::pair<QString, QString>>;

// Writes elements lazily so that an element without content is closed as "<x/>".
class XmlOut {
public:
    explicit XmlOut(QString& out) : m_out(out) {}
    void raw(const QString& text) { closeStart(); m_out += text; }
    void startElement(const QString& name, const Attributes& attributes)
    {
        closeStart();
        m_out += u'<' + name;
        for (const auto& [key, value] : attributes)
            m_out += u' ' + key + QLatin1String("=\"") + escapeAttribute(value) + u'"';
        m_startOpen = true;
        m_open.push_back(name);
    }
    void endElement()
    {
        if (m_open.empty())
            return;
        if (m_startOpen)
            m_out += QLatin1String("/>");
        else
            m_out += QLatin1String("</") + m_open.back() + u'>';
        m_startOpen = false;
        m_open.pop_back();
    }
    void emptyElement(const QString& name, const Attributes& attributes)
    {
        startElement(name, attributes);
        endElement();
    }
    void text(const QString& text)
    {
        if (text.isEmpty())
            return;
        closeStart();
        m_out += escapeText(text);
    }
    void comment(const QString& text)
    {
        closeStart();
        QString body = text;
        body.replace(QLatin1String("--"), QLatin1String("- -"));
        if (body.endsWith(u'-'))
            body += u' ';
        m_out += QLatin1String("<!--") + body + QLatin1String("-->");
    }
    void endAll()
    {
        while (!m_open.empty())
            endElement();
    }

private:
    void closeStart()
    {
        if (m_startOpen)
            m_out += u'>';
        m_startOpen = false;
    }
    QString& m_out;
    std::vector<QString> m_open;
    bool m_startOpen = false;
};

// One HTML -> ENML conversion: the parser's delegate.
class Converter {
public:
    QString convert(const QString& html)
    {
        const QByteArray utf8 = html.toUtf8();
        htmlSAXHandler sax{};
        sax.startDocument = [](void* c) { static_cast<Converter*>(c)->documentStart(); };
        sax.endDocument = [](void* c) { static_cast<Converter*>(c)->documentEnd(); };
        sax.startElement = [](void* c, const xmlChar* name, const xmlChar** attrs) { static_cast<Converter*>(c)->elementStart(name, attrs); };
        sax.endElement = [](void* c, const xmlChar*) { static_cast<Converter*>(c)->elementEnd(); };
        sax.characters = [](void* c, const xmlChar* s, int n) { static_cast<Converter*>(c)->characters(s, n); };
        sax.ignorableWhitespace = sax.characters;
        // The contents of "style" and "script" are not part of the note.
        sax.cdataBlock = [](void*, const xmlChar*, int) {};
        sax.comment = [](void* c, const xmlChar* s) { static_cast<Converter*>(c)->m_xml.comment(QString::fromUtf8(reinterpret_cast<const char*>(s))); };
        sax.initialized = XML_SAX2_MAGIC;
        sax.serror = [](void*, xmlErrorPtr error) {
            if (error && error->level >= XML_ERR_ERROR)
                KR_LOG_ERROR(QStringLiteral("Evernote: HTML to ENML parser error: %1").arg(QString::fromUtf8(error->message).trimmed()));
        };
        htmlParserCtxtPtr ctxt = htmlCreatePushParserCtxt(&sax, this, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
        if (!ctxt)
            return {};
        htmlCtxtUseOptions(ctxt, HTML_PARSE_NONET | HTML_PARSE_NOWARNING);
        htmlParseChunk(ctxt, utf8.constData(), int(std::min<qsizetype>(utf8.size(), INT_MAX)), 1);
        htmlFreeParserCtxt(ctxt);
        if (!m_started)
            return {};
        return m_output;
    }

private:
    void documentStart()
    {
        if (m_started)
            return;
        m_started = true;
        m_xml.raw(ENMLHandler::enmlHeader());
        m_xml.startElement(kEnNote, {});
    }
    void documentEnd() { m_xml.endAll(); }

    void elementStart(const xmlChar* rawName, const xmlChar** attrs)
    {
        documentStart();
        const QString name = QString::fromUtf8(reinterpret_cast<const char*>(rawName)).toLower();
        Attributes attributes;
        bool dataDetector = false;
        for (int i = 0; attrs && attrs[i]; i += 2) {
            const QString key = QString::fromUtf8(reinterpret_cast<const char*>(attrs[i])).toLower();
            const QString value = attrs[i + 1] ? QString::fromUtf8(reinterpret_cast<const char*>(attrs[i + 1])) : QString();
            if (key == QLatin1String("x-apple-data-detectors"))
                dataDetector = true;
            // Event handlers are never part of a note, and the markup refuses them.
            if (ENMLHandler::strippedAttributes().contains(key) || key.startsWith(QLatin1String("on")) || !isPlainName(key))
                continue;
            attributes.emplace_back(key, value);
        }
        // Every start pushes whether it was written, so each end closes its own element.
        bool written = false;
        if (name == QLatin1String("img") || name == QLatin1String("object")) {
            writeResource(attributes, name == QLatin1String("img"));
        } else if (name == QLatin1String("a") && dataDetector) {
            // A link the system's detectors added: its text stays, the link goes.
        } else if (ENMLHandler::keptElements().contains(name)) {
            m_xml.startElement(name, attributes);
            written = true;
        }
        m_written.push_back(written);
    }

    void elementEnd()
    {
        if (m_written.empty())
            return;
        const bool written = m_written.back();
        m_written.pop_back();
        if (written)
            m_xml.endElement();
    }

    void characters(const xmlChar* s, int n)
    {
        documentStart();
        m_xml.text(QString::fromUtf8(reinterpret_cast<const char*>(s), n));
    }

    void writeResource(const Attributes& attributes, bool withSizes)
    {
        QString src, width, height;
        for (const auto& [key, value] : attributes) {
            if (key == QLatin1String("src"))
                src = value;
            else if (key == QLatin1String("width"))
                width = value;
            else if (key == QLatin1String("height"))
                height = value;
        }
        // The source is the resource file's name: the hash, a dot and the extension.
        const qsizetype dot = src.lastIndexOf(u'.');
        const QString hash = dot < 0 ? src : src.left(dot);
        const QString extension = dot < 0 ? QString() : src.mid(dot + 1);
        if (hash.isEmpty())
            return;
        if (!ENMLHandler::isBodyHash(hash)) {
            KR_LOG_ERROR(QStringLiteral("Evernote: dropped a resource whose source is not a resource file name"));
            return;
        }
        Attributes media{{QStringLiteral("hash"), hash.toLower()}, {QStringLiteral("type"), ENMLHandler::mimeTypeForFileExtension(extension)}};
        if (withSizes && !width.isEmpty())
            media.emplace_back(QStringLiteral("width"), width);
        if (withSizes && !height.isEmpty())
            media.emplace_back(QStringLiteral("height"), height);
        m_xml.emptyElement(QStringLiteral("en-media"), media);
    }

    QString m_output;
    XmlOut m_xml{m_output};
    std::vector<bool> m_written;
    bool m_started = false;
};

// A character as the patterns' caseless matching compares it with lower-case ASCII: the long s
// and the Kelvin sign match "s" and "k" there too.
char16_t foldedForPatterns(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return char16_t(c + (u'a' - u'A'));
    if (c == u'\u017F')
        return u's';
    if (c == u'\u212A')
        return u'k';
    return c;
}

// Whether `needle` (lower-case ASCII) is at `at` in `text`, in any case.
bool isCaselessAt(QStringView text, qsizetype at, QLatin1String needle)
{
    if (at < 0 || at + needle.size() > text.size())
        return false;
    for (qsizetype j = 0; j < needle.size(); ++j)
        if (foldedForPatterns(text[at + j].unicode()) != char16_t(needle[j].unicode()))
            return false;
    return true;
}

// Whether `needle` is at `at` in `text`, as written. Inline: the walks below ask it at every '<'.
inline bool isAt(QStringView text, qsizetype at, QStringView needle)
{
    return at + needle.size() <= text.size() && std::equal(needle.begin(), needle.end(), text.begin() + at);
}

// The literal parts of the patterns that rewrite a body, found in one walk: each pattern runs
// only where its part is (most bodies hold none), since a pattern's search costs far more than
// the walk. Each part is looser than its pattern.
struct PatternParts {
    bool media = false; // "<en-media"
    bool mediaEnd = false; // "</en-media>", as written
    bool scriptElement = false; // "<script"
    bool handler = false; // "on" after white space
    bool scriptLink = false; // "script:"
};

PatternParts findPatternParts(QStringView html)
{
    PatternParts parts;
    for (qsizetype i = 0; i < html.size(); ++i) {
        switch (foldedForPatterns(html[i].unicode())) {
        case u'<':
            parts.media = parts.media || isCaselessAt(html, i + 1, QLatin1String("en-media"));
            parts.mediaEnd = parts.mediaEnd || isAt(html, i + 1, u"/en-media>");
            parts.scriptElement = parts.scriptElement || isCaselessAt(html, i + 1, QLatin1String("script"));
            break;
        case u'o':
            parts.handler = parts.handler || (i > 0 && html[i - 1].isSpace() && isCaselessAt(html, i + 1, QLatin1String("n")));
            break;
        case u's':
            parts.scriptLink = parts.scriptLink || isCaselessAt(html, i + 1, QLatin1String("cript:"));
            break;
        default:
            break;
        }
    }
    return parts;
}

QRegularExpression mediaPattern(bool hashFirst)
{
    const QString first = hashFirst ? QStringLiteral("hash") : QStringLiteral("type");
    const QString second = hashFirst ? QStringLiteral("type") : QStringLiteral("hash");
    // Capture 1 is the first attribute's value, capture 2 the second's.
    return QRegularExpression(QStringLiteral("<en-media[^>]+?%1=[\"']([^\"'>]+?)[\"'][^>]+?%2=[\"']([^\"'>]+?)[\"'][^>]*>").arg(first, second),
                              QRegularExpression::CaseInsensitiveOption);
}

void replaceMedia(QString& html, bool hashFirst)
{
    static const QRegularExpression patterns[2] = {mediaPattern(false), mediaPattern(true)};
    const QRegularExpression& re = patterns[hashFirst ? 1 : 0];
    qsizetype from = 0;
    for (;;) {
        const QRegularExpressionMatch m = re.match(html, from);
        if (!m.hasMatch())
            return;
        const QString hash = (hashFirst ? m.captured(1) : m.captured(2)).toLower();
        const QString type = ENMLHandler::fixMimeTypes(hashFirst ? m.captured(2) : m.captured(1));
        QString replacement;
        if (ENMLHandler::isBodyHash(hash)) {
            const QString extension = ENMLHandler::fileExtensionForMimeType(type);
            if (extension.isEmpty())
                KR_LOG_ERROR(QStringLiteral("EN Sync: FAILED TO GET EXTENSION FOR %1").arg(type));
            const QString element = ENMLHandler::imageExtensions().contains(extension) ? QStringLiteral("img")
                                                                                       : QStringLiteral("object width=38 height=32");
            replacement = QStringLiteral("<%1 src=\"%2.%3\" />").arg(element, hash, extension);
        }
        html.replace(m.capturedStart(), m.capturedLength(), replacement);
        from = m.capturedStart() + replacement.size();
    }
}

// What a body from the network must never carry into the program's views. `parts`: the
// body's, found by the caller.
void removeActiveContent(QString& html, PatternParts parts)
{
    static const QRegularExpression scripts(QStringLiteral("<script\\b[^>]*>.*?(</script\\s*>|$)"),
                                            QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression handlers(QStringLiteral("\\s+on[a-z0-9_-]*\\s*=\\s*(\"[^\"]*\"|'[^']*'|[^\\s>]+)"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression scriptUrls(
        QStringLiteral("\\s+[a-z0-9_:-]+\\s*=\\s*(\"\\s*(javascript|vbscript):[^\"]*\"|'\\s*(javascript|vbscript):[^']*'|(javascript|vbscript):[^\\s>]*)"),
        QRegularExpression::CaseInsensitiveOption);
    // A removal may join text into another pattern's part: the parts are found again after one.
    if (parts.scriptElement) {
        html.remove(scripts);
        parts = findPatternParts(html);
    }
    if (parts.handler) {
        const qsizetype before = html.size();
        html.remove(handlers);
        if (html.size() != before)
            parts = findPatternParts(html);
    }
    if (parts.scriptLink)
        html.remove(scriptUrls);
}

} // namespace

const QStringList& ENMLHandler::keptElements()
{
    static const QStringList list{
        QStringLiteral("a"),      QStringLiteral("abbr"),   QStringLiteral("acronym"), QStringLiteral("address"),  QStringLiteral("area"),
        QStringLiteral("b"),      QStringLiteral("bdo"),    QStringLiteral("big"),     QStringLiteral("blockquote"), QStringLiteral("br"),
        QStringLiteral("caption"), QStringLiteral("center"), QStringLiteral("cite"),   QStringLiteral("code"),     QStringLiteral("col"),
        QStringLiteral("colgroup"), QStringLiteral("dd"),   QStringLiteral("del"),     QStringLiteral("dfn"),      QStringLiteral("div"),
        QStringLiteral("dl"),     QStringLiteral("dt"),     QStringLiteral("em"),      QStringLiteral("font"),     QStringLiteral("h1"),
        QStringLiteral("h2"),     QStringLiteral("h3"),     QStringLiteral("h4"),      QStringLiteral("h5"),       QStringLiteral("h6"),
        QStringLiteral("hr"),     QStringLiteral("i"),      QStringLiteral("img"),     QStringLiteral("ins"),      QStringLiteral("kbd"),
        QStringLiteral("li"),     QStringLiteral("map"),    QStringLiteral("ol"),      QStringLiteral("p"),        QStringLiteral("pre"),
        QStringLiteral("q"),      QStringLiteral("s"),      QStringLiteral("samp"),    QStringLiteral("small"),    QStringLiteral("span"),
        QStringLiteral("strike"), QStringLiteral("strong"), QStringLiteral("sub"),     QStringLiteral("sup"),      QStringLiteral("table"),
        QStringLiteral("tbody"),  QStringLiteral("td"),     QStringLiteral("tfoot"),   QStringLiteral("th"),       QStringLiteral("thead"),
        QStringLiteral("title"),  QStringLiteral("tr"),     QStringLiteral("tt"),      QStringLiteral("u"),        QStringLiteral("ul"),
        QStringLiteral("var"),    QStringLiteral("xmp"),    QStringLiteral("en-todo")};
    return list;
}

const QStringList& ENMLHandler::strippedAttributes()
{
    static const QStringList list{QStringLiteral("id"),   QStringLiteral("class"),  QStringLiteral("accesskey"),   QStringLiteral("data"),
                                  QStringLiteral("dynsrc"), QStringLiteral("tabindex"), QStringLiteral("verticalalign")};
    return list;
}

const QStringList& ENMLHandler::imageExtensions()
{
    static const QStringList list{QStringLiteral("jpeg"), QStringLiteral("jpg"), QStringLiteral("png"), QStringLiteral("gif"),
                                  QStringLiteral("tiff"), QStringLiteral("tif"), QStringLiteral("bmp")};
    return list;
}

QString ENMLHandler::enmlHeader()
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE en-note SYSTEM \"%1\">\n").arg(kENMLDTD);
}

QString ENMLHandler::emptyENML() { return enmlHeader() + QStringLiteral("<en-note></en-note>"); }

QString ENMLHandler::fixMimeTypes(const QString& mime)
{
    return mime.contains(QLatin1String("audio/mp4")) ? QStringLiteral("audio/mp4") : mime;
}

bool ENMLHandler::isBodyHash(const QString& hash)
{
    static const QRegularExpression re(QStringLiteral("^[0-9a-fA-F]{32}$"));
    return re.match(hash).hasMatch();
}

QString ENMLHandler::fileExtensionForMimeType(const QString& mime)
{
    static const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForName(mime.trimmed().toLower());
    if (!type.isValid())
        return {};
    QString suffix = type.preferredSuffix();
    if (suffix == QLatin1String("jpeg") || suffix == QLatin1String("jpe"))
        suffix = QStringLiteral("jpg");
    return suffix;
}

QString ENMLHandler::mimeTypeForFileExtension(const QString& extension)
{
    static const QMimeDatabase db;
    if (extension.isEmpty())
        return QStringLiteral("application/octet-stream");
    const QMimeType type = db.mimeTypeForFile(QStringLiteral("x.") + extension.toLower(), QMimeDatabase::MatchExtension);
    return type.isValid() && !type.isDefault() ? type.name() : QStringLiteral("application/octet-stream");
}

QString ENMLHandler::applyStyleSheets(const QString& html)
{
    if (!html.contains(QLatin1String("<style")))
        return html;
    // Styled text needs the GUI's fonts; a program without them keeps the plain path (the parser
    // then drops the style sheet with its rules).
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return html;
    try {
        const auto styled = HalvardHTML::attributedStringForHTML(html);
        if (!styled)
            return html;
        return HalvardHTML::htmlFragment(*styled);
    } catch (const std::exception& e) {
        // The note's text stays out of the log.
        KR_LOG_ERROR(QStringLiteral("Crash trying to read in the HTML elements for %1 characters %2").arg(html.size()).arg(QString::fromUtf8(e.what())));
        return html;
    }
}

QString ENMLHandler::ENMLFromHTML(const QString& html)
{
    if (html.isEmpty())
        return emptyENML();
    Converter converter;
    QString enml = converter.convert(applyStyleSheets(html));
    if (enml.isEmpty())
        return emptyENML();
    if (!enml.contains(QLatin1String("<en-note />")) && !enml.contains(QLatin1String("<en-note/>")) && !enml.contains(QLatin1String("</en-note>")))
        enml += QLatin1String("</en-note>");
    return enml;
}

namespace {

// The root's tags renamed to the body's, "&nbsp;" made a space, and only the body kept: from the
// first "<body" to the first "</body>" after those replacements, "<body>" put before a text
// without a start and "</body>" after one without an end. One walk: the three replaced texts
// never overlap and no replacement makes another's text, so replacing them together gives what
// replacing each in turn over the whole text did.
QString bodyOfENML(QStringView enml)
{
    constexpr QStringView kRootStart = u"<en-note", kRootEnd = u"</en-note>", kSpace = u"&nbsp;";
    constexpr QStringView kBodyStart = u"<body", kBodyEnd = u"</body>";
    QString out;
    out.reserve(enml.size() + kBodyStart.size() + 1);
    bool started = false;
    qsizetype copied = 0; // enml before this is in `out`, or dropped before the start
    for (qsizetype i = 0; i < enml.size(); ++i) {
        const char16_t c = enml[i].unicode();
        if (c != u'<' && c != u'&')
            continue;
        QStringView replaced; // what stands at i, once replaced
        qsizetype length = 0;
        if (c == u'&') {
            if (!isAt(enml, i, kSpace))
                continue;
            replaced = u" ";
            length = kSpace.size();
        } else if (isAt(enml, i, kRootStart)) {
            replaced = kBodyStart;
            length = kRootStart.size();
        } else if (isAt(enml, i, kRootEnd)) {
            replaced = kBodyEnd;
            length = kRootEnd.size();
        } else if (isAt(enml, i, kBodyStart) || isAt(enml, i, kBodyEnd)) {
            replaced = enml.sliced(i, enml[i + 1] == u'/' ? kBodyEnd.size() : kBodyStart.size());
            length = replaced.size();
        } else {
            continue;
        }
        if (replaced == kBodyStart && !started) {
            // The body starts here: what came before is dropped.
            out.clear();
            started = true;
        } else {
            out += enml.sliced(copied, i - copied);
        }
        out += replaced;
        copied = i + length;
        if (replaced == kBodyEnd) {
            if (!started)
                out.prepend(QLatin1String("<body>"));
            return out;
        }
        i = copied - 1;
    }
    out += enml.sliced(copied);
    if (!started)
        out.prepend(QLatin1String("<body>"));
    out += kBodyEnd;
    return out;
}

} // namespace

QString ENMLHandler::HTMLFromENML(const QString& enml)
{
    if (enml.isNull())
        return QStringLiteral("");
    QString html = bodyOfENML(enml);
    // 3.-4. Resources become images or placeholders named by their files.
    PatternParts parts = findPatternParts(html);
    if (parts.media) {
        replaceMedia(html, true);
        replaceMedia(html, false);
    }
    if (parts.mediaEnd)
        html.remove(QStringLiteral("</en-media>"));
    if (parts.media || parts.mediaEnd)
        parts = findPatternParts(html);
    removeActiveContent(html, parts);
    return html;
}

const QString ENMLHandler::kENMLDTD KR_CONSTANT_LEVEL(0) = QStringLiteral("http://xml.evernote.com/pub/enml2.dtd");
