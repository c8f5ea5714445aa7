#pragma once
// Notes between Toodledo and the store. Toodledo's note is text with line breaks that may carry
// the tags b, i, a, ul, ol and li; local notes may be HTML.
//
// toodledoToHTML wraps the text in "<body>…</body>" with "<BR>" for line breaks; text that is not
// one of the six tags is escaped (entities too: the text is plain), so a "<" or "&" in a note never
// breaks the page.
// htmlToToodledo runs an HTML parser (libxml2, event-driven) over local HTML and writes only the
// six tags, bold and italic styles (as B and I) and line breaks (from div, br and the text's own
// line breaks) through an XML writer; the text between them goes as the user typed it (a "&" or
// "<" stays one character), so a note read and sent back unchanged comes back as it was.
// A link keeps its address when it is a web or mail one (no other attribute) both ways; any
// other link is its text alone.
//
// An instance serves one call on one thread; the kept-element list is shared and read-only.
#include <QString>

class ToodledoHTMLConversion {
public:
    static QString toodledoToHTML(const QString& text);
    // A new converter per call.
    static QString htmlToToodledo(const QString& html);

    // Written in place of line breaks while the writer runs.
    static const QString kLineBreakMarker;
};
