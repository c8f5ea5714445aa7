// The body decoder gives one result however the body is cut into reads: the wrapping read from a
// first byte that arrives alone, a second gzip member whose first byte ends a read, damage after a
// member's end, and the size limit against damage further on.
#include "platform/http/BodyDecoder.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using platform::http::BodyDecoder;

namespace {

constexpr int kRawWindow = -15;
constexpr int kZlibWindow = 15;
constexpr int kGzipWindow = 15 + 16;

QByteArray compressed(const QByteArray& plain, int windowBits)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    QByteArray out(qsizetype(deflateBound(&z, uLong(plain.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.constData()));
    z.avail_in = uInt(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

struct Outcome {
    BodyDecoder::Result result = BodyDecoder::Result::Ok;
    bool complete = false;
    QByteArray body;
    bool operator==(const Outcome&) const = default;
};

// Feeds the body in pieces that end at `cuts` (offsets, ascending), stopping at the first failure.
// As the client does, each piece is lent from one read buffer that the next read overwrites.
Outcome decode(const QByteArray& body, const QList<qsizetype>& cuts, qint64 limit)
{
    bool supported = false;
    const auto decoder = BodyDecoder::forEncoding("gzip", &supported);
    Outcome out;
    qsizetype from = 0;
    QList<qsizetype> ends = cuts;
    ends << body.size();
    QByteArray readBuffer(body.size(), '\0');
    for (const qsizetype end : ends) {
        readBuffer.fill('\xaa');
        std::copy(body.constData() + from, body.constData() + end, readBuffer.data());
        out.result = decoder->feed(QByteArray::fromRawData(readBuffer.constData(), end - from), limit - out.body.size(), out.body);
        from = end;
        if (out.result != BodyDecoder::Result::Ok)
            break;
    }
    out.complete = decoder->isComplete();
    return out;
}

std::string describe(const Outcome& o)
{
    return "result " + std::to_string(int(o.result)) + (o.complete ? ", complete, " : ", incomplete, ") + std::to_string(o.body.size()) +
           " bytes";
}

} // namespace

TEST(BodyDecoder, TheResultIsTheSameHoweverTheBodyIsCut)
{
    const QByteArray text = QByteArray("BEGIN:VEVENT\r\nSUMMARY:Standup\r\nEND:VEVENT\r\n").repeated(40);
    const QByteArray gzip = compressed(text, kGzipWindow);
    const QByteArray member2 = compressed("tail", kGzipWindow);
    QByteArray damagedSecond = gzip + member2;
    const qsizetype crc = damagedSecond.size() - 8; // the second member's check of its data
    damagedSecond[crc] = char(damagedSecond[crc] ^ 0x55);
    constexpr qint64 kRoomy = 1 << 20;
    const struct {
        const char* name;
        QByteArray body;
        qint64 limit;
        Outcome whole; // what the uncut body gives
    } cases[] = {
        // Restarting as raw deflate once replayed only the current piece.
        {"raw deflate", compressed(text, kRawWindow), kRoomy, {BodyDecoder::Result::Ok, true, text}},
        {"raw deflate, tiny", compressed("ab", kRawWindow), kRoomy, {BodyDecoder::Result::Ok, true, "ab"}},
        {"zlib", compressed(text, kZlibWindow), kRoomy, {BodyDecoder::Result::Ok, true, text}},
        {"gzip", gzip, kRoomy, {BodyDecoder::Result::Ok, true, text}},
        // A second member whose first byte ended a piece was dropped while the body counted whole.
        {"two gzip members", gzip + member2, kRoomy, {BodyDecoder::Result::Ok, true, text + "tail"}},
        {"a damaged second member", damagedSecond, kRoomy, {BodyDecoder::Result::Corrupt, false, text + "tail"}},
        {"a cut second member", gzip + member2.left(5), kRoomy, {BodyDecoder::Result::Ok, false, text}},
        // After bytes that start no member, a member further on is ignored too.
        {"garbage, then a member", gzip + "xy" + member2, kRoomy, {BodyDecoder::Result::Ok, true, text}},
        {"a lone gzip byte after the end", gzip + "\x1f", kRoomy, {BodyDecoder::Result::Ok, true, text}},
        {"one byte", QByteArray("\x1f"), kRoomy, {BodyDecoder::Result::Ok, false, {}}},
        // Over the limit before any damage: too large, wherever the cut.
        {"too large, then damaged", damagedSecond, 100, {BodyDecoder::Result::TooLarge, false, {}}},
    };
    for (const auto& c : cases) {
        const Outcome whole = decode(c.body, {}, c.limit);
        if (c.whole.result == BodyDecoder::Result::TooLarge) {
            EXPECT_EQ(whole.result, BodyDecoder::Result::TooLarge) << c.name;
        } else {
            EXPECT_EQ(whole, c.whole) << c.name << ": " << describe(whole);
        }
        // Every cut into two pieces, and the body a byte at a time.
        std::optional<Outcome> differs;
        qsizetype where = -1;
        for (qsizetype cut = 1; cut < c.body.size() && !differs; ++cut) {
            const Outcome split = decode(c.body, {cut}, c.limit);
            const bool same = whole.result == BodyDecoder::Result::TooLarge ? split.result == whole.result : split == whole;
            if (!same) {
                differs = split;
                where = cut;
            }
        }
        EXPECT_FALSE(differs) << c.name << ": cut at " << where << " gives " << describe(*differs) << " instead of "
                              << describe(whole);
        QList<qsizetype> bytewise;
        for (qsizetype i = 1; i < c.body.size(); ++i)
            bytewise << i;
        const Outcome single = decode(c.body, bytewise, c.limit);
        if (whole.result == BodyDecoder::Result::TooLarge) {
            EXPECT_EQ(single.result, whole.result) << c.name << " byte by byte";
        } else {
            EXPECT_EQ(single, whole) << c.name << " byte by byte: " << describe(single);
        }
    }
}
