// The filter outline's context menus and drops over a real store file: which items each row
// enables, making a calendar the default, deleting calendars (backup first, web-service accounts
// told) and tags, sharing a calendar as one calendar file, and moving dropped items.
#include "FocusFixture.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "support/FakeEmailPortal.h"
#include "views/focus/CalendarFilter.h"
#include "views/focus/CalendarSharing.h"
#include "views/focus/FilterMenus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QTemporaryDir>
#include <QMimeData>
#include <QThread>
#include <QTreeWidget>

#include <thread>

#include <libical/ical.h>

using namespace focustest;

namespace {

class FilterMenus : public FocusFixture {
protected:
    void SetUp() override
    {
        FocusFixture::SetUp();
        work = store->insertNewObjectOfType<KRCalCalendar>();
        work->setTitle(QStringLiteral("Work"));
        locked = store->insertNewObjectOfType<KRCalCalendar>();
        locked->setTitle(QStringLiteral("Locked"));
        locked->setReadOnly(true);
        made = {work, locked};
        save();
        setSetting(QStringLiteral("KRDefaultCalendarID_URL"), calendar->uriRepresentation().toString());
        filter = std::make_unique<KRDCalendarFilterController>();
        filter->setShowEventFilter(true);
        FilterMenuServices services;
        services.confirmDelete = [this](const QString& message, const QString&) {
            alerts << message;
            if (duringAlert)
                duringAlert();
            return answerDelete;
        };
        services.sharingServices = [] { return QStringList{QStringLiteral("Mail")}; };
        services.share = [this](const QString& service, const QString& path) { shared << service + QLatin1Char(':') + path; };
        services.excludeCalendarFromSync = [this](const objectstore::ObjectPtr&, const QString& uid) { excluded << uid; };
        filter->menus()->setServices(std::move(services));
    }
    void TearDown() override
    {
        // The default store outlives the test: leave no calendars behind for the next one.
        for (const auto& c : made)
            if (store->objectWithID(c->objectID()))
                store->deleteObject(c);
        save();
        FocusFixture::TearDown();
    }
    std::optional<CalendarLeaf> leafOf(const objectstore::ObjectPtr& o) const
    {
        const auto id = CorvaneID::CorvaneIDFromObject(o);
        for (const auto& b : filter->branches())
            for (const auto& leaf : b.children)
                if (leaf.corvaneID->isEqual(*id))
                    return leaf;
        return std::nullopt;
    }
    KRDCalendarFilterMenus& menus() { return *filter->menus(); }
    // The enabled calendar items, by tag, after the menu updated for the row.
    QList<int> enabledFor(const std::optional<CalendarLeaf>& leaf)
    {
        menus().setClickedLeaf(leaf);
        menus().menuNeedsUpdate(menus().calendarContextMenu());
        QList<int> on;
        for (QAction* a : menus().calendarContextMenu()->actions())
            if (!a->isSeparator() && a->isEnabled())
                on << a->data().toInt();
        return on;
    }

    std::shared_ptr<KRCalCalendar> work, locked;
    std::vector<std::shared_ptr<KRCalCalendar>> made;
    std::unique_ptr<KRDCalendarFilterController> filter;
    QStringList alerts, shared, excluded;
    bool answerDelete = true;
    std::function<void()> duringAlert; // runs while the alert is open
};

using Tag = KRDCalendarFilterMenus::CalendarItemTag;

} // namespace

TEST_F(FilterMenus, CalendarItemsEnabledByRow)
{
    auto subscription = store->insertNewObjectOfType<KRCalCalendar>();
    subscription->setTitle(QStringLiteral("Holidays"));
    made.push_back(subscription);
    subscription->setType(KRCalCalendarTypeSubscription);
    subscription->setValue(QStringLiteral("https://example.com/holidays.ics"), QStringLiteral("notes"));
    event(QStringLiteral("Review"), local(2026, 6, 1, 9), local(2026, 6, 1, 10))->setCalendar(work);
    save();
    filter->reloadAllData();

    EXPECT_EQ(enabledFor(std::nullopt), (QList<int>{Tag::NewCalendar, Tag::NewSubscription}));
    // The default: make-default checked and disabled, no delete; no events, so no sharing.
    EXPECT_EQ(enabledFor(leafOf(calendar)), (QList<int>{Tag::Edit, Tag::NewCalendar, Tag::NewSubscription}));
    EXPECT_TRUE(menus().calendarItem(Tag::MakeDefault)->isChecked());
    EXPECT_EQ(enabledFor(leafOf(work)),
              (QList<int>{Tag::Edit, Tag::Share, Tag::MakeDefault, Tag::Delete, Tag::NewCalendar, Tag::NewSubscription}));
    EXPECT_FALSE(menus().calendarItem(Tag::MakeDefault)->isChecked());
    EXPECT_FALSE(enabledFor(leafOf(locked)).contains(Tag::MakeDefault));
    EXPECT_TRUE(enabledFor(leafOf(locked)).contains(Tag::Delete));
    const auto sub = leafOf(subscription);
    ASSERT_TRUE(sub);
    EXPECT_TRUE(sub->canBeRefreshed) << "the subscription type was not recognised";
    EXPECT_TRUE(enabledFor(sub).contains(Tag::Refresh));
    EXPECT_FALSE(enabledFor(leafOf(work)).contains(Tag::Refresh));

    // Tags: only "new" without a row.
    menus().setClickedLeaf(std::nullopt);
    menus().menuNeedsUpdate(menus().tagContextMenu());
    EXPECT_FALSE(menus().tagItem(KRDCalendarFilterMenus::EditTag)->isEnabled());
    EXPECT_TRUE(menus().tagItem(KRDCalendarFilterMenus::NewTag)->isEnabled());
}

TEST_F(FilterMenus, MakeDefaultMovesTheMark)
{
    menus().setClickedLeaf(leafOf(work));
    menus().makeDefaultCalendar();
    EXPECT_TRUE(leafOf(work)->isDefault);
    EXPECT_FALSE(leafOf(calendar)->isDefault);
    EXPECT_TRUE(store->defaultEventCalendar()->objectID() == work->objectID());
}

TEST_F(FilterMenus, DeletingACalendarBacksUpFirstAndReleasesWebServiceSync)
{
    auto google = store->insertNewObjectOfType<KRSyncAccountGoogleCalendar>();
    work->addObject(google, QStringLiteral("syncAccounts"));
    google->addObject(work, QStringLiteral("calendarsToSync"));
    google->addSyncInfoForObject(work, 0)->setUid(QStringLiteral("work@group.example"));
    auto e = event(QStringLiteral("Review"), local(2026, 6, 1, 9), local(2026, 6, 1, 10));
    e->setCalendar(work);
    google->addSyncInfoForObject(e, 0)->setUid(QStringLiteral("evt-1"));
    save();
    filter->reloadAllData();

    menus().setClickedLeaf(leafOf(work));
    answerDelete = false;
    menus().deleteCalendar();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].contains(QStringLiteral("Work")));
    EXPECT_FALSE(work->isDeleted());

    answerDelete = true;
    menus().deleteCalendar();
    EXPECT_EQ(excluded, QStringList{QStringLiteral("work@group.example")});
    EXPECT_EQ(store->objectWithID(work->objectID()), nullptr);
    EXPECT_TRUE(google->syncInfo().empty() || std::none_of(google->syncInfo().begin(), google->syncInfo().end(), [](const auto& r) {
        return r->uid() == QStringLiteral("evt-1");
    }));
    const QStringList backups = QDir(KRCalCalendarStore::databaseDirectory()).entryList({QStringLiteral("pim*.zip")});
    EXPECT_EQ(backups.size(), 1) << backups.join(QLatin1Char(' ')).toStdString();
}

TEST_F(FilterMenus, DeletingATagAsksFirst)
{
    filter->setShowEventFilter(false);
    filter->setShowTaskFilter(true);
    auto tag = store->insertNewObjectOfType<KRTag>();
    tag->setTitle(QStringLiteral("errand"));
    save();
    filter->reloadAllData();
    EXPECT_EQ(menus().menuForMode(), menus().tagContextMenu());
    menus().setClickedLeaf(leafOf(tag));
    menus().deleteTag();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].contains(QStringLiteral("errand")));
    EXPECT_EQ(store->objectWithID(tag->objectID()), nullptr);
}

TEST_F(FilterMenus, SharingWritesOneCalendarFileNamedAfterTheCalendar)
{
    work->setTitle(QStringLiteral("Team/Plans"));
    for (int day : {1, 2})
        event(QStringLiteral("Standup %1").arg(day), local(2026, 6, day, 9), local(2026, 6, day, 9, 15))->setCalendar(work);
    save();
    filter->reloadAllData();

    menus().setClickedLeaf(leafOf(locked));
    EXPECT_TRUE(menus().shareCalendar(QStringLiteral("Mail")).isEmpty()); // no events: nothing shared
    menus().setClickedLeaf(leafOf(work));
    const QString path = menus().shareCalendar(QStringLiteral("Mail"));
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("Team-Plans.ics"));
    EXPECT_EQ(shared, QStringList{QStringLiteral("Mail:") + path});

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    std::unique_ptr<icalcomponent, decltype(&icalcomponent_free)> root(icalparser_parse_string(text.constData()), &icalcomponent_free);
    ASSERT_TRUE(root);
    EXPECT_EQ(icalcomponent_count_components(root.get(), ICAL_VEVENT_COMPONENT), 2);
    EXPECT_EQ(icalcomponent_get_method(root.get()), ICAL_METHOD_REQUEST);
    // Each share gets a private folder of its own; nothing is overwritten.
    EXPECT_EQ(QFileInfo(QFileInfo(path).path()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
              QFileDevice::Permissions());
    work->setTitle(QStringLiteral("Team/Plans"));
    const QString again = menus().shareCalendar(QStringLiteral("Mail"));
    EXPECT_NE(again, path);
    EXPECT_TRUE(QFile::exists(path));
    work->setTitle(QString(300, QLatin1Char('x')) + QChar(0x0001));
    const QString odd = menus().shareCalendar(QStringLiteral("Mail"));
    ASSERT_FALSE(odd.isEmpty());
    EXPECT_EQ(QFileInfo(odd).fileName(), QString(120, QLatin1Char('x')) + QStringLiteral(".ics"));
    for (const QString& p : {path, again, odd}) {
        QFile::remove(p);
        QDir().rmdir(QFileInfo(p).path());
    }
}

// The desktop's own sharing: an e-mail through the portal with the file attached, a saved copy.
TEST_F(FilterMenus, SharingGoesThroughTheDesktopPortal)
{
    work->setTitle(QStringLiteral("Team"));
    event(QStringLiteral("Standup"), local(2026, 6, 1, 9), local(2026, 6, 1, 9, 15))->setCalendar(work);
    save();
    filter->reloadAllData();
    menus().setServices({}); // the desktop's services
    menus().setClickedLeaf(leafOf(work));
    menus().menuNeedsUpdate(menus().calendarContextMenu());
    QStringList offered;
    for (QAction* a : menus().calendarItem(KRDCalendarFilterMenus::Share)->menu()->actions())
        offered << a->text();
    EXPECT_EQ(offered, (QStringList{calendarsharing::kSaveACopy, calendarsharing::kEmail}));

    kr::test::FakeEmailPortal portal;
    ASSERT_EQ(portal.start(), QString());
    const QString path = menus().shareCalendar(calendarsharing::kEmail);
    ASSERT_FALSE(path.isEmpty());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    ASSERT_TRUE(portal.waitForEmails(1));
    const auto email = portal.emails().first();
    EXPECT_EQ(email.options.value(QStringLiteral("subject")).toString(), QStringLiteral("Team"));
    EXPECT_EQ(email.attachments, QByteArrayList{text}) << "the file travels as a descriptor, its path nowhere";

    // A copy goes where the user says, replacing what they chose to replace; a cancel writes nothing.
    QTemporaryDir target;
    const QString copy = QDir(target.path()).filePath(QStringLiteral("copy.ics"));
    QFile old(copy);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
    old.close();
    QString error;
    QString suggested;
    EXPECT_TRUE(calendarsharing::share(calendarsharing::kSaveACopy, path, &error, [&](const QString& name) {
        suggested = name;
        return copy;
    }));
    EXPECT_EQ(suggested, QStringLiteral("Team.ics"));
    QFile saved(copy);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), text);
    EXPECT_TRUE(calendarsharing::share(calendarsharing::kSaveACopy, path, &error, [](const QString&) { return QString(); }));

    // Without a portal, or for an unknown service, a clear error and nothing sent.
    portal.stop();
    EXPECT_FALSE(calendarsharing::share(calendarsharing::kEmail, path, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("portal"))) << qPrintable(error);
    EXPECT_FALSE(calendarsharing::share(QStringLiteral("Fax"), path, &error));
    EXPECT_EQ(portal.emails().size(), 1);
    QFile::remove(path);
    QDir().rmdir(QFileInfo(path).path());
}

TEST_F(FilterMenus, DeletionTakesTheRowThatWasAskedAbout)
{
    filter->setShowEventFilter(false);
    filter->setShowTaskFilter(true);
    auto errand = store->insertNewObjectOfType<KRTag>();
    errand->setTitle(QStringLiteral("errand"));
    auto keep = store->insertNewObjectOfType<KRTag>();
    keep->setTitle(QStringLiteral("keep"));
    save();
    filter->reloadAllData();
    menus().setClickedLeaf(leafOf(errand));
    // Another row is clicked (or the outline refreshed) while the alert is open.
    duringAlert = [&] { menus().setClickedLeaf(leafOf(keep)); };
    menus().deleteTag();
    EXPECT_EQ(store->objectWithID(errand->objectID()), nullptr);
    EXPECT_NE(store->objectWithID(keep->objectID()), nullptr);
    store->deleteObject(keep);
    save();
}

TEST_F(FilterMenus, DropsMoveItemsOnlyOntoWritableCalendars)
{
    auto e = event(QStringLiteral("Lunch"), local(2026, 6, 1, 12), local(2026, 6, 1, 13));
    save();
    filter->reloadAllData();
    EXPECT_EQ(menus().validateDrop(std::nullopt), Qt::IgnoreAction);
    EXPECT_EQ(menus().validateDrop(leafOf(locked)), Qt::IgnoreAction);
    EXPECT_EQ(menus().validateDrop(leafOf(work)), Qt::MoveAction);

    QMimeData data;
    data.setData(kCorvaneIDPasteboardType, CorvaneID::CorvaneIDFromObject(e)->stringValue().toUtf8());
    const auto dragged = KRDCalendarFilterMenus::draggedItems(data);
    ASSERT_EQ(dragged.size(), 1u);
    EXPECT_FALSE(menus().acceptDrop(*leafOf(locked), dragged));
    EXPECT_EQ(e->calendar()->objectID(), calendar->objectID());
    EXPECT_TRUE(menus().acceptDrop(*leafOf(work), dragged));
    EXPECT_EQ(e->calendar()->objectID(), work->objectID());
    EXPECT_FALSE(store->hasChanges());
}

TEST_F(FilterMenus, RefreshOverlayShowsAPlainAddressAndGoesOnTheMainThread)
{
    auto feed = store->insertNewObjectOfType<KRCalCalendar>();
    feed->setTitle(QStringLiteral("Feed"));
    made.push_back(feed);
    feed->setValue(QStringLiteral("https://anna:secret@example.com/cal.ics?token=abc#x"), QStringLiteral("notes"));
    save();
    filter->reloadAllData();
    struct Call {
        bool shown;
        QString details;
        bool onMain;
    };
    std::vector<Call> calls;
    FilterMenuServices services = menus().services();
    services.isWebServiceSubscription = [&](const std::shared_ptr<KRCalCalendar>& c) { return c == feed; };
    std::thread worker;
    services.refreshWebServiceSubscription = [&](const std::shared_ptr<KRCalCalendar>&, std::function<void()> completion) {
        worker = std::thread([completion] { completion(); }); // the engine answers on its own queue
    };
    services.progressOverlay = [&](bool shown, const QString& details) {
        calls.push_back({shown, details, QThread::currentThread() == qApp->thread()});
    };
    menus().setServices(std::move(services));
    menus().setClickedLeaf(leafOf(feed));
    menus().refreshCalendar();
    worker.join();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].details, QStringLiteral("https://example.com/cal.ics"));
    EXPECT_TRUE(kr::test::waitFor([&] { return calls.size() == 2; }, 3000));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[1].shown);
    EXPECT_TRUE(calls[1].onMain);
}
