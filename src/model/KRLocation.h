#pragma once
// Places of events, tasks and contexts (with the settings of a location alarm), saved and recent
// places, and radio beacons.
#include "model/KRCalStoreObject.h"

#include <QStringList>
#include <QVariantMap>

#include <functional>

struct KRCoordinate {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const KRCoordinate&) const = default;
};

class KRBeacon;

class KRLocation : public KRCalStoreObject, public KRSyncableObjectProtocol {
public:
    QString title() const { return stringForKey(QStringLiteral("title")); }
    void setTitle(const QString& t) { setValue(t, QStringLiteral("title")); }
    QString locationDescription() const { return stringForKey(QStringLiteral("locationDescription")); }
    void setLocationDescription(const QString& d) { setValue(d, QStringLiteral("locationDescription")); }
    double locationNotificationRadius() const { return doubleForKey(QStringLiteral("locationNotificationRadius")); }
    void setLocationNotificationRadius(double r) { setValue(r, QStringLiteral("locationNotificationRadius")); }
    // 0 not set, 1 on arrival, 2 on leaving.
    qint64 proximity() const { return integerForKey(QStringLiteral("proximity")); }
    void setProximity(qint64 p) { setValue(p, QStringLiteral("proximity")); }
    std::shared_ptr<KRBeacon> beacon() const;

    // The stored pair, or the pair swapped when the stored one is not a valid coordinate.
    KRCoordinate locationCoordinates() const;
    void setLocationCoordinates(const KRCoordinate& c);

    // The owning task, else the owning event.
    KRObjectPtr calendarItem() const;
    // An event or a task; null clears both; anything else is refused with a warning.
    void setCalendarItem(const KRObjectPtr& item);
    // The owning context, else task, else event.
    KRObjectPtr associatedItem() const;

    // Whether the place's location alarm is watched.
    bool locationMonitoringIsActive() const;

    // A postal address found in the title (the first one).
    bool canParseAddress() const;
    QString parsedTitleFromLocationTitle() const;
    QString parsedAddressFromLocationTitle() const;

    // A new place from a system item's location text; null for an empty text.
    static std::shared_ptr<KRLocation> locationForEKLocation(const QString& text, KRModelStore* store);
    // The parts of a location text: "title", "locationDescription" and "coordinates"
    // (KRCoordinate in a QVariant) for a recognised form; "title" alone otherwise; empty for "".
    // The places library's parser answers once start-up has installed it; until then a least
    // stand-in does.
    static QVariantMap locationProperties(const QString& text);
    using LocationPropertiesParser = std::function<QVariantMap(const QString&)>;
    // Empty puts the stand-in back. Any thread.
    static void setLocationPropertiesParser(LocationPropertiesParser parser);
    // Every postal address in the text (a house number, up to five words and a street kind,
    // optionally ", town" parts and a postcode), in order.
    static QStringList postalAddresses(const QString& text);

    std::vector<std::shared_ptr<KRSyncAccount>> syncAccountsToCreateRecordsForOnInsert() const override;
    bool shouldUpdateSyncInfoRecordsOnSave() const override;
    void calendarStoreWillSave(KRModelStore* store) override;

    static void defineEntities(objectstore::ModelBuilder& b);

protected:
    void prepareForDeletion() override;

private:
    bool isOfStoredOccurrence() const;
};

// A saved place with its own sync identifier.
class KRLocationBookmark final : public KRLocation, public KRUniversallySyncableObjectProtocol {
public:
    QString uid() const override { return stringForKey(QStringLiteral("uid")); }
    void setUid(const QString& u) { setValue(u, QStringLiteral("uid")); }
    // Records for every account of the store that syncs bookmarks and is not ignored.
    void insertedRelatedDataChangeAction();
    // A bookmark has no item or context to take accounts from: it makes its records itself.
    void calendarStoreWillInsert(KRModelStore*) override { insertedRelatedDataChangeAction(); }
    std::vector<std::shared_ptr<KRSyncAccount>> syncAccountsToCreateRecordsForOnInsert() const override { return {}; }
    bool shouldUpdateSyncInfoRecordsOnSave() const override { return KRLocation::shouldUpdateSyncInfoRecordsOnSave(); }

protected:
    void awakeFromInsert() override;
};

// A recently used place.
class KRLocationRecent final : public KRLocation {};

class KRBeacon final : public KRCalStoreObject, public KRSyncableObjectProtocol {
public:
    QString title() const { return stringForKey(QStringLiteral("title")); }
    QString proximityUUID() const { return stringForKey(QStringLiteral("proximityUUID")); }
    std::vector<std::shared_ptr<KRSyncAccount>> syncAccountsToCreateRecordsForOnInsert() const override;
    bool shouldUpdateSyncInfoRecordsOnSave() const override;

    static void defineEntities(objectstore::ModelBuilder& b);

protected:
    void prepareForDeletion() override;
};

Q_DECLARE_METATYPE(KRCoordinate)
