// Notes: default title, notes containers, the pin-date alarm, moves between accounts, copies and
// orderings.
#include "ModelFixture.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalCalendarItemCommonMethods.h"
#include "model/KRCalNote.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "model/NotesContainer.h"

using namespace objectstore;

// Takes notes through saves and watches the objects that hang off them: text containers, alarms
// with their notification rows, sync records and tombstones. What a save does depends on the
// accounts of the note's calendar, so the tests link calendar and account before they rely on it.
// Leftovers are counted across the whole store with fetchObjects(), because a row that was only
// unlinked from the note would not show up through the note itself. Colours, editability and
// orderings are read without a save.
TEST_F(ModelFixture, NoteTitleDefaultsOnlyWhenEmpty)
{
    auto empty = insert<KRCalNote>();
    auto blank = insert<KRCalNote>();
    // A single space is not empty, so this title must be kept and not replaced by the default.
    blank->setTitle(QStringLiteral(" "));
    save();
    EXPECT_EQ(empty->title(), QStringLiteral("New Note"));
    EXPECT_EQ(blank->title(), QStringLiteral(" "));
    EXPECT_FALSE(platform::isNoDate(empty->createdTime()));
    // Confirms that the default title was written to the file and is not just supplied by the
    // getter of the first object.
    auto other = freshStore();
    EXPECT_EQ(refetch<KRCalNote>(*empty, other.get())->title(), QStringLiteral("New Note"));
}

TEST_F(ModelFixture, NotesTextSwapsContainers)
{
    auto note = insert<KRCalNote>();
    note->setNotes(QStringLiteral("plain"));
    save();
    // The text lives in a separate container object. It is kept here to see what becomes of it
    // when the text changes.
    auto first = note->notesInfo();
    ASSERT_TRUE(first);
    EXPECT_FALSE(note->hasHTMLNotes());

    note->setNotes(QStringLiteral("line<br>line"));
    // New text does not edit the container but deletes it and uses another, so a pointer from
    // notesInfo() must not be kept across setNotes().
    EXPECT_TRUE(first->isDeleted());
    EXPECT_TRUE(note->hasHTMLNotes());
    EXPECT_EQ(note->notes(), QStringLiteral("line<br>line"));
    save();

    // The same text again keeps its container and leaves nothing to save.
    const auto second = note->notesInfo();
    note->setNotes(QStringLiteral("line<br>line"));
    EXPECT_EQ(note->notesInfo(), second);
    // Holds only because of the save above: the context was clean, and the setter must notice
    // equal text before it touches anything.
    EXPECT_FALSE(m_store->managedObjectContext()->hasChanges());

    // Null text removes the container instead of storing an empty one. The count of 0 also covers
    // the first container, replaced earlier.
    note->setNotes(QString());
    EXPECT_FALSE(note->notesInfo());
    save();
    EXPECT_EQ(m_store->fetchObjects<NotesContainer>().size(), 0u);
    EXPECT_FALSE(note->hasNotes());
}

TEST_F(ModelFixture, PinnedNoteOfTheNoteServiceKeepsOneAlarmAtItsPinDate)
{
    auto account = insert<KRSyncAccountEvernote>();
    auto google = insert<KRSyncAccountGoogleCalendar>();
    auto calendar = insert<KRCalCalendar>();
    // The note-service account need not be the first account of the calendar.
    calendar->addObject(google, QStringLiteral("syncAccounts"));
    calendar->addObject(account, QStringLiteral("syncAccounts"));
    auto note = insert<KRCalNote>();
    note->setCalendar(calendar);
    save();

    const platform::TimeValue pin = platform::currentTime() + 3600;
    note->setDateToPinOnCalendar(pin);
    save();
    EXPECT_TRUE(note->isDateToPinForTask());
    // The alarm and its notification row are made by the save; the test adds neither.
    ASSERT_EQ(note->alarms().size(), 1u);
    ASSERT_EQ(note->notifications().size(), 1u);
    EXPECT_EQ(note->alarms().front()->absoluteTriggerTime(), pin);
    EXPECT_EQ(note->notifications().front()->timeToFire(), pin);

    // An unrelated change makes the save look at the note again. It must recognise the existing
    // alarm and not add a second one.
    note->setTitle(QStringLiteral("again"));
    save();
    EXPECT_EQ(note->alarms().size(), 1u);
    EXPECT_EQ(note->notifications().size(), 1u);

    // Moving the pin by 60 seconds must leave one alarm at the new time, with no alarm or row left
    // at the old one.
    note->setDateToPinOnCalendar(pin + 60);
    save();
    ASSERT_EQ(note->alarms().size(), 1u);
    EXPECT_EQ(note->alarms().front()->absoluteTriggerTime(), pin + 60);
    EXPECT_EQ(note->notifications().size(), 1u);

    // noDateTime means no pin. The store-wide counts below show that the alarm and its row are
    // deleted and not merely detached.
    note->setDateToPinOnCalendar(platform::noDateTime);
    save();
    EXPECT_FALSE(note->isDateToPinForTask());
    EXPECT_TRUE(note->alarms().empty());
    EXPECT_EQ(m_store->fetchObjects<KRCalAlarm>().size(), 0u);
    EXPECT_EQ(m_store->fetchObjects<KRAlarmNotification>().size(), 0u);
}

TEST_F(ModelFixture, PinnedNoteRetainsTheFirstMatchingAlarmOnly)
{
    auto account = insert<KRSyncAccountEvernote>();
    auto calendar = insert<KRCalCalendar>();
    calendar->addObject(account, QStringLiteral("syncAccounts"));
    auto note = insert<KRCalNote>();
    note->setCalendar(calendar);
    const platform::TimeValue pin = platform::currentTime() + 7200;
    // Two alarms with exactly the later pin time exist before the pin is set. Both match it, yet
    // only one may remain, in the note and in the store.
    for (int i = 0; i < 2; ++i) {
        auto alarm = insert<KRCalAlarm>();
        alarm->setAbsoluteTriggerTime(pin);
        alarm->setObject(note, QStringLiteral("note"));
    }
    save();
    note->setDateToPinOnCalendar(pin);
    save();
    EXPECT_EQ(note->alarms().size(), 1u);
    EXPECT_EQ(m_store->fetchObjects<KRCalAlarm>().size(), 1u);
}

TEST_F(ModelFixture, NoteMadeWithAPinDateGetsItsAlarmInTheSameSave)
{
    auto account = insert<KRSyncAccountEvernote>();
    auto calendar = insert<KRCalCalendar>();
    calendar->addObject(account, QStringLiteral("syncAccounts"));
    // Saved beforehand so that the note is the only new object in the next save. It is inserted
    // and pinned in one go, so the alarm logic must handle new notes as well as changed ones.
    save();
    auto note = insert<KRCalNote>();
    note->setCalendar(calendar);
    note->setDateToPinOnCalendar(platform::currentTime() + 600);
    save();
    EXPECT_TRUE(note->isDateToPinForTask());
    EXPECT_EQ(note->alarms().size(), 1u);
}

TEST_F(ModelFixture, MovingANoteBetweenNoteAccountsMovesItsRecords)
{
    auto first = insert<KRSyncAccountEvernote>();
    auto second = insert<KRSyncAccountToodledo>();
    auto a = insert<KRCalCalendar>();
    a->addObject(first, QStringLiteral("syncAccounts"));
    auto b = insert<KRCalCalendar>();
    b->addObject(second, QStringLiteral("syncAccounts"));
    auto note = insert<KRCalNote>();
    note->setCalendar(a);
    save();
    // The record came from the save alone, because the note's calendar has an account.
    ASSERT_EQ(krmodel::syncInfoOf(note.get()).size(), 1u);
    // Gives the note an identity on the first account, which the tombstone must carry after the
    // move.
    krmodel::syncInfoOf(note.get()).front()->setUid(QStringLiteral("en-1"));
    save();

    // To the first account the move is a deletion and to the second a new note: the old record
    // gives way to one tombstone with "en-1", and a record marked for sync appears for the second
    // account.
    note->setCalendar(b);
    save();
    auto records = krmodel::syncInfoOf(note.get());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records.front()->account()->isObjectIDEqualTo(second.get()));
    EXPECT_TRUE(records.front()->needsSync());
    auto written = m_store->fetchObjects<KRDeletedItem>();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written.front()->uid(), QStringLiteral("en-1"));
    // The account knows no identifier for either calendar: the tombstone names no container
    // rather than the note itself.
    EXPECT_TRUE(written.front()->storageUID().isEmpty());
}

TEST_F(ModelFixture, NoteWithDefaultsGoesToTheDefaultNotesCalendarAndNotebook)
{
    // Takes no store and uses the default one that the fixture installed. The test never creates
    // the calendar it finds there.
    auto plain = KRCalNote::noteWithDefaults();
    ASSERT_TRUE(plain);
    ASSERT_TRUE(plain->calendar());
    EXPECT_EQ(plain->calendar()->title(), QStringLiteral("Default Notes Calendar"));
    // The calendar has no account with notebooks yet, so there is no project to choose.
    EXPECT_FALSE(plain->project());
    save();

    auto account = insert<KRSyncAccountEvernote>();
    auto notebookB = insert<KRProject>();
    notebookB->setTitle(QStringLiteral("B"));
    auto notebookA = insert<KRProject>();
    notebookA->setTitle(QStringLiteral("A"));
    // A would come first but is read-only, so the default passes over it and takes B, ahead of C.
    notebookA->setReadOnly(true);
    auto notebookC = insert<KRProject>();
    notebookC->setTitle(QStringLiteral("C"));
    for (auto& p : {notebookA, notebookB, notebookC})
        account->addObject(p, QStringLiteral("projects"));
    auto calendar = plain->calendar();
    calendar->addObject(account, QStringLiteral("syncAccounts"));
    save();
    EXPECT_EQ(KRCalNote::noteWithDefaults()->project(), notebookB);

    auto guidBook = insert<KRProject>();
    save();
    // The account's server state names its default notebook by identifier, and the notebook is
    // found through the uid of its sync record. This choice wins over B, the first writable
    // notebook.
    account->addSyncInfoForObject(guidBook, 0)->setUid(QStringLiteral("GUID-1"));
    account->setServerState({{QStringLiteral("DefaultNotebookGUID"), QStringLiteral("GUID-1")}});
    save();
    EXPECT_EQ(KRCalNote::noteWithDefaults()->project(), guidBook);
}

TEST_F(ModelFixture, NoteColourAndEditability)
{
    auto calendar = insert<KRCalCalendar>();
    // The colours are set from the weakest source to the strongest, and each new one must win:
    // calendar green, project blue, tag red, the note's own yellow.
    calendar->setColor(QColor(Qt::green));
    auto project = insert<KRProject>();
    auto note = insert<KRCalNote>();
    note->setCalendar(calendar);
    note->setProject(project);
    EXPECT_EQ(note->color(), QColor(Qt::green));
    project->setItemColor(QColor(Qt::blue));
    EXPECT_EQ(note->color(), QColor(Qt::blue));
    auto tag = insert<KRTag>();
    tag->setColor(QColor(Qt::red));
    note->addObject(tag, QStringLiteral("tags"));
    EXPECT_EQ(note->color(), QColor(Qt::red));
    note->setItemColor(QColor(Qt::yellow));
    EXPECT_EQ(note->color(), QColor(Qt::yellow));

    EXPECT_TRUE(note->isEditable());
    calendar->setReadOnly(true);
    EXPECT_FALSE(note->isEditable());
    // Two separate questions: a read-only calendar stops editing but does not make the note itself
    // read-only, while a read-only project does.
    EXPECT_FALSE(note->isNoteReadOnly());
    project->setReadOnly(true);
    EXPECT_TRUE(note->isNoteReadOnly());
}

TEST_F(ModelFixture, NoteOrderingsAreStableAndReversible)
{
    auto make = [&](const char* title, platform::TimeValue pin) {
        auto n = insert<KRCalNote>();
        n->setTitle(QString::fromLatin1(title));
        n->setDateToPinOnCalendar(pin);
        return n;
    };
    // By pin date c (50) comes first. The notes a and b tie at 100 and fall back to their titles,
    // although b was made first; the note without a date goes last.
    std::vector<std::shared_ptr<KRCalNote>> notes{make("b", 100), make("a", 100), make("c", 50), make("none", platform::noDateTime)};
    krmodel::stableSortItems(notes, KRCompareNotesByPinDate);
    QStringList order;
    for (auto& n : notes)
        order << n->title();
    EXPECT_EQ(order, (QStringList{QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("none")}));
    // Descending reverses the whole order, ties included: b now precedes a, which a stable sort on
    // the date alone would not do, and the undated note moves to the front.
    krmodel::stableSortItems(notes, KRCompareNotesByPinDate, KRSortContextDescending);
    order.clear();
    for (auto& n : notes)
        order << n->title();
    EXPECT_EQ(order, (QStringList{QStringLiteral("none"), QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c")}));

    // This comparator takes plain value maps, so no notes are needed. The equal dates of 5.0 leave
    // the decision to the titles, and x before y gives -1, or 1 when descending.
    const QVariantMap x{{QStringLiteral("createdDate"), 5.0}, {QStringLiteral("title"), QStringLiteral("x")}};
    const QVariantMap y{{QStringLiteral("createdDate"), 5.0}, {QStringLiteral("title"), QStringLiteral("y")}};
    EXPECT_EQ(KRCompareNoteValuesByCreatedDate(x, y, nullptr), -1);
    EXPECT_EQ(KRCompareNoteValuesByCreatedDate(x, y, KRSortContextDescending), 1);
}
