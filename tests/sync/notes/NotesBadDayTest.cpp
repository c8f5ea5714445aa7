// The note engine against the fake note store on a bad day, each case in three zones: a chunk cut
// off part-way through the notes, a created note whose answer was lost, and the service's clock
// ahead of or behind ours when both sides edited a note.
#include "NotesEngineFixture.h"

#include "sync/BadDayZones.h"

using kr::test::FakeNoteStore;
using Failure = kr::test::FakeNoteStore::Failure;

class NotesBadDayTest : public NotesEngineFixture, public ::testing::WithParamInterface<const char*> {
protected:
    QMap<QString, int> localTitles()
    {
        QMap<QString, int> out;
        for (const auto& n : store->fetchObjects<KRCalNote>())
            ++out[n->title()];
        return out;
    }
    QString bodyOf(const QString& guid) const { return fake.note(guid)->content.value_or(QString()); }

    badday::ZoneScope zone{GetParam()};
};

TEST_P(NotesBadDayTest, AChunkCutOffFailsTheRunAndTheNextRunHasEveryNoteOnce)
{
    const QString work = fake.addNotebook(QStringLiteral("Work"), true);
    fake.setFullSyncBefore(1);
    for (int i = 0; i < 300; ++i)
        fake.addNote(QStringLiteral("n%1").arg(i), work, QStringLiteral("<en-note>body %1</en-note>").arg(i));
    struct Case {
        const char* name;
        Failure failure;
    };
    const Case cases[] = {
        {"a chunk cut short", Failure{Failure::Kind::Truncated}},
        {"a 500 in place of a chunk", Failure{Failure::Kind::HttpStatus, 0, std::nullopt, 500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wipe();
        newAccount();
        // The notebook pass and the first notes chunk arrive; the second notes chunk does not.
        fake.failNext(QStringLiteral("getFilteredSyncChunk"), Failure{Failure::Kind::None}, 2);
        fake.failNext(QStringLiteral("getFilteredSyncChunk"), c.failure);
        run();
        EXPECT_TRUE(error()) << "the run that stopped says so";

        run();
        ASSERT_FALSE(error());
        const auto titles = localTitles();
        EXPECT_EQ(titles.size(), 300);
        for (auto it = titles.cbegin(); it != titles.cend(); ++it)
            EXPECT_EQ(it.value(), 1) << it.key().toStdString();
        EXPECT_EQ(serverState().value(kEvernoteUpdateCountUSNKey).toInt(), fake.updateCount());
    }
}

TEST_P(NotesBadDayTest, ACreatedNoteWhoseAnswerWasLostIsNotCreatedTwice)
{
    const QString work = fake.addNotebook(QStringLiteral("Work"), true);
    fake.setFullSyncBefore(1);
    run();
    ASSERT_FALSE(error());
    newLocalNote(QStringLiteral("Lost answer"), QStringLiteral("<p>once</p>"), localProject(work));
    fake.failNext(QStringLiteral("createNote"), Failure{Failure::Kind::Truncated});
    run();
    platform::Clock::advance(5);
    run();
    ASSERT_FALSE(error());
    platform::Clock::advance(5);
    run();
    ASSERT_FALSE(error());
    EXPECT_EQ(fake.noteCount(), 1);
    EXPECT_EQ(localTitles(), (QMap<QString, int>{{QStringLiteral("Lost answer"), 1}}));
}

TEST_P(NotesBadDayTest, TheLaterEditWinsWhicheverClockIsAhead)
{
    const QString work = fake.addNotebook(QStringLiteral("Work"), true);
    fake.setFullSyncBefore(1);
    for (const double skew : {-600.0, 600.0}) {
        SCOPED_TRACE(skew);
        fake.skewSeconds = skew; // -600: this machine's clock is ten minutes ahead of the service's
        const QString guid = fake.addNote(QStringLiteral("Plan %1").arg(skew), work, QStringLiteral("<en-note>first</en-note>"));
        run();
        ASSERT_FALSE(error());
        auto note = localNote(guid);
        ASSERT_TRUE(note);

        // Edited on the web a few seconds after the sync: the web body arrives.
        platform::Clock::advance(3);
        fake.editOnWeb(guid, [](edam::Note& n) { n.content = QStringLiteral("<en-note>from the web</en-note>"); });
        run();
        ASSERT_FALSE(error());
        EXPECT_TRUE(note->notes().contains(QStringLiteral("from the web"))) << note->notes().toStdString();

        // The web edit first, the local one half a minute later: the local body wins, both sides.
        platform::Clock::advance(30);
        fake.editOnWeb(guid, [](edam::Note& n) { n.content = QStringLiteral("<en-note>older web edit</en-note>"); });
        platform::Clock::advance(30);
        note->setNotes(QStringLiteral("<p>later edit here</p>"));
        ASSERT_FALSE(store->saveChanges().isError());
        run();
        ASSERT_FALSE(error());
        EXPECT_TRUE(note->notes().contains(QStringLiteral("later edit here"))) << note->notes().toStdString();
        EXPECT_TRUE(bodyOf(guid).contains(QStringLiteral("later edit here"))) << bodyOf(guid).toStdString();
    }
}

KR_BAD_DAY_ZONES(NotesBadDayTest);
