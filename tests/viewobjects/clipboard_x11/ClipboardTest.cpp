// The clipboard between this program and another one on the same X display: the other program
// reads the forms we copied, and archive data another program offers is checked before we read it.
#include "SecondProcess.h"

#include "support/DisplayZone.h"
#include "support/Wait.h"
#include "viewobjects/VQCalendarItem.h"
#include "viewobjects/pasteboard/VQItemPasteboard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryFile>

#include <gtest/gtest.h>

// Both tests stop at once unless this is empty, since they need a working display.
extern QString g_displayError;

namespace {

constexpr int kWaitMs = 20000;

std::shared_ptr<VQCalendarItem> callItem()
{
    QVariantMap d{{vqkeys::objectType, kKRCalEventClass},
                  {vqkeys::corvaneID, QVariant::fromValue(CorvaneID::CorvaneIDFromString(QStringLiteral("E:::KRCalEventEK:::631139040.000000:::1:::call-1:::cal")))},
                  {vqkeys::title, QStringLiteral("Call Ann")},
                  {vqkeys::isAllDay, false},
                  {vqkeys::itemColor, QColor(200, 100, 40)},
                  {vqkeys::startDateInternal, berlin(2026, 5, 3, 10)},
                  {vqkeys::endDateInternal, berlin(2026, 5, 3, 11)}};
    return VQCalendarItem::initWithItemDictionary(d);
}

// Runs the other program to its end while this one keeps serving its clipboard.
QByteArray runOther(const QStringList& arguments)
{
    QProcess other;
    // The other program is this same executable, started again with arguments that choose its
    // role.
    other.start(QCoreApplication::applicationFilePath(), arguments);
    // On X11 the owner of the clipboard hands data over on request. A blocking wait here would
    // leave the other program's request unanswered, so the state is polled instead.
    if (!kr::test::waitFor([&] { return other.state() == QProcess::NotRunning; }, kWaitMs)) {
        other.kill();
        other.waitForFinished();
        ADD_FAILURE() << "the other program did not end";
        return {};
    }
    // The error output is read only when the exit code is wrong, and then explains the failure.
    EXPECT_EQ(other.exitCode(), 0) << other.readAllStandardError().toStdString();
    return other.readAllStandardOutput();
}

// The other program offering archive data; it serves the clipboard until the object goes.
class Offer {
public:
    explicit Offer(const QByteArray& archive)
    {
        m_file.open();
        m_file.write(archive);
        // The other process opens the file by name, so the bytes must have left this process's
        // buffer before it starts.
        m_file.flush();
        m_process.start(QCoreApplication::applicationFilePath(), {secondprocess::kOffer, m_file.fileName()});
        // Three steps in order: a line arrives or the program has ended, the line says "ready",
        // and the marker text "offered" is visible on this side's clipboard. The last step is
        // needed because the other side may be done before the change of owner has reached us.
        ready = kr::test::waitFor([&] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; }, kWaitMs) &&
                m_process.readLine().trimmed() == "ready" &&
                kr::test::waitFor([] { return QGuiApplication::clipboard()->text() == QLatin1String("offered"); }, kWaitMs);
    }
    ~Offer()
    {
        // The program is ended by force; waiting for it afterwards makes sure it is gone before
        // the next row's offer starts.
        m_process.kill();
        m_process.waitForFinished();
    }
    // Carries the result out, as a constructor cannot contain a fatal assertion. Tests must check
    // it before they read the clipboard.
    bool ready = false;

private:
    // Declared before the process and so destroyed after it: the file outlives its reader.
    QTemporaryFile m_file;
    QProcess m_process;
};

} // namespace

TEST(ClipboardBetweenPrograms, AnotherProgramReadsTheFormsWeCopied)
{
    ASSERT_EQ(g_displayError, QString());
    const auto call = callItem();
    // The clipboard takes ownership of the mime data.
    QGuiApplication::clipboard()->setMimeData(vqpasteboard::mimeDataForItem(*call));
    const QJsonObject seen = QJsonDocument::fromJson(runOther({secondprocess::kRead})).object();
    QStringList formats;
    // Keeps only the types we write, since the platform may list others as well. The order is
    // kept, so the comparison below checks it too.
    for (const auto& f : seen.value(QStringLiteral("formats")).toArray())
        if (vqpasteboard::writableTypes().contains(f.toString()))
            formats << f.toString();
    EXPECT_EQ(formats, vqpasteboard::writableTypes());
    EXPECT_EQ(seen.value(QStringLiteral("text")).toString(), vqpasteboard::plainText(*call));
    EXPECT_TRUE(seen.value(QStringLiteral("rtf")).toString().startsWith(QStringLiteral("{\\rtf1")));
    EXPECT_TRUE(seen.value(QStringLiteral("canPaste")).toBool());
    EXPECT_EQ(seen.value(QStringLiteral("title")).toString(), QStringLiteral("Call Ann"));
    EXPECT_EQ(seen.value(QStringLiteral("corvaneID")).toString(), call->corvaneID()->stringValue());
}

TEST(ClipboardBetweenPrograms, ArchiveDataAnotherProgramOffersIsCheckedBeforeItIsRead)
{
    ASSERT_EQ(g_displayError, QString());
    const QJsonObject good = QJsonDocument::fromJson(vqpasteboard::archiveData(*callItem())).object();
    QJsonObject otherVersion = good;
    otherVersion.insert(QStringLiteral("version"), 2);
    QJsonObject large = good;
    // 300 * 1024 is 307200 extra characters in an archive that is otherwise valid, so only its
    // size can be the reason for refusing it.
    large.insert(QStringLiteral("pad"), QString(300 * 1024, u'x'));
    const struct {
        const char* name;
        QByteArray archive;
        bool readable;
    } rows[] = {
        {"our own form", QJsonDocument(good).toJson(), true},
        {"other version", QJsonDocument(otherVersion).toJson(), false},
        {"too large", QJsonDocument(large).toJson(), false},
        {"not JSON", "\x01\x02garbage", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Lives for one row; its destructor ends the other program before the next archive is
        // offered.
        Offer offer(row.archive);
        ASSERT_TRUE(offer.ready);
        // The clipboard owns this object, so it is read at once, while the offer is still running,
        // and not kept.
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        ASSERT_NE(data, nullptr);
        const auto item = vqpasteboard::itemFromMimeData(*data);
        EXPECT_EQ(item != nullptr, row.readable);
        if (item)
            EXPECT_EQ(item->eventDictionary().value(vqkeys::title).toString(), QStringLiteral("Call Ann"));
    }
}
