/*
 * Translates between the system's calendars and the program's calendar rows. A row is tied to its
 * calendar by the external identifier, which is also hashed into the row's URI. Titles, colours
 * and write permission are copied from system to row when they differ, and saving carries title
 * and colour the other way. Values the system does not hold for the program, such as the icon, go
 * into the extra dictionary of the row's business logic, which is consulted again on the next copy
 * from the system.
 */
#include "systemcalendar/SystemCalendarItems.h"

#include "common/caches/KRCache.h"
#include "common/logging/KRLog.h"
#include "model/KRCalCalendar.h"
#include "model/KRModelSupport.h"

namespace systemcalendar {

namespace {

const QString kExtraColorArray = QStringLiteral("colorArray");
const QString kExtraIconString = QStringLiteral("iconString");
// Serves both as a key of the extra dictionary and as the name of the row's own value, so the two
// must stay the same text.
const QString kExtraHideETA = QStringLiteral("hideETA");
// The model's calendar-type number of a birthday calendar, which picks its fixed icon.
constexpr int kBirthdayCalendarType = 4;

// The standard offset basis and prime of the 64-bit FNV-1a hash. Changing either changes every
// calendar URI.
constexpr quint64 kFnvOffset = 14695981039346656037ULL;
constexpr quint64 kFnvPrime = 1099511628211ULL;

// Calendars whose colour the system keeps only for itself: the program keeps its own.
bool keepsColorInExtraData(int sourceType)
{
    using namespace platform::eventstore;
    return sourceType == SourceTypeExchange || sourceType == SourceTypeSubscribed || sourceType == SourceTypeBirthdays;
}

} // namespace

// FNV-1a over the UTF-8 bytes, wrapping modulo 2^64. The same text gives the same number in every
// run, which Qt's seeded qHash does not promise. An empty identifier gives 0.
quint64 ekPrimaryKeyHasher(const QString& identifier)
{
    if (identifier.isEmpty()) {
        KR_LOG_WARN(QStringLiteral("ekPrimaryKeyHasher no string"));
        return 0;
    }
    quint64 hash = kFnvOffset;
    for (char byte : identifier.toUtf8()) {
        // The cast matters where char is signed: byte 0xC3 would otherwise be sign-extended and
        // flip the upper 56 bits too.
        hash ^= quint8(byte);
        hash *= kFnvPrime;
    }
    return hash;
}

QUrl objectURIForIdentifier(const QString& identifier)
{
    // Printed as a signed number, so a hash with its top bit set appears negative:
    // 18446744073709551615 becomes "-1".
    return QUrl(QStringLiteral("krek://calendar/%1").arg(qint64(ekPrimaryKeyHasher(identifier))));
}

QUrl objectURI(const KRCalCalendarEK& row) { return objectURIForIdentifier(row.externalIdentifier()); }

// Returns the text after the root, which for URIs built above is the hash, not the calendar's
// identifier; the hash cannot be turned back.
QString EKIdentifierStringFromURI(const QUrl& url)
{
    // The root counts as the first component: "krek://calendar/123" has "/" and "123".
    QStringList parts = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (url.path().startsWith(QLatin1Char('/')))
        parts.prepend(QStringLiteral("/"));
    if (parts.size() == 2)
        return parts.last();
    // With more components the root and the first segment are both dropped: "/a/b/c" gives "b/c".
    if (parts.size() > 2)
        return parts.mid(2).join(QLatin1Char('/'));
    return {};
}

QString sourceDescription(int sourceType)
{
    using namespace platform::eventstore;
    switch (sourceType) {
    case SourceTypeLocal: return QStringLiteral("Local");
    case SourceTypeExchange: return QStringLiteral("Exchange");
    case SourceTypeCalDAV: return QStringLiteral("CalDAV");
    case SourceTypeMobileMe: return QStringLiteral("MobileMe");
    case SourceTypeSubscribed: return QStringLiteral("Subscribed");
    case SourceTypeBirthdays: return QStringLiteral("Birthdays");
    default: return QStringLiteral("None");
    }
}

std::optional<Calendar> ekCalendarForRow(const KRCalCalendarEK& row, const EventStore& store)
{
    return store.calendarWithIdentifier(row.externalIdentifier());
}

// Ties the row to this calendar, so that ekCalendarForRow() finds it from now on, and copies its
// properties without comparing first.
void setEkCalendar(KRCalCalendarEK& row, const Calendar& calendar)
{
    row.setExternalIdentifier(calendar.calendarIdentifier);
    updateCoreDataPropertiesFromEK(row, calendar);
}

bool updateDataIfNecessaryFromEkCalendar(KRCalCalendarEK& row, const Calendar& calendar)
{
    if (!coreDataPropertiesNeedUpdating(row, calendar))
        return false;
    updateCoreDataPropertiesFromEK(row, calendar);
    return true;
}

void updateCoreDataPropertiesFromEK(KRCalCalendarEK& row, const Calendar& calendar)
{
    row.setSourceTitle(calendar.sourceTitle);
    // coreDataPropertiesNeedUpdating() makes the same substitution. Both must agree, or an
    // untitled calendar would look changed on every check.
    row.setTitle(calendar.title.isEmpty() ? krmodel::localized(QStringLiteral("Default Calendar")) : calendar.title);
    auto& logic = row.businessLogic();
    row.setColor(logic.colorFromEKCalendar(platform::eventstore::calendarColor(calendar)));
    row.setReadOnly(!calendar.allowsContentModifications);
    const QVariant hideETA = logic.extraDictionaryValueForKey(kExtraHideETA);
    // An invalid value means nothing was stored, and the row then keeps its present setting.
    if (hideETA.isValid())
        row.setValue(hideETA.toBool(), kExtraHideETA);
    const int type = calendar.sourceType == platform::eventstore::SourceTypeBirthdays ? kBirthdayCalendarType : -1;
    const QString icon = logic.iconFromEKCalendar(type);
    row.setIcon(icon);
}

bool coreDataPropertiesNeedUpdating(const KRCalCalendarEK& row, const Calendar& calendar)
{
    const QString rowTitle = row.title();
    if (calendar.title.isEmpty() ? rowTitle != krmodel::localized(QStringLiteral("Default Calendar")) : rowTitle != calendar.title)
        return true;
    // The two flags have opposite meanings, so being equal means the row is out of date.
    if (row.readOnly() == calendar.allowsContentModifications)
        return true;
    const QColor systemColor = platform::eventstore::calendarColor(calendar);
    // Compares 8 bits per channel, so finer differences inside QColor do not count as a change.
    return row.color().rgba() != systemColor.rgba();
}

bool saveChangesToEKStore(KRCalCalendarEK& row, EventStore& store, bool commit, QString* errorOut)
{
    // A row whose calendar is not found gets a fresh event calendar, so saving also serves to
    // create one.
    Calendar calendar = ekCalendarForRow(row, store).value_or(EventStore::calendarForEntityType(platform::eventstore::EntityType::Event));
    // An immutable calendar keeps the system's title; the colour is set either way.
    if (!calendar.immutable)
        calendar.title = row.title();
    calendar.color = platform::eventstore::calendarColorText(row.color());
    QString error;
    const bool saved = store.saveCalendar(calendar, commit, &error);
    if (!saved) {
        KR_LOG_ERROR(QStringLiteral("ERROR (EKCalendar): %1 save failed: %2").arg(row.title(), error));
        if (errorOut)
            *errorOut = error;
    }
    // Takes over the identifier of a newly made calendar so the next lookup finds it. An empty one
    // never replaces what the row has.
    if (row.externalIdentifier() != calendar.calendarIdentifier && !calendar.calendarIdentifier.isEmpty())
        row.setExternalIdentifier(calendar.calendarIdentifier);

    const QVariantMap changes = row.changedValues();
    auto& logic = row.businessLogic();
    if (keepsColorInExtraData(calendar.sourceType) && changes.contains(QStringLiteral("color")))
        logic.setExtraDictionaryValue(krmodel::arrayFromColor(row.color()), kExtraColorArray);
    // Runs even if the save failed. An icon is stored when it changed, or when an already saved
    // row has one; clearing it counts as a change, so the empty text is stored too.
    if (changes.contains(QStringLiteral("icon")) || (!row.isInserted() && !row.icon().isEmpty()))
        logic.setExtraDictionaryValue(row.icon(), kExtraIconString);
    const bool hideETA = row.boolForKey(kExtraHideETA);
    if (changes.contains(kExtraHideETA) || (!row.isInserted() && hideETA))
        logic.setExtraDictionaryValue(hideETA, kExtraHideETA);
    return saved;
}

// Local and birthday calendars go by the event's own identifier. Other sources prefer the external
// one: with external "" and event "E1" the result is "E1".
QString safeExternalCalendarIdentifier(int sourceType, const QString& externalIdentifier, const QString& eventIdentifier)
{
    using namespace platform::eventstore;
    QString id;
    if (sourceType == SourceTypeLocal || sourceType == SourceTypeBirthdays)
        id = eventIdentifier;
    else
        id = externalIdentifier.isEmpty() ? eventIdentifier : externalIdentifier;
    // For local and birthday calendars the external identifier is still untried here. For the
    // others both are already known to be empty, so the result is empty and callers must expect
    // that.
    if (id.isEmpty()) {
        KR_LOG_AREA(~0, KRLogLevel::Info,
                    QStringLiteral("safeExternalCalendarIdentifier got a nil identifier.  Using calendarItemExternalIdentifier instead"));
        id = externalIdentifier;
        if (id.isEmpty())
            KR_LOG_ERROR(QStringLiteral("safeExternalCalendarIdentifier got nil calendarItemExternalIdentifier!"));
    }
    return id;
}

} // namespace systemcalendar
