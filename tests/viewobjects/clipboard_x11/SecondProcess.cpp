/*
 * Plays one of two roles, chosen by the first argument. One role turns the clipboard's content
 * into a single JSON object and returns at once; the other fills the clipboard from a file and
 * stays in the event loop. Both use the application's clipboard, so a QGuiApplication must exist
 * before run is called. The result serves as the exit code: 2 for arguments that fit no role, 3
 * for a file that cannot be opened.
 */
#include "SecondProcess.h"
#include "platform/StaticInit.h"

#include "viewobjects/VQCalendarItem.h"
#include "viewobjects/pasteboard/VQItemPasteboard.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>

#include <cstdio>

namespace secondprocess {

namespace {

int readClipboard()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    QJsonObject out;
    if (data) {
        out.insert(QStringLiteral("formats"), QJsonArray::fromStringList(data->formats()));
        out.insert(QStringLiteral("text"), data->text());
        out.insert(QStringLiteral("rtf"), QString::fromLatin1(data->data(vqpasteboard::kRTFType)));
        out.insert(QStringLiteral("canPaste"), vqpasteboard::canPaste(*data));
        if (const auto item = vqpasteboard::itemFromMimeData(*data)) {
            out.insert(QStringLiteral("title"), item->eventDictionary().value(vqkeys::title).toString());
            const auto id = item->eventDictionary().value(vqkeys::corvaneID).value<CorvaneIDPtr>();
            out.insert(QStringLiteral("corvaneID"), id ? id->stringValue() : QString());
        }
    }
    std::fputs(QJsonDocument(out).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}

int offerArchive(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 3;
    // The clipboard takes ownership in setMimeData, so this is not deleted here.
    auto* data = new QMimeData;
    data->setData(vqpasteboard::kCalendarItemType, file.readAll());
    data->setText(QStringLiteral("offered"));
    QGuiApplication::clipboard()->setMimeData(data);
    std::fputs("ready\n", stdout);
    // A piped stdout is block buffered and exec does not return while serving, so a waiting parent
    // needs the flush to see the line.
    std::fflush(stdout);
    // Under X11 the owner of the clipboard answers each request for its data itself, which needs a
    // running event loop.
    return QGuiApplication::exec();
}

} // namespace

int run(const QStringList& arguments)
{
    // value(0) gives an empty string for an empty list, where at(0) would be out of range.
    if (arguments.value(0) == kRead)
        return readClipboard();
    if (arguments.value(0) == kOffer && arguments.size() == 2)
        return offerArchive(arguments.at(1));
    return 2;
}

} // namespace secondprocess

namespace secondprocess {
const QString kRead KR_CONSTANT_LEVEL(0) = QStringLiteral("--read-clipboard");
const QString kOffer KR_CONSTANT_LEVEL(0) = QStringLiteral("--offer-archive");
} // namespace secondprocess
