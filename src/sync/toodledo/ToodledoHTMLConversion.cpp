#include "sync/toodledo/ToodledoHTMLConversion.h"
#include "platform/StaticInit.h"

#include "common/logging/KRLog.h"

#include <QRegularExpression>
#include <QList>
#include <QStringList>

#include <libxml/HTMLparser.h>
#include <libxml/xmlwriter.h>

#include <memory>

namespace {

const QStringList& keptElements()
{
    static const QStringList kKept = {QStringLiteral("b"), QStringLiteral("i"), QStringLiteral("a"),
                                      QStringLiteral("ul"), QStringLiteral("ol"), QStringLiteral("li")};
    return kKept;
}

// "&", "<", ">" and '"' become entities: Toodledo's text is plain, so an "&amp;" in it is what
// the user typed and must come back as typed.
QString escapeText(const QString& text)
{
    QString out = text;
    out.replace(u'&', QStringLiteral("&amp;"));
    out.replace(u'<', QStringLiteral("&lt;"));
    out.replace(u'>', QStringLiteral("&gt;"));
    out.replace(u'"', QStringLiteral("&quot;"));
    return out;
}

// A link keeps only its address, and only a web or mail one: a note from the service never brings
// a script address or an event handler into local HTML.
bool isSafeLinkAddress(const QString& href)
{
    const QString h = href.trimmed();
    for (const char* scheme : {"http:", "https:", "mailto:"})
        if (h.startsWith(QLatin1String(scheme), Qt::CaseInsensitive))
            return true;
    return false;
}

// "<a href=\"…\">" with the address as written (a '"' in it, which would end the value, as %22).
QString anchorStartTag(const QString& href)
{
    if (!isSafeLinkAddress(href))
        return QStringLiteral("<a>");
    QString value = href.trimmed();
    value.replace(u'"', QStringLiteral("%22"));
    return QStringLiteral("<a href=\"%1\">").arg(value);
}

// RAII over the C objects of one conversion.
struct BufferFree {
    void operator()(xmlBufferPtr p) const { xmlBufferFree(p); }
};
struct WriterFree {
    void operator()(xmlTextWriterPtr p) const { xmlFreeTextWriter(p); }
};
struct ParserFree {
    void operator()(htmlParserCtxtPtr p) const
    {
        if (p->myDoc)
            xmlFreeDoc(p->myDoc);
        htmlFreeParserCtxt(p);
    }
};

// The parser's delegate: keeps the six tags and the styles, writes the rest as text.
class Reducer {
public:
    Reducer() : m_buffer(xmlBufferCreate()), m_writer(m_buffer ? xmlNewTextWriterMemory(m_buffer.get(), 0) : nullptr)
    {
        // The writer escapes text only inside an element: everything goes into a root that
        // finish() takes off again.
        if (m_writer)
            xmlTextWriterStartElement(m_writer.get(), BAD_CAST kRoot);
    }

    bool isReady() const { return m_buffer && m_writer; }

    // `attributes` holds name, value, name, value…
    void startElement(const QString& name, const QStringList& attributes)
    {
        for (qsizetype i = 1; i < attributes.size(); i += 2) {
            const QString& value = attributes[i];
            if (value.contains(QStringLiteral("bold"))) {
                startOne("B");
                ++m_styleCount;
            }
            if (value.contains(QStringLiteral("italic"))) {
                startOne("I");
                ++m_styleCount;
            }
        }
        if (name.compare(QStringLiteral("div"), Qt::CaseInsensitive) == 0 || name.compare(QStringLiteral("br"), Qt::CaseInsensitive) == 0) {
            writeText(ToodledoHTMLConversion::kLineBreakMarker);
        } else if (name.compare(kAnchor, Qt::CaseInsensitive) == 0) {
            // Written as text: the address goes as the user typed it, like the rest of the note.
            QString href;
            for (qsizetype i = 0; i + 1 < attributes.size(); i += 2)
                if (attributes[i].compare(QStringLiteral("href"), Qt::CaseInsensitive) == 0)
                    href = attributes[i + 1];
            const bool kept = isSafeLinkAddress(href);
            if (kept)
                writeText(anchorStartTag(href));
            m_anchors.push_back(kept);
        } else if (keptElements().contains(name)) {
            startOne(name.toUtf8());
        }
    }

    void endElement(const QString& name)
    {
        if (name.compare(kAnchor, Qt::CaseInsensitive) == 0 && !m_anchors.isEmpty() && m_anchors.takeLast())
            writeText(QStringLiteral("</a>"));
        // The root is never closed from the input.
        for (; m_styleCount > 0 && m_depth > 0; --m_styleCount)
            endOne();
        m_styleCount = 0;
        if (keptElements().contains(name) && name.compare(kAnchor, Qt::CaseInsensitive) != 0 && m_depth > 0)
            endOne();
    }

    void characters(const QString& text)
    {
        QString t = text;
        t.replace(u'\n', ToodledoHTMLConversion::kLineBreakMarker);
        writeText(t);
    }

    QString finish()
    {
        xmlTextWriterEndDocument(m_writer.get());
        xmlTextWriterFlush(m_writer.get());
        QString out = QString::fromUtf8(reinterpret_cast<const char*>(xmlBufferContent(m_buffer.get())));
        out.remove(u'\n');
        const QString open = QStringLiteral("<%1>").arg(QLatin1String(kRoot));
        const QString close = QStringLiteral("</%1>").arg(QLatin1String(kRoot));
        if (out.startsWith(open) && out.endsWith(close))
            out = out.mid(open.size(), out.size() - open.size() - close.size());
        else
            out.clear(); // an empty root prints as one empty-element tag
        out.replace(ToodledoHTMLConversion::kLineBreakMarker, QStringLiteral("\n"));
        return out;
    }

private:
    static constexpr const char* kRoot = "toodledo";
    static constexpr QLatin1StringView kAnchor{"a"};
    void startOne(const QByteArray& name)
    {
        xmlTextWriterStartElement(m_writer.get(), BAD_CAST name.constData());
        ++m_depth;
    }
    void endOne()
    {
        xmlTextWriterEndElement(m_writer.get());
        --m_depth;
    }
    // Text goes as the user's characters: Toodledo's note is plain text, not markup.
    void writeText(const QString& text) { xmlTextWriterWriteRaw(m_writer.get(), BAD_CAST text.toUtf8().constData()); }

    std::unique_ptr<xmlBuffer, BufferFree> m_buffer;
    std::unique_ptr<xmlTextWriter, WriterFree> m_writer;
    int m_styleCount = 0; // B and I opened for attributes, not yet closed
    int m_depth = 0;      // elements open below the root
    QList<bool> m_anchors; // per open "a": whether its start tag was written
};

QString fromXml(const xmlChar* text, int length = -1)
{
    return length < 0 ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString::fromUtf8(reinterpret_cast<const char*>(text), length);
}

void onStart(void* ctx, const xmlChar* name, const xmlChar** attributes)
{
    auto* parser = static_cast<htmlParserCtxtPtr>(ctx);
    QStringList pairs;
    for (const xmlChar** a = attributes; a && a[0]; a += 2)
        if (a[1])
            pairs << fromXml(a[0]) << fromXml(a[1]);
    static_cast<Reducer*>(parser->_private)->startElement(fromXml(name), pairs);
}

void onEnd(void* ctx, const xmlChar* name)
{
    auto* parser = static_cast<htmlParserCtxtPtr>(ctx);
    static_cast<Reducer*>(parser->_private)->endElement(fromXml(name));
}

void onCharacters(void* ctx, const xmlChar* text, int length)
{
    auto* parser = static_cast<htmlParserCtxtPtr>(ctx);
    static_cast<Reducer*>(parser->_private)->characters(fromXml(text, length));
}

#if LIBXML_VERSION >= 21200
using XmlErrorArg = const xmlError*;
#else
using XmlErrorArg = xmlErrorPtr;
#endif

void onError(void* /*ctx*/, XmlErrorArg error)
{
    if (error && error->level >= XML_ERR_ERROR)
        KR_LOG_WARN(QStringLiteral("HTML to Toodledo parser error: %1").arg(QString::fromUtf8(error->message).trimmed()));
}

} // namespace

QString ToodledoHTMLConversion::toodledoToHTML(const QString& text)
{
    if (text.isEmpty())
        return QString();
    // The six tags pass as they are; every other "<", ">" and "&" is text.
    static const QRegularExpression kTag(QStringLiteral("<(/?)(b|i|ul|ol|li|a)(\\s[^<>]*)?>"), QRegularExpression::CaseInsensitiveOption);
    // Text without "<" holds no tag: no pattern run, and no list tag for the break clean-up below.
    const bool mayHoldTags = text.contains(u'<');
    QString escaped;
    qsizetype from = 0;
    bool keptTag = false;
    if (mayHoldTags)
        for (auto it = kTag.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            escaped += escapeText(text.mid(from, m.capturedStart() - from));
            if (m.captured(1).isEmpty() && m.captured(2).compare(QLatin1String("a"), Qt::CaseInsensitive) == 0) {
                static const QRegularExpression kHref(QStringLiteral("\\bhref\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s\"'>]+))"),
                                                      QRegularExpression::CaseInsensitiveOption);
                const auto href = kHref.match(m.captured(3));
                const QString address = href.hasMatch() ? href.captured(1) + href.captured(2) + href.captured(3) : QString();
                // Local HTML: the address's characters as entities where they would break it.
                QString tag = anchorStartTag(address);
                tag.replace(u'&', QStringLiteral("&amp;"));
                escaped += tag;
            } else {
                escaped += m.captured(0);
            }
            from = m.capturedEnd();
            keptTag = true;
        }
    escaped += escapeText(from == 0 ? text : text.mid(from));

    // Each CR and each LF is a break (no pattern compiled per note).
    QString body;
    body.reserve(escaped.size() + 16);
    for (const QChar c : std::as_const(escaped)) {
        if (c == u'\r' || c == u'\n')
            body += QLatin1String("<BR>");
        else
            body += c;
    }
    if (keptTag)
        for (const auto& [from2, to] : {std::pair{"<ul><BR>", "<ul>"}, {"<ol><BR>", "<ol>"}, {"<li><BR>", "<li>"},
                                        {"<BR></ul>", "</ul>"}, {"<BR></ol>", "</ol>"}, {"<BR></li>", "</li>"}})
            body.replace(QLatin1String(from2), QLatin1String(to), Qt::CaseInsensitive);
    return QLatin1String("<body>") + body + QLatin1String("</body>");
}

QString ToodledoHTMLConversion::htmlToToodledo(const QString& html)
{
    if (html.isEmpty())
        return QString();
    Reducer reducer;
    if (!reducer.isReady())
        return QString();

    htmlSAXHandler sax{};
    sax.startElement = onStart;
    sax.endElement = onEnd;
    sax.characters = onCharacters;
    sax.serror = onError;
    sax.initialized = XML_SAX2_MAGIC;
    const QByteArray utf8 = html.toUtf8();
    std::unique_ptr<htmlParserCtxt, ParserFree> parser(htmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8));
    if (!parser)
        return QString();
    parser->_private = &reducer;
    parser->userData = parser.get();
    htmlCtxtUseOptions(parser.get(), HTML_PARSE_NONET);
    htmlParseChunk(parser.get(), utf8.constData(), int(utf8.size()), 1);
    return reducer.finish();
}

const QString ToodledoHTMLConversion::kLineBreakMarker KR_CONSTANT_LEVEL(0) = QStringLiteral("-DHTMLCARRIAGERETURN-");
