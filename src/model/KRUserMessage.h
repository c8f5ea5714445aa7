#pragma once
// Messages for the user kept in the store (sync errors and the like): a category, a second key,
// a title, a text, a code and a type.
#include "model/KRCalStoreObject.h"

#include "platform/time/TimeValue.h"

class KRUserMessage final : public KRCalStoreObject {
public:
    QString key1() const { return stringForKey(QStringLiteral("key1")); }
    QString key2() const { return stringForKey(QStringLiteral("key2")); }
    QString title() const { return stringForKey(QStringLiteral("title")); }
    QString text() const { return stringForKey(QStringLiteral("text")); }
    qint64 code() const { return integerForKey(QStringLiteral("code")); }
    platform::TimeValue createdTime() const { return dateForKey(QStringLiteral("createdDate")); }
    unsigned typeIndicatorValue() const { return unsigned(integerForKey(QStringLiteral("typeIndicator"))); }
    void setTypeIndicatorValue(unsigned type) { setValue(qint64(type), QStringLiteral("typeIndicator")); }

    // A new message in the given store; not saved.
    static std::shared_ptr<KRUserMessage> logMessageWithKey1(const QString& key1, const QString& key2, const QString& title,
                                                             const QString& text, qint64 code, unsigned type, KRModelStore* store);
    // The same in the default store: unsaved on the main thread; elsewhere inserted in a
    // background block whose save has reached the main context when the call returns.
    static void logMessageWithKey1(const QString& key1, const QString& key2, const QString& title, const QString& text,
                                   qint64 code, unsigned type);

    static void defineEntities(objectstore::ModelBuilder& b);
};
