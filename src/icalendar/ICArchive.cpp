/*
 * Turns iCalendar objects into bytes and back. Writing makes a map of the fields an object
 * encodes, adds its class name and streams it behind a magic number. Reading checks the magic,
 * looks the name up in factories(), builds a bare object and lets initWithCoder fill it from the
 * map. A class missing from that table can be written but comes back as null.
 */
#include "icalendar/ICCalendar.h"

#include <QDataStream>
#include <QHash>
#include <QIODevice>

#include <functional>

namespace {

using Factory = std::function<std::shared_ptr<ICObject>()>;

template <class T> void add(QHash<QString, Factory>& h)
{
    // The key must equal the className() that encodeValue stores. Renaming a class therefore makes
    // its older archives unreadable.
    h.insert(QString::fromLatin1(T::kClassName), [] { return std::make_shared<T>(); });
}

// Every archivable class, built bare: restoring must not make new identifiers.
const QHash<QString, Factory>& factories()
{
    // Built once, on the first call, and only read afterwards, so threads can share it.
    static const QHash<QString, Factory> h = [] {
        QHash<QString, Factory> f;
        add<ICXParameter>(f);
        add<ICDate>(f);
        add<ICDurationValue>(f);
        add<ICPeriodOfTime>(f);
        add<ICSummary>(f);
        add<ICContact>(f);
        add<ICResource>(f);
        add<ICDescription>(f);
        add<ICComment>(f);
        add<ICLocation>(f);
        add<ICCategories>(f);
        add<ICRequestStatus>(f);
        add<ICAttendee>(f);
        add<ICRelatedTo>(f);
        add<ICStatus>(f);
        add<ICPriority>(f);
        add<ICClassification>(f);
        add<ICSequenceNumber>(f);
        add<ICRepeatCount>(f);
        add<ICGeographicPosition>(f);
        add<ICURL>(f);
        add<ICUID>(f);
        add<ICPercentComplete>(f);
        add<ICBinaryAttachment>(f);
        add<ICURLAttachment>(f);
        add<ICXProperty>(f);
        add<ICOrganizer>(f);
        add<ICPerson>(f);
        add<ICRole>(f);
        add<ICRecurrenceRule>(f);
        add<ICRecurrenceDate>(f);
        add<ICRecurrenceID>(f);
        add<ICTimeZoneParameter>(f);
        add<ICExceptionDate>(f);
        add<ICExceptionRule>(f);
        add<ICTimeZoneOffsetFrom>(f);
        add<ICTimeZoneOffsetTo>(f);
        add<ICTimeZoneName>(f);
        add<ICTimeZoneSubcomponent>(f);
        add<ICTimeZone>(f);
        add<ICAlarmTrigger>(f);
        add<ICAlarmAudio>(f);
        add<ICAlarmDisplay>(f);
        add<ICAlarmEmail>(f);
        add<ICAlarmProcedure>(f);
        add<ICToDo>(f);
        add<ICJournal>(f);
        add<ICEvent>(f);
        add<ICFreeBusyPeriod>(f);
        add<ICFreeBusy>(f);
        add<ICCalendar>(f);
        return f;
    }();
    return h;
}

const QString kClassKey = QStringLiteral("$class");
constexpr quint32 kArchiveMagic = 0x49434131; // "ICA1"
constexpr int kMaxDepth = 64;

// Counted per thread, so decoding on one thread doesn't use up another's depth. The root is
// checked at 0, so 64 nested levels decode and the 65th gives null.
thread_local int t_depth = 0;

} // namespace

QVariant ICCoder::encodeValue(const ICObject& obj)
{
    ICCoder c;
    obj.encodeWithCoder(c);
    QVariantMap m = c.map();
    // The class name shares the map with the fields and goes in last, so it would replace a field
    // stored under the same key.
    m.insert(kClassKey, obj.className());
    return m;
}

std::shared_ptr<ICObject> ICCoder::decodeValue(const QVariant& v)
{
    if (v.typeId() != QMetaType::QVariantMap)
        return {};
    const QVariantMap m = v.toMap();
    const auto it = factories().constFind(m.value(kClassKey).toString());
    if (it == factories().constEnd() || t_depth >= kMaxDepth)
        return {};
    std::shared_ptr<ICObject> obj = (*it)();
    ++t_depth;
    obj->initWithCoder(ICCoder(m));
    --t_depth;
    return obj;
}

QByteArray archivedDataWithRootObject(const ICObject& obj)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    // The stream version is fixed to the same value for writing and reading, so the format doesn't
    // shift with the Qt release in use.
    s.setVersion(QDataStream::Qt_6_0);
    s << kArchiveMagic << ICCoder::encodeValue(obj);
    return out;
}

std::shared_ptr<ICObject> unarchiveObjectWithData(const QByteArray& data)
{
    QDataStream s(data);
    s.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0;
    QVariant root;
    s >> magic >> root;
    // Empty or cut-off data fails the status check and gives null, as does a wrong magic number.
    if (s.status() != QDataStream::Ok || magic != kArchiveMagic)
        return {};
    return ICCoder::decodeValue(root);
}
