/*
 * Measures calendar text against size and nesting limits and describes the first one exceeded.
 * checkInputLimits splits the text into physical lines, joins folded ones into a ContentLine and
 * passes each complete one to LimitCheck::finish. That call keeps the running totals, so lines
 * have to arrive in text order. An empty result means no limit was exceeded.
 */
#include "icalendar/ICInputLimits.h"

#include <cstring>
#include <vector>

namespace {

// The content line being read: where it started, its unfolded length and its first bytes (enough
// to tell BEGIN and END lines apart, even when a fold splits the word).
struct ContentLine {
    qint64 firstLine = 0;
    qint64 length = 0;
    // Holds exactly "BEGIN:", without a terminating zero; a longer word could never match.
    char head[6] = {};
    int headLength = 0;

    void add(const char* bytes, qint64 n)
    {
        // Fills head across folds: "BE" followed by "GIN:VEVENT" leaves "BEGIN:" here and a length
        // of 12.
        for (qint64 i = 0; i < n && headLength < int(sizeof head); ++i)
            head[headLength++] = bytes[i];
        length += n;
    }
    bool startsWith(const char* word) const
    {
        const int n = int(strlen(word));
        return headLength >= n && qstrnicmp(head, word, uint(n)) == 0;
    }
};

class LimitCheck {
public:
    explicit LimitCheck(const icutil::InputLimits& limits) : m_limits(limits)
    {
        m_open.reserve(size_t(limits.maxDepth) + 1);
    }

    // Phase per content line: its kind, then the memory and counts it adds to.
    QString finish(const ContentLine& line)
    {
        if (line.length > m_limits.maxUnfoldedLineBytes)
            return refusal(line, QStringLiteral("a content line is longer than %1 bytes once unfolded").arg(m_limits.maxUnfoldedLineBytes));
        if (line.startsWith("BEGIN:")) {
            if (QString refused = add(line, m_limits.componentBytes); !refused.isEmpty())
                return refused;
            // Checked before the push: with maxDepth 2, a third open component is refused.
            if (qsizetype(m_open.size()) >= m_limits.maxDepth)
                return refusal(line, QStringLiteral("components are nested more than %1 deep").arg(m_limits.maxDepth));
            m_open.push_back(0);
            return {};
        }
        if (line.startsWith("END:")) {
            // An END without an open component is ignored, and names aren't compared.
            if (!m_open.empty())
                m_open.pop_back();
            return {};
        }
        if (line.length == 0)
            return {};
        if (QString refused = add(line, m_limits.propertyBytes); !refused.isEmpty())
            return refused;
        // Properties outside any component add to the memory estimate but aren't counted.
        if (!m_open.empty() && ++m_open.back() > m_limits.maxPropertiesPerComponent)
            return refusal(line, QStringLiteral("a component has more than %1 properties").arg(m_limits.maxPropertiesPerComponent));
        return {};
    }

    // Adds what the line costs once parsed to the estimate.
    QString add(const ContentLine& line, qint64 cost)
    {
        m_parsed += line.length + cost;
        if (m_parsed > m_limits.maxParsedBytes)
            return refusal(line, QStringLiteral("the text would take more than %1 bytes once parsed").arg(m_limits.maxParsedBytes));
        return {};
    }

    static QString refusal(const ContentLine& line, const QString& what)
    {
        return QStringLiteral("line %1: %2").arg(line.firstLine).arg(what);
    }

private:
    // Held by reference, so the limits have to outlive this object.
    const icutil::InputLimits& m_limits;
    std::vector<qint64> m_open; // properties directly inside each open component, outermost first
    qint64 m_parsed = 0;        // the estimate of the parsed text's memory so far
};

} // namespace

QString icutil::checkInputLimits(const QByteArray& text, const InputLimits& limits)
{
    LimitCheck check(limits);
    const char* const end = text.constData() + text.size();
    ContentLine current;
    bool inLine = false;
    qint64 lineNumber = 0;
    for (const char* line = text.constData(); line < end;) {
        ++lineNumber;
        // Searches by length, as the text may contain zero bytes.
        const char* lf = static_cast<const char*>(memchr(line, '\n', size_t(end - line)));
        const char* stop = lf ? lf : end;
        const char* next = lf ? lf + 1 : end;
        if (stop > line && stop[-1] == '\r')
            --stop;
        if (stop - line > limits.maxLineBytes)
            return QStringLiteral("line %1: a line is longer than %2 bytes").arg(lineNumber).arg(limits.maxLineBytes);
        // A fold needs a line before it, so leading space on the first line is content. An empty
        // line ends the current one.
        const bool continues = inLine && line < stop && (*line == ' ' || *line == '\t');
        if (continues) {
            current.add(line + 1, stop - line - 1);
        } else {
            // Only a following line that isn't a fold shows that the current one is complete.
            if (inLine)
                if (QString refused = check.finish(current); !refused.isEmpty())
                    return refused;
            current = ContentLine{};
            current.firstLine = lineNumber;
            current.add(line, stop - line);
            inLine = true;
        }
        line = next;
    }
    // The last line has no successor to trigger its check. Empty text passes.
    return inLine ? check.finish(current) : QString();
}
