#pragma once
// Inflates a gzip or deflate body as it arrives. The client asks for these encodings itself, so
// that it sees the bytes as sent (their count is checked against Content-Length) and can tell a
// corrupt or cut stream from a whole one; Qt's own inflating reports neither.
//
// Thread rules: one decoder per answer, used on the client's thread only.
#include <QByteArray>

#include <memory>

struct z_stream_s;

namespace platform::http {

class BodyDecoder {
public:
    enum class Result { Ok, Corrupt, TooLarge };

    // Null for an encoding that needs no decoding (none, "identity"); `supported` is false for
    // one this decoder can't read.
    static std::unique_ptr<BodyDecoder> forEncoding(const QByteArray& contentEncoding, bool* supported);
    ~BodyDecoder();

    // Appends what `bytes` inflate to to `out`; TooLarge as soon as more than `room` bytes come.
    // The result, and what `out` gets in all, are the same however the body is cut into pieces.
    Result feed(const QByteArray& bytes, qint64 room, QByteArray& out);
    // Whether the stream reached its end (a cut stream never does).
    bool isComplete() const { return m_phase == Phase::Ended || m_phase == Phase::Trailing; }

    // Makes room for `needed` bytes in `buffer`, growing it by doubling but never past `ceiling`
    // (a body's limit): a body just under its limit must not cost twice the limit.
    static void reserveWithin(QByteArray& buffer, qsizetype needed, qsizetype ceiling);

private:
    enum class Phase {
        Sniffing,  // before the first two bytes, which tell the wrapping
        Inflating, // inside a stream (or a gzip member)
        Ended,     // after a stream's end: another gzip member may follow
        Trailing,  // after the end and bytes that start no member: the rest is ignored
    };

    BodyDecoder();
    Result feedWhole(const QByteArray& bytes, qint64 room, QByteArray& out);
    Result inflateSome(const QByteArray& bytes, qsizetype& pos, qint64 room, qint64& made, QByteArray& out);

    std::unique_ptr<z_stream_s> m_stream; // initialised when sniffing ends
    Phase m_phase = Phase::Sniffing;
    bool m_gzip = false;
    QByteArray m_held; // at most one byte of a header that the next piece completes
};

} // namespace platform::http
