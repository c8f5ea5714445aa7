// Reads an answer's bytes through the response framing and the body decoder, whole and then cut
// into pieces (random cuts, and byte by byte for small inputs), and requires the same reading each
// time: the client sees a connection's bytes in whatever reads the system hands it.
//
// Input: four bytes that seed the cuts, then the answer as a server sends it.
#include "platform/http/BodyDecoder.h"
#include "platform/http/ResponseParser.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

using platform::http::BodyDecoder;
using platform::http::ResponseParser;

namespace {

constexpr size_t kSeedBytes = 4;
constexpr qint64 kBodyLimit = 1 << 20;
constexpr qsizetype kBytewiseUpTo = 4096;
constexpr int kMaxRandomCuts = 12;
constexpr int kRandomRounds = 4;

// What one reading of an answer came to; equal readings mean the cuts didn't matter.
struct Reading {
    QList<int> statuses; // every head, interim ones included
    QByteArray body;     // decoded
    bool ended = false;
    bool complete = true; // the decoder reached its end (or there was none)
    QString malformed;
    int decodeFailure = 0; // BodyDecoder::Result, 0 when none
    bool operator==(const Reading&) const = default;
};

class Reader {
public:
    // False once the reading is over (an end, a failure).
    bool take(const char* bytes, qsizetype size)
    {
        qsizetype pos = 0;
        for (;;) {
            QByteArrayView body;
            switch (m_parser.next(bytes, size, pos, body)) {
            case ResponseParser::Step::NeedMore:
                return true;
            case ResponseParser::Step::Head:
                onHead();
                break;
            case ResponseParser::Step::Body:
                if (!onBody(body))
                    return false;
                break;
            case ResponseParser::Step::End:
                m_reading.ended = true;
                m_reading.complete = !m_decoder || m_wireBytes == 0 || m_decoder->isComplete();
                return false;
            case ResponseParser::Step::Malformed:
                m_reading.malformed = m_parser.error();
                return false;
            }
        }
    }
    // The connection's end, for a body that runs to it.
    void closed()
    {
        if (m_parser.bodyRunsToClose() && !m_reading.ended && m_reading.malformed.isEmpty() && m_reading.decodeFailure == 0) {
            m_reading.ended = true;
            m_reading.complete = !m_decoder || m_wireBytes == 0 || m_decoder->isComplete();
        }
    }
    const Reading& reading() const { return m_reading; }

private:
    void onHead()
    {
        const ResponseParser::Head& head = m_parser.head();
        m_reading.statuses << head.status;
        if (head.status < 200)
            return;
        m_reading.body.clear();
        m_wireBytes = 0;
        m_decoder.reset();
        bool supported = true;
        for (const auto& [name, value] : head.headers)
            if (name.compare("Content-Encoding", Qt::CaseInsensitive) == 0)
                m_decoder = BodyDecoder::forEncoding(value, &supported);
    }
    bool onBody(QByteArrayView bytes)
    {
        m_wireBytes += bytes.size();
        if (!m_decoder) {
            m_reading.body.append(bytes);
            return true;
        }
        const auto result = m_decoder->feed(bytes.toByteArray(), kBodyLimit - m_reading.body.size(), m_reading.body);
        if (result == BodyDecoder::Result::Ok)
            return true;
        m_reading.decodeFailure = int(result);
        // Past the limit the decoded bytes depend on where the output was stopped.
        if (result == BodyDecoder::Result::TooLarge)
            m_reading.body.clear();
        return false;
    }

    ResponseParser m_parser;
    std::unique_ptr<BodyDecoder> m_decoder;
    qint64 m_wireBytes = 0; // of the final answer's body, as sent
    Reading m_reading;
};

Reading readInPieces(const QByteArray& answer, const QList<qsizetype>& cuts)
{
    Reader reader;
    qsizetype from = 0;
    QList<qsizetype> ends = cuts;
    ends << answer.size();
    for (const qsizetype end : ends) {
        // Each piece in a buffer of its own, as the client reuses one read buffer.
        const QByteArray piece = answer.mid(from, end - from);
        from = end;
        if (!reader.take(piece.constData(), piece.size()))
            return reader.reading();
    }
    reader.closed();
    return reader.reading();
}

void requireSame(const Reading& whole, const Reading& cut, const QList<qsizetype>& cuts)
{
    if (cut == whole)
        return;
    std::fprintf(stderr, "The reading depends on the cuts (%lld of them, first at %lld):\n", static_cast<long long>(cuts.size()),
                 static_cast<long long>(cuts.value(0, -1)));
    std::fprintf(stderr, "  whole: %lld heads, %lld body bytes, ended %d, complete %d, malformed \"%s\", decode failure %d\n",
                 static_cast<long long>(whole.statuses.size()), static_cast<long long>(whole.body.size()), whole.ended, whole.complete,
                 qPrintable(whole.malformed), whole.decodeFailure);
    std::fprintf(stderr, "  cut:   %lld heads, %lld body bytes, ended %d, complete %d, malformed \"%s\", decode failure %d\n",
                 static_cast<long long>(cut.statuses.size()), static_cast<long long>(cut.body.size()), cut.ended, cut.complete,
                 qPrintable(cut.malformed), cut.decodeFailure);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kSeedBytes)
        return 0;
    uint32_t seed = 0;
    for (size_t i = 0; i < kSeedBytes; ++i)
        seed = (seed << 8) | data[i];
    const QByteArray answer(reinterpret_cast<const char*>(data + kSeedBytes), qsizetype(size - kSeedBytes));
    const Reading whole = readInPieces(answer, {});
    if (answer.size() < 2)
        return 0;

    std::mt19937 random(seed);
    for (int round = 0; round < kRandomRounds; ++round) {
        std::uniform_int_distribution<int> count(1, kMaxRandomCuts);
        std::uniform_int_distribution<qsizetype> at(1, answer.size() - 1);
        QList<qsizetype> cuts;
        for (int i = count(random); i > 0; --i)
            cuts << at(random);
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        requireSame(whole, readInPieces(answer, cuts), cuts);
    }
    if (answer.size() <= kBytewiseUpTo) {
        QList<qsizetype> bytewise;
        for (qsizetype i = 1; i < answer.size(); ++i)
            bytewise << i;
        requireSame(whole, readInPieces(answer, bytewise), bytewise);
    }
    return 0;
}
