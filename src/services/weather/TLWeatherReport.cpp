/*
 * Turns weather reports and places into byte arrays and back, and picks the unit for showing
 * temperatures. Both kinds of archive begin with a magic number and a version, followed by the
 * fields in a fixed order, so a reader has to take them exactly as its writer put them. The
 * readers gather failures in `ok`, and a bad value ends in nullopt, not in a partly filled object.
 */
#include "services/weather/TLWeatherReport.h"

#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"

#include <QDataStream>
#include <QIODevice>
#include <QLocale>

#include <cmath>

namespace {
constexpr quint32 kReportMagic = 0x4b525752; // "KRWR"
constexpr quint32 kPlacemarkMagic = 0x4b52504d; // "KRPM"
// readHeader accepts this number alone, so a change to the fields or their order needs a new one.
constexpr quint16 kVersion = 1;
// Pinned so that the bytes stay the same when the program is built with a newer Qt, whose default
// encoding may differ.
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_4;
constexpr int kMaxTextLength = 4096;

void fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
}

void writeHeader(QDataStream& out, quint32 magic)
{
    out.setVersion(kStreamVersion);
    out << magic << kVersion;
}

// Reads the header; false when the data are not ours or of another version.
bool readHeader(QDataStream& in, quint32 magic, QString* error)
{
    in.setVersion(kStreamVersion);
    quint32 m = 0;
    quint16 v = 0;
    in >> m >> v;
    // Tested before the version, so foreign or cut-off data are reported as the wrong kind, not as
    // an unknown version.
    if (in.status() != QDataStream::Ok || m != magic) {
        fail(error, QStringLiteral("not an archive of this kind"));
        return false;
    }
    if (v != kVersion) {
        fail(error, QStringLiteral("archive version %1 is unknown").arg(v));
        return false;
    }
    return true;
}

bool readText(QDataStream& in, QString& out)
{
    in >> out;
    // The limit counts UTF-16 units and is checked after extraction: 4096 passes, 4097 fails.
    return in.status() == QDataStream::Ok && out.size() <= kMaxTextLength;
}

bool isFiniteValue(double v) { return std::isfinite(v); }
} // namespace

QByteArray TLWeatherReport::archive() const
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    writeHeader(out, kReportMagic);
    out << timestamp << placeName << bool(current);
    if (current)
        out << current->temperatureCelsius << current->glyph << current->condition << current->alert;
    out << quint32(forecast.size());
    for (const auto& d : forecast)
        out << d.highCelsius << d.lowCelsius << d.glyph << d.condition;
    return data;
}

std::optional<TLWeatherReport> TLWeatherReport::unarchive(const QByteArray& data, QString* error)
{
    QDataStream in(data);
    if (!readHeader(in, kReportMagic, error))
        return std::nullopt;
    TLWeatherReport r;
    bool hasCurrent = false;
    in >> r.timestamp;
    bool ok = readText(in, r.placeName);
    in >> hasCurrent;
    if (ok && hasCurrent) {
        TLWeatherConditions c;
        in >> c.temperatureCelsius;
        // The chain stops at the first bad text and leaves the stream in mid-record; `ok` then
        // stays false, so later reads can't make the result valid.
        ok = readText(in, c.glyph) && readText(in, c.condition) && readText(in, c.alert) && isFiniteValue(c.temperatureCelsius);
        r.current = c;
    }
    quint32 days = 0;
    in >> days;
    // Checked before the loop, so a damaged count never drives it: 32 days pass, 33 are refused.
    ok = ok && in.status() == QDataStream::Ok && days <= quint32(kMaxForecastDays) && isFiniteValue(r.timestamp);
    for (quint32 i = 0; ok && i < days; ++i) {
        TLWeatherDay d;
        in >> d.highCelsius >> d.lowCelsius;
        ok = readText(in, d.glyph) && readText(in, d.condition) && isFiniteValue(d.highCelsius) && isFiniteValue(d.lowCelsius);
        r.forecast.push_back(d);
    }
    if (!ok || in.status() != QDataStream::Ok || !in.atEnd()) {
        fail(error, QStringLiteral("the weather archive is damaged"));
        return std::nullopt;
    }
    return r;
}

bool TLWeatherReport::showsFahrenheit()
{
    const qint64 choice = KRDefaultKeys::sharedGroupDefaults().integerForKey(KRDefaultKeys::KRWeatherDisplayOverride);
    if (choice == 1)
        return true;
    if (choice != 0)
        return false;
    // Only the US system counts here, so a locale with the UK imperial system gets Celsius.
    return QLocale().measurementSystem() == QLocale::ImperialUSSystem;
}

QByteArray KRPlacemark::archive() const
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    writeHeader(out, kPlacemarkMagic);
    out << name << country << latitude << longitude;
    return data;
}

std::optional<KRPlacemark> KRPlacemark::unarchive(const QByteArray& data, QString* error)
{
    QDataStream in(data);
    if (!readHeader(in, kPlacemarkMagic, error))
        return std::nullopt;
    KRPlacemark p;
    bool ok = readText(in, p.name) && readText(in, p.country);
    in >> p.latitude >> p.longitude;
    // NaN fails both comparisons and infinity exceeds the bounds, so no separate finite check is
    // needed; exactly 90 and 180 pass.
    ok = ok && in.status() == QDataStream::Ok && in.atEnd() && std::abs(p.latitude) <= 90 && std::abs(p.longitude) <= 180;
    if (!ok) {
        fail(error, QStringLiteral("the place archive is damaged"));
        return std::nullopt;
    }
    return p;
}
