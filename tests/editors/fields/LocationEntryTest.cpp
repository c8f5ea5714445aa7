// The location field: its suggestion list and keys, and the place search around the current position.
#include "editors/fields/EditorLocationEntry.h"
#include "editors/fields/EditorLocationSource.h"
#include "editors/fields/KRDTextFieldWithAutocomplete.h"
#include "editors/fields/PlaceSearchClient.h"

#include "store/KRCalCalendarStore.h"
#include "platform/http/HttpClient.h"
#include "platform/time/Clock.h"

#include "helper/LogCapture.h"
#include "support/HttpServer.h"
#include "support/TestClock.h"
#include "support/TestData.h"
#include "support/Wait.h"

#include <QGeoPositionInfoSource>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>

namespace {

QString data(const QString& name) { return kr::test::dataPath(name); }

// Counts the field's requests for suggestions and keeps the picked items in order, so a test can
// tell typing, moving and picking apart.
class RecordingFieldDelegate : public KRDTextFieldWithAutocompleteProtocol {
public:
    void beginAutoCompleteForTextField(KRDTextFieldWithAutocomplete*) override { ++begins; }
    void textFieldSelectedObject(KRDTextFieldWithAutocomplete*, const QVariant& item) override { picked << item; }
    int begins = 0;
    QVariantList picked;
};

// Records the keys the field leaves unhandled (they reach its parent).
class KeyRecorder : public QWidget {
public:
    QList<int> unhandled;

protected:
    // The base class is not called, so the event stays accepted and goes no further up than this
    // window.
    void keyPressEvent(QKeyEvent* event) override { unhandled << event->key(); }
};

// A shown window with the field above a plain line edit, which also gives Tab somewhere to go.
// Both widgets are children of the window and are deleted with it; the pointers here own nothing.
struct FieldWindow {
    KeyRecorder window;
    KRDTextFieldWithAutocomplete* field = nullptr;
    QLineEdit* address = nullptr;
    FieldWindow()
    {
        auto* layout = new QVBoxLayout(&window);
        field = new KRDTextFieldWithAutocomplete(&window);
        address = new QLineEdit(&window);
        layout->addWidget(field);
        layout->addWidget(address);
        window.resize(300, 100);
        window.show();
        window.activateWindow();
        // Focus and pending events are settled here so that tests can send keys straight away.
        field->setFocus();
        QApplication::processEvents();
    }
};

QStringList titles(int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << QStringLiteral("Place %1").arg(i);
    return out;
}

// Each item is its own row number, so a picked value names the row it came from.
QVariantList items(int n)
{
    QVariantList out;
    for (int i = 0; i < n; ++i)
        out << i;
    return out;
}

} // namespace

TEST(AutocompleteField, ListSizeFollowsTheSuggestions)
{
    FieldWindow w;
    struct Case {
        int count;
        QSize size;
    };
    // A row is 20 pixels high and the list stops growing at 200: 3 rows give 60, 10 give exactly
    // 200, and 12 would need 240 but stay at 200. The same field is reused, so the list has to
    // shrink again as well.
    for (const Case& c : {Case{3, {250, 60}}, Case{12, {250, 200}}, Case{10, {250, 200}}, Case{1, {250, 20}}}) {
        w.field->completeWithItems(items(c.count), titles(c.count));
        EXPECT_TRUE(w.field->isListVisible());
        EXPECT_EQ(w.field->autocompleteWindow()->size(), c.size) << c.count;
        // The list is placed in screen coordinates, so the field's lower left corner must be
        // mapped to global before comparing.
        EXPECT_EQ(w.field->autocompleteWindow()->pos(), w.field->mapToGlobal(QPoint(0, w.field->height())));
    }
    w.field->setText(QStringLiteral("Caf"));
    // An empty answer hides the list left open by the last case and leaves the typed text alone.
    w.field->completeWithItems({}, {});
    EXPECT_FALSE(w.field->isListVisible());
    EXPECT_EQ(w.field->text(), QStringLiteral("Caf"));
}

TEST(AutocompleteField, KeysTypeMoveAndPick)
{
    FieldWindow w;
    RecordingFieldDelegate delegate;
    w.field->setAutocompleteDelegate(&delegate);

    QTest::keyClicks(w.field, QStringLiteral("caf"));
    // One request for each typed character.
    EXPECT_EQ(delegate.begins, 3);
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_Return, Qt::Key_Escape, Qt::Key_Backspace, Qt::Key_Shift})
        QTest::keyClick(w.field, key);
    // None of these keys asks for suggestions, not even Backspace, which does change the text.
    EXPECT_EQ(delegate.begins, 3);

    // Return with nothing selected picks nothing and keeps the list.
    w.field->completeWithItems(items(3), titles(3));
    QTest::keyClick(w.field, Qt::Key_Return);
    EXPECT_TRUE(w.field->isListVisible());
    EXPECT_TRUE(delegate.picked.isEmpty());

    // The arrows stay within the rows.
    const auto row = [&] { return w.field->autocompleteTableView()->currentRow(); };
    QTest::keyClick(w.field, Qt::Key_Up);
    // Up with no selection lands on the first row, not on -1.
    EXPECT_EQ(row(), 0);
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(w.field, Qt::Key_Down);
    // Five steps down through three rows stop at the last one, row 2.
    EXPECT_EQ(row(), 2);
    QTest::keyClick(w.field, Qt::Key_Up);
    EXPECT_EQ(row(), 1);
    QTest::keyClick(w.field, Qt::Key_Return);
    EXPECT_EQ(delegate.picked, QVariantList{1});
    EXPECT_FALSE(w.field->isListVisible());

    // Tab picks too; Escape only hides.
    w.field->completeWithItems(items(3), titles(3));
    // A new list starts without a selection, so one step down reaches row 0, although row 1 was
    // picked before.
    QTest::keyClick(w.field, Qt::Key_Down);
    QTest::keyClick(w.field, Qt::Key_Tab);
    EXPECT_EQ(delegate.picked, (QVariantList{1, 0}));
    // Tab may have moved the focus on to the address, so the field takes it back before the next
    // keys.
    w.field->setFocus();
    w.field->completeWithItems(items(3), titles(3));
    QTest::keyClick(w.field, Qt::Key_Down);
    // Earlier keys have reached the window too; clearing them leaves just the Escapes below to be
    // judged.
    w.window.unhandled.clear();
    // While the list is open the field uses up Escape, so nothing arrives at the window and
    // nothing is picked.
    QTest::keyClick(w.field, Qt::Key_Escape);
    EXPECT_FALSE(w.field->isListVisible());
    EXPECT_EQ(delegate.picked.size(), 2);
    EXPECT_TRUE(w.window.unhandled.isEmpty());
    QTest::keyClick(w.field, Qt::Key_Escape); // a second one is not the field's
    EXPECT_EQ(w.window.unhandled, QList<int>{Qt::Key_Escape});

    // Deleting a character hides the list and still deletes.
    w.field->setText(QStringLiteral("cafe"));
    w.field->completeWithItems(items(3), titles(3));
    QTest::keyClick(w.field, Qt::Key_Backspace);
    EXPECT_FALSE(w.field->isListVisible());
    EXPECT_EQ(w.field->text(), QStringLiteral("caf"));
}

TEST(AutocompleteField, RowsShowTheNameBoldOverTheAddress)
{
    // The text is split at the first comma: "Café <A>" becomes the bold name and "Main St, Town",
    // with its own comma, the second line. The angle brackets must be escaped, or the rich text
    // would take them for a tag.
    const QString two = KRDTextFieldWithAutocomplete::rowRichText(QStringLiteral("Café <A>, Main St, Town"));
    EXPECT_TRUE(two.contains(QStringLiteral("<b style=\"font-size:13pt\">Café &lt;A&gt;</b><br>Main St, Town")));
    // Without a comma there is no address, so the row gets neither bold nor a line break.
    const QString one = KRDTextFieldWithAutocomplete::rowRichText(QStringLiteral("Café"));
    EXPECT_FALSE(one.contains(QStringLiteral("<b")));
    EXPECT_FALSE(one.contains(QStringLiteral("<br>")));
}

// ---- Place search ----

namespace {

// Delayed calls on the settable clock: they run when the test moves the clock past them.
class ClockScheduler {
public:
    // One delayed call. The code that scheduled it owns it, while the scheduler keeps a plain
    // pointer that the destructor takes out again. The scheduler must therefore outlive its calls.
    struct Call : EditorLocationEntry::PendingCall {
        ClockScheduler* owner;
        platform::TimeValue at;
        std::function<void()> block;
        // Cancelling just empties the block; the call stays registered until it is destroyed, and
        // advance() passes over it.
        void cancel() override { block = nullptr; }
        ~Call() override { std::erase(owner->m_calls, this); }
    };
    // The returned function captures this scheduler by pointer, so it must not be used after the
    // scheduler is gone.
    EditorLocationEntry::Scheduler scheduler()
    {
        return [this](double seconds, std::function<void()> block) -> std::unique_ptr<EditorLocationEntry::PendingCall> {
            auto call = std::make_unique<Call>();
            call->owner = this;
            // The due time is a fixed point on the clock, so several short advances add up to the
            // delay.
            call->at = platform::Clock::now() + seconds;
            call->block = std::move(block);
            m_calls.push_back(call.get());
            return call;
        };
    }
    void advance(double seconds)
    {
        platform::Clock::advance(seconds);
        // Works on a copy, because a block may schedule or destroy calls and so change m_calls
        // during the loop. A call added by a block waits for the next advance, even if it is
        // already due.
        const auto due = m_calls;
        for (Call* call : due)
            if (std::find(m_calls.begin(), m_calls.end(), call) != m_calls.end() && call->at <= platform::Clock::now() && call->block) {
                // The block is moved out before it runs, since running it may destroy the call
                // that held it. Setting the member to null afterwards keeps it from running twice,
                // as a moved-from std::function has no specified content.
                auto block = std::move(call->block);
                call->block = nullptr;
                block();
            }
    }

private:
    std::vector<Call*> m_calls;
};

// Puts a location entry between a real field and a local HTTP server. Keys go from the field to
// the entry, which takes a position from the manager through its source, waits on the test's clock
// and then queries the server through the client. Network answers and position updates arrive
// through the event loop in real time, so tests advance the clock for the delays and use waitFor
// for the rest.
class PlaceSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Sets the clock to its own current value, so that the test controls it from here on; the
        // restorer member undoes this at the end.
        platform::Clock::set(platform::Clock::now());
        ASSERT_EQ(server.start(), QString());
        kr::test::HttpReply found;
        ASSERT_EQ(found.setBodyFromFile(data(QStringLiteral("search-cafes.json"))), QString());
        found.headers = {{"Content-Type", "application/json"}};
        kr::test::HttpRoute search{"GET", "/search", std::nullopt, {}};
        // The reply is captured by value because the route outlives SetUp. The delay is read anew
        // for each request, so a test can still set it after the route has been added.
        search.respond = [this, found](const kr::test::HttpRequest&) {
            kr::test::HttpReply reply = found;
            reply.delayMs = searchDelayMs;
            return reply;
        };
        server.addRoute(search);
        client = std::make_unique<OpenPlaceSearchClient>(OpenPlaceSearchClient::Config{server.url(), QStringLiteral("s3cret-key")});
        manager.setFixedPlace(platform::location::LocationFix{52.52, 13.40, 10, 0});
        source = std::make_unique<LocationManagerSource>(&manager);
        makeEntry();
    }
    // Separate from SetUp so that a test can open a second editor on the same field, client and
    // manager. The assignment builds the new entry before it destroys the old one, so a test that
    // must not have both on the field at once resets the old one first.
    void makeEntry()
    {
        entry = std::make_unique<EditorLocationEntry>(w.field, w.address, client.get(), source.get());
        entry->setScheduler(clock.scheduler());
        entry->setErrorPresenter([this](const QString& message) { errors << message; });
    }
    // Leaves out requests to other paths such as /lookup, so a count here is a count of searches.
    QList<kr::test::HttpRequest> searches() const
    {
        QList<kr::test::HttpRequest> out;
        for (const auto& r : server.requests())
            if (r.path == "/search")
                out << r;
        return out;
    }
    void typeWithFix(const QString& text)
    {
        QTest::keyClicks(w.field, text);
        // A failed assertion leaves just this helper, not the calling test, which goes on with its
        // next line.
        ASSERT_TRUE(kr::test::waitFor([&] { return entry->recentLocation().has_value(); }));
        QApplication::processEvents(); // the follow-up search the accepted position schedules
    }

    // The order of the members matters, as they are destroyed from the bottom up: the entry goes
    // first, while the scheduler, widgets, source and client it points to still exist. The source
    // likewise goes before its manager.
    kr::test::ClockRestorer restorer;
    // Atomic, so a test may change it while the server's handler reads it from another thread.
    std::atomic<int> searchDelayMs{0};
    kr::test::HttpServer server;
    std::unique_ptr<OpenPlaceSearchClient> client;
    // Built without a position source of its own; the fix comes from the fixed place given in
    // SetUp.
    platform::location::LocationManager manager{std::unique_ptr<QGeoPositionInfoSource>(), nullptr};
    std::unique_ptr<LocationManagerSource> source;
    FieldWindow w;
    ClockScheduler clock;
    std::unique_ptr<EditorLocationEntry> entry;
    QStringList errors;
};

} // namespace

TEST_F(PlaceSearchTest, OneQueryASecondAfterTheLastKeyFromTheThirdCharacter)
{
    // Two characters only look for the position.
    QTest::keyClicks(w.field, QStringLiteral("Ca"));
    ASSERT_TRUE(kr::test::waitFor([&] { return entry->recentLocation().has_value(); }));
    QApplication::processEvents();
    // Two seconds are more than the one-second delay, so a search waiting for its time would have
    // been sent by now.
    clock.advance(2);
    EXPECT_TRUE(searches().isEmpty());
    EXPECT_FALSE(entry->isLiveLocationSearchRunning());

    // Four more keys with pauses under a second: one query with all six characters.
    for (const char* key : {"f", "e", " ", "E", "i"}) {
        QTest::keyClicks(w.field, QString::fromLatin1(key));
        // Each pause ends 0.1 s before the query would be due, and the next key starts the second
        // again. After the last key 0.9 s have passed, so the 0.1 s further down is just enough.
        clock.advance(0.9);
    }
    EXPECT_EQ(w.field->text(), QStringLiteral("Cafe Ei"));
    EXPECT_TRUE(searches().isEmpty());
    EXPECT_TRUE(searches().isEmpty());
    clock.advance(0.1);
    ASSERT_TRUE(server.waitForRequests(1));
    // The request reaching the server is not yet the answer reaching the field, so the list is
    // waited for separately.
    ASSERT_TRUE(kr::test::waitFor([&] { return w.field->isListVisible(); }));
    ASSERT_EQ(searches().size(), 1);
    const QUrlQuery query(QString::fromLatin1(searches()[0].query));
    // The space is encoded in the URL; full decoding is needed to compare it with the typed text.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), QStringLiteral("Cafe Ei"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("key")), QStringLiteral("s3cret-key"));
    // 8000 m around the position.
    const QStringList box = query.queryItemValue(QStringLiteral("viewbox")).split(QLatin1Char(','));
    ASSERT_EQ(box.size(), 4);
    // Entries 1 and 3 are the upper and lower latitude. Half their difference times 111320 metres
    // per degree gives the radius: 8000 m is about 0.07186 degrees, so around 52.52 the box runs
    // from about 52.448 to 52.592. The 10 m of tolerance absorb rounding in the query.
    EXPECT_NEAR((box[1].toDouble() - box[3].toDouble()) / 2 * 111320.0, 8000, 10);
    // Malformed entries of the answer are left out.
    EXPECT_EQ(w.field->titles(), (QStringList{"Café Einstein, Unter den Linden 42, Berlin, Germany",
                                              "Café Adler, Friedrichstraße 206, Berlin, Germany"}));
    // The key is in no log line.
    for (const QString& line : client->http().requestLog())
        EXPECT_FALSE(line.contains(QStringLiteral("s3cret"))) << line.toStdString();
}

TEST_F(PlaceSearchTest, StalePositionStillCentresWhileAFreshOneIsSought)
{
    typeWithFix(QStringLiteral("Ca"));
    // The editor goes but the manager stays, and with it the last fix, which the clock then makes
    // 600 seconds old.
    entry.reset();
    clock.advance(600);
    // A new editor: the last fix is ten minutes old, so a fresh one is sought...
    makeEntry();
    entry->initLocation();
    // Checked without waiting: the old fix is taken over during initLocation itself, while the
    // search for a new one is already running.
    ASSERT_TRUE(entry->recentLocation().has_value());
    EXPECT_TRUE(entry->isLiveLocationSearchRunning());
    EXPECT_TRUE(manager.isUpdating());
    // ...while the old one centres the search.
    w.field->setText(QStringLiteral("Cafe"));
    // Text set from code is no key press, so the test asks for the search itself. It is still
    // subject to the one-second delay.
    entry->searchLocation();
    clock.advance(1);
    ASSERT_TRUE(server.waitForRequests(1));
    // The fresh fix ends the live updates.
    ASSERT_TRUE(kr::test::waitFor([&] { return !entry->isLiveLocationSearchRunning(); }));
    EXPECT_FALSE(manager.isUpdating());
}

TEST_F(PlaceSearchTest, TheLogNeverHoldsThePosition)
{
    // The logging areas are global, so the old value is kept and put back for later tests.
    const int areas = KRLogging::areas();
    KRLogging::setAreas(KRLoggingSync);
    LogCapture log;
    typeWithFix(QStringLiteral("Ca"));
    // Restored before the checks. This line is reached even if the wait in typeWithFix fails,
    // since that ends just the helper.
    KRLogging::setAreas(areas);
    // These counts also prove that the log was captured at all; with no lines the loop below would
    // pass without testing anything.
    EXPECT_EQ(log.count(QStringLiteral("EditorBaseController: Location is starting up")), 1);
    EXPECT_EQ(log.count(QStringLiteral("EditorBaseController: Set Editor Location")), 1);
    EXPECT_EQ(log.count(QStringLiteral("EditorBaseController: Stopped Updating Location")), 1);
    // Shortened numbers are searched for, so that 52.52 and 13.40 are found however many decimals
    // a line prints.
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("52.5")) || line.contains(QStringLiteral("13.4"))) << line.toStdString();
}

TEST_F(PlaceSearchTest, LocationOffNeverQueries)
{
    const int areas = KRLogging::areas();
    KRLogging::setAreas(KRLoggingSync);
    LogCapture log;
    // The fixture's entry listens to the same field and has a usable position, so it would send
    // the very query this test rules out.
    entry.reset();
    // This manager gets no fixed place, which leaves the entry without a position to search
    // around.
    platform::location::LocationManager denied{std::unique_ptr<QGeoPositionInfoSource>(), nullptr};
    LocationManagerSource deniedSource(&denied);
    EditorLocationEntry off(w.field, w.address, client.get(), &deniedSource);
    off.setScheduler(clock.scheduler());
    // Long enough for a search, and the clock then passes the delay, so the lack of a position is
    // the one thing holding the query back.
    QTest::keyClicks(w.field, QStringLiteral("Cafe Einstein"));
    clock.advance(2);
    QApplication::processEvents();
    EXPECT_FALSE(off.recentLocation().has_value());
    EXPECT_FALSE(off.isLiveLocationSearchRunning());
    EXPECT_FALSE(denied.isUpdating());
    // Looks at all requests, not just searches, so a lookup would be noticed too.
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(w.field->text(), QStringLiteral("Cafe Einstein"));
    KRLogging::setAreas(areas);
    // At least once, because the number of attempts while typing is not part of the rule.
    EXPECT_GE(log.count(QStringLiteral("EditorBaseController: Location is disabled")), 1);
}

TEST_F(PlaceSearchTest, APickResolvesToTitleAddressAndPosition)
{
    kr::test::HttpRoute lookup{"GET", "/lookup", std::nullopt, {}};
    ASSERT_EQ(lookup.reply.setBodyFromFile(data(QStringLiteral("lookup-einstein.json"))), QString());
    server.addRoute(lookup);
    // The list shows the title, while the item behind it carries the place with its ID, which the
    // lookup needs.
    w.field->completeWithItems({QVariant::fromValue(KRPlace{QStringLiteral("Café Einstein, Berlin"), QStringLiteral("N101")})},
                               {QStringLiteral("Café Einstein, Berlin")});
    QTest::keyClick(w.field, Qt::Key_Down);
    QTest::keyClick(w.field, Qt::Key_Return);
    // The address comes with the lookup's answer, so it is the thing to wait for; the title can be
    // set earlier, from the pick alone.
    ASSERT_TRUE(kr::test::waitFor([&] { return !entry->locationDescription().isEmpty(); }));
    // The name from the answer replaces the longer suggestion "Café Einstein, Berlin".
    EXPECT_EQ(entry->locationTitle(), QStringLiteral("Café Einstein"));
    EXPECT_EQ(w.field->text(), QStringLiteral("Café Einstein"));
    EXPECT_EQ(entry->locationDescription(), QStringLiteral("Unter den Linden 42, 10117 Berlin, Germany"));
    EXPECT_NEAR(entry->locationCoordinates().latitude, 52.517, 1e-9);
    EXPECT_NEAR(entry->locationCoordinates().longitude, 13.388, 1e-9);
    EXPECT_TRUE(w.address->isVisibleTo(&w.window));
    // With the address shown, the constant is the distance between the two fields plus 5; with it
    // hidden, a fixed 10.
    EXPECT_EQ(entry->calendarPopUpTopConstant(), w.address->y() - w.field->y() + 5);
    EXPECT_TRUE(errors.isEmpty());
    // Shows that the place was looked up by the ID of the picked item and not by its text.
    EXPECT_TRUE(QUrlQuery(QString::fromLatin1(server.requests().last().query)).queryItemValue(QStringLiteral("osm_ids")) == QStringLiteral("N101"));

    // Clearing the address hides its field again.
    entry->setLocationDescription({});
    EXPECT_FALSE(w.address->isVisibleTo(&w.window));
    EXPECT_EQ(entry->calendarPopUpTopConstant(), 10);
}

TEST_F(PlaceSearchTest, AFailedResolutionKeepsTheNameAndShowsTheError)
{
    struct Case {
        int status;
        QByteArray body;
    };
    // Four ways to fail: an error status, JSON that is no list, a list without entries, and an
    // entry whose latitude is no number. Each must end in a message and not in a half-filled
    // location.
    for (const Case& c : {Case{500, "oops"}, Case{200, "{\"not\": \"a list\"}"}, Case{200, "[]"}, Case{200, "[{\"lat\": \"x\"}]"}}) {
        server.addRoute({"GET", "/lookup", std::nullopt, {c.status, {}, c.body}, 1});
        errors.clear();
        // The pick is handed straight to the entry's delegate method, so no list has to be opened.
        entry->textFieldSelectedObject(w.field, QVariant::fromValue(KRPlace{QStringLiteral("Adler"), QStringLiteral("W202")}));
        ASSERT_TRUE(kr::test::waitFor([&] { return !errors.isEmpty(); })) << c.body.toStdString();
        EXPECT_EQ(entry->locationTitle(), QStringLiteral("Adler"));
        EXPECT_TRUE(entry->locationDescription().isEmpty());
        // Emptied so that the next case cannot pass with the title left over from this one.
        entry->setLocationTitle({});
    }
    // Something that is no place is refused without a request.
    const auto before = server.requests().size();
    entry->textFieldSelectedObject(w.field, QVariant(42));
    QApplication::processEvents();
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(PlaceSearchTest, AnswersAfterTheEditorClosedAreDropped)
{
    // This delay is real time on the server, not time on the settable clock, and leaves room to
    // close the editor before the answer is sent.
    searchDelayMs = 300;
    typeWithFix(QStringLiteral("Caf"));
    // Three characters are enough for a search, and one second makes it due.
    clock.advance(1);
    ASSERT_TRUE(server.waitForRequests(1));
    entry.reset(); // the editor closes; the client lives on and still gets the answer
    // The condition stays false on purpose: the call waits out its full 600 ms, twice the server's
    // delay, so the late answer has time to arrive. Its result has no meaning here.
    kr::test::waitFor([] { return false; }, 600);
    EXPECT_FALSE(w.field->isListVisible());
    EXPECT_TRUE(w.field->titles().isEmpty());
}

TEST_F(PlaceSearchTest, OnlySecureServiceAddresses)
{
    OpenPlaceSearchClient plain({QUrl(QStringLiteral("http://places.example.com")), {}});
    QString error;
    bool done = false;
    // The callback writes to local variables by reference, which works because the refusal is
    // reported before queryPlaces returns.
    plain.queryPlaces(QStringLiteral("Cafe"), 8000, QStringLiteral("establishment"), {52, 13}, [&](const std::vector<KRPlace>& places, const QString& e) {
        done = true;
        error = e;
        EXPECT_TRUE(places.empty());
    });
    // Checked without any waiting: an address without TLS is turned down at once, with a message
    // and no places.
    EXPECT_TRUE(done);
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(PlaceSearchTest, PlaceholderAndStoredLocations)
{
    EXPECT_EQ(w.field->placeholderText(), QStringLiteral("Location"));
    entry->setLocationDescription(QStringLiteral("Main St 1, Town"));
    // Once there is an address, the field is meant for the title alone, and the placeholder says
    // so.
    EXPECT_EQ(w.field->placeholderText(), QStringLiteral("Location Title"));
    entry->setLocationTitle(QStringLiteral("Home"));
    EXPECT_EQ(w.field->text(), QStringLiteral("Home"));

    // A stored place whose title holds its address loads as title and address.
    KRModelStore* store = KRCalCalendarStore::defaultCalendarStore();
    auto parsed = store->insertNewObjectOfType<KRLocation>();
    parsed->setTitle(QStringLiteral("Office: 1 Main Street, Springfield"));
    entry->setLocation(parsed);
    // The title is cut where the address begins: "Office:" keeps its colon and the rest becomes
    // the address.
    EXPECT_EQ(entry->locationTitle(), QStringLiteral("Office:"));
    EXPECT_EQ(entry->locationDescription(), QStringLiteral("1 Main Street, Springfield"));
    EXPECT_EQ(entry->locationObjectID(), parsed->objectID());
    auto described = store->insertNewObjectOfType<KRLocation>();
    described->setTitle(QStringLiteral("Office: 1 Main Street, Springfield"));
    // This place has an address of its own, so its title is left whole, although it reads like the
    // one above.
    described->setLocationDescription(QStringLiteral("2 High Street"));
    entry->setLocation(described);
    EXPECT_EQ(entry->locationTitle(), QStringLiteral("Office: 1 Main Street, Springfield"));
    EXPECT_EQ(entry->locationDescription(), QStringLiteral("2 High Street"));
    // The default store is shared with other tests, so both places are taken out again.
    store->deleteObject(parsed);
    store->deleteObject(described);

    // A null location empties the entry: title, address and coordinates go back to their defaults,
    // and the placeholder follows the missing address.
    entry->setLocation(nullptr);
    EXPECT_TRUE(entry->locationTitle().isEmpty());
    EXPECT_TRUE(entry->locationDescription().isEmpty());
    EXPECT_EQ(entry->locationCoordinates(), KRCoordinate{});
    EXPECT_EQ(w.field->placeholderText(), QStringLiteral("Location"));
}
