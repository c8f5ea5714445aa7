/*
 * Turns calendar items into clipboard data and reads them back from the archive form. Writing goes
 * through writeItems, which builds the archive, the plain text and the RTF from the same list;
 * reading goes from the mime data to itemsFromArchive, which rebuilds each item from its
 * dictionary. archivedValue and unarchivedValue mirror each other, so a kind of value added to one
 * needs its counterpart in the other. The text forms and the drag image share scheduleString,
 * whose formatters are cached for each thread.
 */
#include "viewobjects/pasteboard/VQItemPasteboard.h"
#include "platform/StaticInit.h"

#include "common/colors/KRColor.h"
#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "platform/icu/IcuSupport.h"
#include "store/CorvaneID.h"
#include "viewobjects/VQCalendarItem.h"
#include "viewobjects/pasteboard/RTFWriter.h"

#include <QBuffer>
#include <QDataStream>
#include <QFontDatabase>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QTextCursor>

#include <unicode/datefmt.h>

#include <array>

namespace vqpasteboard {

namespace {

// ---- schedule line ----

// The four formatters of the schedule line, by (date style, time style).
enum class Formatter { A, B, C, D };

// Formats with one of four cached formatters. They are rebuilt when the time zone generation has
// changed, since each holds its own copy of the zone; the default locale is also read only then.
QString formatted(Formatter which, platform::TimeValue t)
{
    struct Made {
        // A starting value that differs from an ordinary generation count, so the first call on a
        // thread builds the formatters.
        quint64 generation = ~0ull;
        std::array<std::unique_ptr<icu::DateFormat>, 4> formats;
    };
    thread_local Made made;
    const quint64 generation = platform::icu_support::defaultTimeZoneGeneration();
    if (made.generation != generation) {
        using S = icu::DateFormat::EStyle;
        // In the order of Formatter, whose value is the index: A is date and time, B the time
        // alone, C the medium date, D the short date.
        constexpr std::array<std::pair<S, S>, 4> styles = {std::pair{S::kMedium, S::kShort}, std::pair{S::kNone, S::kShort},
                                                           std::pair{S::kMedium, S::kNone}, std::pair{S::kShort, S::kNone}};
        for (size_t i = 0; i < styles.size(); ++i) {
            made.formats[i].reset(icu::DateFormat::createDateTimeInstance(styles[i].first, styles[i].second, icu::Locale::getDefault()));
            if (made.formats[i])
                made.formats[i]->setTimeZone(defaultTimeZone());
        }
        made.generation = generation;
    }
    const auto& format = made.formats[size_t(which)];
    // ICU may fail to make a formatter; that and a missing time both give an empty string.
    if (!format || platform::isNoDate(t))
        return QString();
    icu::UnicodeString out;
    format->format(platform::toUDate(t), out);
    return platform::icu_support::fromUnicode(out);
}

// ---- archive values ----

const QString kVersionKey = QStringLiteral("version");
const QString kItemsKey = QStringLiteral("items");
// One key per value, naming its kind.
const QString kString = QStringLiteral("s");
const QString kFlag = QStringLiteral("b");
const QString kNumber = QStringLiteral("d");
// Written as text, which keeps integers apart from doubles and keeps every digit above 2^53, where
// a double starts to round.
const QString kInteger = QStringLiteral("i");
const QString kColor = QStringLiteral("c");
const QString kIdentifier = QStringLiteral("id");

// The stream version is fixed here and in colorFromBytes, so the bytes don't depend on the Qt
// version that writes or reads them.
QByteArray colorBytes(const QColor& color)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << color;
    return bytes;
}

std::optional<QColor> colorFromBytes(const QByteArray& bytes)
{
    // A colour is written as its colour model and five 16-bit numbers.
    constexpr qsizetype kColorBytes = 1 + 5 * 2;
    // The length must be exactly 1 + 5 * 2 = 11 bytes. Too few would fail in the stream anyway,
    // but extra bytes at the end would go unnoticed.
    if (bytes.size() != kColorBytes)
        return std::nullopt;
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    QColor color;
    in >> color;
    if (in.status() != QDataStream::Ok)
        return std::nullopt;
    return color;
}

// Wraps a value in an object with one key that names its kind. Nothing is returned for a null
// identifier or a type not listed, and archiveData then leaves that entry out.
std::optional<QJsonObject> archivedValue(const QVariant& value)
{
    // Compared by meta type ahead of the switch, because a custom type has no constant id to use
    // as a case label.
    if (value.metaType() == QMetaType::fromType<CorvaneIDPtr>()) {
        const auto id = value.value<CorvaneIDPtr>();
        return id ? std::optional(QJsonObject{{kIdentifier, id->stringValue()}}) : std::nullopt;
    }
    // The exact number type isn't kept: a float comes back as a double, and int and unsigned int
    // come back as 64-bit integers.
    switch (value.typeId()) {
    case QMetaType::QString: return QJsonObject{{kString, value.toString()}};
    case QMetaType::Bool: return QJsonObject{{kFlag, value.toBool()}};
    case QMetaType::Double:
    case QMetaType::Float: return QJsonObject{{kNumber, value.toDouble()}};
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt: return QJsonObject{{kInteger, QString::number(value.toLongLong())}};
    case QMetaType::QColor: return QJsonObject{{kColor, QString::fromLatin1(colorBytes(value.value<QColor>()).toBase64())}};
    default: return std::nullopt;
    }
}

// Kind and JSON type must both fit: {"i":"42"} gives the integer 42, while {"i":42} and {"i":"4x"}
// give nothing. Requiring exactly one key also makes begin() below valid.
std::optional<QVariant> unarchivedValue(const QJsonValue& archived)
{
    if (!archived.isObject() || archived.toObject().size() != 1)
        return std::nullopt;
    const QJsonObject object = archived.toObject();
    const QString kind = object.begin().key();
    const QJsonValue v = object.begin().value();
    if (kind == kString && v.isString())
        return QVariant(v.toString());
    if (kind == kFlag && v.isBool())
        return QVariant(v.toBool());
    if (kind == kNumber && v.isDouble())
        return QVariant(v.toDouble());
    if (kind == kInteger && v.isString()) {
        bool ok = false;
        const qlonglong n = v.toString().toLongLong(&ok);
        return ok ? std::optional(QVariant(n)) : std::nullopt;
    }
    if (kind == kColor && v.isString()) {
        // fromBase64 skips characters outside its alphabet instead of failing, so damaged text is
        // caught by the length check in colorFromBytes.
        const auto color = colorFromBytes(QByteArray::fromBase64(v.toString().toLatin1()));
        return color ? std::optional(QVariant(*color)) : std::nullopt;
    }
    // A value is returned here whatever the text gives; itemsFromArchive checks the item's own
    // identifier for null.
    if (kind == kIdentifier && v.isString())
        return QVariant::fromValue(CorvaneID::CorvaneIDFromString(v.toString()));
    return std::nullopt;
}

} // namespace

QStringList writableTypes() { return {kCalendarItemType, kPlainTextType, kRTFType}; }

QString scheduleString(const VQCalendarItem& item, bool forDragImage)
{
    if (item.calendarItemIsTask())
        return QString();
    const platform::TimeValue start = item.calendarItemStartTime();
    const platform::TimeValue end = item.calendarItemEndTime();
    // An all-day item shows dates without times, in both forms.
    if (item.calendarItemIsAllDay()) {
        return forDragImage ? formatted(Formatter::D, start)
                            : QStringLiteral("Scheduled: %1 to %2").arg(formatted(Formatter::C, start), formatted(Formatter::C, end));
    }
    // The drag image names only the start, so the end isn't looked at.
    if (forDragImage)
        return QStringLiteral("%1 at %2").arg(formatted(Formatter::D, start), formatted(Formatter::B, start));
    // A note has a start only.
    if (platform::isNoDate(end))
        return QStringLiteral("Scheduled: %1").arg(formatted(Formatter::A, start));
    // An end on the start's day is given as a time alone: a meeting from 9:00 to 10:30 shows its
    // date once, while one that ends after midnight shows both dates.
    const Formatter endFormat = NSDateExtensions::isSameDayAs(end, start) ? Formatter::B : Formatter::A;
    return QStringLiteral("Scheduled: %1 to %2").arg(formatted(Formatter::A, start), formatted(endFormat, end));
}

// A task has an empty schedule line, so its text is the title followed by two line breaks; each
// item keeps its two lines.
QString plainText(const VQCalendarItem& item)
{
    return item.calendarItemTitle() + u'\n' + scheduleString(item, false) + u'\n';
}

QByteArray rtfData(const VQCalendarItem& item)
{
    return RTFWriter(kTextPointSize)
        .append(item.calendarItemTitle(), true)
        .append(QStringLiteral("\n"))
        .append(scheduleString(item, false))
        .append(QStringLiteral("\n"))
        .document();
}

// Null items are skipped, and values that can't be archived are left out of the dictionary without
// a log entry. An empty list still gives a valid archive with no items.
QByteArray archiveData(const QList<std::shared_ptr<VQCalendarItem>>& items)
{
    QJsonArray archived;
    for (const auto& item : items) {
        if (!item)
            continue;
        QJsonObject dictionary;
        const QVariantMap& source = item->eventDictionary();
        for (auto it = source.cbegin(); it != source.cend(); ++it)
            if (const auto value = archivedValue(it.value()))
                dictionary.insert(it.key(), *value);
        archived.append(QJsonObject{{vqkeys::eventDictionary, dictionary}});
    }
    const QJsonObject root{{kVersionKey, kArchiveVersion}, {kItemsKey, archived}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// The list form takes shared pointers, so the item is copied into one.
QByteArray archiveData(const VQCalendarItem& item) { return archiveData({item.copy()}); }

// All or nothing: the first fault found drops the items already read and returns an empty list. An
// archive whose item list is empty also gives an empty list, but logs nothing.
QList<std::shared_ptr<VQCalendarItem>> itemsFromArchive(const QByteArray& data)
{
    const auto refuse = [](const QString& why) {
        KR_LOG_WARN(QStringLiteral("Calendar item data on the clipboard not read: %1").arg(why));
        return QList<std::shared_ptr<VQCalendarItem>>();
    };
    // Checked before parsing, so oversized data costs no parsing time or memory.
    if (data.size() > kMaxArchiveBytes)
        return refuse(QStringLiteral("%1 bytes").arg(data.size()));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return refuse(QStringLiteral("no archive"));
    const QJsonObject root = document.object();
    // A version that is missing or isn't a whole number reads as -1, which never equals the
    // expected one.
    if (root.value(kVersionKey).toInt(-1) != kArchiveVersion)
        return refuse(QStringLiteral("version %1").arg(root.value(kVersionKey).toVariant().toString()));
    if (!root.value(kItemsKey).isArray())
        return refuse(QStringLiteral("no items"));
    QList<std::shared_ptr<VQCalendarItem>> items;
    for (const QJsonValue& entry : root.value(kItemsKey).toArray()) {
        // An entry that isn't an object reads as an empty one, so its dictionary is undefined and
        // the check below refuses it.
        const QJsonValue stored = entry.toObject().value(vqkeys::eventDictionary);
        if (!stored.isObject())
            return refuse(QStringLiteral("no item dictionary"));
        QVariantMap dictionary;
        const QJsonObject object = stored.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const auto value = unarchivedValue(it.value());
            if (!value)
                return refuse(QStringLiteral("the value of \"%1\"").arg(it.key()));
            dictionary.insert(it.key(), *value);
        }
        // The lookup gives null when the key is missing or holds another kind of value. Pasting
        // depends on this identifier to find the stored object.
        if (!dictionary.value(vqkeys::corvaneID).value<CorvaneIDPtr>())
            return refuse(QStringLiteral("no identifier"));
        items.append(VQCalendarItem::initWithItemDictionary(dictionary));
    }
    return items;
}

std::shared_ptr<VQCalendarItem> itemFromArchive(const QByteArray& data)
{
    const auto items = itemsFromArchive(data);
    return items.isEmpty() ? nullptr : items.front();
}

std::unique_ptr<KRStyledTextDocument> attributedStringForDragImage(const VQCalendarItem& item)
{
    auto document = std::make_unique<KRStyledTextDocument>();
    const QColor color = expanded::colorByDarkeningColorBy(KRColor::fromQColor(item.calendarItemColor()), kDragColorDarkening).toQColor();
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(kTextPointSize);
    QTextCharFormat plain;
    plain.setFont(font);
    plain.setForeground(color);
    // Copied from plain after its font and colour are set, so the two differ only in weight.
    QTextCharFormat bold = plain;
    bold.setFontWeight(QFont::Bold);
    QTextCursor cursor(document.get());
    const QString schedule = scheduleString(item, true);
    // A task has no schedule line; its image is the title alone, with no blank line above it.
    if (!schedule.isEmpty()) {
        cursor.insertText(schedule, bold);
        cursor.insertText(QStringLiteral("\n"), QTextCharFormat());
    }
    cursor.insertText(item.calendarItemTitle(), plain);
    return document;
}

// Null items are skipped in every form. One RTF writer serves the whole list, because an RTF
// document is a single closed group and several can't simply be joined as the plain texts are.
void writeItems(QMimeData& data, const QList<std::shared_ptr<VQCalendarItem>>& items)
{
    QString text;
    RTFWriter rtf(kTextPointSize);
    for (const auto& item : items) {
        if (!item)
            continue;
        text += plainText(*item);
        rtf.append(item->calendarItemTitle(), true).append(QStringLiteral("\n")).append(scheduleString(*item, false)).append(QStringLiteral("\n"));
    }
    // The archive is set first, which keeps the order given by writableTypes.
    data.setData(kCalendarItemType, archiveData(items));
    data.setData(kPlainTextType, text.toUtf8());
    data.setData(kRTFType, rtf.document());
}

QMimeData* mimeDataForItems(const QList<std::shared_ptr<VQCalendarItem>>& items)
{
    auto* data = new QMimeData;
    writeItems(*data, items);
    return data;
}

QMimeData* mimeDataForItem(const VQCalendarItem& item) { return mimeDataForItems({item.copy()}); }

QList<std::shared_ptr<VQCalendarItem>> itemsFromMimeData(const QMimeData& data)
{
    // The format is checked first, so clipboard data from elsewhere gives an empty list without
    // the warning that parsing empty bytes would log.
    return data.hasFormat(kCalendarItemType) ? itemsFromArchive(data.data(kCalendarItemType)) : QList<std::shared_ptr<VQCalendarItem>>();
}

std::shared_ptr<VQCalendarItem> itemFromMimeData(const QMimeData& data)
{
    const auto items = itemsFromMimeData(data);
    return items.isEmpty() ? nullptr : items.front();
}

// Looks at the offered format only; the archive may still be refused when it is read.
bool canPaste(const QMimeData& data) { return data.hasFormat(kCalendarItemType); }

} // namespace vqpasteboard

namespace vqpasteboard {
// Writing and reading both go by this exact text, so changing it makes archives already on a
// clipboard unreadable.
const QString kCalendarItemType KR_CONSTANT_LEVEL(0) = QStringLiteral("com.corvane.calendar.week.event");
const QString kPlainTextType KR_CONSTANT_LEVEL(0) = QStringLiteral("text/plain");
const QString kRTFType KR_CONSTANT_LEVEL(0) = QStringLiteral("text/rtf");
} // namespace vqpasteboard
