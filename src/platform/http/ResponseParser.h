#pragma once
// Frames the HTTP/1.1 answers of one connection as their bytes arrive: the head (status line and
// headers), then the body by Content-Length, by chunks, or up to the connection's end. Interim
// (1xx) answers are reported and passed over. The parser keeps at most one head or one chunk line
// of its own (kMaxHeadBytes); body bytes are handed on as views into the caller's bytes, never
// gathered, so what a connection holds is bounded by what the caller reads at a time.
//
// Thread rules: one parser per connection, used on the client's thread only.
#include "platform/http/HttpTypes.h"

#include <QByteArrayView>

namespace platform::http {

class ResponseParser {
public:
    // A head or trailer section longer than this is refused (a server can't make the client hold
    // an endless head).
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;
    static constexpr qsizetype kMaxChunkLineBytes = 1024;

    struct Head {
        int status = 0;
        // In order of first appearance; a repeated name's values joined with ", " (Set-Cookie's
        // with a line break), as callers look up only the first of a name.
        HttpHeaderList headers;
    };

    enum class Step {
        NeedMore,  // the bytes are used up
        Head,      // head() holds an answer's head (interim ones too: parsing goes on after them)
        Body,      // `body` holds the next body bytes
        End,       // the answer is whole
        Malformed, // error() says why; the connection is of no further use
    };

    // Before each request: whether its answer carries no body whatever it says (an answer to HEAD).
    void expectAnswer(bool toHeadRequest);
    // Reads bytes[pos, size), moving pos past what it used; call again until NeedMore.
    Step next(const char* bytes, qsizetype size, qsizetype& pos, QByteArrayView& body);
    // The connection's end ends the body (no length, no chunks): the answer is then whole.
    bool bodyRunsToClose() const { return m_state == State::ToClose; }
    // After End: the server keeps the connection open for another request.
    bool keepAlive() const { return m_keepAlive; }
    const Head& head() const { return m_head; }
    const QString& error() const { return m_error; }

private:
    enum class State { StatusLine, Headers, Length, ToClose, ChunkSize, ChunkData, ChunkEnd, Trailers, EndPending, Done, Failed };

    // One line of the head, chunk framing or trailers into m_line; false while it is incomplete.
    bool takeLine(const char* bytes, qsizetype size, qsizetype& pos, qsizetype limit);
    Step fail(const QString& why);
    Step headLine(const QByteArray& line);
    Step headEnded();
    void addHeader(const QByteArray& name, const QByteArray& value);

    State m_state = State::StatusLine;
    bool m_toHead = false;
    bool m_keepAlive = false;
    bool m_http10 = false;
    qint64 m_remaining = 0; // of the body (Length) or of the current chunk (ChunkData)
    qsizetype m_sectionBytes = 0; // of the head or trailers so far
    QByteArray m_line;
    Head m_head;
    QString m_error;
};

} // namespace platform::http
