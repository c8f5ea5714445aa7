#pragma once
// Smart groups: saved filters over tasks (or another entity) whose predicate may hold stored
// objects (kept as URIs in the stored form) and relative-day tokens, resolved against the current
// day in the fetch form.
#include "model/KRCalStoreObject.h"
#include "objectstore/FetchRequest.h"

#include "objectstore/predicate/Predicate.h"
#include "platform/time/TimeValue.h"

class KRSmartGroup final : public KRCalStoreObject, public KRSyncableObjectProtocol, public KRUniversallySyncableObjectProtocol {
public:
    QString title() const { return stringForKey(QStringLiteral("title")); }
    void setTitle(const QString& t) { setValue(t, QStringLiteral("title")); }
    QString icon() const { return stringForKey(QStringLiteral("icon")); }
    QString groupEntityName() const { return stringForKey(QStringLiteral("groupEntityName")); }
    void setGroupEntityName(const QString& n) { setValue(n, QStringLiteral("groupEntityName")); }
    QString uid() const override { return stringForKey(QStringLiteral("uid")); }

    // The working form (stored objects in place of URIs).
    objectstore::PredicatePtr predicate() const;
    // From this program's rule editor.
    void setPredicate(const objectstore::PredicatePtr& predicate);
    // From outside (a sync service): refused (false, with the reason) unless every key path and
    // operator is one a smart group may use.
    bool setPredicateFromOutside(const objectstore::PredicatePtr& predicate, QString* error = nullptr);
    static objectstore::PredicateValidation validateOutsidePredicate(const objectstore::PredicatePtr& predicate, const QString& entityName);

    objectstore::PredicatePtr predicateForFetching();
    void updatePredicateForFetching();
    platform::TimeValue fetchFormTime() const { return m_fetchFormTime; }
    // The day the fetch form was built for (the store's fault handling and tests move it).
    void setFetchFormTime(platform::TimeValue t) { m_fetchFormTime = t; }
    std::optional<objectstore::FetchRequest> fetchRequest();
    objectstore::ObjectList matchingObjects();

    std::vector<std::shared_ptr<KRSyncAccount>> syncAccountsToCreateRecordsForOnInsert() const override;
    bool shouldUpdateSyncInfoRecordsOnSave() const override;

    // Relative-day tokens "{{+2day}}", "{{-1wek}}".
    static QString RelativeDayTokenFor(qint64 count, const QString& timeframe);
    static bool IsValidRelativeDayToken(const QVariant& value);
    static qint64 NumericalComponentOfToken(const QString& token);
    static QString TimeframeComponentOfToken(const QString& token);
    static QString DescriptionOfRelativeDayToken(const QString& token, int negativeDayOption);
    static QString defaultIcon() { return QStringLiteral("Default_Smart_Filter_Icon"); }

    // The rewrites (public for the store and tests).
    objectstore::PredicatePtr _predicateByReplacingManagedObjectWithURIForPredicate(const objectstore::PredicatePtr& p) const;
    objectstore::PredicatePtr _predicateByReplacingURIWithManagedObjectForPredicate(const objectstore::PredicatePtr& p) const;
    objectstore::PredicatePtr _predicateThatCanBeUsedForFetchingBasedOnPredicate(const objectstore::PredicatePtr& p) const;

    static void defineEntities(objectstore::ModelBuilder& b);

protected:
    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void willTurnIntoFault() override;
    void prepareForDeletion() override;

private:
    void buildWorkingForm() const;
    mutable bool m_needsWorkingForm = false;
    objectstore::PredicatePtr m_fetchForm;
    platform::TimeValue m_fetchFormTime = platform::noDateTime;
};
