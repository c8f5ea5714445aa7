// A calendar item's clipboard and drag forms, and the checks on archive data read back.
#include "support/DisplayZone.h"
#include "viewobjects/pasteboard/RTFWriter.h"
#include "viewobjects/pasteboard/VQItemPasteboard.h"

#include "common/colors/KRColor.h"
#include "platform/icu/IcuSupport.h"
#include "store/CorvaneID.h"
#include "viewobjects/VQCalendarItem.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QTextBlock>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// Builds an item straight from a dictionary, with no store behind it. The identity holds a new
// UUID each time, so two items made here never share one.
std::shared_ptr<VQCalendarItem> item(const QString& kind, const QString& title, platform::TimeValue start, platform::TimeValue end, bool allDay)
{
    QVariantMap d{{vqkeys::objectType, kind},
                  // A system event's identity: its text form is all there is of it.
                  {vqkeys::corvaneID, QVariant::fromValue(CorvaneID::CorvaneIDFromString(
                                          QStringLiteral("E:::KRCalEventEK:::631139040.000000:::1:::%1:::cal").arg(QUuid::createUuid().toString())))},
                  {vqkeys::title, title},
                  {vqkeys::isAllDay, allDay},
                  {vqkeys::itemColor, QColor(200, 100, 40)},
                  {vqkeys::startDateInternal, start}};
    // A missing end is left out of the dictionary instead of being stored as noDateTime; the note
    // row below depends on it to show a single time.
    if (!platform::isNoDate(end))
        d.insert(vqkeys::endDateInternal, end);
    return VQCalendarItem::initWithItemDictionary(d);
}

} // namespace

TEST(ItemPasteboard, TextFormsShowTheScheduleByKind)
{
    const struct {
        const char* name;
        std::shared_ptr<VQCalendarItem> item;
        const char* text;
        const char* drag;
    } rows[] = {
        {"all-day", item(kKRCalEventClass, QStringLiteral("Trip"), berlin(2026, 5, 3, 12), berlin(2026, 5, 5, 12), true),
         "Trip\nScheduled: May 3, 2026 to May 5, 2026\n", "5/3/26"},
        {"one day", item(kKRCalEventClass, QStringLiteral("Call"), berlin(2026, 5, 3, 10), berlin(2026, 5, 3, 11), false),
         "Call\nScheduled: May 3, 2026, 10:00\u202fAM to 11:00\u202fAM\n", "5/3/26 at 10:00\u202fAM"},
        {"several days", item(kKRCalEventClass, QStringLiteral("Fair"), berlin(2026, 5, 3, 10), berlin(2026, 5, 4, 16), false),
         "Fair\nScheduled: May 3, 2026, 10:00\u202fAM to May 4, 2026, 4:00\u202fPM\n", "5/3/26 at 10:00\u202fAM"},
        {"task", item(kKRCalTaskClass, QStringLiteral("Pay"), berlin(2026, 5, 3, 10), berlin(2026, 5, 4, 10), false), "Pay\n\n", ""},
        {"note", item(kKRCalNoteClass, QStringLiteral("Idea"), berlin(2026, 5, 3, 10), platform::noDateTime, false),
         "Idea\nScheduled: May 3, 2026, 10:00\u202fAM\n", "5/3/26 at 10:00\u202fAM"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(vqpasteboard::plainText(*row.item).toStdString(), QString::fromUtf8(row.text).toStdString());
        // The second argument asks for the short form used in the drag image.
        EXPECT_EQ(vqpasteboard::scheduleString(*row.item, true).toStdString(), QString::fromUtf8(row.drag).toStdString());

        // The drag image: the schedule bold over the title, both in the darkened item colour.
        const auto image = vqpasteboard::attributedStringForDragImage(*row.item);
        const QString drag = QString::fromUtf8(row.drag);
        // Without a schedule the image is the title alone, with no empty line above it.
        EXPECT_EQ(image->toPlainText(), drag.isEmpty() ? row.item->calendarItemTitle() : drag + u'\n' + row.item->calendarItemTitle());
        // The title is the last block whether or not a schedule stands above it, so its format is
        // read from there.
        const QTextCharFormat title = image->lastBlock().begin().fragment().charFormat();
        EXPECT_EQ(title.foreground().color(), expanded::colorByDarkeningColorBy(KRColor::fromQColor(QColor(200, 100, 40)), 0.75).toQColor());
        EXPECT_EQ(title.fontWeight(), QFont::Normal);
        EXPECT_EQ(title.font().pointSize(), 12);
        // With no schedule the first block is the title itself, which is not bold.
        if (!drag.isEmpty())
            EXPECT_EQ(image->firstBlock().begin().fragment().charFormat().fontWeight(), QFont::Bold);
    }
}

TEST(ItemPasteboard, RichTextIsTheSameTwoLinesWithABoldTitle)
{
    // The title mixes a letter outside ASCII with braces and a backslash, which are syntax in RTF
    // and have to be escaped.
    const auto call = item(kKRCalEventClass, QStringLiteral("Caf\u00e9 {A}\\B"), berlin(2026, 5, 3, 10), berlin(2026, 5, 3, 11), false);
    const QByteArray rtf = vqpasteboard::rtfData(*call);
    EXPECT_TRUE(rtf.startsWith("{\\rtf1\\ansi"));
    EXPECT_TRUE(rtf.contains("\\fs24 {\\b Caf\\u233? \\{A\\}\\\\B}{\\par }{Scheduled: May 3, 2026, 10:00\\u8239?AM to 11:00\\u8239?AM}{\\par }}"))
        << rtf.toStdString();
    // Control characters are dropped; the output stays ASCII.
    const QByteArray odd = RTFWriter().append(QStringLiteral("a\u0001b\U0001F600")).document();
    EXPECT_TRUE(odd.contains("{ab\\u-10179?\\u-8704?}")) << odd.toStdString();
}

TEST(ItemPasteboard, TheClipboardCarriesTheFormsInOrderAndTheArchiveReadsBackEqual)
{
    const auto call = item(kKRCalEventClass, QStringLiteral("Call"), berlin(2026, 5, 3, 10), berlin(2026, 5, 3, 11), false);
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The clipboard takes ownership of the new data object.
    clipboard->setMimeData(vqpasteboard::mimeDataForItem(*call));
    const QMimeData* data = clipboard->mimeData();
    ASSERT_NE(data, nullptr);
    QStringList formats = data->formats();
    // Drops formats that the platform may add, so that only our own types and their order are
    // compared.
    formats.removeIf([](const QString& f) { return !vqpasteboard::writableTypes().contains(f); });
    EXPECT_EQ(formats, vqpasteboard::writableTypes());
    EXPECT_EQ(data->text(), vqpasteboard::plainText(*call));
    ASSERT_TRUE(vqpasteboard::canPaste(*data));

    const auto back = vqpasteboard::itemFromMimeData(*data);
    ASSERT_TRUE(back);
    QVariantMap want = call->eventDictionary();
    QVariantMap got = back->eventDictionary();
    // The dictionaries hold identities as shared pointers, and reading the archive creates a new
    // object. They are therefore compared by their text and then removed, so that the rest can be
    // compared as a whole.
    EXPECT_EQ(got.value(vqkeys::corvaneID).value<CorvaneIDPtr>()->stringValue(), want.value(vqkeys::corvaneID).value<CorvaneIDPtr>()->stringValue());
    want.remove(vqkeys::corvaneID);
    got.remove(vqkeys::corvaneID);
    EXPECT_EQ(got, want);
}

TEST(ItemPasteboard, ArchiveDataFromElsewhereIsCheckedBeforeItIsRead)
{
    const auto call = item(kKRCalEventClass, QStringLiteral("Call"), berlin(2026, 5, 3, 10), berlin(2026, 5, 3, 11), false);
    // A valid archive as the starting point. The rows built from it differ in one place only, so a
    // refusal can be put down to that change.
    const QJsonObject good = QJsonDocument::fromJson(vqpasteboard::archiveData(*call)).object();
    const auto with = [&](const QString& key, const QJsonValue& value) {
        QJsonObject o = good;
        o.insert(key, value);
        return QJsonDocument(o).toJson();
    };
    // The second item stays valid, so these rows also show that a bad item makes the whole archive
    // fail and is not skipped in favour of a later one. The insert works on a copy of the
    // dictionary; good keeps its content.
    const auto withValue = [&](const QString& key, const QJsonValue& value) {
        // The first item's dictionary changed, a good second item after it.
        const QJsonArray items = good.value(QStringLiteral("items")).toArray();
        QJsonObject d = items.at(0).toObject().value(vqkeys::eventDictionary).toObject();
        d.insert(key, value);
        return with(QStringLiteral("items"), QJsonArray{QJsonObject{{vqkeys::eventDictionary, d}}, items.at(0)});
    };
    QJsonObject nested{{QStringLiteral("s"), QStringLiteral("x")}};
    // Fifty more wrappers around the first object make 51 levels, where a plain string value has
    // one.
    for (int i = 0; i < 50; ++i)
        nested = QJsonObject{{QStringLiteral("s"), nested}};
    // Each value in a dictionary is an object whose single key names its kind, such as s for a
    // string or b for a truth value. That is why an unknown key, two keys at once or an object
    // inside s must be refused. The last row adds 300 * 1024 = 307200 characters.
    const struct {
        const char* name;
        QByteArray data;
    } bad[] = {
        {"not JSON", "\x01\x02garbage"},
        {"other version", with(QStringLiteral("version"), 2)},
        {"no items", with(QStringLiteral("items"), QStringLiteral("x"))},
        {"no dictionary", with(QStringLiteral("items"), QJsonArray{QJsonObject{{vqkeys::eventDictionary, 3}}})},
        {"unknown kind", withValue(vqkeys::title, QJsonObject{{QStringLiteral("x"), 1}})},
        {"two kinds", withValue(vqkeys::title, QJsonObject{{QStringLiteral("s"), QStringLiteral("a")}, {QStringLiteral("b"), true}})},
        {"nested", withValue(vqkeys::title, nested)},
        {"bad colour", withValue(vqkeys::itemColor, QJsonObject{{QStringLiteral("c"), QStringLiteral("AAAA")}})},
        {"no identity", withValue(vqkeys::corvaneID, QJsonObject{{QStringLiteral("s"), QStringLiteral("M:::KRCalEvent:::x")}})},
        {"too large", withValue(QStringLiteral("pad"), QJsonObject{{QStringLiteral("s"), QString(300 * 1024, u'x')}})},
    };
    // The unchanged archive goes through the same parsing and writing as the changed ones and must
    // be accepted; otherwise the refusals below would prove nothing.
    EXPECT_TRUE(vqpasteboard::itemFromArchive(QJsonDocument(good).toJson()));
    for (const auto& row : bad) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(vqpasteboard::itemFromArchive(row.data));
    }
    // Clipboard data without the archive type pastes nothing.
    QMimeData text;
    // This object is never handed to the clipboard, so it can live on the stack.
    text.setText(QStringLiteral("Call"));
    EXPECT_FALSE(vqpasteboard::canPaste(text));
    EXPECT_FALSE(vqpasteboard::itemFromMimeData(text));
}
