/*
 * Collects runs of text and turns them into one RTF document on request. Appending only stores the
 * run; escaping and grouping happen in document(), which changes nothing and can be called again
 * after more runs.
 */
#include "viewobjects/pasteboard/RTFWriter.h"

namespace {

void appendEscaped(QByteArray& out, const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\\' || u == '{' || u == '}') {
            out += '\\';
            out += char(u);
        } else if (u == '\n') {
            // The space ends the control word and isn't shown by readers.
            out += "\\par ";
        } else if (u == '\t') {
            out += "\\tab ";
        } else if (u < 0x20) {
            // Other control characters have no place in the text.
        } else if (u < 0x80) {
            out += char(u);
        } else {
            // \uN takes a signed 16-bit number; surrogate pairs go as two escapes.
            out += "\\u" + QByteArray::number(qint16(u)) + '?';
        }
    }
}

} // namespace

RTFWriter& RTFWriter::append(const QString& text, bool bold)
{
    m_runs.push_back({text, bold});
    return *this;
}

QByteArray RTFWriter::document() const
{
    QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Helvetica;}}\\f0\\fs"
        + QByteArray::number(m_pointSize * 2) + ' ';
    for (const Run& run : m_runs) {
        // The group confines bold to its run.
        out += run.bold ? "{\\b " : "{";
        appendEscaped(out, run.text);
        out += '}';
    }
    out += '}';
    return out;
}
