/*
 * Parses HTTP/1 answers incrementally from whatever pieces the connection delivers. expectAnswer()
 * starts an answer; next() is then called repeatedly with a buffer and a position that it
 * advances, and each call reports at most one event. Lines are gathered across buffers until
 * complete, while body bytes are handed out as views without being copied. The end of the head
 * decides how the body is framed, and that choice drives the remaining states. A failure is final
 * until expectAnswer() is called again.
 */
#include "platform/http/ResponseParser.h"

#include <cctype>
#include <cstring>
#include <utility>

namespace platform::http {

namespace {
// Compares whole list items, so "keep-alive, Close" has the token "close" but "closed" doesn't.
bool hasToken(const QByteArray& list, const char* token)
{
    for (const QByteArray& item : list.split(','))
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The range test comes first because strchr() would also find the terminating zero. It also rules
// out bytes above 127, whether char is signed or not.
bool isTokenChar(char c) { return c > ' ' && c < 127 && !std::strchr("()<>@,;:\\\"/[]?={}", c); }
} // namespace

// Must run before each answer on a connection, as it drops any partial line and old framing.
// Whether the request was HEAD has to be told, since the answer's own headers can announce a body
// that isn't sent.
void ResponseParser::expectAnswer(bool toHeadRequest)
{
    m_state = State::StatusLine;
    m_toHead = toHeadRequest;
    m_keepAlive = false;
    m_http10 = false;
    m_remaining = 0;
    m_sectionBytes = 0;
    m_line.clear();
    m_head = {};
    m_error.clear();
}

// Returns Malformed so that callers can fail in one statement. Clearing keep-alive marks the
// connection as unfit for another answer, since the position in its stream is no longer known.
ResponseParser::Step ResponseParser::fail(const QString& why)
{
    m_state = State::Failed;
    m_error = why;
    m_keepAlive = false;
    return Step::Malformed;
}

// Returns true once m_line holds a whole line without its ending. False means either that the
// buffer ran out, with the piece kept in m_line for the next call, or that the limit was passed;
// only m_state tells which.
bool ResponseParser::takeLine(const char* bytes, qsizetype size, qsizetype& pos, qsizetype limit)
{
    const char* start = bytes + pos;
    const void* found = std::memchr(start, '\n', size_t(size - pos));
    const qsizetype take = found ? static_cast<const char*>(found) - start + 1 : size - pos;
    // m_sectionBytes runs on across lines until a section resets it, so in a head the limit bounds
    // all lines together. The check precedes the append, so m_line can't outgrow it.
    if (m_sectionBytes + take > limit) {
        fail(QStringLiteral("The server's answer has a header or chunk line longer than %1 bytes.").arg(limit));
        return false;
    }
    m_line.append(start, take);
    m_sectionBytes += take;
    pos += take;
    if (!found)
        return false;
    m_line.chop(m_line.endsWith("\r\n") ? 2 : 1); // bare line feeds are read as line ends too
    return true;
}

// Call again until NeedMore, even when `pos` has reached `size`: a pending End needs no more
// bytes. Malformed is returned once, and later calls return NeedMore. `body` is set only for
// Step::Body and points into `bytes`, so it must be used before that buffer is refilled.
ResponseParser::Step ResponseParser::next(const char* bytes, qsizetype size, qsizetype& pos, QByteArrayView& body)
{
    for (;;) {
        switch (m_state) {
        case State::Done:
        case State::Failed:
            return Step::NeedMore;
        // The last body piece or the head was reported by the previous call; this state lets End
        // follow as an event of its own.
        case State::EndPending:
            m_state = State::Done;
            return Step::End;
        case State::Length:
        case State::ChunkData:
        case State::ToClose: {
            if (pos >= size)
                return Step::NeedMore;
            qsizetype take = size - pos;
            // Stops at the end of the body or chunk: with 6 bytes remaining and 20 in the buffer,
            // 6 are taken and 14 stay for the next state. A body that runs to the close has no
            // count, so m_remaining means nothing there.
            if (m_state != State::ToClose)
                take = qsizetype(qMin<qint64>(take, m_remaining));
            body = QByteArrayView(bytes + pos, take);
            pos += take;
            m_remaining -= take;
            if (m_state == State::Length && m_remaining == 0)
                m_state = State::EndPending;
            else if (m_state == State::ChunkData && m_remaining == 0)
                m_state = State::ChunkEnd;
            return Step::Body;
        }
        default:
            break;
        }
        // The rest are read line by line.
        const qsizetype limit = m_state == State::ChunkSize || m_state == State::ChunkEnd ? kMaxChunkLineBytes : kMaxHeadBytes;
        if (pos >= size)
            return Step::NeedMore;
        if (!takeLine(bytes, size, pos, limit))
            return m_state == State::Failed ? Step::Malformed : Step::NeedMore;
        // Empties m_line for the next line, which takeLine() would otherwise append to this one.
        const QByteArray line = std::exchange(m_line, {});
        switch (m_state) {
        case State::StatusLine:
        case State::Headers: {
            const Step step = headLine(line);
            if (step != Step::NeedMore)
                return step;
            break;
        }
        case State::ChunkSize: {
            // Each size line gets the full limit, and after the last chunk the trailers start
            // counting from zero. "5", "hello", an empty line, "0" and an empty line pass through
            // ChunkData, ChunkEnd, ChunkSize and Trailers to EndPending.
            m_sectionBytes = 0;
            const qsizetype extensions = line.indexOf(';');
            const QByteArray digits = (extensions < 0 ? line : line.left(extensions)).trimmed();
            // Fifteen hex digits are at most 60 bits, so the size can't overflow qint64.
            bool ok = !digits.isEmpty() && digits.size() <= 15;
            const qint64 chunk = ok ? digits.toLongLong(&ok, 16) : 0;
            if (!ok || chunk < 0)
                return fail(QStringLiteral("The server's answer has a malformed chunk."));
            m_remaining = chunk;
            m_state = chunk == 0 ? State::Trailers : State::ChunkData;
            break;
        }
        case State::ChunkEnd:
            m_sectionBytes = 0;
            if (!line.isEmpty())
                return fail(QStringLiteral("The server's answer has a malformed chunk."));
            m_state = State::ChunkSize;
            break;
        case State::Trailers:
            // Trailer fields are read past and dropped; only the empty line matters.
            if (line.isEmpty())
                m_state = State::EndPending;
            break;
        default:
            break;
        }
    }
}

// One line of a head: the status line, a header, a folded header's continuation or
// the empty line that ends the head.
ResponseParser::Step ResponseParser::headLine(const QByteArray& line)
{
    if (m_state == State::StatusLine) {
        if (line.isEmpty())
            return Step::NeedMore; // stray line ends before an answer are allowed
        // "HTTP/1.1 200 OK"; the reason may be missing.
        const bool shaped = line.size() >= 12 && line.startsWith("HTTP/1.") && line[8] == ' ' &&
                            std::isdigit(uchar(line[9])) && std::isdigit(uchar(line[10])) && std::isdigit(uchar(line[11])) &&
                            (line.size() == 12 || line[12] == ' ');
        if (!shaped)
            return fail(QStringLiteral("The server's answer does not start with an HTTP/1 status line."));
        m_http10 = line[7] == '0';
        m_head = {}; // an interim answer's head is still shown until the next begins
        m_head.status = line.mid(9, 3).toInt();
        m_state = State::Headers;
        return Step::NeedMore;
    }
    if (line.isEmpty())
        return headEnded();
    // Must be tested before the colon search, as a folded line may hold a colon of its own.
    if (line[0] == ' ' || line[0] == '\t') {
        if (m_head.headers.isEmpty())
            return fail(QStringLiteral("The server's answer has a malformed header."));
        m_head.headers.last().second += ' ' + line.trimmed(); // a folded line continues the last value
        return Step::NeedMore;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return fail(QStringLiteral("The server's answer has a malformed header."));
    const QByteArray name = line.left(colon);
    // A blank before the colon, as in "Name : x", fails here too.
    for (const char c : name)
        if (!isTokenChar(c))
            return fail(QStringLiteral("The server's answer has a malformed header."));
    addHeader(name, line.mid(colon + 1).trimmed());
    return Step::NeedMore;
}

void ResponseParser::addHeader(const QByteArray& name, const QByteArray& value)
{
    for (auto& [known, values] : m_head.headers) {
        if (known.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        // Repeated headers become one entry. Cookies are joined by line feeds because their dates
        // contain commas, which would make a comma-joined value ambiguous.
        values += (name.compare("Set-Cookie", Qt::CaseInsensitive) == 0 ? "\n" : ", ") + value;
        return;
    }
    m_head.headers.append({name, value});
}

// How the body is framed, once the head is whole.
ResponseParser::Step ResponseParser::headEnded()
{
    m_sectionBytes = 0;
    QByteArray connection, transferEncoding, contentLength;
    bool hasLength = false;
    for (const auto& [name, value] : m_head.headers) {
        if (name.compare("Connection", Qt::CaseInsensitive) == 0)
            connection = value;
        else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0)
            transferEncoding = value;
        else if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            contentLength = value, hasLength = true;
    }
    const int status = m_head.status;
    if (status < 200) {
        // Interim: the final answer's head follows on the same connection.
        const Head interim = m_head;
        // Resets everything for the next status line, the head included, which is why the head is
        // copied and put back for the caller to read.
        expectAnswer(m_toHead);
        m_head = interim;
        return Step::Head;
    }
    m_keepAlive = !m_http10 && !hasToken(connection, "close");
    // Comes before the framing headers: a 304 may carry "Content-Length: 500" with no body behind
    // it, and waiting for those bytes would stall.
    if (m_toHead || status == 204 || status == 304) {
        m_state = State::EndPending;
    } else if (!transferEncoding.isEmpty()) {
        // Only chunks, last, frame a body; any other coding runs to the connection's end.
        const bool chunked = transferEncoding.split(',').last().trimmed().compare("chunked", Qt::CaseInsensitive) == 0;
        // "gzip, chunked" is read as chunks, "chunked, gzip" to the close. Content-Length is
        // ignored in both cases.
        m_state = chunked ? State::ChunkSize : State::ToClose;
    } else if (hasLength) {
        // Repeated lengths must agree ("10, 10" once joined).
        qint64 length = -1;
        for (const QByteArray& item : contentLength.split(',')) {
            bool ok = false;
            const QByteArray digits = item.trimmed();
            // Eighteen digits always fit in qint64. An empty value fails the conversion, so a
            // blank Content-Length is an error and not a missing one.
            const qint64 value = digits.size() <= 18 ? digits.toLongLong(&ok) : -1;
            if (!ok || value < 0 || (length >= 0 && value != length))
                return fail(QStringLiteral("The server's answer has an invalid Content-Length."));
            length = value;
        }
        m_remaining = length;
        m_state = length == 0 ? State::EndPending : State::Length;
    } else {
        m_state = State::ToClose;
    }
    // The close itself marks the end of such a body, so no other answer can follow on this
    // connection.
    if (m_state == State::ToClose)
        m_keepAlive = false;
    return Step::Head;
}

} // namespace platform::http
