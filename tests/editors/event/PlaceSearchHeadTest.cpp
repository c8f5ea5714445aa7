/*
 * Drives the event editor's location field from keystrokes to a saved place, against a local HTTP
 * server that answers /search and /lookup with fixed JSON. The fixture hands its own client maker
 * and location source to EditorPlaceSearch before a test and takes them back afterwards, because
 * those settings outlive a single test. Searches wait in a hand-run timer, so the typing test
 * types, fires the timer and then waits for the list. The other test checks that loading a stored
 * place sends no search.
 */
#include "EventEditorFixture.h"

#include "editors/event/EditorPlaceSearch.h"
#include "editors/fields/EditorLocationSource.h"
#include "editors/fields/PlaceSearchClient.h"

#include "model/KRLocation.h"
#include "platform/time/Clock.h"
#include "support/HttpServer.h"
#include "support/Wait.h"

#include <QApplication>
#include <QGeoPositionInfoSource>
#include <QLineEdit>
#include <QTest>
#include <QUrlQuery>

using namespace eventtest;

namespace {

const QByteArray kSearchAnswer = R"([
 {"place_id": 11, "osm_type": "node", "osm_id": 101, "lat": "52.52", "lon": "13.405",
  "display_name": "Café Einstein, Unter den Linden 42, Berlin, Germany", "name": "Café Einstein"}
])";
const QByteArray kLookupAnswer = R"([
 {"osm_type": "node", "osm_id": 101, "lat": "52.517", "lon": "13.388", "name": "Café Einstein",
  "address": {"road": "Unter den Linden", "house_number": "42", "city": "Berlin", "postcode": "10117",
              "country": "Germany", "country_code": "de"}}
])";

// The search timer run by hand: the test fires the last scheduled search when it wants.
class ManualScheduler {
public:
    // Handle for one scheduled search; dropping it cancels the search too. It refers to the
    // scheduler without owning it, so the scheduler must outlive its handles.
    struct Call : EditorLocationEntry::PendingCall {
        ManualScheduler* owner;
        int id;
        void cancel() override
        {
            // An outdated handle must not wipe a newer search. If handle 1 is overwritten by
            // handle 2, the new block is already stored when handle 1 is destroyed; 1 differs from
            // m_id 2, so the block stays.
            if (owner->m_id == id)
                owner->m_pending = nullptr;
        }
        ~Call() override { cancel(); }
    };
    EditorLocationEntry::Scheduler scheduler()
    {
        return [this](double, std::function<void()> block) -> std::unique_ptr<EditorLocationEntry::PendingCall> {
            auto call = std::make_unique<Call>();
            call->owner = this;
            call->id = ++m_id;
            m_pending = std::move(block);
            return call;
        };
    }
    bool hasPending() const { return bool(m_pending); }
    void fire()
    {
        // Taken out before it runs, so the block may schedule another search without overwriting
        // itself. A moved-from std::function has an unspecified value, hence the explicit reset
        // that makes hasPending() false.
        auto block = std::move(m_pending);
        m_pending = nullptr;
        ++m_id;
        if (block)
            block();
    }

private:
    std::function<void()> m_pending;
    int m_id = 0;
};

class PlaceSearchHead : public EventEditorFixture {
protected:
    void SetUp() override
    {
        EventEditorFixture::SetUp();
        ASSERT_EQ(server.start(), QString());
        kr::test::HttpRoute search{"GET", "/search", std::nullopt, {}};
        search.reply.body = kSearchAnswer;
        search.reply.headers = {{"Content-Type", "application/json"}};
        server.addRoute(search);
        kr::test::HttpRoute lookup{"GET", "/lookup", std::nullopt, {}};
        lookup.reply.body = kLookupAnswer;
        lookup.reply.headers = {{"Content-Type", "application/json"}};
        server.addRoute(lookup);
        // Read after start() and captured by value, so the maker keeps a copy of the URL rather
        // than a reference to this local.
        const QUrl base = server.url();
        EditorPlaceSearch::setClientMaker(
            [base] { return std::make_unique<OpenPlaceSearchClient>(OpenPlaceSearchClient::Config{base, QString()}); });
        manager.setFixedPlace(platform::location::LocationFix{52.52, 13.40, 10, platform::Clock::now()});
        EditorPlaceSearch::setLocationSource(&source);
    }
    void TearDown() override
    {
        EditorPlaceSearch::setClientMaker({});
        // The source is a member of this fixture and dies with it, so the registered pointer has
        // to be cleared here.
        EditorPlaceSearch::setLocationSource(nullptr);
    }
    int searches() const
    {
        int n = 0;
        // Lookups reach the same server, but the comparison adds 1 for /search and 0 for other
        // paths.
        for (const auto& r : server.requests())
            n += r.path == "/search";
        return n;
    }

    kr::test::HttpServer server;
    platform::location::LocationManager manager{std::unique_ptr<QGeoPositionInfoSource>(), nullptr};
    // Holds the address of manager, so it must be declared after it and is destroyed before it.
    LocationManagerSource source{&manager};
    ManualScheduler timer;
};

} // namespace

// Typing in the head's location field searches once from the third character; a pick fills the
// editor's place, and the save stores it.
TEST_F(PlaceSearchHead, TypingSearchesAndAPickIsSavedWithTheEvent)
{
    auto e = event(QStringLiteral("Coffee"), day);
    save();
    auto editor = open(e);
    ASSERT_NE(editor->locationEntry(), nullptr);
    // Has to happen before the first key, or the search would not land in the manual timer.
    editor->locationEntry()->setScheduler(timer.scheduler());
    QWidget* view = editor->view();
    view->show();
    view->activateWindow();
    auto* field = qobject_cast<KRDTextFieldWithAutocomplete*>(editor->locationField());
    ASSERT_NE(field, nullptr) << "the head's field offers places";
    field->setFocus();
    QApplication::processEvents();

    QTest::keyClicks(field, QStringLiteral("Ca"));
    ASSERT_TRUE(kr::test::waitFor([&] { return editor->locationEntry()->recentLocation().has_value(); }));
    QApplication::processEvents();
    EXPECT_FALSE(timer.hasPending()) << "two characters never search";
    QTest::keyClicks(field, QStringLiteral("fe"));
    EXPECT_EQ(editor->locationTitle(), QStringLiteral("Cafe")) << "typing is the title";
    ASSERT_TRUE(timer.hasPending());
    // Runs only the latest block, so the two keys after "Ca" lead to one request, whose query is
    // the full "Cafe".
    timer.fire();
    ASSERT_TRUE(kr::test::waitFor([&] { return field->isListVisible(); }));
    EXPECT_EQ(searches(), 1);
    EXPECT_EQ(QUrlQuery(QString::fromLatin1(server.requests().first().query)).queryItemValue(QStringLiteral("q")), QStringLiteral("Cafe"));

    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Return);
    // The description arrives with the lookup's reply, so wait for it before checking the other
    // values.
    ASSERT_TRUE(kr::test::waitFor([&] { return !editor->locationDescription().isEmpty(); }));
    EXPECT_EQ(editor->locationTitle(), QStringLiteral("Café Einstein"));
    EXPECT_EQ(field->text(), QStringLiteral("Café Einstein"));
    EXPECT_EQ(editor->locationDescription(), QStringLiteral("Unter den Linden 42, 10117 Berlin, Germany"));
    EXPECT_EQ(editor->locationAddressField()->text(), editor->locationDescription());
    EXPECT_TRUE(editor->locationAddressField()->isVisibleTo(view));
    EXPECT_EQ(editor->property("locationCoordinates").toPointF(), QPointF(52.517, 13.388));

    ASSERT_TRUE(editor->saveEditorChanges());
    auto saved = reload(e);
    ASSERT_EQ(saved->locations().size(), 1u);
    const auto place = saved->locations().front();
    EXPECT_EQ(place->title(), QStringLiteral("Café Einstein"));
    EXPECT_EQ(place->locationDescription(), QStringLiteral("Unter den Linden 42, 10117 Berlin, Germany"));
    EXPECT_DOUBLE_EQ(place->locationCoordinates().latitude, 52.517);
    // Still one: the pick asked /lookup, and the timer was not fired again.
    EXPECT_EQ(searches(), 1);
    view->hide();
}

// A stored place loads into the field and the entry without counting as a change.
TEST_F(PlaceSearchHead, AStoredPlaceLoadsUnchanged)
{
    auto e = event(QStringLiteral("Lunch"), day);
    auto place = store->insertNewObjectOfType<KRLocation>();
    place->setTitle(QStringLiteral("Canteen"));
    place->setLocationDescription(QStringLiteral("Main Street 1, Springfield"));
    e->setLocations({place});
    save();
    auto editor = open(e);
    EXPECT_EQ(editor->locationField()->text(), QStringLiteral("Canteen"));
    EXPECT_EQ(editor->locationEntry()->locationTitle(), QStringLiteral("Canteen"));
    EXPECT_EQ(editor->locationEntry()->locationDescription(), QStringLiteral("Main Street 1, Springfield"));
    EXPECT_FALSE(editor->_changesHaveBeenMade());
    EXPECT_EQ(searches(), 0);
}
