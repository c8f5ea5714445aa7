/*
 * Drives the URL handler with corvane, webcal and file addresses against a real store and records
 * what comes out of it. The fixture empties the store, gives the handler a Host whose functions
 * append to lists, and takes over the schemes a callback might use, so that opened addresses land
 * in a list instead of on the desktop. The handler is one shared object, so its host and stored
 * callback addresses outlive a test unless SetUp and TearDown clear them. Saved and merely
 * inserted objects are told apart by the store's hasChanges(). Two tests without the fixture cover
 * the query parser and the table of file extensions.
 */
#include "objectstore/ManagedObjectContext.h"
#include "model/KRModelStore.h"
#include "services/urls/KRURLHandler.h"
#include "services/urls/URLParser.h"

#include "model/KRCalEvent.h"
#include "model/KRCalNote.h"
#include "model/KRCalTask.h"
#include "store/CorvaneID.h"
#include "store/DefaultStore.h"
#include "support/TestData.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Catches every callback the handler opens, per scheme.
class OpenedURLs : public QObject {
    Q_OBJECT
public:
    // Qt calls the receiver's slot by its name, so "open" must match the slot below and the class
    // needs its meta-object. The schemes that must be refused are registered too: a callback
    // wrongly let through would then show up in urls.
    OpenedURLs()
    {
        for (const char* scheme : {"https", "http", "myapp", "file", "data", "javascript", "corvane"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    // The registrations belong to the whole process, so they are given back here. A scheme added
    // to the constructor's list has to be added to this one as well.
    ~OpenedURLs() override
    {
        for (const char* scheme : {"https", "http", "myapp", "file", "data", "javascript", "corvane"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};

class URLHandler : public ::testing::Test {
protected:
    // Deleting the three classes and saving gives each test an empty, unchanged store, on which
    // counts such as tasks().size() and the hasChanges() checks rely.
    void SetUp() override
    {
        store = calstore::defaultModelStore();
        ASSERT_NE(store, nullptr);
        for (const QString& cls : {QStringLiteral("KRCalTask"), QStringLiteral("KRCalNote"), QStringLiteral("KRCalEvent")})
            store->deleteObjects(store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(cls, true)));
        ASSERT_FALSE(store->saveChanges().isError());
        handler().cleanup_x_url();
        KRURLHandler::Host host;
        // The host functions capture this fixture, which is destroyed after each test while the
        // handler lives on; TearDown therefore has to replace the host.
        host.openCalendarItemWithCorvaneID = [this](const std::shared_ptr<CorvaneID>& id) { opened.append(id->stringValue()); };
        // The answer 0 stands for cancelling in FilesByType, where the question is counted and
        // nothing is imported.
        host.confirmSettingsImport = [this] {
            ++settingsQuestions;
            return 0;
        };
        host.showImportError = [this](const QString& message, const QString& text) { errors.append(message + QStringLiteral(": ") + text); };
        // Calls done at once, before returning, so a test can check subscriptions right after
        // handle() without an event loop.
        host.subscribeToCalendar = [this](const QUrl& url, std::function<void(const QString&)> done) {
            subscriptions.append(url);
            done(QStringLiteral("ok"));
        };
        handler().setHost(host);
    }
    void TearDown() override
    {
        // Some tests end with an inserted but unsaved object, for example an event made without
        // text. Rolling back keeps it out of the shared store's next save.
        store->managedObjectContext()->rollback();
        handler().setHost({});
        handler().cleanup_x_url();
    }

    static KRURLHandler& handler() { return KRURLHandler::sharedHandler(); }
    // Tolerant parsing matters for addresses with a stray percent sign such as %zz: strict mode
    // would turn them into an invalid QUrl before the handler saw them.
    bool handle(const QString& url) { return handler().handleURL(QUrl(url, QUrl::TolerantMode)); }
    std::vector<std::shared_ptr<KRCalTask>> tasks() const { return store->fetchObjects<KRCalTask>(); }

    KRModelStore* store = nullptr;
    QStringList opened;
    QStringList errors;
    QList<QUrl> subscriptions;
    int settingsQuestions = 0;
    // Created with the fixture, so its list of opened addresses starts empty in each test.
    OpenedURLs callbacks;
};

} // namespace

TEST(URLParserTest, PiecesAfterTheQuestionMarkStayEncodedAndEmptyValuesReadAsNull)
{
    // The first question mark starts the query. The empty piece between the two ampersands is
    // dropped, "?lead=1" loses its leading question mark, and the one inside "a?b" stays because
    // it isn't at the start of a piece.
    const URLParser p(QStringLiteral("corvane://x-callback-url/createTask?NLP=Buy%20milk&&body=a+b&empty=&?lead=1&x=a?b"));
    EXPECT_EQ(p.variables(), (QStringList{QStringLiteral("NLP=Buy%20milk"), QStringLiteral("body=a+b"), QStringLiteral("empty="),
                                          QStringLiteral("lead=1"), QStringLiteral("x=a?b")}));
    EXPECT_EQ(p.valueForVariable(QStringLiteral("NLP")), QStringLiteral("Buy%20milk"));
    EXPECT_EQ(p.valueForVariable(QStringLiteral("nlp")), QString()); // case-sensitive
    EXPECT_TRUE(p.valueForVariable(QStringLiteral("empty")).isNull());
    EXPECT_EQ(p.valueForVariable(QStringLiteral("lead")), QStringLiteral("1"));
    EXPECT_TRUE(URLParser(QStringLiteral("corvane://createTask")).variables().isEmpty());

    // A plus sign stays a plus instead of becoming a space. "%zz" has no hex digits, "50%" ends in
    // the middle of an escape, and "%FF" decodes to a byte that isn't valid UTF-8 by itself, so
    // all three give null. QString compares null and empty as equal, so the last row just asks for
    // an empty result.
    const struct {
        const char* in;
        const char* out; // null: malformed
    } cases[] = {{"a+b", "a+b"}, {"Caf%C3%A9", "Caf\xc3\xa9"}, {"%zz", nullptr}, {"50%", nullptr}, {"%FF", nullptr}, {"", ""}};
    for (const auto& c : cases) {
        const QString decoded = URLParser::percentDecoded(QString::fromUtf8(c.in));
        if (c.out)
            EXPECT_EQ(decoded, QString::fromUtf8(c.out)) << c.in;
        else
            EXPECT_TRUE(decoded.isNull()) << c.in;
    }
}

TEST(URLFileTypes, ExtensionsMapToTypesAndOnlyTheOfferedOnesImport)
{
    // "ZIP" shows that case doesn't matter. "corvaneics" is the row that separates the two
    // functions: it has a type of its own, yet it isn't offered for import. An unknown or empty
    // extension gives an empty type.
    const struct {
        const char* ext;
        const char* type;
        bool offered;
    } cases[] = {
        {"corvanedata", "com.trelmont.corvane.datafile", true}, {"ZIP", "public.zip-archive", true},
        {"ics", "com.apple.ical.ics", true},                     {"vcs", "com.apple.ical.vcs", true},
        {"corvanesettings", "com.trelmont.corvane.settings", true}, {"corvaneimport", "com.trelmont.corvane.import", true},
        {"corvaneics", "com.trelmont.corvane.ics", false},       {"txt", "", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KRURLHandler::typeForExtension(QString::fromLatin1(c.ext)), QString::fromLatin1(c.type)) << c.ext;
        EXPECT_EQ(KRURLHandler::supportFileForImport(QString::fromLatin1(c.ext)), c.offered) << c.ext;
    }
}

TEST_F(URLHandler, CreateTaskSavesAndSendsTheStoredSuccessCallbackOnce)
{
    // An address without "saveWithoutEditor" is only kept...
    EXPECT_TRUE(handle(QStringLiteral("corvane://x-callback-url/createTask?NLP=First&x-success=https%3A%2F%2Fexample.org%2Fdone%3Fa%3D1")));
    EXPECT_TRUE(callbacks.urls.isEmpty());
    EXPECT_EQ(handler().x_url_callback_success(), QStringLiteral("https%3A%2F%2Fexample.org%2Fdone%3Fa%3D1"));
    // ...and used by a later URL that saves without the editor.
    EXPECT_TRUE(handle(QStringLiteral("corvane://x-callback-url/createTask?NLP=Buy%20milk&body=2%20litres&saveWithoutEditor=1&x-source=Other")));
    ASSERT_EQ(callbacks.urls.size(), 1);
    EXPECT_EQ(callbacks.urls[0], QUrl(QStringLiteral("https://example.org/done?a=1")));
    // Sending clears the stored addresses, so a third URL without its own x-success would have
    // nothing left to send.
    EXPECT_TRUE(handler().x_url_callback_success().isEmpty());
    EXPECT_TRUE(handler().x_url_callback_source().isEmpty());

    EXPECT_FALSE(store->hasChanges());
    QStringList titles;
    for (const auto& t : tasks())
        titles.append(t->title());
    // Sorting, and finding the task by its title below, keep the test independent of the order in
    // which the store returns objects.
    titles.sort();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Buy milk"), QStringLiteral("First")}));
    for (const auto& t : tasks())
        if (t->title() == QStringLiteral("Buy milk"))
            EXPECT_EQ(t->notes(), QStringLiteral("2 litres"));
}

TEST_F(URLHandler, CreateEventParsesTheTextAndSaves)
{
    EXPECT_TRUE(handle(QStringLiteral("corvane://x-callback-url/createEvent?NLP=Dentist%20tomorrow%20at%203pm&body=bring%20card")));
    EXPECT_FALSE(store->hasChanges());
    const auto events = store->fetchObjects<KRCalEvent>();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->notes(), QStringLiteral("bring card"));
    // The title just has to be there; how the text is divided between title and date is left open
    // here.
    EXPECT_FALSE(events[0]->title().isEmpty());

    // Without a text: an event with the defaults, left unsaved.
    EXPECT_TRUE(handle(QStringLiteral("corvane://createEvent")));
    EXPECT_TRUE(store->hasChanges());
}

TEST_F(URLHandler, CallbacksToLocalFilesScriptsDataAndOurOwnSchemeAreRefused)
{
    for (const char* address : {"file%3A%2F%2F%2Fetc%2Fpasswd", "javascript%3Aalert(1)", "data%3Atext%2Fhtml%2Chi",
                                "corvane%3A%2F%2FcreateTask%3FNLP%3Dx", "%zz", "myapp%3A%2F%2Fok"}) {
        // A refused callback doesn't fail the action: the URL still counts as handled.
        EXPECT_TRUE(handle(QStringLiteral("corvane://x-callback-url/createTask?NLP=T&saveWithoutEditor=1&x-success=") + QLatin1String(address)));
        // Holds for both outcomes: a refused address isn't kept for the next URL, and an accepted
        // one is cleared once sent.
        EXPECT_TRUE(handler().x_url_callback_success().isEmpty()) << address;
    }
    ASSERT_EQ(callbacks.urls.size(), 1);
    EXPECT_EQ(callbacks.urls[0], QUrl(QStringLiteral("myapp://ok")));
}

TEST_F(URLHandler, ActionsWithoutTextOrKindCreateAsTheyShould)
{
    // No text and no value: a task with the defaults, inserted but not saved.
    EXPECT_TRUE(handle(QStringLiteral("corvane://createTask")));
    EXPECT_TRUE(store->hasChanges());
    // Without this the unsaved task would be written along with the note below, and the final
    // check for no tasks would fail.
    store->managedObjectContext()->rollback();

    // Notes are saved like tasks.
    EXPECT_TRUE(handle(QStringLiteral("corvane://x-callback-url/createNote?title=Shopping%20list&body=eggs")));
    EXPECT_FALSE(store->hasChanges());
    const auto notes = store->fetchObjects<KRCalNote>();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]->title(), QStringLiteral("Shopping list"));
    EXPECT_EQ(notes[0]->notes(), QStringLiteral("eggs"));

    // "create" names nothing to make; edits and unknown actions aren't handled.
    for (const char* url : {"corvane://create?Task", "corvane://x-callback-url/create?Note", "corvane://editItem?x", "corvane://frobnicate"}) {
        // Refusal has two parts: the handler answers false, and it leaves no half-made object
        // behind in the store.
        EXPECT_FALSE(handle(QString::fromLatin1(url))) << url;
        EXPECT_FALSE(store->hasChanges()) << url;
    }
    EXPECT_TRUE(tasks().empty());
}

TEST_F(URLHandler, DisplayCorvaneIDInBothFormsOpensTheItemAndUnknownIdentifiersNothing)
{
    auto task = KRCalTask::taskWithDefaults();
    task->setTitle(QStringLiteral("Shown"));
    // Saved before the identifier is taken, so that the URL names an object the store can find
    // again.
    ASSERT_FALSE(store->saveChanges().isError());
    const QString id = CorvaneID::CorvaneIDFromObject(task)->stringValue();
    // The identifier contains colons and slashes, so it is encoded to travel as one nameless piece
    // of the query. In the second form an ampersand ends it and x-source follows.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(id));

    EXPECT_TRUE(handle(QStringLiteral("corvane://displayCorvaneID?") + encoded));
    EXPECT_TRUE(handle(QStringLiteral("corvane://x-callback-url/displayCorvaneID?") + encoded + QStringLiteral("&x-source=Other")));
    EXPECT_EQ(opened, (QStringList{id, id}));

    EXPECT_TRUE(handle(QStringLiteral("corvane://displayCorvaneID?%zz")));
    EXPECT_TRUE(handle(QStringLiteral("corvane://displayCorvaneID")));
    EXPECT_TRUE(handle(QStringLiteral("corvane://displayCorvaneID?M%3A%3A%3AKRCalTask%3A%3A%3Ax-coredata%3A%2F%2Fnone%2FKRCalTask%2Fp999")));
    EXPECT_EQ(opened.size(), 2);
}

// A webcals link names a feed served over TLS: it subscribes over https, never in the clear.
TEST_F(URLHandler, WebcalLinksSubscribeOverTheirSchemeAndAnswerNo)
{
    // The false answer doesn't mean failure, since each of the three links still reaches
    // subscribeToCalendar. webcal becomes http and webcals becomes https; QUrl lower-cases the
    // scheme, so WEBCALS takes the same path as webcals.
    EXPECT_FALSE(handle(QStringLiteral("webcal://calendars.example.org/team.ics")));
    EXPECT_FALSE(handle(QStringLiteral("webcals://calendars.example.org/secure.ics")));
    EXPECT_FALSE(handle(QStringLiteral("WEBCALS://calendars.example.org/upper.ics")));
    ASSERT_EQ(subscriptions.size(), 3);
    EXPECT_EQ(subscriptions[0], QUrl(QStringLiteral("http://calendars.example.org/team.ics")));
    EXPECT_EQ(subscriptions[1], QUrl(QStringLiteral("https://calendars.example.org/secure.ics")));
    EXPECT_EQ(subscriptions[2], QUrl(QStringLiteral("https://calendars.example.org/upper.ics")));
}

TEST_F(URLHandler, FilesByType)
{
    QTemporaryDir dir;
    // Writes a small file and returns its address as text for handle(). The QFile closes at the
    // end of the lambda, so the body is on disk before the handler opens it.
    auto file = [&](const QString& name, const QByteArray& body) {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(body);
        return QUrl::fromLocalFile(path).toString();
    };
    // Settings ask first; cancelling imports nothing but the URL is handled.
    EXPECT_TRUE(handle(file(QStringLiteral("a.corvanesettings"), "<plist/>")));
    EXPECT_EQ(settingsQuestions, 1);
    // No store imports data files: not claimed as done.
    EXPECT_FALSE(handle(file(QStringLiteral("a.corvaneimport"), "x")));
    EXPECT_FALSE(handle(file(QStringLiteral("a.txt"), "x")));
    EXPECT_FALSE(store->hasChanges());

    // A calendar file answers NO, saves what it imported and opens its first item.
    const QString ics = kr::test::sourceRoot() + QStringLiteral("/tests/icalendar/data/import/tasks.ics");
    EXPECT_FALSE(handler().handleURL(QUrl::fromLocalFile(ics)));
    EXPECT_FALSE(store->hasChanges());
    EXPECT_EQ(tasks().size(), 2u);
    // Two tasks were imported but one item is opened.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(errors.isEmpty());

    // A backup is restored on a later turn through the store's checked restore: a broken archive
    // changes nothing and the store stays usable.
    EXPECT_TRUE(handle(file(QStringLiteral("backup.zip"), "PK not really")));
    // Runs the queued restore now; without it the checks below would pass before the archive had
    // been touched.
    QCoreApplication::processEvents();
    EXPECT_EQ(tasks().size(), 2u);
    EXPECT_FALSE(store->saveChanges().isError());

    // A file that isn't a calendar shows the error and imports nothing.
    EXPECT_FALSE(handle(file(QStringLiteral("broken.ics"), "not a calendar")));
    // The import before this one left errors empty, so the single message belongs to this file.
    // opened stays at the one item from tasks.ics.
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(opened.size(), 1);
}

#include "URLHandlerTest.moc"
