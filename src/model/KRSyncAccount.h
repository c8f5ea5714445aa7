#pragma once
// Sync accounts: the least form the data model needs until the sync engine fills it in: the
// stored fields and relationships of every kind, the classes each kind syncs, and the record
// operations (find or make a record, add and remove records of items and their children).
#include "model/KRCalStoreObject.h"
#include "objectstore/FetchRequest.h"

#include "platform/time/TimeValue.h"

#include <QVariantMap>

#include <functional>
#include <optional>

class KRAbstractSyncInfo;
class KRCalCalendar;
class KRProject;

// Posted on the main thread (no object, no user info) when a save inserted or deleted an account.
extern const QString KRSyncAccountSavedOrDeletedNotification;

// Values of the needs-sync argument of the record operations.
enum KRNeedsSync : unsigned { KRNeedsSyncClear = 0, KRNeedsSyncSet = 1, KRNeedsSyncKeep = 2 };

// One account with one sync service. Credentials are stored only encrypted (AES-256 text keyed by
// the per-installation identifier); username()/password() decrypt on every read.
//
// Thread rules: an account belongs to its context and is touched only on that context's thread.
// The record operations work in the store of the account's own context; only saveProjectsToSync
// and saveContextsToSync save, besides the intermediate saves of the process-wide batch counter.
class KRSyncAccount : public KRCalStoreObject {
public:
    // ---- Stored settings ----
    QString title() const { return stringForKey(QStringLiteral("title")); }
    void setTitle(const QString& t) { setValue(t, QStringLiteral("title")); }
    bool enabled() const { return boolForKey(QStringLiteral("enabled")); }
    void setEnabled(bool b) { setValue(b, QStringLiteral("enabled")); }
    bool automaticSyncEnabled() const { return boolForKey(QStringLiteral("automaticSyncEnabled")); }
    void setAutomaticSyncEnabled(bool b) { setValue(b, QStringLiteral("automaticSyncEnabled")); }
    bool firstTimeSync() const { return boolForKey(QStringLiteral("firstTimeSync")); }
    void setFirstTimeSync(bool b) { setValue(b, QStringLiteral("firstTimeSync")); }
    // Null (0 with hasLastFullSyncDate false) when never synced.
    platform::TimeValue lastFullSyncDate() const { return dateForKey(QStringLiteral("lastFullSyncDate")); }
    bool hasLastFullSyncDate() const { return !valueForKey(QStringLiteral("lastFullSyncDate")).isNull(); }
    void setLastFullSyncDate(platform::TimeValue t) { setDate(t, QStringLiteral("lastFullSyncDate")); }
    QString lastSyncUserName() const { return stringForKey(QStringLiteral("lastSyncUserName")); }
    void setLastSyncUserName(const QString& n) { setValue(n, QStringLiteral("lastSyncUserName")); }
    QVariantMap serverState() const { return valueForKey(QStringLiteral("serverState")).toMap(); }
    void setServerState(const QVariantMap& s) { setValue(s, QStringLiteral("serverState")); }
    QVariantMap serverDateStates() const { return valueForKey(QStringLiteral("serverDateStates")).toMap(); }
    QVariantMap clientDateStates() const { return valueForKey(QStringLiteral("clientDateStates")).toMap(); }
    void setServerDateStates(const QVariantMap& s) { setValue(s, QStringLiteral("serverDateStates")); }
    void setClientDateStates(const QVariantMap& s) { setValue(s, QStringLiteral("clientDateStates")); }
    quint32 forceNextSyncType() const { return quint32(integerForKey(QStringLiteral("forceNextSyncTypeInteger"))); }
    void setForceNextSyncType(quint32 t) { setValue(qint64(t), QStringLiteral("forceNextSyncTypeInteger")); }

    // ---- Credentials ----
    // Decrypted on every read; a value that does not decrypt logs one error line (the account's
    // safe description only) and reads as empty. Null stores null.
    QString username() const { return decrypted(QStringLiteral("usernameEncrypted")); }
    void setUsername(const QString& u) { setEncrypted(u, QStringLiteral("usernameEncrypted")); }
    QString password() const { return decrypted(QStringLiteral("passwordEncrypted")); }
    void setPassword(const QString& p) { setEncrypted(p, QStringLiteral("passwordEncrypted")); }
    // The key text of the credentials; the per-installation identifier unless a test replaced it.
    static QString credentialKey();
    static void setCredentialKeyForTesting(const QString& key);

    // ---- Presentation ----
    virtual QString serviceTitle() const { return QStringLiteral("UNKNOWN ACCOUNT TYPE"); }
    virtual QString shortTitle() const { return QStringLiteral("UNKNOWN ACCOUNT TYPE"); }
    virtual QString htmlDescription() const { return {}; }
    // The name of the application image that stands for the service; empty for none.
    virtual QString serviceImageName() const { return {}; }
    // title, else the service's title.
    QString titleOrType() const;
    // "<short title>: <title>", else the user name cut to 20 characters and "…", else
    // "<account not yet setup>".
    virtual QString titleWithAccountName() const;
    // What logs may show of an account: object URI, kind, title, flags and dates; never the
    // credentials, tokens or mail addresses.
    QString safeDescription() const;
    // Both credentials set; token-based kinds override.
    virtual bool isAuthenticated() const { return !username().isEmpty() && !password().isEmpty(); }
    bool shouldSyncInBackgroundFetch() const { return true; }

    // ---- Relationships ----
    std::vector<std::shared_ptr<KRCalCalendar>> calendarsToSync() const;
    std::vector<std::shared_ptr<KRProject>> projects() const;
    objectstore::ObjectList contexts() const { return objectsForKey(QStringLiteral("contexts")); }
    std::vector<std::shared_ptr<KRAbstractSyncInfo>> syncInfo() const;
    std::shared_ptr<KRCalCalendar> defaultTaskCalendar() const;
    void setDefaultTaskCalendar(const std::shared_ptr<KRCalCalendar>& c);
    std::shared_ptr<KRCalCalendar> defaultNotesCalendar() const;
    void setDefaultNotesCalendar(const std::shared_ptr<KRCalCalendar>& c);
    // The project of the Google Tasks and note-service kinds; null elsewhere.
    virtual std::shared_ptr<KRProject> defaultFolder() const { return nullptr; }

    // ---- What the kind syncs ----
    // Names of the entity classes the kind syncs; empty for the base kind.
    virtual QStringList supportedClassType() const { return {}; }
    bool supportsClass(const QString& className) const { return supportedClassType().contains(className); }
    virtual bool supportsNilProject() const { return false; }
    // Toodledo's note switch; nullopt for kinds without one.
    virtual std::optional<bool> syncNotes() const { return std::nullopt; }
    virtual bool canAddCalendar(const KRCalCalendar* calendar) const;
    virtual void validateDefaultTaskCalendar();
    virtual void validateDefaultNotesCalendar();
    virtual bool _generateDeletedItemOnRemovalOfCalendarFromSync() const { return true; }
    // Kinds that need no container identifier in their tombstones.
    virtual bool storageUIDRequired() const { return true; }

    // ---- Choices of the account pane (rows: "objectID", "selected", "uid", "title") ----
    using CalendarChoiceBlock = std::function<void(KRModelStore* store, const std::vector<std::shared_ptr<KRCalCalendar>>& calendars,
                                                   const QStringList& unselectedUIDs)>;
    void _generateCalendarsToSyncWithCalendars(const QVariantList& rows, const CalendarChoiceBlock& block);
    virtual void saveCalendarsToSync(const QVariantList& rows) { _generateCalendarsToSyncWithCalendars(rows, {}); }
    void saveProjectsToSync(const QVariantList& rows);
    void saveContextsToSync(const QVariantList& rows);

    // ---- Sync records ----
    // The object's record for this account, found or made (a new one: needsSync YES, lastModified
    // now); then the account, source object and class name, and the needs-sync value applied.
    // Null for null or a kind that carries no records.
    virtual std::shared_ptr<KRAbstractSyncInfo> addSyncInfoForObject(const KRObjectPtr& object, unsigned needsSync);
    // Records for every object; the store is saved after every 501st object since the batch
    // counter was last reset.
    std::vector<std::shared_ptr<KRAbstractSyncInfo>> addSyncInfoForObjects(const objectstore::ObjectList& objects, unsigned needsSync,
                                                                            bool resettingCounter);
    void addSyncInfoForCalendarItemsAndTheirChildren(const objectstore::ObjectList& items, unsigned needsSync, bool resettingCounter);
    // New items of the save hooks: value 2 and a counter reset.
    void addSyncInfoForCalendarItemsAndTheirChildren(const objectstore::ObjectList& items)
    {
        addSyncInfoForCalendarItemsAndTheirChildren(items, KRNeedsSyncKeep, true);
    }
    void addSyncInfoForCalendarsAndTheirChildren(const objectstore::ObjectList& calendars, bool resettingCounter);
    void addSyncInfoForProjectsAndTheirChildren(const objectstore::ObjectList& projects, unsigned needsSync, bool resettingCounter);
    // Deletes this account's records of the objects; with createDeleteItems a tombstone for every
    // record that has a uid.
    void removeSyncInfoForObjects(const objectstore::ObjectList& objects, bool createDeleteItems);
    void removeSyncInfoForCalendarItemsAndTheirChildren(const objectstore::ObjectList& items, bool createDeleteItems);
    void removeSyncInfoForCalendarsAndTheirChildren(const objectstore::ObjectList& calendars, bool createDeleteItems);
    void removeSyncInfoForProjectsAndTheirChildren(const objectstore::ObjectList& projects, bool createDeleteItems);
    void flagTasksForResyncWithRelateObjects(const objectstore::ObjectList& objects);

    // The container identifier of a tombstone for the record's object: "-/-" for kinds that need
    // none; empty when an item's container has no identifier for this account.
    virtual QString storageUIDFor(const KRAbstractSyncInfo& record) const;
    // Extra text of a tombstone for the service; null for none.
    virtual QString objectInfoFor(const KRAbstractSyncInfo& record) const { (void)record; return {}; }

    // The process-wide count of objects handled since the last reset, and the number of
    // intermediate saves it caused (for tests and benchmarks).
    static int batchCounter();
    static int intermediateSaveCount();
    static constexpr int kBatchSaveThreshold = 500;

    // Save hook: a changed user name marks a first sync; an insert or delete is announced.
    void willSave() override;

    static void defineEntities(objectstore::ModelBuilder& b);

    // prefix + the user name as one folder name: no separators, parent steps or control characters.
    static QString safeFolderName(const QString& prefix, const QString& userName);
    // documents/name, or empty (logged) when that would lie outside the documents folder.
    static QString pathInDocumentsFolder(const QString& name, const char* who);

protected:
    // Whether the kind keeps a record of the object at all (single and batch paths alike).
    virtual bool wantsSyncInfoForObject(const KRObjectPtr& object) const
    {
        (void)object;
        return true;
    }
    // The stored value of the key differs from the last saved one (or is set on a new account).
    bool storedValueChanged(const QString& key) const;
    // Called for every record found or made for an object (single and batch paths alike), after
    // the base has applied the account, source and needs-sync value.
    virtual void didMakeSyncInfo(KRAbstractSyncInfo& record, const KRObjectPtr& object) { (void)record; (void)object; }
    // Whether wantsSyncInfoForObject and a new record (didMakeSyncInfo) depend only on the class of
    // `probe` (an unread object), so that a large attach asks once per entity and writes the records
    // of its objects as plain rows; kinds that look at the object itself answer NO for its class.
    virtual bool makesPlainRecordsFor(const KRObjectPtr& probe) const
    {
        (void)probe;
        return true;
    }
    // The uid of a new plain record as its UTF-8 text (stored as the same text); null for none.
    virtual QByteArray plainRecordUID() const { return {}; }
    // The item's children that carry records of their own, in the order records are made.
    static objectstore::ObjectList childrenOf(const KRObjectPtr& item);
    bool isThisAccount(const objectstore::ManagedObject* other) const;

private:
    struct RecordIndex;
    struct PlainRecords;
    bool userNameChanged() const;
    // Records for the stored items a fetch names and their children: new ones as plain rows where
    // the kind allows (makesPlainRecordsFor), the items and children read as IDs, not as objects.
    void addSyncInfoForStoredItemsAndTheirChildren(const objectstore::FetchRequest& items, unsigned needsSync);
    // The IDs of the stored items' children that carry this account's records (childrenOf, kinds
    // the account syncs), as stored: one read of keys per relationship, no objects.
    std::vector<objectstore::ObjectID> childIDsOfStoredItems(const std::vector<objectstore::ObjectID>& items) const;
    // addSyncInfoForObject, finding an existing record in `index` when given.
    std::shared_ptr<KRAbstractSyncInfo> makeSyncInfoForObject(const KRObjectPtr& object, unsigned needsSync, RecordIndex* index);
    // The children of every item (childrenOf), read with one fetch per relationship and chunk.
    static objectstore::ObjectList childrenOfItems(const objectstore::ObjectList& items);
    QString decrypted(const QString& key) const;
    void setEncrypted(const QString& value, const QString& key);
};

// The cloud service's account: well-known uids for the built-in calendars and the Inbox, its
// resources folder for attachment files, and the marks of local preference edits.
class KRSyncAccountCloud final : public KRSyncAccount {
public:
    // Key of serverState: preference key -> time value of its last local edit.
    static const QString kUpdatedPreferenceKeys;
    // Put into a new record's modified values when the object carries its own uid.
    static const QString kObjectIsOverwritable;

    // "CS-<user name>" in the documents folder, made when missing (a failure is logged, the path
    // still returned). The user name is made one safe folder name; a path that would leave the
    // documents folder gives an empty text.
    QString resourcesDirectory() const;
    static QString resourcesFolderName(const QString& userName) { return safeFolderName(QStringLiteral("CS-"), userName); }
    // Records the current time for the key in serverState's "updatedPreferenceKeys"; no save.
    static void markUpdatedPreferenceKey(const QString& key, KRSyncAccount& account);
    static QStringList syncableUserPreferenceKeys();

    QStringList supportedClassType() const override;
    bool supportsNilProject() const override { return true; }
    QString serviceTitle() const override;
    QString shortTitle() const override { return QStringLiteral("Corvane Sync"); }
    QString htmlDescription() const override;
    QString serviceImageName() const override { return QStringLiteral("cloud-sync"); }
    bool storageUIDRequired() const override { return false; }
    QString objectInfoFor(const KRAbstractSyncInfo& record) const override;

protected:
    void didMakeSyncInfo(KRAbstractSyncInfo& record, const KRObjectPtr& object) override;
    // Not for the objects didMakeSyncInfo or setAccount give their own uid.
    bool makesPlainRecordsFor(const KRObjectPtr& probe) const override;
    QByteArray plainRecordUID() const override;

private:
    mutable QString m_resourcesDirectory; // computed on first use
};

// Both Google kinds answer isAuthenticated with this test of the account's keychain item, which
// the Google engine installs at start-up (the model does not reach the keychain); none: NO.
using KRGoogleTokenTest = std::function<bool(const KRSyncAccount& account)>;
void KRSetGoogleTokenTest(KRGoogleTokenTest test);
bool KRGoogleAccountHasToken(const KRSyncAccount& account);

class KRSyncAccountGoogleCalendar final : public KRSyncAccount {
public:
    // How the item's alarms travel as Google reminders (the account's alarmType).
    enum AlarmType : qint64 { AlarmNone = 0, AlarmWebAlert = 1, AlarmEmail = 2, AlarmTextMessage = 3, AlarmCalendarDefault = 4 };

    QStringList excludedCalendars() const { return valueForKey(QStringLiteral("excludedCalendars")).toStringList(); }
    void setExcludedCalendars(const QStringList& ids) { setValue(ids, QStringLiteral("excludedCalendars")); }
    // The last calendar list: {"title", "uid", "accessLevel"} per Google calendar.
    QVariantList serverCalendars() const { return valueForKey(QStringLiteral("serverCalendars")).toList(); }
    void setServerCalendars(const QVariantList& rows) { setValue(rows, QStringLiteral("serverCalendars")); }
    qint64 alarmType() const { return integerForKey(QStringLiteral("alarmType")); }
    void setAlarmType(qint64 t) { setValue(t, QStringLiteral("alarmType")); }
    bool ignoreTentativeEventStatus() const { return boolForKey(QStringLiteral("ignoreTentativeEventStatus")); }
    void setIgnoreTentativeEventStatus(bool b) { setValue(b, QStringLiteral("ignoreTentativeEventStatus")); }

    // The alarm type values and their localized names, in the same order.
    static const QList<qint64>& alarmTypes();
    static const QStringList& alarmTypeNames();

    // Appends the id (again when present).
    void excludeCalendarFromSync(const QString& googleCalendarID);
    // Removes the ids from both date-state dictionaries; a dictionary never set stays unset.
    void removeDateStatesForCalendars(const QStringList& googleCalendarIDs);
    // A read-only calendar of a Google account whose id lies in Google's group, holiday or import
    // domain (or a subscription) is a feed on Google's side.
    static bool isSubscribedCalendar(const KRCalCalendar& calendar);

    QStringList supportedClassType() const override;
    QString serviceTitle() const override;
    QString shortTitle() const override { return QStringLiteral("GCal"); }
    QString htmlDescription() const override;
    bool isAuthenticated() const override { return KRGoogleAccountHasToken(*this); }
    void validateDefaultTaskCalendar() override { setDefaultTaskCalendar(nullptr); }
    void validateDefaultNotesCalendar() override { setDefaultNotesCalendar(nullptr); }
    bool _generateDeletedItemOnRemovalOfCalendarFromSync() const override { return false; }
    // Unselected calendars become exactly the excluded list and lose their date states, so a
    // calendar chosen again is fetched from the start.
    void saveCalendarsToSync(const QVariantList& rows) override;
    // JSON: an event's last seen "etag" and "deletedAt" (seconds); an exception's
    // "originalOccurrenceDate" and "rootEventUID".
    QString objectInfoFor(const KRAbstractSyncInfo& record) const override;
};

class KRSyncAccountGoogleTask final : public KRSyncAccount {
public:
    bool sequentialProjects() const { return boolForKey(QStringLiteral("sequentialProjects")); }
    void setSequentialProjects(bool b) { setValue(b, QStringLiteral("sequentialProjects")); }
    // Records now under each sent project's list id in clientDateStates; the engine leaves those
    // lists alone. Projects never sent are not recorded.
    void excludeProjects(const std::vector<std::shared_ptr<KRProject>>& projects);

    QStringList supportedClassType() const override;
    std::shared_ptr<KRProject> defaultFolder() const override;
    void setDefaultFolder(const std::shared_ptr<KRProject>& project);
    QString serviceTitle() const override;
    QString shortTitle() const override { return QStringLiteral("GTask"); }
    QString htmlDescription() const override;
    bool isAuthenticated() const override { return KRGoogleAccountHasToken(*this); }
    bool canAddCalendar(const KRCalCalendar* calendar) const override;
    void validateDefaultNotesCalendar() override { setDefaultNotesCalendar(nullptr); }
    QString storageUIDFor(const KRAbstractSyncInfo& record) const override;
};

// Toodledo: tasks, notes, folders (projects) and contexts, in the account's own built-in task and
// notes calendars. The sign-in tokens live in the keychain item named by the account's object URI,
// never in the record; the sync engine installs the test that reads them.
class KRSyncAccountToodledo final : public KRSyncAccount {
public:
    // Whether the account's keychain item holds usable tokens; installed by the sync engine.
    using AuthenticationTest = std::function<bool(const KRSyncAccountToodledo& account)>;
    static void setAuthenticationTest(AuthenticationTest test);

    QStringList supportedClassType() const override;
    bool supportsNilProject() const override { return true; }
    QString serviceTitle() const override;
    QString shortTitle() const override { return serviceTitle(); }
    QString htmlDescription() const override;
    std::optional<bool> syncNotes() const override;
    bool syncAlarms() const { return boolForKey(QStringLiteral("syncAlarms")); }
    bool storageUIDRequired() const override { return false; }
    bool isAuthenticated() const override;
    // Built-in calendars only: one task calendar, and a notes calendar while notes sync.
    bool canAddCalendar(const KRCalCalendar* calendar) const override;
    // Takes the built-in notes calendars out of the sync and repairs the default notes calendar.
    void removeAllNotesCalendars();
    // A changed password drops the service's old session entries from serverState.
    void willSave() override;

protected:
    // No note records while the note switch is off.
    bool wantsSyncInfoForObject(const KRObjectPtr& object) const override;
};

// The note service's account: the user's choices for the sync and the folder of the notes'
// resource files. Sign-in state belongs to the service's shared session (sync/notes), which
// installs the probe isAuthenticated() asks.
class KRSyncAccountEvernote final : public KRSyncAccount {
public:
    QStringList supportedClassType() const override;
    std::shared_ptr<KRProject> defaultFolder() const override;
    QString serviceTitle() const override;
    QString shortTitle() const override { return serviceTitle(); }
    QString htmlDescription() const override;
    // "<short title>: <title>", else the short title alone (never the user name).
    QString titleWithAccountName() const override;
    bool isAuthenticated() const override;
    // A note's container is its notebook: its project's GUID, else the service's default notebook.
    QString storageUIDFor(const KRAbstractSyncInfo& record) const override;
    static void setAuthenticationProbe(std::function<bool()> probe);

    bool shouldSyncImages() const { return boolForKey(QStringLiteral("syncImagesBool")); }
    bool shouldUseEvernoteEditor() const { return boolForKey(QStringLiteral("useEvernoteEditorBool")); }
    bool syncTags() const { return boolForKey(QStringLiteral("syncTags")); }
    void setSyncTags(bool b) { setValue(b, QStringLiteral("syncTags")); }
    // GUIDs of the notebooks to sync; empty means all.
    QStringList notebooksToSync() const { return valueForKey(QStringLiteral("notebooksToSync")).toStringList(); }
    void setNotebooksToSync(const QStringList& guids) { setValue(guids, QStringLiteral("notebooksToSync")); }

    // "EN-<user name>" in the documents folder, made when missing. When nothing is there yet, an
    // existing "EN-" folder is adopted (its name gives the user name only when the account has
    // none). The name is one safe folder name; empty when it would leave the documents folder.
    QString resourcesDirectory() const;
    // Removes the resources folder (never what a symbolic link points at).
    void prepareForDeletion() override;

private:
    mutable QString m_resourcesDirectory; // computed on first use
};

// A kind this program never creates; stores may still hold one.
class KRSyncAccountCalDAViCloud final : public KRSyncAccount {};
