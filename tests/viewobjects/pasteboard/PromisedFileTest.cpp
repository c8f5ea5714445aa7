// The calendar file a dragged event offers: written on request into our private folder, under a
// safe and unique name, and read back by libical.
#include "viewobjects/pasteboard/VQItemPasteboard.h"
#include "viewobjects/pasteboard/VQPromisedFile.h"

#include "icalendar/ICalendar.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "viewobjects/VQCalendarItem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <libical/ical.h>

TEST(PromisedFile, TitlesBecomeOneSafeComponent)
{
    const struct {
        const char* title;
        const char* name;
    } rows[] = {
        {"Lunch", "Lunch"},       {"../../etc/passwd", "etcpasswd"}, {"a/b\\c", "abc"}, {".hidden", "hidden"},
        {"Tab\there\x01", "Tabhere"}, {"  ", "Event"},              {"..", "Event"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(vqpasteboard::safeFileName(QString::fromUtf8(row.title)).toStdString(), row.name) << row.title;
    // Long titles are cut, never inside a surrogate pair.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString cut = vqpasteboard::safeFileName(QString(99, u'x') + emoji);
    EXPECT_EQ(cut, QString(99, u'x'));
}

TEST(PromisedFile, AnEventOffersItsFileWrittenOnRequestTasksOfferNone)
{
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    ASSERT_NE(store, nullptr);
    auto calendar = store->insertNewObjectOfType<KRCalCalendar>();
    calendar->setTitle(QStringLiteral("Work"));
    auto event = store->insertNewObjectOfType<KRCalEvent>();
    event->setCalendar(calendar);
    event->setTitle(QStringLiteral("../Review/plan"));
    const platform::TimeValue start = platform::currentTime() + 86400;
    event->setStartTime(start);
    event->setEndTime(start + 3600);
    ASSERT_FALSE(store->saveChanges().isError());
    const auto item = VQCalendarItem::calendarEventForCoreDataEvent(event);
    ASSERT_TRUE(item);

    QTemporaryDir dir;
    const QString folder = QDir(dir.path()).filePath(QStringLiteral("drag"));
    vqpasteboard::PromisedFileMimeData first(item, folder);
    ASSERT_FALSE(first.formats().isEmpty());
    EXPECT_EQ(first.formats().front(), vqpasteboard::kUriListType);
    EXPECT_TRUE(first.writtenPath().isEmpty()); // nothing written before the receiver asks

    const QList<QUrl> urls = first.urls();
    ASSERT_EQ(urls.size(), 1);
    const QString path = urls.front().toLocalFile();
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(folder).absoluteFilePath());
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("Reviewplan.ics"));
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());
    EXPECT_EQ(first.urls(), urls); // asked again: the same file

    // libical reads the document: one VEVENT with the title, no METHOD.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    icalcomponent* root = icalparser_parse_string(text.constData());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(icalcomponent_count_components(root, ICAL_VEVENT_COMPONENT), 1);
    EXPECT_EQ(icalcomponent_get_first_property(root, ICAL_METHOD_PROPERTY), nullptr);
    icalcomponent* vevent = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT);
    EXPECT_STREQ(icalcomponent_get_summary(vevent), "../Review/plan");
    icalcomponent_free(root);

    // A second drag of the same title gets a file of its own.
    vqpasteboard::PromisedFileMimeData second(item, folder);
    ASSERT_EQ(second.urls().size(), 1);
    EXPECT_EQ(QFileInfo(second.urls().front().toLocalFile()).fileName(), QStringLiteral("Reviewplan 2.ics"));
    EXPECT_TRUE(QFile::exists(path));

    // Tasks offer the other forms only.
    QVariantMap taskDictionary = item->eventDictionary();
    taskDictionary.insert(vqkeys::objectType, kKRCalTaskClass);
    vqpasteboard::PromisedFileMimeData task(VQCalendarItem::initWithItemDictionary(taskDictionary), folder);
    EXPECT_FALSE(task.formats().contains(vqpasteboard::kUriListType));
    EXPECT_TRUE(task.urls().isEmpty());
    EXPECT_TRUE(task.hasFormat(vqpasteboard::kCalendarItemType));

    store->deleteObject(event);
    store->deleteObject(calendar);
    ASSERT_FALSE(store->saveChanges().isError());
}
