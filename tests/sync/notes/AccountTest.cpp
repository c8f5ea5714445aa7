// The note service's account and session: one account per store, its notes calendar, the notes it
// takes over, its title, the resources folder (adoption, safe names, removal) and which note-store
// addresses the session accepts.
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalNote.h"
#include "model/KRModelSupport.h"
#include "model/KRSyncAccount.h"
#include "platform/keychain/Keychain.h"
#include "store/KRCalCalendarStore.h"
#include "sync/notes/KREvernoteAccountSetup.h"
#include "sync/notes/KREvernoteService.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// These tests drive the note service's account through the default store, and the session through
// its shared instance. Each account test starts from a store wiped of accounts, records and notes,
// with the documents folder redirected to a temporary one, so folders made for accounts stay
// inside it. Much of the account's work is a side effect: asking for the resources folder creates
// or adopts it, and saving a deletion removes it. The checks therefore follow the call or save
// that triggers them.
class AccountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = KRCalCalendarStore::defaultCalendarStore();
        ASSERT_NE(store, nullptr);
        wipe();
        KRSyncAccount::setCredentialKeyForTesting(QStringLiteral("A1B2C3D4-0000-1111-2222-333344445555"));
        ASSERT_TRUE(documents.isValid());
        krmodel::setDocumentsDirectoryOverride(documents.path());
    }
    void TearDown() override
    {
        // The wipe comes before the override is lifted, because saving an account's deletion also
        // removes its resources folder, and that must be looked up in the temporary documents
        // folder.
        wipe();
        krmodel::setDocumentsDirectoryOverride(QString());
    }
    // Deleting one object can take others of the same fetched list with it, so each is checked
    // before it is deleted. The single save at the end carries out the deletions for all the
    // entities.
    void wipe()
    {
        for (const char* entity : {"KRSyncAccount", "KRAbstractSyncInfo", "KRDeletedItem", "KRCalNote", "KRInternalCalendar"})
            for (auto& o : store->objectsForFetchRequest(store->KRModelStore::fetchRequestForAllObjectsOfType(QString::fromLatin1(entity), true)))
                if (!o->isDeleted())
                    store->deleteObject(o);
        ASSERT_FALSE(store->saveChanges().isError());
    }

    QTemporaryDir documents;
    KRCalCalendarStore* store = nullptr;
};

// Adding the account moves the plain note out of the built-in calendar into the account's own,
// while the voice note stays where it was. Both get a sync record. A second add returns null,
// since the store takes one account of this kind.
TEST_F(AccountTest, OnePerStoreTakingOverTheBuiltInNotes)
{
    auto builtIn = KRCalCalendar::KRBuiltInNotesCalendarUsingStore(store);
    ASSERT_TRUE(builtIn);
    auto plain = store->insertNewObjectOfType<KRCalNote>();
    plain->setTitle(QStringLiteral("plain"));
    plain->setCalendar(builtIn);
    auto voice = store->insertNewObjectOfType<KRCalNote>();
    voice->setTitle(QStringLiteral("voice"));
    voice->setIsVoiceNote(true);
    voice->setCalendar(builtIn);
    ASSERT_FALSE(store->saveChanges().isError());

    EXPECT_TRUE(KREvernoteAccountSetup::canAddAccountWithStore(store));
    auto account = KREvernoteAccountSetup::addAccountUsingStore(store);
    ASSERT_TRUE(account);
    EXPECT_FALSE(KREvernoteAccountSetup::canAddAccountWithStore(store));
    EXPECT_FALSE(KREvernoteAccountSetup::addAccountUsingStore(store));

    auto notes = account->defaultNotesCalendar();
    ASSERT_TRUE(notes);
    EXPECT_EQ(store->defaultNotesCalendar(), notes) << "the only sync-account notes calendar becomes the default";
    EXPECT_EQ(plain->calendar(), notes);
    EXPECT_EQ(voice->calendar(), builtIn);
    EXPECT_TRUE(store->syncInfoForItem(plain, account)->needsSync());
    EXPECT_TRUE(store->syncInfoForItem(voice, account)) << "voice notes are flagged all the same";
    EXPECT_EQ(account->supportedClassType(),
              (QStringList{QStringLiteral("KRCalNote"), QStringLiteral("KRCalAttachmentInfo"), QStringLiteral("KRTag"), QStringLiteral("KRProject")}));
}

TEST_F(AccountTest, TitleNeverShowsTheUserName)
{
    auto account = store->insertNewObjectOfType<KRSyncAccountEvernote>();
    account->setUsername(QStringLiteral("jane@example.com"));
    EXPECT_EQ(account->titleWithAccountName(), account->shortTitle());
    account->setTitle(QStringLiteral("Work"));
    EXPECT_EQ(account->titleWithAccountName(), account->shortTitle() + QStringLiteral(": Work"));
}

// Each case sets up the folders already on disk and a user name, then asks for the resources
// folder. An existing EN- folder wins over making a new one, and its name fills the user name only
// when that is empty and there is text after the dash.
TEST_F(AccountTest, ResourcesFolder)
{
    const QDir docs(documents.path());
    struct Case {
        const char* name;
        QString userName;
        QStringList existing; // folders already in the documents folder
        QString expectedFolder;
        QString expectedUserName;
    };
    // In the last case each dot and slash becomes an underscore: "../../" gives six, then x, one
    // more for the slash, and y. Only the folder name changes; the stored user name keeps its path
    // parts.
    const Case cases[] = {
        {"made from the user name", "ann", {}, "EN-ann", "ann"},
        {"adopted with an empty user name", "", {"EN-jane"}, "EN-jane", "jane"},
        {"bare EN- adopted, name unchanged", "", {"EN-"}, "EN-", ""},
        // A set user name is the user's: the folder is adopted, the name stays.
        {"adopted, set user name kept", "bob", {"EN-jane"}, "EN-jane", "bob"},
        {"a user name with path parts stays one folder", "../../x/y", {}, "EN-______x_y", "../../x/y"},
    };
    for (const Case& c : cases) {
        // Folders left by the case before would be adopted by the next account, so the documents
        // folder is emptied first.
        for (const QString& e : docs.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            QDir(docs.filePath(e)).removeRecursively();
        for (const QString& e : c.existing)
            ASSERT_TRUE(docs.mkdir(e));
        auto account = store->insertNewObjectOfType<KRSyncAccountEvernote>();
        account->setUsername(c.userName);
        // This call does the work: it makes or adopts the folder and may set the user name. The
        // two checks after it depend on it having run.
        EXPECT_EQ(account->resourcesDirectory(), QDir::cleanPath(docs.filePath(c.expectedFolder))) << c.name;
        EXPECT_TRUE(QFileInfo(docs.filePath(c.expectedFolder)).isDir()) << c.name;
        EXPECT_EQ(account->username(), c.expectedUserName) << c.name;
        store->deleteObject(account);
    }
    ASSERT_FALSE(store->saveChanges().isError());
}

TEST_F(AccountTest, DeletingTheAccountRemovesItsFolderButNotALinkedOne)
{
    const QDir docs(documents.path());
    auto account = store->insertNewObjectOfType<KRSyncAccountEvernote>();
    account->setUsername(QStringLiteral("ann"));
    const QString folder = account->resourcesDirectory();
    QFile file(QDir(folder).filePath(QStringLiteral("0a1b2c3d4e5f60718293a4b5c6d7e8f9.png")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_FALSE(store->saveChanges().isError());
    // The folder is expected to be gone only after the deletion has been saved, so the save on the
    // next line has to come before the check.
    store->deleteObject(account);
    ASSERT_FALSE(store->saveChanges().isError());
    EXPECT_FALSE(QFileInfo::exists(folder));

    // A folder that is a link to elsewhere: the link goes, its target stays whole.
    QTemporaryDir elsewhere;
    QFile kept(QDir(elsewhere.path()).filePath(QStringLiteral("keep.txt")));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    ASSERT_TRUE(QFile::link(elsewhere.path(), docs.filePath(QStringLiteral("EN-linked"))));
    auto linked = store->insertNewObjectOfType<KRSyncAccountEvernote>();
    linked->setUsername(QStringLiteral("linked"));
    ASSERT_FALSE(store->saveChanges().isError());
    store->deleteObject(linked);
    ASSERT_FALSE(store->saveChanges().isError());
    // isSymLink looks at the link itself, whereas an existence check would follow it to the
    // target. The kept file then shows that the removal did not go through the link.
    EXPECT_FALSE(QFileInfo(docs.filePath(QStringLiteral("EN-linked"))).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(kept.fileName()));
}

TEST(NoteSession, NoteStoreAddresses)
{
    auto& service = KREvernoteService::sharedInstance();
    struct Case {
        const char* url;
        bool accepted;
    };
    // An address needs https and one of the service's own hosts, matched whole, so a name that
    // merely begins with evernote.com is refused, as is one carrying a user and password. Plain
    // http is accepted only for the loopback address, which the fake service needs.
    const Case cases[] = {
        {"https://www.evernote.com/shard/s1/notestore", true},
        {"https://sandbox.evernote.com/shard/s1/notestore", true},
        {"http://www.evernote.com/shard/s1/notestore", false},
        {"https://evernote.com.attacker.example/shard", false},
        {"https://attacker.example/shard", false},
        {"https://user:pw@www.evernote.com/shard", false},
        {"http://127.0.0.1:8080/shard", true},
        {"ftp://127.0.0.1/shard", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(service.isAcceptableNoteStoreUrl(QUrl(QString::fromLatin1(c.url))), c.accepted) << c.url;

    QTemporaryDir keys;
    // The shared keychain is replaced by a file in a temporary folder before the session is reset,
    // so the session neither reads nor changes the user's real sign-in.
    platform::keychain::setShared(std::make_shared<platform::keychain::FileKeychain>(QDir(keys.path()).filePath(QStringLiteral("k.json"))));
    service.resetForTesting();
    // A refused address refuses the token with it: nothing is half stored, and the session stays
    // signed out.
    EXPECT_FALSE(service.setCredentials({QStringLiteral("S=s1:U=1:token"), QUrl(QStringLiteral("https://attacker.example/x"))}));
    EXPECT_FALSE(service.isAuthenticated());
    ASSERT_TRUE(service.setCredentials({QStringLiteral("S=s1:U=1:token"), QUrl(QStringLiteral("http://127.0.0.1:1/x"))}));
    // A new process reads the sign-in back from the keychain.
    service.resetForTesting();
    EXPECT_TRUE(service.isAuthenticated());
    // The reset after signing out drops what the session holds in memory, so the last check shows
    // that the keychain entry is gone too.
    service.signOut();
    service.resetForTesting();
    EXPECT_FALSE(service.isAuthenticated());
    platform::keychain::setShared(nullptr);
}
