#include "model/KRAbstractSyncInfo.h"

#include "model/KRDerivedColumns.h"

#include "model/KRModelStore.h"
#include "model/KRSyncAccount.h"
#include "objectstore/EntityHints.h"

#include "platform/time/Clock.h"
#include "platform/time/TimeValue.h"

#include <QHash>
#include <QRandomGenerator>
#include <QUuid>
#include <QtDebug>

#include <array>
#include <random>

using namespace objectstore;

std::shared_ptr<KRSyncAccount> KRAbstractSyncInfo::account() const
{
    return objectForKey<KRSyncAccount>(QStringLiteral("account"));
}

void KRAbstractSyncInfo::setAccount(const std::shared_ptr<KRSyncAccount>& account)
{
    setObject(account, QStringLiteral("account"));
    if (!std::dynamic_pointer_cast<KRSyncAccountCloud>(account) || !uid().isEmpty())
        return;
    QString ownUid;
    if (auto* universal = dynamic_cast<const KRUniversallySyncableObjectProtocol*>(sourceObject().get()))
        ownUid = universal->uid();
    setUid(ownUid.isEmpty() ? generateRecordUid() : ownUid);
}

void KRAbstractSyncInfo::markNeedsSync() { krmodel::markRecord(*this, krmodel::RecordMark::Changed, platform::currentTime()); }

void KRAbstractSyncInfo::addModifiedValue(const QVariant& value, const QString& key)
{
    QVariantMap values = modifiedValues();
    if (!valueForKey(QStringLiteral("modifiedValues")).isValid())
        setValue(values, QStringLiteral("modifiedValues"));
    if (key.isEmpty())
        return;
    if (value.isValid() && !value.isNull())
        values.insert(key, value);
    else
        values.remove(key);
    setValue(values, QStringLiteral("modifiedValues"));
}

void KRAbstractSyncInfo::setXProperty(const QVariant& value, const QString& key)
{
    if (key.isEmpty())
        return;
    QVariantMap values = xProperties();
    if (value.isValid() && !value.isNull())
        values.insert(key, value);
    else
        values.remove(key);
    setValue(values, QStringLiteral("xProperties"));
}

QString KRAbstractSyncInfo::deviceType()
{
    // The application state's device model is always "Mac" on this program's platforms.
    static const QString type = QStringLiteral("Mac").remove(QLatin1Char(' '));
    return type;
}

QString KRAbstractSyncInfo::generateUuidString()
{
    // Built from the ASCII form: upper-casing a QString goes through the full Unicode tables.
    return deviceType() + QLatin1Char('_') + QString::fromLatin1(QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper());
}

namespace {

// The text of a record uid after its prefix: a UUID's 36 characters.
constexpr qsizetype kRecordUidSize = 36;

// The next record uid's 16 bytes.
void nextRecordUid(quint8 (&bytes)[16])
{
    // Version 7: milliseconds since 1970, a 12-bit counter, then 62 random bits. Uids made one
    // after another on a thread sort in that order (the counter orders those of one millisecond
    // and, when it runs out, borrows the next millisecond), so the record table's uid index takes
    // a large attach's records at its end: SQLite appends there without searching the index for
    // each. The random bits come from a per-thread generator seeded from the global one: a
    // record uid needs to be unique, not secret; the system generator costs a call into the
    // kernel each, and the global one a lock.
    constexpr quint64 kCounterMask = 0x0FFF;
    thread_local quint64 lastMs = 0;
    thread_local quint64 counter = 0;
    thread_local std::mt19937_64 generator(QRandomGenerator::global()->generate64());
    const quint64 random[2] = {generator(), generator()};
    quint64 ms = quint64(platform::toUDate(platform::Clock::now()));
    if (ms > lastMs) {
        // A new millisecond: the counter starts low at a random place, leaving room to count.
        counter = random[0] & (kCounterMask >> 1);
    } else if (++counter > kCounterMask) {
        ms = lastMs + 1;
        counter = 0;
    } else {
        ms = lastMs; // the same millisecond, or a clock set back: keep counting from the last
    }
    lastMs = ms;
    for (int i = 0; i < 6; ++i)
        bytes[i] = quint8(ms >> (40 - 8 * i));
    bytes[6] = quint8(counter >> 8);
    bytes[7] = quint8(counter);
    for (int i = 0; i < 8; ++i)
        bytes[8 + i] = quint8(random[1] >> (8 * i));
    bytes[6] = quint8((bytes[6] & 0x0F) | 0x70); // version 7
    bytes[8] = quint8((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
}

// Writes the next record uid's text after the prefix at `at`, as QChar or as its UTF-8 (ASCII).
template <typename Char> void writeRecordUid(Char* at)
{
    quint8 bytes[16];
    nextRecordUid(bytes);
    // A byte's two digits from one look-up; the dashes between fixed runs of bytes.
    static constexpr auto kDigits = [] {
        constexpr char kHex[] = "0123456789ABCDEF";
        std::array<std::array<char, 2>, 256> digits{};
        for (size_t i = 0; i < digits.size(); ++i)
            digits[i] = {kHex[i >> 4], kHex[i & 0x0F]};
        return digits;
    }();
    auto run = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            *at++ = Char(kDigits[bytes[i]][0]);
            *at++ = Char(kDigits[bytes[i]][1]);
        }
    };
    run(0, 4);
    *at++ = Char('-');
    run(4, 6);
    *at++ = Char('-');
    run(6, 8);
    *at++ = Char('-');
    run(8, 10);
    *at++ = Char('-');
    run(10, 16);
}

} // namespace

QString KRAbstractSyncInfo::generateRecordUid()
{
    static const QString prefix = deviceType() + QLatin1Char('_');
    QString out(prefix.size() + kRecordUidSize, Qt::Uninitialized);
    writeRecordUid(std::copy(prefix.cbegin(), prefix.cend(), out.begin()));
    return out;
}

QByteArray KRAbstractSyncInfo::generateRecordUidUtf8()
{
    // The text is ASCII: its UTF-8 form is written directly, with no QString to convert.
    static const QByteArray prefix = (deviceType() + QLatin1Char('_')).toUtf8();
    QByteArray out(prefix.size() + kRecordUidSize, Qt::Uninitialized);
    writeRecordUid(std::copy(prefix.cbegin(), prefix.cend(), out.begin()));
    return out;
}

QString KRAbstractSyncInfo::syncInfoClassForObject(const ManagedObject* object)
{
    return object ? syncInfoClassForEntity(object->entity()) : QString();
}

QString KRAbstractSyncInfo::syncInfoClassForEntity(const EntityDescription& entity)
{
    static const std::pair<const char*, const char*> table[] = {
        {"KRCalEvent", "KRCalEventSyncInfo"},
        {"KRCalTask", "KRCalTaskSyncInfo"},
        {"KRCalNote", "KRCalNoteSyncInfo"},
        {"KRCalCalendar", "KRCalendarSyncInfo"},
        {"KRContext", "KRContextSyncInfo"},
        {"KRBeacon", "KRBeaconSyncInfo"},
        {"KRTag", "KRTagSyncInfo"},
        {"KRSmartGroup", "KRSmartGroupSyncInfo"},
        {"KRCalAlarm", "KRAlarmSyncInfo"},
        {"KRCalAttendee", "KRAttendeeSyncInfo"},
        {"KRLocation", "KRLocationSyncInfo"},
        {"KRCalAttachmentInfo", "KRCalAttachmentSyncInfo"},
    };
    // Per thread, by entity name: a batch of thousands asks for the same few.
    thread_local QHash<QString, QString> known;
    if (const auto it = known.constFind(entity.name()); it != known.constEnd())
        return *it;
    QString found;
    const ManagedObjectModel* model = entity.model();
    for (const auto& [source, record] : table) {
        const EntityDescription* kind = model ? model->entity(QString::fromLatin1(source)) : nullptr;
        if (kind && entity.isKindOfEntity(kind)) {
            found = QString::fromLatin1(record);
            break;
        }
    }
    known.insert(entity.name(), found);
    return found;
}

void KRAbstractSyncInfo::defineEntities(ModelBuilder& b)
{
    // Abstract: never inserted, but fetched by class like the others.
    ClassRegistry::registerClass<KRAbstractSyncInfo>(QStringLiteral("KRAbstractSyncInfo"));
    b.entity(QStringLiteral("KRAbstractSyncInfo"))
        .abstract()
        // Records are always asked for by account, uid or source, never all of one kind: an
        // index on the kind would only cost every record written.
        .userInfo({{objectstore::entityhints::kNoEntityIndex, true}})
        .attribute(QStringLiteral("uid"), AttributeType::String)
        .attribute(krmodel::recordFlagColumn(), AttributeType::Boolean, krmodel::withDefault(false))
        .attribute(QStringLiteral("pendingSync"), AttributeType::Boolean, krmodel::withDefault(false))
        .attribute(krmodel::recordStampColumn(), AttributeType::Date)
        .attribute(QStringLiteral("objectType"), AttributeType::String)
        .attribute(QStringLiteral("modifiedValues"), AttributeType::Transformable)
        .attribute(QStringLiteral("syncToken"), AttributeType::String)
        .attribute(QStringLiteral("xProperties"), AttributeType::Transformable)
        // The account owns its records: deleting it deletes them; a record leaving only clears
        // its side.
        .toOne(QStringLiteral("account"), QStringLiteral("KRSyncAccount"), QStringLiteral("syncInfo"), DeleteRule::Nullify)
        // Every engine finds records by uid within an account; the account's own index would
        // walk all of its records for each.
        .index({QStringLiteral("uid"), QStringLiteral("account")})
        // Each send batch asks for an account's changed records of some kinds: few among many.
        // The account first, so this index also serves the account's record list and the
        // account's own index is not kept (one index less for every record written). The kind is
        // left to a filter over the account's changed records: as a key it made every entry
        // longer and every comparison read the text, for each record written.
        .index({QStringLiteral("account"), QStringLiteral("needsSync")});

    // Each record class points back at the object it belongs to; the object deletes its records
    // with itself (cascade on its side), the record's side only nullifies.
    auto record = [&b](const QString& name, const QString& source) -> EntityBuilder& {
        return b.entity(name, QStringLiteral("KRAbstractSyncInfo"))
            .toOne(QStringLiteral("sourceObject"), source, QStringLiteral("syncInfo"), DeleteRule::Nullify);
    };
    record(QStringLiteral("KRCalEventSyncInfo"), QStringLiteral("KRCalEvent")).factory<KRCalEventSyncInfo>();
    record(QStringLiteral("KRCalTaskSyncInfo"), QStringLiteral("KRCalTask")).factory<KRCalTaskSyncInfo>();
    record(QStringLiteral("KRCalNoteSyncInfo"), QStringLiteral("KRCalNote")).factory<KRCalNoteSyncInfo>();
    record(QStringLiteral("KRCalendarSyncInfo"), QStringLiteral("KRCalCalendar")).factory<KRCalendarSyncInfo>();
    record(QStringLiteral("KRContextSyncInfo"), QStringLiteral("KRContext")).factory<KRContextSyncInfo>();
    record(QStringLiteral("KRBeaconSyncInfo"), QStringLiteral("KRBeacon")).factory<KRBeaconSyncInfo>();
    record(QStringLiteral("KRTagSyncInfo"), QStringLiteral("KRTag")).factory<KRTagSyncInfo>();
    record(QStringLiteral("KRSmartGroupSyncInfo"), QStringLiteral("KRSmartGroup")).factory<KRSmartGroupSyncInfo>();
    record(QStringLiteral("KRAlarmSyncInfo"), QStringLiteral("KRCalAlarm")).factory<KRAlarmSyncInfo>();
    record(QStringLiteral("KRAttendeeSyncInfo"), QStringLiteral("KRCalAttendee")).factory<KRAttendeeSyncInfo>();
    record(QStringLiteral("KRLocationSyncInfo"), QStringLiteral("KRLocation")).factory<KRLocationSyncInfo>();
    record(QStringLiteral("KRCalAttachmentSyncInfo"), QStringLiteral("KRCalAttachmentInfo"))
        .factory<KRCalAttachmentSyncInfo>()
        .attribute(QStringLiteral("remoteKey"), AttributeType::String);
}

// ---- KRDeletedItem ----

std::shared_ptr<KRSyncAccount> KRDeletedItem::account() const
{
    return objectForKey<KRSyncAccount>(QStringLiteral("account"));
}

void KRDeletedItem::setAccount(const std::shared_ptr<KRSyncAccount>& account)
{
    setObject(account, QStringLiteral("account"));
}

std::shared_ptr<KRDeletedItem> KRDeletedItem::insertForRecord(KRModelStore* store, const KRAbstractSyncInfo& record,
                                                              const QString& objectType, bool withObjectInfo)
{
    auto account = record.account();
    if (!store || !account)
        return nullptr;
    auto item = store->insertNewObjectOfType<KRDeletedItem>();
    if (!item)
        return nullptr;
    item->setAccount(account);
    item->setValue(record.uid(), QStringLiteral("uid"));
    item->setValue(account->storageUIDFor(record), QStringLiteral("storageUID"));
    item->setValue(objectType, QStringLiteral("objectType"));
    if (withObjectInfo) {
        const QString info = account->objectInfoFor(record);
        if (!info.isNull())
            item->setValue(info, QStringLiteral("objectInfo"));
    }
    return item;
}

void KRDeletedItem::defineEntities(ModelBuilder& b)
{
    b.entity(QStringLiteral("KRDeletedItem"))
        .factory<KRDeletedItem>()
        .attribute(QStringLiteral("uid"), AttributeType::String)
        .attribute(QStringLiteral("storageUID"), AttributeType::String)
        .attribute(QStringLiteral("objectType"), AttributeType::String)
        .attribute(QStringLiteral("objectInfo"), AttributeType::String)
        .toOne(QStringLiteral("account"), QStringLiteral("KRSyncAccount"), QStringLiteral("deletedItems"), DeleteRule::Nullify);
}
