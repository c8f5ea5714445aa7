#pragma once
// Bounds on iCalendar text, checked before libical parses it. libical's parser and the reader
// above it cost memory per component and property, reading a long unfolded line takes time that
// grows with the square of its length, and freeing a tree recurses once per nesting level: text
// from outside (feeds, files, mail) that is past any of these limits is refused whole, never
// half read. The check is one pass over the bytes and allocates nothing per line.
//
// What the parse would hold is bounded, not how many components or properties there are: each
// content line counts its unfolded bytes, and each component and property what libical and the
// reader keep for it beside those bytes. So a large calendar of ordinary events (100,000 and
// more) is read, and a text of many tiny components or properties, which costs far more memory
// than its size, is refused.
//
// Lines end at LF, a CR before it not counted; a line starting with a blank or a tab continues
// the one before (folding), as libical reads them. Sizes count bytes without line ends.
#include <QByteArray>
#include <QString>

namespace icutil {

struct InputLimits {
    int maxDepth = 64;                               // open components, VCALENDAR included
    qint64 maxPropertiesPerComponent = 10'000;       // directly inside one component
    qint64 maxLineBytes = 256 * 1024;                // one line as stored (before unfolding)
    qint64 maxUnfoldedLineBytes = 4 * 1024 * 1024;   // one content line after unfolding
    qint64 maxParsedBytes = 2LL * 1024 * 1024 * 1024; // the estimate below for the whole text
    // What one component and one property cost once parsed beyond their bytes (libical's nodes,
    // lists and values and the reader's items; measured on the parse, rounded up).
    qint64 componentBytes = 1024;
    qint64 propertyBytes = 512;
};

// Empty when the text is within the limits, else a sentence saying which limit it passes and
// where ("line 12: ..."), fit for a log and for the user.
QString checkInputLimits(const QByteArray& text, const InputLimits& limits = {});

} // namespace icutil
